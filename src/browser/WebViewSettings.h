// Per-browser settings, kept in one user-defaults dictionary under
// "prefWebViewSettings": browser identifier -> entry {"homeurl": text,
// "requireauthentication": bool, "favoriteurls": [text]}.
//
// Every operation reads the dictionary afresh from the standard store and
// writes it back whole; none caches anything. Main thread only: two callers
// interleaving a read and a write would lose one of the changes.
//
// An absent result is an invalid QVariant.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vp {

namespace WebSettingKeys {
inline const QString settings = QStringLiteral("prefWebViewSettings");
inline const QString defaultSetting = QStringLiteral("prefDefaultWebViewSetting");
inline const QString legacyHomeUrls = QStringLiteral("prefHomeUrls");
inline const QString legacyFavoriteUrls = QStringLiteral("prefFavoriteUrls");
inline const QString legacyHomeUrlsBackup = QStringLiteral("prefHomeUrlsOLD");
inline const QString legacyFavoriteUrlsBackup = QStringLiteral("prefFavoriteUrlsOLD");

// Keys of one browser's entry.
inline const QString homeUrl = QStringLiteral("homeurl");
inline const QString requireAuthentication = QStringLiteral("requireauthentication");
inline const QString favoriteUrls = QStringLiteral("favoriteurls");
}  // namespace WebSettingKeys

// Reads the settings.
// - "prefWebViewSettings" absent: prints a warning, returns absent.
// - no identifier: the whole dictionary.
// - identifier without a dictionary entry: the entry is first created from
//   the template "prefDefaultWebViewSetting" (when one is registered); if
//   there is still no entry the result is an empty QVariantMap, whatever the
//   key. While the user's settings are not known (a file still being
//   written is awaited, or one set aside as unreadable may still be
//   finished), the entry is answered from the template and not written:
//   the file may hold it.
// - identifier with an entry: the entry (no key) or the value under the key
//   (absent when the entry has none).
// - while the user's settings are not known, every entry's
//   "requireauthentication" reads as true.
QVariant getWebViewSetting(const std::optional<QString>& identifier,
                           const std::optional<QString>& key = std::nullopt);

// "prefWebViewSettings" as getWebViewSetting reads it (locks read as locked
// while they are not known), without creating any entry; absent when the
// store has none. Every reading of a browser's lock goes through the two.
std::optional<QVariantMap> webViewSettingsAsRead();

// Writes one key of a browser's entry (creating the entry and the dictionary
// as needed; the template is not applied), or, without a key, replaces the
// whole entry with `value`, which must then be a dictionary (otherwise
// nothing is written and absent is returned). Returns the whole dictionary
// after the write.
// The write starts from what the store holds, never from the reading
// above: a lock that reads as locked while the user's settings are not
// known is never saved. A change made meanwhile is the store's own change,
// merged onto the file's values once it is read (a favourite added is
// added to the file's list, a home page set changes only that field).
QVariant saveWebViewSetting(const QString& identifier, const std::optional<QString>& key,
                            const QVariant& value);

// Writes the fields `changes` of a browser's entry, which the user changed
// in a view that showed `shown` (field -> value shown), in one write; the
// entry's other fields stay as the store holds them. While the user's
// settings are not known, what was shown may differ from what the store
// holds (a lock reads as locked over the factory's unlocked): a field set
// to what the store holds is then a change only against what was shown,
// and is recorded against that, to be merged onto the file's values once
// the file is read. Where the store cannot record it so (it holds a file
// already while one set aside may still be finished, or holds a change of
// its own to the settings), nothing is written and false is answered:
// written, the change would be lost while it seemed kept.
bool saveWebViewSettingChanges(const QString& identifier, const QVariantMap& changes, const QVariantMap& shown);

// Removes a browser's entry when it is a dictionary.
void removeWebSetting(const QString& identifier);

// Copies the template into a missing entry, unless the user's settings are
// not known yet. Always returns nothing.
std::optional<QVariantMap> createWebViewSettingDefaults(const std::optional<QString>& identifier);

// Start-up migration of the older "prefHomeUrls" / "prefFavoriteUrls" keys
// into the settings dictionary, which is written back on every run (created
// empty when absent); the entry "PPPP" is removed each time. A migrated entry
// keeps its "requireauthentication" and gets false only where it had none.
// It derives from the user's values, so it runs once the store knows them
// (UserDefaults::whenItKnowsItsValues).
void convertWebSettigs();

// Prints a heading line and then one "key => value" line per entry.
void prettystring(const QVariantMap& dictionary);

// The absolute (encoded) text of a URL.
QString absoluteText(const QUrl& url);

}  // namespace vp
