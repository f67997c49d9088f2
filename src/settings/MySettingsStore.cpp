/*
 * Stores profile records as JSON under a key in the user defaults and keeps the live holders of a
 * key in step. While the store does not know its values, edits are held per key in a shared map,
 * laid over a record by withHeldEdits, and passed on through a callback once the values are known.
 * Holders reload on the store's changed signal, on another holder's delayed settingsDidChange
 * notification, and when an edit is held. The shared map and the set of live holders have no lock,
 * so they rely on being used from one thread.
 */
#include "settings/MySettingsStore.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <map>
#include <vector>


#include "platform/Folders.h"
#include "settings/CloudStore.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace vp {

// ---------------------------------------------------------------------------
// MyProfileSettings

MyProfileSettings::MyProfileSettings(const QString& key) : prefkey(key) {
  // When no desktop folder is found, the member keeps its default and construction still succeeds.
  if (std::optional<QUrl> folder = getDesktopFolderURL()) sourceurl = *folder;
}

bool MyProfileSettings::operator==(const MyProfileSettings& o) const {
  // Folders compare in their stored form: QUrl keeps a component as it was
  // given ("#y#z" read from text, "#y%23z" once written back), so two values
  // that store the same text may differ as QUrls.
  const bool sameFolder = (sourceurl.isEmpty() && o.sourceurl.isEmpty()) ||
                          (!sourceurl.isEmpty() && !o.sourceurl.isEmpty() &&
                           sourceurl.toString(QUrl::FullyEncoded) == o.sourceurl.toString(QUrl::FullyEncoded));
  // prefkey takes part, so identical settings kept under two keys are not equal.
  return displayName == o.displayName && isPublic == o.isPublic && account == o.account &&
         location == o.location && prefkey == o.prefkey && uploadurlstring == o.uploadurlstring &&
         usehttps == o.usehttps && doforeverloop == o.doforeverloop &&
         maxconcurrent == o.maxconcurrent && maxretries == o.maxretries && sameFolder &&
         urlReqeustTimeout == o.urlReqeustTimeout;
}

QByteArray MyProfileSettings::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("displayName"), displayName);
  o.insert(QStringLiteral("isPublic"), isPublic);
  o.insert(QStringLiteral("account"), account);
  o.insert(QStringLiteral("location"), location);
  o.insert(QStringLiteral("prefkey"), prefkey);
  o.insert(QStringLiteral("uploadurlstring"), uploadurlstring);
  o.insert(QStringLiteral("usehttps"), usehttps);
  o.insert(QStringLiteral("doforeverloop"), doforeverloop);
  o.insert(QStringLiteral("maxconcurrent"), maxconcurrent);
  o.insert(QStringLiteral("maxretries"), maxretries);
  // An empty folder is left out rather than written as "", which fromJson would refuse. In a held
  // edit, clearing the folder thus shows up as a removed member.
  if (!sourceurl.isEmpty()) o.insert(QStringLiteral("sourceurl"), sourceurl.toString(QUrl::FullyEncoded));
  o.insert(QStringLiteral("urlReqeustTimeout"), urlReqeustTimeout);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

