#include "platform/UserDefaults.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Folders.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "platform/PreExitHooks.h"
#include "platform/PropertyList.h"
#include "platform/SafeMove.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vp {

UserDefaults& UserDefaults::standard() {
  static UserDefaults* instance = [] {
    auto* created = new UserDefaults(Folders::config() + QStringLiteral("/Preferences.plist"));
    writeOrKeepAtQuit(created);
    return created;
  }();
  return *instance;
}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent),
      path_(filePath),
      keptFile_(QStringLiteral("UserDefaults"), filePath, QStringLiteral("UnwrittenPreferences"), filePath) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &UserDefaults::saveUnsaved);
  load();
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::load() {
  std::lock_guard lock(mutex_);
  fileWait_.reset();
  changedMeanwhile_.clear();
  saidWaiting_ = false;
  persistent_.clear();
  if (path_.isEmpty()) return;
  // What saves killed half-way left beside the file goes first.
  removeLeftoverTemporaries(path_);
  if (QFileInfo::exists(path_)) {
    // A file that a sync tool or another copy is rewriting in place is
    // taken once it reads whole, without holding up the start; only what
    // stays unreadable is moved aside.
    const SettledRead read = settledRead(path_);
    if (read.outcome == SettledRead::BeingWritten)
      fileWait_ = SettledReadWait::start(path_, this, [this](const SettledRead& settled) { settle(settled); });
    else
      take(read);
  }
  takeKeptChanges();
}

void UserDefaults::settle(const SettledRead& read) {
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    fileWait_.reset();
    saidWaiting_ = false;
    const QVariantMap mine = persistent_;
    const QSet<QString> keys = std::exchange(changedMeanwhile_, {});
    persistent_.clear();
    take(read);
    for (const QString& key : keys) {
      if (mine.contains(key))
        persistent_.insert(key, mine.value(key));
      else
        persistent_.remove(key);
    }
    if (!keys.isEmpty() || unsaved_) save(persistent_);
    QSet<QString> all(keys);
    for (auto it = persistent_.cbegin(); it != persistent_.cend(); ++it) all.insert(it.key());
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) all.insert(it.key());
    for (const QString& key : all)
      if (mine.value(key) != persistent_.value(key)) changed << key;
  }
  runDerivations();
  changed.sort();
  for (const QString& key : changed) announce(key);
}

bool UserDefaults::holdsItsFile() const {
  std::lock_guard lock(mutex_);
  return !fileWait_;
}

void UserDefaults::whenItHoldsItsFile(QObject* context, std::function<void()> derive) {
  {
    std::lock_guard lock(mutex_);
    if (fileWait_) {
      derivations_.emplace_back(context, std::move(derive));
      return;
    }
  }
  if (QThread::currentThread() == context->thread())
    derive();
  else
    QMetaObject::invokeMethod(context, std::move(derive), Qt::QueuedConnection);
}

void UserDefaults::runDerivations() {
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    due = std::exchange(derivations_, {});
  }
  for (auto& [context, derive] : due) {
    if (!context) continue;
    if (QThread::currentThread() == context->thread())
      derive();
    else
      QMetaObject::invokeMethod(context, std::move(derive), Qt::QueuedConnection);
  }
}

void UserDefaults::take(const SettledRead& read) {
  if (read.outcome == SettledRead::Missing) return;
  QString error = read.error;
  const QVariant v = read.outcome == SettledRead::Read ? QVariant(read.value) : QVariant();
  if (isDictionary(v) && !writePropertyList(v, PlistFormat::Xml, &error).isEmpty()) {
    persistent_ = v.toMap();
    return;
  }
  // A binary file can hold what the saved XML cannot (NUL in text): such a
  // value costs only its own key. The file keeps it, moved aside, and the
  // other keys are saved again at once.
  QVariantMap kept;
  QStringList dropped;
  if (isDictionary(v)) {
    kept = v.toMap();
    for (auto it = kept.begin(); it != kept.end();) {
      QString why;
      if (!writePropertyList(it.value(), PlistFormat::Xml, &why).isEmpty()) {
        ++it;
        continue;
      }
      dropped << QStringLiteral("\"%1\" (%2)").arg(it.key(), why);
      it = kept.erase(it);
    }
    // Each value alone fits, but not all of them together.
    if (dropped.isEmpty()) kept.clear();
  }
  // Keep the unreadable file for inspection instead of overwriting it later.
  const QString why = !dropped.isEmpty() ? QStringLiteral("values it cannot save again: ") + dropped.join(QStringLiteral(", "))
                      : error.isEmpty()  ? QStringLiteral("top level is not a dictionary")
                      : isDictionary(v)  ? QStringLiteral("it cannot be saved again: ") + error
                                         : error;
  QString aside;
  try {
    // Renamed as it is: a FIFO or a device node is moved, never opened.
    aside = moveAside(path_);
  } catch (const DomainError& e) {
    print(QStringLiteral("UserDefaults: %1 is not a readable preferences file (%2) and could not be moved aside "
                         "(%3); starting empty")
              .arg(path_, why, QString::fromLocal8Bit(std::strerror(e.code()))));
    return;
  }
  if (kept.isEmpty()) {
    print(QStringLiteral("UserDefaults: %1 is not a readable preferences file (%2); moved aside to %3, starting empty")
              .arg(path_, why, aside));
    return;
  }
  print(QStringLiteral("UserDefaults: %1 holds %2; moved aside to %3, keeping the other keys").arg(path_, why, aside));
  persistent_ = kept;
  save(persistent_);
}

