#include "browser/WebViewSettings.h"

#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <set>

namespace vp {

namespace {

// Merged by browser, each entry by its fields, whose favourites join by items.
const MergeShapeDeclaration settingsMerge(
    WebSettingKeys::settings,
    MergeShape::fields({}, MergeShape::fields({{WebSettingKeys::favoriteUrls, MergeShape::items()}})));

UserDefaults& store() { return UserDefaults::standard(); }

std::optional<QVariantMap> readSettings() { return store().dictionary(WebSettingKeys::settings); }

void writeSettings(const QVariantMap& settings) { store().set(WebSettingKeys::settings, settings); }

QVariant optionalText(const std::optional<QString>& text) {
  return text ? QVariant(*text) : QVariant();
}

// Whether the user's own settings are known: the store holds its file, and
// no unreadable file set aside may still be finished by its writer. Until
// then a browser's lock reads as locked, and nothing is derived from the
// values held.
bool settingsKnown() { return store().knowsItsValues(); }

// The settings with the template copied into the identifier's missing
// entry; absent when there are none. The entry is written back only once
// the user's settings are known: before, the file may hold the entry
// itself, and the template is answered from memory.
std::optional<QVariantMap> withDefaultEntry(const std::optional<QString>& identifier) {
  print(QStringLiteral("Inside NSUserDefaults->createWebViewSettingDefaults(identifier:).......identifier = ") +
        describeOptional(optionalText(identifier)));
  auto settings = readSettings();
  if (!settings) return std::nullopt;
  if (!identifier) {
    print(QStringLiteral("passed nil as identifier..."));
    return settings;
  }
  if (isDictionary(settings->value(*identifier))) {
    print(QStringLiteral("good - pref for ") + *identifier + QStringLiteral(" exists..."));
    return settings;
  }
  print(QStringLiteral(" need to create factory default for identifier: ") + *identifier);
  const auto templ = store().dictionary(WebSettingKeys::defaultSetting);
  if (!templ) return settings;
  settings->insert(*identifier, *templ);
  if (settingsKnown()) writeSettings(*settings);
  return settings;
}

// The settings as every reader sees them: while the user's own are not
// known, every browser's lock reads as locked, never as the factory's
// unlocked. Only ever read: a write starts from what the store holds.
QVariantMap asRead(QVariantMap settings) {
  if (settingsKnown()) return settings;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (!isDictionary(it.value())) continue;
    QVariantMap entry = toMap(it.value());
    if (!entry.contains(WebSettingKeys::requireAuthentication)) continue;
    entry.insert(WebSettingKeys::requireAuthentication, true);
    it.value() = entry;
  }
  return settings;
}

const QString kEquals = QString(42, QLatin1Char('='));
const QString kDebugLine = QStringLiteral("DEBUG ").repeated(10);

}  // namespace

std::optional<QVariantMap> webViewSettingsAsRead() {
  const auto settings = readSettings();
  if (!settings) return std::nullopt;
  return asRead(*settings);
}

QVariant getWebViewSetting(const std::optional<QString>& identifier, const std::optional<QString>& key) {
  auto settings = readSettings();
  if (!settings) {
    print(QStringLiteral("this is bad - prefWebViewSettings does not exist...?????"));
  } else if (!identifier || !isDictionary(settings->value(*identifier))) {
    settings = withDefaultEntry(identifier);
  }

  if (!settings) return {};
  settings = asRead(*settings);
  if (!identifier) return *settings;
  const QVariant entry = settings->value(*identifier);
  if (!isDictionary(entry)) return QVariantMap();
  const QVariantMap map = toMap(entry);
  if (!key) return map;
  const auto it = map.constFind(*key);
  return it == map.constEnd() ? QVariant() : it.value();
}

std::optional<QVariantMap> createWebViewSettingDefaults(const std::optional<QString>& identifier) {
  withDefaultEntry(identifier);
  return std::nullopt;
}

QVariant saveWebViewSetting(const QString& identifier, const std::optional<QString>& key, const QVariant& value) {
  // A property list cannot hold "nothing": such a write is refused.
  if (!value.isValid()) return {};
  QVariantMap settings = readSettings().value_or(QVariantMap());
  if (key) {
    QVariantMap entry = toMap(settings.value(identifier));
    const auto old = entry.constFind(*key);
    if (old != entry.constEnd()) print(QStringLiteral("got back: ") + describe(old.value()));
    entry.insert(*key, value);
    settings.insert(identifier, entry);
    writeSettings(settings);
    print(QStringLiteral("saveWebViewSetting saving out... "));
    return settings;
  }
  if (!isDictionary(value)) return {};
  print(QStringLiteral("saving entire pref for ") + identifier);
  settings.insert(identifier, toMap(value));
  writeSettings(settings);
  return settings;
}