// Typed readers of one JSON member; false when it is missing or has another type.
bool readString(const QJsonObject& o, const char* name, QString& out) {
  // A missing member reads as Undefined, which is no string, so one test covers both cases. `out`
  // keeps its old value on failure.
  const QJsonValue v = o.value(QLatin1String(name));
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

bool readBool(const QJsonObject& o, const char* name, bool& out) {
  const QJsonValue v = o.value(QLatin1String(name));
  if (!v.isBool()) return false;
  out = v.toBool();
  return true;
}

bool readInt64(const QJsonObject& o, const char* name, qint64& out) {
  // 3 and 3.0 are both read as 3, while 3.5 is refused.
  return wholeNumber(o.value(QLatin1String(name)), &out);
}

bool readDouble(const QJsonObject& o, const char* name, double& out) {
  const QJsonValue v = o.value(QLatin1String(name));
  if (!v.isDouble()) return false;
  out = v.toDouble();
  return true;
}

QString quoted(const QString& s) {
  QString escaped = s;
  // Backslashes go first. In the other order, the backslash put before a quote would itself be
  // doubled, and a"b would come out as a\\"b instead of a\"b.
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

std::optional<MyProfileSettings> MyProfileSettings::fromJson(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();

  MyProfileSettings p{QString()};
  // The constructor has just filled in this machine's desktop folder. Without the clear, a record
  // stored with no folder would come back with that one.
  p.sourceurl.clear();
  // The record is read whole or not at all: one missing or mistyped member discards everything,
  // and no defaults are filled in.
  if (!readString(o, "displayName", p.displayName) || !readBool(o, "isPublic", p.isPublic) ||
      !readString(o, "account", p.account) || !readString(o, "location", p.location) ||
      !readString(o, "prefkey", p.prefkey) || !readString(o, "uploadurlstring", p.uploadurlstring) ||
      !readBool(o, "usehttps", p.usehttps) || !readBool(o, "doforeverloop", p.doforeverloop) ||
      !readInt64(o, "maxconcurrent", p.maxconcurrent) || !readInt64(o, "maxretries", p.maxretries) ||
      !readDouble(o, "urlReqeustTimeout", p.urlReqeustTimeout))
    return std::nullopt;

  // The folder is the one optional member. Missing or null means no folder, but an empty text, an
  // invalid address or another type refuses the record.
  const QJsonValue folder = o.value(QLatin1String("sourceurl"));
  if (folder.isString()) {
    const QUrl url(folder.toString(), QUrl::StrictMode);
    if (folder.toString().isEmpty() || !url.isValid()) return std::nullopt;
    p.sourceurl = url;
  } else if (!folder.isUndefined() && !folder.isNull()) {
    return std::nullopt;
  }
  return p;
}

void MyProfileSettings::saveToUserDefaults() const {
  print(QStringLiteral("Inside MyProfileSettings->saveToUserDefaults() ....prefkey = ") + prefkey +
        QStringLiteral("..."));
  UserDefaults::standard().set(prefkey, toJson());
}

void MyProfileSettings::saveToUserDefaults(const MyProfileSettings& madeAgainst) const {
  print(QStringLiteral("Inside MyProfileSettings->saveToUserDefaults() ....prefkey = ") + prefkey +
        QStringLiteral("..."));
  // Both records are passed in their toJson form, the new one first and then the one the edit
  // started from. The key is this object's prefkey, not that of `madeAgainst`.
  UserDefaults::standard().set(prefkey, toJson(), madeAgainst.toJson());
}

std::optional<MyProfileSettings> MyProfileSettings::loadFromUserDefaults(const QString& key) {
  print(QStringLiteral("Inside MyProfileSettings.Type->loadFromUserDefaults(key:) ......."));
  const std::optional<QByteArray> data = UserDefaults::standard().data(key);
  if (!data) return std::nullopt;
  // A record that is present but unreadable gives the same empty result as a missing one, so
  // callers can't tell the two apart.
  return fromJson(*data);
}

std::optional<MyProfileSettings> MyProfileSettings::loadFromUserDefaults() const {
  print(QStringLiteral("Inside MyProfileSettings->loadFromUserDefaults() ....prefkey = ") + prefkey +
        QStringLiteral("..."));
  // Returns the stored record as a new value; this object is not changed.
  return loadFromUserDefaults(prefkey);
}

QString describe(const MyProfileSettings& p) {
  const QString folder = p.sourceurl.isEmpty()
                             ? QStringLiteral("nil")
                             : QStringLiteral("Optional(%1)").arg(p.sourceurl.toString(QUrl::FullyEncoded));
  // The first arg call fills %1 to %9 and the second fills the three that remain, %10 to %12, so
  // the argument order must follow the numbering.
  return QStringLiteral("MyProfileSettings(displayName: %1, isPublic: %2, account: %3, location: %4, "
                        "prefkey: %5, uploadurlstring: %6, usehttps: %7, doforeverloop: %8, "
                        "maxconcurrent: %9, maxretries: %10, sourceurl: %11, urlReqeustTimeout: %12)")
      .arg(quoted(p.displayName), yesNo(p.isPublic), quoted(p.account), quoted(p.location),
           quoted(p.prefkey), quoted(printableURL(p.uploadurlstring)), yesNo(p.usehttps), yesNo(p.doforeverloop),
           QString::number(p.maxconcurrent))
      .arg(QString::number(p.maxretries), folder, describe(QVariant(p.urlReqeustTimeout)));
}

std::optional<QUrl> getDesktopFolderURL() {
  QString error;
  const std::optional<QString> desktop = Folders::desktopLocation(&error);
  if (!desktop) {
    print(QStringLiteral("Error getting desktop folder URL: ") + error);
    return std::nullopt;
  }
  // Only builds the path: the subfolder is neither created nor checked for here.
  return QUrl::fromLocalFile(QDir(*desktop).filePath(QStringLiteral("YourFolderName")));
}

void removeUserDefaultsKey(const QString& key) { UserDefaults::standard().remove(key); }

// ---------------------------------------------------------------------------
// SettingsManagerBase

namespace {

// An edit held while the store does not know its values.
struct HeldEdit {
  QJsonObject set;      // members given a value
  QStringList removed;  // members taken out
  bool whole = false;   // `set` is the whole record
};

// The edits held for one key, kept as long as the store: a holder (and the
// screen that made it) may be gone before the store knows its values.
struct HeldEdits {
  std::vector<HeldEdit> edits;
  bool writeWhenKnown = false;  // a reset made while the store waits
};

std::map<QString, HeldEdits>& heldEdits() {
  // Built on first use, so it is ready whenever the first holder needs it.
  static std::map<QString, HeldEdits> held;
  return held;
}

// The holders alive, to show what was held for their key.
QSet<SettingsManagerBase*>& liveHolders() {
  static QSet<SettingsManagerBase*> holders;
  return holders;
}

}  // namespace

SettingsManagerBase::SettingsManagerBase(QObject* parent) : QObject(parent), uuid_(QUuid::createUuid()) {
  liveHolders().insert(this);
  token_ = NotificationCenter::defaultCenter().addObserver(
      settingsDidChange, [this](const Notification& n) { reloadSettings(n); }, nullptr, this);
  // Every change the store makes to the key, whoever made it (another
  // holder, a removal of the key, another process, the file read once it
  // was whole), is shown at once: a value no longer stored is never saved
  // back by the next edit.
  connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
    // heldKey() is asked when the signal arrives, not when connecting, so a holder whose key
    // changes follows the new one.
    if (key == heldKey()) reloadFromStore();
  });
}