void UserDefaults::reload() { load(); }

bool UserDefaults::save(const QVariantMap& snapshot) {
  if (path_.isEmpty()) return true;
  QString error;
  const QByteArray bytes = writePropertyList(snapshot, PlistFormat::Xml, &error);
  if (bytes.isEmpty()) {
    print(QStringLiteral("UserDefaults: cannot save preferences: %1").arg(error));
    return false;
  }
  return saveBytes(bytes);
}

bool UserDefaults::saveBytes(const QByteArray& bytes) {
  if (path_.isEmpty()) return true;
  // Written now, the file would lose the version being written; the changes
  // are merged into it once it reads whole.
  if (fileWait_) {
    if (!saidWaiting_)
      print(QStringLiteral("UserDefaults: %1 is still being written; keeping the changes to save once it reads whole")
                .arg(path_));
    saidWaiting_ = true;
    return false;
  }
  QDir().mkpath(QFileInfo(path_).absolutePath());
  removeLeftoverTemporaries(path_);
  try {
    writeFileAtomically(path_, bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly);
  } catch (const DomainError& e) {
    // The file keeps what it held; the values stay here and are saved by the
    // next change or the retry, whichever comes first. Said once, not at
    // every retry.
    if (!unsaved_)
      print(QStringLiteral("UserDefaults: cannot write %1: %2; keeping the changes to save later")
                .arg(path_, QString::fromLocal8Bit(std::strerror(e.code()))));
    unsaved_ = true;
    QMetaObject::invokeMethod(&retry_, qOverload<>(&QTimer::start));
    return false;
  }
  unsaved_ = false;
  keptFile_.written();
  return true;
}

KeptChanges::Changes UserDefaults::waiting() const {
  std::lock_guard lock(mutex_);
  KeptChanges::Changes changes;
  if (!fileWait_) return changes;
  for (const QString& key : changedMeanwhile_)
    changes.insert(key, persistent_.contains(key) ? std::optional<QVariant>(persistent_.value(key)) : std::nullopt);
  return changes;
}

bool UserDefaults::writeBeforeQuit(std::chrono::milliseconds bound) {
  // Saved as the wait on the file hands it over, once it has settled: a
  // file that reads whole for a moment may be rewritten the next.
  const auto attempt = [this] { return waiting().isEmpty(); };
  const auto sayWaiting = [&] {
    print(QStringLiteral("UserDefaults: waiting up to %1 s for %2 to read whole before quitting")
              .arg(bound.count() / 1000.0)
              .arg(path_));
  };
  return retryBeforeQuit(this, bound, attempt, sayWaiting) || keepForNextStart();
}

bool UserDefaults::keepBeforeExit() { return waiting().isEmpty() || keepForNextStart(); }

// The changes that could not be saved, kept for the next start in a file of
// their own, added to what other processes of this file kept there; named
// in one line either way.
bool UserDefaults::keepForNextStart() {
  std::lock_guard lock(mutex_);
  keptFile_.keep(waiting());
  return false;
}

// Changes kept at the last quit, by this process or another, are made again
// here, over what the file holds, and saved as any change is: merged into a
// file still being written once it reads whole. The kept file stays until
// they are saved.
void UserDefaults::takeKeptChanges() {
  std::lock_guard lock(mutex_);
  const KeptChanges::Changes kept = keptFile_.take();
  if (kept.isEmpty()) return;
  KeptChanges::apply(persistent_, kept);
  if (fileWait_)
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) changedMeanwhile_.insert(it.key());
  save(persistent_);
}

