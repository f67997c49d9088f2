// Structured settings kept in the user-defaults store as JSON data, and the
// holders that keep every copy of one key in step.
//
// A settings value type (see `SettingsProtocol`) knows its key, its factory
// defaults and how to save and load itself. A `SettingsManager<T>` holds one
// such value: every assignment that changes it saves it at once and posts
// `settingsDidChange` ({"prefkey": key, "uuid": the holder's QUuid}) shortly
// after on the main queue, and every other holder of the same key reloads it
// from the store when it sees that notification. Every holder also follows
// the store itself: whatever changes its key there (another holder, a
// removal of the key, another process, the file read once whole) is shown at
// once, so that no holder saves back over it what it showed before.
//
// A holder never saves a record built on values its store does not know
// (while another program is still writing the store's file at the start):
// an edit made meanwhile is held as the members it changes and applied, in
// order, to the record the store learns, which is then saved whole. Held
// edits belong to the store, not to the holder that took them: every holder
// of the key shows them, and they are applied once the store knows its
// values even where that holder (its screen) is gone by then. Builds
// without NDEBUG (the test trees) stop at a holder that would save before.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <concepts>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Published.h"

namespace vp {

// The name of the notification every holder posts after saving a change.
inline const QString settingsDidChange = QStringLiteral("settingsDidChange");

// What a structured settings value offers: equality, its key (a public
// `prefkey` field), factory defaults for a key, and saving and loading itself
// under its key, and its JSON form (one member per field).
template <class T>
concept SettingsProtocol = std::equality_comparable<T> && std::copy_constructible<T> &&
    requires(const T& value, const QString& key, const QByteArray& json) {
      { value.prefkey } -> std::convertible_to<QString>;
      T(key);
      value.saveToUserDefaults();
      { T::loadFromUserDefaults(key) } -> std::same_as<std::optional<T>>;
      { value.loadFromUserDefaults() } -> std::same_as<std::optional<T>>;
      { value.toJson() } -> std::same_as<QByteArray>;
      { T::fromJson(json) } -> std::same_as<std::optional<T>>;
    };

// The upload profile of one account.
struct MyProfileSettings {
  static constexpr const char* typeName = "MyProfileSettings";
  // The photo service's upload URL every new profile starts with.
  static inline const QString defaultUploadURLString = QStringLiteral("http://localhost:8080/upload");

  QString displayName;
  bool isPublic = false;
  QString account;
  QString location;
  QString prefkey;
  QString uploadurlstring = defaultUploadURLString;
  bool usehttps = false;
  bool doforeverloop = false;
  qint64 maxconcurrent = 8;
  qint64 maxretries = 3;
  QUrl sourceurl;  // empty when there is no source folder
  double urlReqeustTimeout = 66.0;

  // The factory defaults of a profile stored under `key`.
  explicit MyProfileSettings(const QString& key);

  bool operator==(const MyProfileSettings& other) const;

  void saveToUserDefaults() const;
  // Saves it as a change made against `madeAgainst`, the value shown when it
  // was made: merged against that with a profile the store's file brings,
  // the later change taken whole.
  void saveToUserDefaults(const MyProfileSettings& madeAgainst) const;
  static std::optional<MyProfileSettings> loadFromUserDefaults(const QString& key);
  std::optional<MyProfileSettings> loadFromUserDefaults() const;

  // The stored form: a JSON object, one member per field; "sourceurl" is
  // left out when empty.
  QByteArray toJson() const;
  // Strict decoding: every member is required and must have its own type,
  // except "sourceurl", which may be absent or null. Other members are
  // ignored. Nothing comes back for anything else.
  static std::optional<MyProfileSettings> fromJson(const QByteArray& json);
};

// The default text form of a profile, as diagnostic lines show it.
QString describe(const MyProfileSettings& profile);

// The folder "YourFolderName" in the user's desktop folder; nothing (and a
// printed line) when the desktop folder cannot be found.
std::optional<QUrl> getDesktopFolderURL();

// The part of every holder that does not depend on the value type: its
// identity, its signals and its wiring to the notification centre.
class SettingsManagerBase : public QObject {
  Q_OBJECT
 public:
  QUuid instanceUUID() const { return uuid_; }

 signals:
  // Every assignment, equal or not: first `aboutToChange` while the old value
  // is still held, then `settingsChanged` once the new one is held.
  void aboutToChange();
  void settingsChanged();
  // Emitted with `incoming_` set, before the value is stored (drives
  // `SettingsManager<T>::subscribe`).
  void publishing();
  // After settingsChanged(), where the value came from the store: another
  // writer changed or removed it (or held edits were applied to it). What
  // a screen kept of the value before is no longer what is stored.
  void followedStore();

 protected:
  explicit SettingsManagerBase(QObject* parent);
  ~SettingsManagerBase() override;

