// Small settings dictionaries between Base64 text, JSON, property lists,
// bundle resources, files and the user-defaults store.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace vp {

class UserDefaults;

// Removes the keys from the store 0.01 s later on the main queue, in order,
// printing "deleted key: " and each key. With no list nothing is removed.
// Returns before any key is removed. Safe to call from any thread.
void deleteAllMyKeys(UserDefaults& defaults, const std::optional<QStringList>& keys);

// Writes the dictionary as a property-list file, atomically.
bool saveToFile(const QVariantMap& dictionary, const QString& path);

// The Base64 text of a JSON array of one-entry objects in ascending key
// order. Nothing when a value cannot be written as JSON (dates, raw data).
std::optional<QString> encodeToBase64String(const QVariantMap& dictionary);
// The same for an untyped object (as a property list holds it), which
// announces itself first; nothing when the object is no dictionary.
std::optional<QString> encodeObjectToBase64String(const QVariant& object);

// Reads Base64 text: a JSON array of objects (merged, later keys win) or a
// JSON object; failing that, a property list (XML or binary) whose root is a
// dictionary. Nothing (and a printed line) for anything else.
std::optional<QVariantMap> decodeFromBase64(const QString& text);

// The property-list route alone: Base64 decoded leniently (characters outside
// the alphabet skipped), the bytes copied to "testdata.txt" on the desktop,
// then parsed.
std::optional<QVariantMap> fromBase64EncodedString(const QString& text);

QVariantList toArrayOfDictionaries(const QList<std::pair<QString, QVariant>>& entries);
QVariantMap mergeIntoSingleDictionary(const QVariantList& dictionaries);

// Prints two empty lines, then "[key] = value" per entry.
void printDetails(const QVariantMap& dictionary);

// The bundle resource "allKeys.plist": names to lists of setting keys.
std::optional<QMap<QString, QStringList>> getInternalAllKeys();

// The entries whose keys the accepted-keys resource lists under
// "allTheKeys", in its order; nothing without such a list.
std::optional<QVariantMap> extractValidKeys(const QVariantMap& dictionary);
// The same for an untyped object (as a property list holds it), which
// announces itself with its description first; nothing when the object is
// no dictionary.
std::optional<QVariantMap> extractValidKeysOfObject(const QVariant& object);

// Stores every entry of the dictionary in the standard user-defaults store.
bool useSettings(const QVariantMap& dictionary);
// The same for a property-list resource of the bundle ("name.plist"); true
// only when its dictionary was stored.
bool useSettingsFromResource(const QString& resourceName);

}  // namespace vp