SettingsManagerBase::~SettingsManagerBase() {
  // reloadHolders calls through the pointers in this set, so a holder must leave it before it is
  // gone.
  liveHolders().remove(this);
  NotificationCenter::defaultCenter().removeObserver(token_);
}

void SettingsManagerBase::printDeinit(const QString& typeName) const {
  print(QStringLiteral("Inside ") + typeName + QStringLiteral("->deinit ......."));
}

bool SettingsManagerBase::storeKnowsItsValues() { return UserDefaults::standard().knowsItsValues(); }

// Callers must skip the write on false. A build without NDEBUG never gets that far, because qFatal
// ends the process; other builds print the reason and refuse.
bool SettingsManagerBase::mayWrite(const QString& key) {
  if (storeKnowsItsValues()) return true;
  const QString why = QStringLiteral("A settings holder would save \"%1\" while the store does not know its values: "
                                     "what it holds is built on values the store has not read yet")
                          .arg(key);
#ifndef NDEBUG
  // The text goes in as an argument, not as the format, because a key may contain a percent sign.
  qFatal("%s", qPrintable(why));
#else
  print(why);
#endif
  return false;
}

namespace {

// Empty or unreadable bytes give an empty object, so a missing record simply counts as having no
// members.
QJsonObject jsonObject(const QByteArray& record) { return QJsonDocument::fromJson(record).object(); }

}  // namespace

// Keeps only what the edit changed, because the rest of `shown` may not match what the store turns
// out to hold. With {"maxretries":3,"isPublic":true} shown and maxretries edited to 5, only
// maxretries is kept, and the stored isPublic survives. A `whole` edit keeps every member and
// replaces the record.
void SettingsManagerBase::holdEdit(const QByteArray& shown, const QByteArray& edited, bool whole,
                                   bool writeWhenKnown, ApplyHeld apply) {
  const QString key = heldKey();
  HeldEdit edit;
  edit.whole = whole;
  const QJsonObject before = jsonObject(shown), after = jsonObject(edited);
  if (whole) {
    edit.set = after;
  } else {
    // A member absent from `before` reads as Undefined and differs from any value, so added
    // members are caught here along with changed ones.
    for (auto it = after.begin(); it != after.end(); ++it)
      if (before.value(it.key()) != it.value()) edit.set.insert(it.key(), it.value());
    for (auto it = before.begin(); it != before.end(); ++it)
      if (!after.contains(it.key())) edit.removed << it.key();
    // An edit that changes nothing holds nothing and schedules nothing. A whole edit never takes
    // this exit, so a reset is held even when it equals what is shown.
    if (edit.set.isEmpty() && edit.removed.isEmpty()) return;
  }
  auto [entry, first] = heldEdits().try_emplace(key);
  entry->second.edits.push_back(std::move(edit));
  // Once set, the flag stays set: a later ordinary edit can't cancel the write a reset asked for.
  entry->second.writeWhenKnown = entry->second.writeWhenKnown || writeWhenKnown;
  if (first) {
    // Applied by the store's own turn, whatever holder is alive then.
    UserDefaults& store = UserDefaults::standard();
    // Registered only with the first edit of an entry; later ones just join the list, and their
    // own `apply` is not used. The lambda copies the key and doesn't capture this holder, which
    // may be gone by then. It leaves the entry in place, so the edits stay held until
    // dropHeldEdits is called.
    store.whenItKnowsItsValues(&store, [key, apply] {
      const auto it = heldEdits().find(key);
      // The edits may have been dropped while the callback was waiting; then there is nothing to
      // apply.
      if (it == heldEdits().end()) return;
      const bool write = it->second.writeWhenKnown;
      apply(key, write);
    });
  }
  reloadHolders(key);
}