void UserDefaults::saveUnsaved() {
  std::lock_guard lock(mutex_);
  if (unsaved_) save(persistent_);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  std::lock_guard lock(mutex_);
  for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) registered_.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

QVariant UserDefaults::object(const QString& key) const {
  std::lock_guard lock(mutex_);
  auto it = persistent_.constFind(key);
  if (it != persistent_.cend()) return it.value();
  return registered_.value(key);
}

bool UserDefaults::persistentContains(const QString& key) const {
  std::lock_guard lock(mutex_);
  return persistent_.contains(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const {
  const QVariant v = object(key);
  if (isText(v)) return v.toString();
  if (isNumber(v)) return describe(v);
  return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  return std::nullopt;
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const {
  const QVariant v = object(key);
  if (isArray(v)) return v.toList();
  return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const {
  const auto list = array(key);
  if (!list) return std::nullopt;
  QStringList out;
  for (const QVariant& item : *list) {
    if (!isText(item)) return std::nullopt;
    out << item.toString();
  }
  return out;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
  const QVariant v = object(key);
  if (isDictionary(v)) return v.toMap();
  return std::nullopt;
}

bool UserDefaults::boolValue(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (isNumber(v)) return v.toDouble() != 0.0;
  if (isText(v)) {
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("yes") || s.toLongLong() != 0;
  }
  return false;
}

qint64 UserDefaults::integer(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (isNumber(v)) return static_cast<qint64>(v.toDouble());
  if (isText(v)) return static_cast<qint64>(v.toString().trimmed().toDouble());
  return 0;
}

double UserDefaults::doubleValue(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  if (isNumber(v)) return v.toDouble();
  if (isText(v)) return v.toString().trimmed().toDouble();
  return 0.0;
}

void UserDefaults::set(const QString& key, const QVariant& value) {
  if (!value.isValid()) {
    remove(key);
    return;
  }
  // Store the value as it will read back after a restart (lists of text
  // become arrays, every integer a 64-bit one, URLs text, dates whole
  // seconds); what the file cannot hold is refused here, not at saving.
  QString error;
  const QByteArray valueBytes = writePropertyList(value, PlistFormat::Xml, &error);
  const QVariant stored = readPropertyList(valueBytes);
  if (!stored.isValid()) {
    print(QStringLiteral("UserDefaults: not storing \"%1\": %2").arg(key, error));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (fileWait_) changedMeanwhile_.insert(key);
    // The value the store holds already (the same in the file, type for
    // type): nothing to write.
    const auto held = persistent_.constFind(key);
    if (held != persistent_.cend() && writePropertyList(held.value(), PlistFormat::Xml) == valueBytes) {
      saveUnsaved();
    } else {
      const QByteArray bytes = setWithinLimits(persistent_, key, stored, PlistFormat::Xml, &error);
      if (bytes.isEmpty()) {
        print(QStringLiteral("UserDefaults: not storing \"%1\": %2").arg(key, error));
        return;
      }
      if (batches_ > 0)
        batchChanged_ = true;
      else
        saveBytes(bytes);
    }
  }
  announce(key);
}

void UserDefaults::remove(const QString& key) {
  {
    std::lock_guard lock(mutex_);
    if (fileWait_) changedMeanwhile_.insert(key);
    if (persistent_.remove(key) == 0)
      saveUnsaved();
    else if (batches_ > 0)
      batchChanged_ = true;
    else
      save(persistent_);
  }
  announce(key);
}

UserDefaults::Batch::Batch(UserDefaults& defaults) : defaults_(defaults) {
  std::lock_guard lock(defaults_.mutex_);
  ++defaults_.batches_;
}

UserDefaults::Batch::~Batch() {
  std::lock_guard lock(defaults_.mutex_);
  if (--defaults_.batches_ > 0 || !defaults_.batchChanged_) return;
  defaults_.batchChanged_ = false;
  defaults_.save(defaults_.persistent_);
}

void UserDefaults::announce(const QString& key) {
  emit changed(key);
  NotificationCenter::defaultCenter().post(didChangeNotification, this, {{QStringLiteral("key"), key}});
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  QVariantMap all = registered_;
  for (auto it = persistent_.cbegin(); it != persistent_.cend(); ++it) all.insert(it.key(), it.value());
  return all;
}

QVariantMap UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  return persistent_;
}

}  // namespace vp