  // Schedules the announcement of a saved change for `key`.
  void schedulePost(const QString& key);
  // Called on the main queue for a notification about another holder's
  // change of this holder's key; reloads when the stored value differs.
  virtual void reloadFromStore() = 0;
  virtual QString heldKey() const = 0;
  // Prints the end-of-life line with the holder's type name.
  void printDeinit(const QString& typeName) const;

  // Whether the store knows its values (see UserDefaults::knowsItsValues).
  static bool storeKnowsItsValues();
  // Before every write of the held key: where the store does not know its
  // values, builds without NDEBUG stop with a message naming the key, and
  // other builds print it; false then, and nothing may be written.
  static bool mayWrite(const QString& key);

  // Applies the edits held for `key` to the record the store knows now and
  // saves it (see SettingsManager<T>::applyHeld()); `write`: save it even
  // where they change nothing (a reset asked for a write).
  using ApplyHeld = void (*)(const QString& key, bool write);

  // Edits held for the held key while the store does not know its values,
  // as JSON records: the members `edited` changed of `shown`, or (`whole`)
  // the record `edited` itself (the factory record a reset or a clear
  // chooses). They are kept with the store, for every holder of the key
  // (which each show them at once), and applied by `apply` once the store
  // knows its values, whether or not a holder of the key lives then.
  void holdEdit(const QByteArray& shown, const QByteArray& edited, bool whole, bool writeWhenKnown, ApplyHeld apply);
  static bool holdsEdits(const QString& key);
  // `record` with the edits held for `key` applied, in the order they were
  // made.
  static QByteArray withHeldEdits(const QString& key, const QByteArray& record);
  // Forgets the edits held for `key` (they are being applied).
  static void dropHeldEdits(const QString& key);
  // Every holder of `key` shows what the store holds, with the edits held
  // for it.
  static void reloadHolders(const QString& key);

  // While an assignment runs: the value being assigned (for subscribers).
  const void* incoming_ = nullptr;

 private:
  void reloadSettings(const Notification& notification);

  QUuid uuid_;
  NotificationCenter::Token token_ = 0;
};

// The observable holder of one structured settings value.
template <SettingsProtocol T>
class SettingsManager : public SettingsManagerBase {
 public:
  explicit SettingsManager(const QString& prefkey, QObject* parent = nullptr)
      : SettingsManagerBase(parent), settings_(initialValue(prefkey)) {}

  ~SettingsManager() override { printDeinit(typeName()); }

  const T& settings() const { return settings_; }

  // Assigns the whole value; saves and announces it when it differs. While
  // the store does not know its values, the fields in which the value
  // differs from the held one are held as the edit and shown, and applied
  // to the stored record once the store knows it (see holdEdit()).
  void setSettings(const T& value) {
    if (!storeKnowsItsValues()) {
      holdEdit(settings_.toJson(), value.toJson(), false, false, &applyHeld);
      return;
    }
    assign(value, true);
  }

  // Edits fields of a copy of the held value, then assigns the copy.
  template <class Edit>
  void modify(Edit&& edit) {
    T copy = settings_;
    std::forward<Edit>(edit)(copy);
    setSettings(copy);
  }

  // The publisher of `settings`: `sink` gets the current value at once, then
  // every assigned value before it is stored. The subscription ends when
  // `context` is destroyed or the returned connection is disconnected.
  QMetaObject::Connection subscribe(const QObject* context, std::function<void(const T&)> sink) {
    sink(settings_);
    return QObject::connect(this, &SettingsManagerBase::publishing, context, [this, sink] {
      if (incoming_) sink(*static_cast<const T*>(incoming_));
    });
  }

  // Removes the key from the store and goes back to the factory defaults.
  void clearSettings();
  // Goes back to the factory defaults and saves them whether or not they
  // changed anything (while the store does not know its values: once it
  // does, over whatever it learns).
  void resetToFactoryDefaults() {
    const T factory(settings_.prefkey);
    if (!storeKnowsItsValues()) {
      holdEdit(settings_.toJson(), factory.toJson(), true, true, &applyHeld);
      return;
    }
    setSettings(factory);
    saveAgain();
  }

  // Writes the held value under its key once more (it has been saved as it
  // changed). Nothing is written while the store does not know its values:
  // what is held then is the factory's record with the held edits, which
  // are saved on the user's once the store knows it; asking for a write
  // meanwhile is a screen that forgot to wait (see mayWrite()).
  void saveAgain() {
    if (mayWrite(settings_.prefkey)) settings_.saveToUserDefaults();
  }

  // The holder's type name as its end-of-life line shows it.
  static QString typeName() {
    if constexpr (requires { T::typeName; })
      return QStringLiteral("SettingsManager<%1>").arg(QLatin1String(T::typeName));
    else
      return QStringLiteral("SettingsManager");
  }