bool SettingsManagerBase::holdsEdits(const QString& key) {
  const auto it = heldEdits().find(key);
  return it != heldEdits().end() && !it->second.edits.empty();
}

// Takes the write flag away with the edits.
void SettingsManagerBase::dropHeldEdits(const QString& key) { heldEdits().erase(key); }

void SettingsManagerBase::reloadHolders(const QString& key) {
  // A reload may make or end holders (a screen that follows the value).
  for (SettingsManagerBase* holder : liveHolders().values())
    if (liveHolders().contains(holder) && holder->heldKey() == key) holder->reloadFromStore();
}

// Lays the held edits over `record` in the order they were made, so a later edit of the same
// member wins. The result is always compact JSON, and an empty or unreadable record with nothing
// held gives {}.
QByteArray SettingsManagerBase::withHeldEdits(const QString& key, const QByteArray& record) {
  QJsonObject o = jsonObject(record);
  const auto held = heldEdits().find(key);
  if (held == heldEdits().end()) return QJsonDocument(o).toJson(QJsonDocument::Compact);
  for (const HeldEdit& edit : held->second.edits) {
    // A whole edit wipes the record and the effect of earlier edits, then supplies its own
    // members.
    if (edit.whole) o = QJsonObject();
    for (auto it = edit.set.begin(); it != edit.set.end(); ++it) o.insert(it.key(), it.value());
    for (const QString& member : edit.removed) o.remove(member);
  }
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void SettingsManagerBase::schedulePost(const QString& key) {
  // The announcement goes out even if the holder is gone by then: the change
  // it announces has already been saved.
  QPointer<SettingsManagerBase> self(this);
  // Copied now, because the holder's own field can't be read once it is gone.
  const QUuid uuid = uuid_;
  MainQueue::asyncAfter(0.0001, [self, key, uuid] {
    // A live holder is asked again, so a key changed during the delay is announced under its new
    // name.
    const QString currentKey = self ? self->heldKey() : key;
    NotificationCenter::defaultCenter().post(
        settingsDidChange, nullptr,
        QVariantMap{{QStringLiteral("prefkey"), currentKey}, {QStringLiteral("uuid"), QVariant::fromValue(uuid)}});
  });
}

void SettingsManagerBase::reloadSettings(const Notification& notification) {
  // The user info is copied because the reload runs later, after the notification passed by
  // reference may have ended.
  const QVariantMap info = notification.userInfo;
  MainQueue::asyncAfter(
      0.0001,
      [this, info] {
        const QVariant key = info.value(QStringLiteral("prefkey"));
        const QVariant uuid = info.value(QStringLiteral("uuid"));
        // A post without a text key and a QUuid is ignored, so both entries made in schedulePost
        // are required.
        if (key.typeId() != QMetaType::QString) return;
        if (uuid.typeId() != QMetaType::QUuid) return;
        if (key.toString() != heldKey()) return;
        // A holder skips its own announcement and reloads only for those of others.
        if (uuid.toUuid() == uuid_) return;
        reloadFromStore();
      },
      this);
}

// ---------------------------------------------------------------------------
// SettingsStore

SettingsStore& SettingsStore::shared() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static SettingsStore* store = new SettingsStore;
  return *store;
}

SettingsStore::SettingsStore() {
  UserDefaults& defaults = UserDefaults::standard();
  // The fallback is used only in memory; it is not written back to the defaults.
  serverURLString_ = defaults.string(QStringLiteral("prefUploadUrlString")).value_or(placeholderServerURLString);
  theme_ = defaults.string(QStringLiteral("prefTheme")).value_or(QStringLiteral("light"));
  notificationsEnabled_ = defaults.boolValue(QStringLiteral("prefNotificationsEnabled"));
}

}  // namespace vp
