#include "platform/CloudKeyValueStore.h"

#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace vp {
namespace {
const char* kFileName = "CloudKeyValues.plist";

QVariant normalised(const QVariant& value, QString* error) {
  return readPropertyList(writePropertyList(value, PlistFormat::Binary, error));
}
}  // namespace

CloudKeyValueStore& CloudKeyValueStore::defaultStore() {
  static CloudKeyValueStore* store = [] {
    QString folder = qEnvironmentVariable("VOIDPANE_CLOUD_DIR");
    if (folder.isEmpty()) folder = Folders::applicationSupport() + QStringLiteral("/cloud");
    return new CloudKeyValueStore(folder);
  }();
  return *store;
}

CloudKeyValueStore::CloudKeyValueStore(const QString& folder, QObject* parent) : QObject(parent), folder_(folder) {
  QDir().mkpath(folder_);
  QString error;
  if (auto values = readFile(&error)) {
    values_ = *values;
  } else if (!error.isEmpty()) {
    print(QStringLiteral("CloudKeyValueStore: %1; starting from an empty store").arg(error));
  }
  // Several change events arrive for one atomic replace; look once they settle.
  settle_.setSingleShot(true);
  settle_.setInterval(50);
  connect(&settle_, &QTimer::timeout, this, &CloudKeyValueStore::pickUpExternalChanges);
  watch();
}

CloudKeyValueStore::~CloudKeyValueStore() = default;

QString CloudKeyValueStore::filePath() const { return folder_ + '/' + QLatin1String(kFileName); }

void CloudKeyValueStore::watch() {
  if (!watcher_.directories().contains(folder_)) watcher_.addPath(folder_);
  if (QFileInfo::exists(filePath()) && !watcher_.files().contains(filePath())) watcher_.addPath(filePath());
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start),
          Qt::UniqueConnection);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, &settle_, qOverload<>(&QTimer::start), Qt::UniqueConnection);
}

std::optional<QVariantMap> CloudKeyValueStore::readFile(QString* error) const {
  QFile f(filePath());
  if (!f.exists()) return QVariantMap();
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(filePath(), f.errorString());
    return std::nullopt;
  }
  const QByteArray bytes = f.readAll();
  std::lock_guard lock(mutex_);
  const_cast<CloudKeyValueStore*>(this)->lastSeen_ = bytes;
  if (bytes.isEmpty()) return QVariantMap();
  QString why;
  const QVariant v = readPropertyList(bytes, &why);
  if (!isDictionary(v)) {
    *error = QStringLiteral("%1 is unreadable (%2)")
                 .arg(filePath(), why.isEmpty() ? QStringLiteral("top level is not a dictionary") : why);
    return std::nullopt;
  }
  return v.toMap();
}

QVariant CloudKeyValueStore::object(const QString& key) const {
  std::lock_guard lock(mutex_);
  return values_.value(key);
}

std::optional<QString> CloudKeyValueStore::string(const QString& key) const {
  const QVariant v = object(key);
  return isText(v) ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<QByteArray> CloudKeyValueStore::data(const QString& key) const {
  const QVariant v = object(key);
  return v.typeId() == QMetaType::QByteArray ? std::optional<QByteArray>(v.toByteArray()) : std::nullopt;
}
std::optional<QVariantList> CloudKeyValueStore::array(const QString& key) const {
  const QVariant v = object(key);
  return isArray(v) ? std::optional<QVariantList>(v.toList()) : std::nullopt;
}
std::optional<QVariantMap> CloudKeyValueStore::dictionary(const QString& key) const {
  const QVariant v = object(key);
  return isDictionary(v) ? std::optional<QVariantMap>(v.toMap()) : std::nullopt;
}
bool CloudKeyValueStore::boolValue(const QString& key) const {
  const QVariant v = object(key);
  return (v.typeId() == QMetaType::Bool || isNumber(v)) && v.toDouble() != 0.0;
}
qint64 CloudKeyValueStore::integer(const QString& key) const {
  const QVariant v = object(key);
  return isNumber(v) ? static_cast<qint64>(v.toDouble()) : 0;
}
double CloudKeyValueStore::doubleValue(const QString& key) const {
  const QVariant v = object(key);
  return isNumber(v) ? v.toDouble() : 0.0;
}

void CloudKeyValueStore::set(const QString& key, const QVariant& value) {
  if (!value.isValid()) {
    remove(key);
    return;
  }
  QString error;
  const QVariant stored = normalised(value, &error);
  if (!stored.isValid()) {
    print(QStringLiteral("CloudKeyValueStore: not storing \"%1\": %2").arg(key, error));
    return;
  }
  write(key, stored);
}

void CloudKeyValueStore::remove(const QString& key) { write(key, std::nullopt); }

void CloudKeyValueStore::write(const QString& key, const std::optional<QVariant>& value) {
  std::lock_guard lock(mutex_);
  QLockFile fileLock(filePath() + QStringLiteral(".lock"));
  fileLock.setStaleLockTime(10000);
  const bool locked = fileLock.tryLock(5000);
  if (!locked) print(QStringLiteral("CloudKeyValueStore: %1 stays locked; writing anyway").arg(fileLock.fileName()));

  // Merge with what others wrote since we last looked, so that no one's
  // keys are lost; what differs from our view is theirs and is announced.
  QString error;
  QVariantMap onDisk = values_;
  QStringList theirs;
  if (auto current = readFile(&error)) {
    for (auto it = current->cbegin(); it != current->cend(); ++it)
      if (values_.value(it.key()) != it.value() && it.key() != key) theirs << it.key();
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
      if (!current->contains(it.key()) && it.key() != key) theirs << it.key();
    onDisk = *current;
  } else {
    print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(error));
    if (!keepUnreadableCopy()) return;
  }
  if (value)
    onDisk.insert(key, *value);
  else
    onDisk.remove(key);
  const QByteArray bytes = writePropertyList(onDisk, PlistFormat::Binary, &error);
  QSaveFile f(filePath());
  // The file holds favourites and the sealed note: its owner's alone.
  if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly) ||
      !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(bytes) != bytes.size() ||
      !f.commit()) {
    print(QStringLiteral("CloudKeyValueStore: cannot write %1: %2").arg(filePath(), error.isEmpty() ? f.errorString() : error));
    return;
  }
  lastSeen_ = bytes;
  values_ = onDisk;
  watch();
  if (!theirs.isEmpty()) {
    theirs.removeDuplicates();
    MainQueue::async([this, theirs] {
      emit didChangeExternally(ServerChange, theirs);
      NotificationCenter::defaultCenter().post(didChangeExternallyNotification, this,
                                               {{reasonKey, int(ServerChange)}, {changedKeysKey, theirs}});
    }, this);
  }
}