bool saveWebViewSettingChanges(const QString& identifier, const QVariantMap& changes, const QVariantMap& shown) {
  QVariantMap settings = readSettings().value_or(QVariantMap());
  QVariantMap entry = toMap(settings.value(identifier));
  QVariantMap entryShown = entry;
  bool changedOnlyAgainstShown = false;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    const auto was = shown.constFind(it.key());
    if (was != shown.cend()) {
      const auto now = entry.constFind(it.key());
      if (now != entry.cend() && sameValue(*now, *it) && !sameValue(*was, *it)) changedOnlyAgainstShown = true;
      entryShown.insert(it.key(), *was);
    }
    entry.insert(it.key(), *it);
  }
  QVariantMap settingsShown = settings;
  settingsShown.insert(identifier, entryShown);
  settings.insert(identifier, entry);
  if (!changedOnlyAgainstShown || settingsKnown()) {
    print(QStringLiteral("saving changed pref for ") + identifier);
    writeSettings(settings);
    return true;
  }
  // The store shows the factory values while it awaits its file: a change
  // made against what it showed is merged onto the file's values once they
  // are read, as long as it is the store's first change of the settings.
  if (!store().holdsItsFile() && !store().persistentContains(WebSettingKeys::settings)) {
    print(QStringLiteral("saving changed pref for ") + identifier);
    store().set(WebSettingKeys::settings, settings, settingsShown);
    return true;
  }
  print(QStringLiteral("not saving pref for ") + identifier +
        QStringLiteral(": the settings it was changed from are not known yet"));
  return false;
}

void removeWebSetting(const QString& identifier) {
  print(QStringLiteral("Inside NSUserDefaults->removeWebSetting(identifier:).......identifier = ") + identifier);
  auto settings = readSettings();
  if (!settings) return;
  if (!isDictionary(settings->value(identifier))) return;
  settings->remove(identifier);
  writeSettings(*settings);
}

void convertWebSettigs() {
  QVariantMap working = readSettings().value_or(QVariantMap());
  for (auto it = working.cbegin(); it != working.cend(); ++it) {
    if (isDictionary(it.value()))
      print(QStringLiteral("websetting[") + it.key() + QStringLiteral("] = ") + describe(it.value()));
  }

  std::set<QString> toMigrate;
  auto takeLegacy = [&](const QString& key, const QString& backupKey) {
    const auto old = store().dictionary(key);
    if (!old) return QVariantMap();
    for (auto it = old->cbegin(); it != old->cend(); ++it) toMigrate.insert(it.key());
    store().set(backupKey, *old);
    return *old;
  };
  const QVariantMap homeUrls = takeLegacy(WebSettingKeys::legacyHomeUrls, WebSettingKeys::legacyHomeUrlsBackup);
  const QVariantMap favoriteUrls =
      takeLegacy(WebSettingKeys::legacyFavoriteUrls, WebSettingKeys::legacyFavoriteUrlsBackup);

  for (const QString& identifier : toMigrate) {
    print(QStringLiteral("item: ") + identifier);
    QVariantMap entry = toMap(working.value(identifier));
    // The old keys knew nothing of locking: a browser that is locked stays
    // locked; only an entry without the flag gets "unlocked".
    if (!entry.contains(WebSettingKeys::requireAuthentication))
      entry.insert(WebSettingKeys::requireAuthentication, false);
    const QVariant home = homeUrls.value(identifier);
    if (isText(home)) entry.insert(WebSettingKeys::homeUrl, home.toString());
    const QVariant favorites = favoriteUrls.value(identifier);
    if (isArray(favorites)) {
      const QVariantList list = toList(favorites);
      const bool allText = std::all_of(list.cbegin(), list.cend(), [](const QVariant& v) { return isText(v); });
      if (allText) entry.insert(WebSettingKeys::favoriteUrls, list);
    }
    working.insert(identifier, entry);
  }

  for (const QString& identifier : toMigrate) {
    print(QStringLiteral("AFTERWARD prefwebsettings[") + identifier + QStringLiteral("]:"));
    print(describeOptional(working.value(identifier)));
  }

  writeSettings(working);

  print(kDebugLine);
  for (const QString& identifier : toMigrate) {
    const QVariant entry = getWebViewSetting(identifier);
    if (entry.isValid()) print(QStringLiteral("eachpref[") + identifier + QStringLiteral("] => ") + describe(entry));
  }
  print(kEquals);
  print(kEquals);
  for (const QString& identifier : toMigrate) {
    const std::pair<QString, QString> lines[] = {
        {WebSettingKeys::homeUrl, QStringLiteral("homeurl[")},
        {WebSettingKeys::requireAuthentication, QStringLiteral("requireauthorization[")},
        {WebSettingKeys::favoriteUrls, QStringLiteral("favoriteurls[")},
    };
    for (const auto& [key, label] : lines) {
      const QVariant value = getWebViewSetting(identifier, key);
      if (value.isValid()) print(label + identifier + QStringLiteral("] => ") + describe(value));
    }
    print(kEquals);
  }
  print(kEquals);

  removeWebSetting(QStringLiteral("PPPP"));

  const QVariant updated = getWebViewSetting(std::nullopt);
  if (isDictionary(updated)) {
    prettystring(toMap(updated));
    print(QStringLiteral("udpatedpref[PPPP] => ()"));
  }
  print(kDebugLine);
  print(kDebugLine);

  store().remove(WebSettingKeys::legacyFavoriteUrls);
  store().remove(WebSettingKeys::legacyHomeUrls);
}

void prettystring(const QVariantMap& dictionary) {
  print(QStringLiteral("Inside Dictionary<String, Any>->prettystring()....."));
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
    print(it.key() + QStringLiteral(" => ") + describe(it.value()));
}

QString absoluteText(const QUrl& url) { return QString::fromUtf8(url.toEncoded()); }

}  // namespace vp