 protected:
  QString heldKey() const override { return settings_.prefkey; }
  // The value the store holds; where it holds none (another process
  // removed it), the factory value, taken as it is and never saved back, so
  // that the removal stays one.
  // While edits are held, the stored value is shown with them.
  void reloadFromStore() override {
    const QString key = settings_.prefkey;
    const std::optional<T> loaded = T::loadFromUserDefaults(key);
    const T shown = withHeld(key, loaded ? *loaded : T(key));
    if (shown == settings_) return;
    assign(shown, false);
    emit followedStore();
  }

  // The record the store knows now under `key` (the factory's where it
  // holds none), with the held edits applied in order, saved whole where
  // they changed it (or where a reset asked for a write), as a change made
  // against that record. Every holder of the key then shows it.
  static void applyHeld(const QString& key, bool write) {
    const std::optional<T> loaded = T::loadFromUserDefaults(key);
    const T known = loaded ? *loaded : T(key);
    const T edited = withHeld(key, known);
    dropHeldEdits(key);
    if ((write || !(edited == known)) && mayWrite(key)) {
      if constexpr (requires { edited.saveToUserDefaults(known); })
        edited.saveToUserDefaults(known);
      else
        edited.saveToUserDefaults();
    }
    reloadHolders(key);
  }

 private:
  // Assigns the whole value; when it differs, saves it (unless it came from
  // the store) and announces it. `madeAgainst` is what the change was made
  // on when that is not the held value (held edits applied to the record
  // the store learned).
  void assign(const T& value, bool save, const T* madeAgainst = nullptr) {
    T newValue = value;  // `value` may be a reference into the held one
    const void* outer = std::exchange(incoming_, &newValue);  // assignments may nest
    emit aboutToChange();
    emit publishing();
    incoming_ = outer;
    T old = std::exchange(settings_, std::move(newValue));
    emit settingsChanged();
    const T& base = madeAgainst ? *madeAgainst : old;
    const bool saves = save && !(settings_ == base);
    if (settings_ == old && !saves) return;
    // The change is made against what the holder showed: where the store
    // holds no value of its own yet (the factory value shown), a value the
    // file brings is merged with it against that. What a reload brings is
    // the store's already: never saved again, so it never counts as a
    // change of ours over what another writer does next.
    if (saves && mayWrite(settings_.prefkey)) {
      if constexpr (requires { settings_.saveToUserDefaults(base); })
        settings_.saveToUserDefaults(base);
      else
        settings_.saveToUserDefaults();
    }
    schedulePost(settings_.prefkey);
  }

  // `record` with the edits held for `key`.
  static T withHeld(const QString& key, const T& record) {
    if (!holdsEdits(key)) return record;
    std::optional<T> edited = T::fromJson(withHeldEdits(key, record.toJson()));
    return edited ? *edited : record;
  }

  static T initialValue(const QString& key) {
    std::optional<T> loaded = T::loadFromUserDefaults(key);
    return withHeld(key, loaded ? *loaded : T(key));
  }

  T settings_;
};

// Removes the key itself; defined out of line because it needs the store.
void removeUserDefaultsKey(const QString& key);


template <SettingsProtocol T>
void SettingsManager<T>::clearSettings() {
  const QString key = settings_.prefkey;
  const T factory(key);
  const bool differed = !(settings_ == factory);
  // Every holder of the key (this one too) follows the removal at once.
  removeUserDefaultsKey(key);
  if (!storeKnowsItsValues()) {
    // The factory record is the choice, whatever the store learns.
    holdEdit(settings_.toJson(), factory.toJson(), true, false, &applyHeld);
    return;
  }
  // A profile that was not the factory's leaves the factory's stored.
  if (differed && mayWrite(key)) factory.saveToUserDefaults();
}

// A process-wide store of three preferences, read once when first used.
class SettingsStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString serverURLString READ serverURLString NOTIFY serverURLStringChanged)
  Q_PROPERTY(QString theme READ theme NOTIFY themeChanged)
  Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY notificationsEnabledChanged)
 public:
  static inline const QString placeholderServerURLString = QStringLiteral("https://api.example.com/api");

  static SettingsStore& shared();

  QString serverURLString() const { return serverURLString_; }
  QString theme() const { return theme_; }
  bool notificationsEnabled() const { return notificationsEnabled_; }

 signals:
  void serverURLStringChanged();
  void themeChanged();
  void notificationsEnabledChanged();

 private:
  SettingsStore();
  QString serverURLString_;
  QString theme_;
  bool notificationsEnabled_ = false;
};

// The common ground of simple typed stores. Nothing uses it yet.
struct SettingsStoreProtocol {
  virtual ~SettingsStoreProtocol() = default;
};

// An observable holder of one value with a key and a default: `value`
// announces every assignment to its observers. Nothing creates one yet.
template <class T>
class BaseSettingsStore : public SettingsStoreProtocol {
 public:
  BaseSettingsStore(QString key, T defaultValue)
      : key(std::move(key)), defaultValue(defaultValue), value(std::move(defaultValue)) {}
  const QString key;
  const T defaultValue;
  Published<T> value;
};

}  // namespace vp