// Before an unreadable file is replaced, what it held is kept beside it as
// "CloudKeyValues.unreadable-N.plist" (the first free N). When no copy can
// be made the file is left alone and the write is not done.
bool CloudKeyValueStore::keepUnreadableCopy() {
  QFile source(filePath());
  if (!source.exists()) return true;
  QByteArray bytes;
  if (!source.open(QIODevice::ReadOnly)) {
    print(QStringLiteral("CloudKeyValueStore: cannot copy unreadable %1 (%2); not replacing it").arg(filePath(), source.errorString()));
    return false;
  }
  bytes = source.readAll();
  const QString stem = QFileInfo(filePath()).completeBaseName();
  for (int n = 1; n < 10000; ++n) {
    QFile copy(folder_ + QStringLiteral("/%1.unreadable-%2.plist").arg(stem).arg(n));
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (copy.exists()) continue;
      print(QStringLiteral("CloudKeyValueStore: cannot keep a copy of unreadable %1 (%2); not replacing it")
                .arg(filePath(), copy.errorString()));
      return false;
    }
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (copy.write(bytes) != bytes.size() || !copy.flush()) {
      print(QStringLiteral("CloudKeyValueStore: cannot keep a copy of unreadable %1 (%2); not replacing it")
                .arg(filePath(), copy.errorString()));
      copy.remove();
      return false;
    }
    print(QStringLiteral("CloudKeyValueStore: kept unreadable %1 as %2").arg(filePath(), copy.fileName()));
    return true;
  }
  print(QStringLiteral("CloudKeyValueStore: too many unreadable copies beside %1; not replacing it").arg(filePath()));
  return false;
}

void CloudKeyValueStore::pickUpExternalChanges() {
  watch();
  QByteArray before;
  {
    std::lock_guard lock(mutex_);
    before = lastSeen_;
  }
  QFile f(filePath());
  QByteArray now;
  if (f.open(QIODevice::ReadOnly)) now = f.readAll();
  if (now == before) return;  // our own write, or nothing new
  QString error;
  auto current = readFile(&error);
  if (!current) {
    print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(error));
    return;
  }
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = current->cbegin(); it != current->cend(); ++it)
      if (values_.value(it.key()) != it.value()) changed << it.key();
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
      if (!current->contains(it.key())) changed << it.key();
    values_ = *current;
  }
  if (changed.isEmpty()) return;
  emit didChangeExternally(ServerChange, changed);
  NotificationCenter::defaultCenter().post(didChangeExternallyNotification, this,
                                           {{reasonKey, int(ServerChange)}, {changedKeysKey, changed}});
}

QStringList CloudKeyValueStore::allKeys() const {
  std::lock_guard lock(mutex_);
  return values_.keys();
}

QVariantMap CloudKeyValueStore::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool CloudKeyValueStore::synchronize() {
  if (!QDir().mkpath(folder_)) {
    print(QStringLiteral("CloudKeyValueStore: cannot use folder %1").arg(folder_));
    return false;
  }
  pickUpExternalChanges();
  return true;
}

}  // namespace vp
