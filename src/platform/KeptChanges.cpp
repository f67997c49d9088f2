#include "platform/KeptChanges.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/SafeMove.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <thread>
#include <utility>

namespace vp {
namespace {

// The path as the file system resolves it: links followed, no trailing
// slash, "." or "..". Of a path that is not there yet, the part that is
// there is resolved and the rest taken as named.
QString resolvedPath(const QString& path) {
  QString there = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QString below;
  for (;;) {
    const QString resolved = QFileInfo(there).canonicalFilePath();
    if (!resolved.isEmpty()) return QDir::cleanPath(resolved + below);
    const qsizetype slash = there.lastIndexOf('/');
    if (slash < 0) return QDir::cleanPath(there + below);
    below.prepend(there.mid(slash));
    there = slash > 0 ? there.left(slash) : QStringLiteral("/");
  }
}

// The file holds {"set": {key: value}, "removed": [key], "base": {key:
// [value] or [] for a key that was absent}}.
OwnChanges readChanges(const QString& path, QSet<QString>* baseUnknown) {
  QString error;
  int errorNumber = 0;
  const std::optional<QByteArray> bytes = readPropertyListBytes(path, &error, &errorNumber);
  if (!bytes) {
    if (errorNumber == ENOENT) return {};
    throw DomainError(DomainError::posixDomain, errorNumber ? errorNumber : EIO, error);
  }
  const QVariant file = bytes->isEmpty() ? QVariant() : readPropertyList(*bytes, &error);
  if (!isDictionary(file))
    throw DomainError(DomainError::posixDomain, EINVAL,
                      QStringLiteral("cannot read %1: %2").arg(path, bytes->isEmpty() ? QStringLiteral("it is empty") : error));
  OwnChanges changes;
  const QVariantMap bases = file.toMap().value(QStringLiteral("base")).toMap();
  const auto add = [&](const QString& key, const std::optional<QVariant>& value) {
    OwnChange change;
    change.value = value;
    if (bases.contains(key)) {
      const QVariantList base = bases.value(key).toList();
      if (!base.isEmpty()) change.base = base.first();
    } else {
      change.baseUnknown = true;
      if (baseUnknown) baseUnknown->insert(key);
    }
    changes.insert(key, change);
  };
  const QVariantMap set = file.toMap().value(QStringLiteral("set")).toMap();
  for (auto it = set.cbegin(); it != set.cend(); ++it) add(it.key(), it.value());
  for (const QVariant& key : file.toMap().value(QStringLiteral("removed")).toList()) add(key.toString(), std::nullopt);
  return changes;
}

// Gives the file what `changes` holds, or removes it when that is nothing;
// first removes what keeps killed half-way left beside it.
void writeChanges(const QString& path, const OwnChanges& changes) {
  removeLeftoverTemporaries(path);
  if (changes.isEmpty()) {
    if (!QFile::remove(path) && QFileInfo::exists(path))
      throw DomainError(DomainError::posixDomain, EACCES, QStringLiteral("cannot remove ") + path);
    return;
  }
  QVariantMap set, bases;
  QVariantList removed;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it->value)
      set.insert(it.key(), *it->value);
    else
      removed << it.key();
    // A change made before the store held its file is kept without a base:
    // it is made on what the file holds when it is read.
    if (it->baseShownOnly || it->baseUnknown) continue;
    bases.insert(it.key(), it->base ? QVariantList{*it->base} : QVariantList());
  }
  QString error;
  const QByteArray bytes = writePropertyList(QVariantMap{{QStringLiteral("set"), set},
                                                         {QStringLiteral("removed"), removed},
                                                         {QStringLiteral("base"), bases}},
                                             PlistFormat::Binary, &error);
  if (bytes.isEmpty()) throw DomainError(DomainError::posixDomain, EINVAL, error);
  // What the stores hold (favourites, the sealed note): its owner's alone.
  writeFileAtomically(path, bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly);
}

// A kept file that cannot be read (damaged, emptied, something else in its
// place) would stop all keeping for good: it goes aside, said in one line,
// and the keeping goes on without it. What cannot be read for other reasons
// (no permission, a failing disk) stays where it is.
OwnChanges readOrSetAside(const QString& store, const QString& path, QSet<QString>* baseUnknown) {
  try {
    return readChanges(path, baseUnknown);
  } catch (const DomainError& e) {
    if (e.code() == EACCES || e.code() == EIO || e.code() == ENOMEM) throw;
    QString aside;
    try {
      aside = moveAside(path);
    } catch (const DomainError&) {
      throw e;
    }
    print(QStringLiteral("%1: the kept changes in %2 cannot be read (%3); moved aside to %4")
              .arg(store, path, e.localizedDescription(), aside));
    return {};
  }
}

// Held only while a small file is read or written, as by every holder.
FileLock lockOf(const QString& path) { return FileLock(path + QStringLiteral(".lock")); }

}  // namespace

KeptChanges::KeptChanges(const QString& store, const QString& storeFile, const QString& kind,
                         const QString& storePath)
    : store_(store), storeFile_(storeFile) {
  const QByteArray where = QFile::encodeName(resolvedPath(storePath));
  const QString id = QString::fromLatin1(QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(16));
  path_ = Folders::applicationSupport() + '/' + kind + '/' + id + QStringLiteral(".plist");
}

void KeptChanges::keep(const OwnChanges& changes, bool say) {
  QStringList keys;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) keys << QStringLiteral("\"%1\"").arg(it.key());
  try {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const FileLock lock = lockOf(path_);
    OwnChanges all = readOrSetAside(store_, path_, nullptr);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
      // A key kept again keeps the base it was first kept with, unless
      // this process kept it: its base then is the one it has now (the
      // file read since).
      OwnChange change = *it;
      const auto before = all.constFind(it.key());
      if (before != all.cend() && !ours_.contains(it.key())) {
        change.base = before->base;
        change.baseUnknown = before->baseUnknown;
        change.baseShownOnly = false;
      }
      all.insert(it.key(), change);
    }
    writeChanges(path_, all);
  } catch (const DomainError& e) {
    unsaid_ = QStringLiteral("%1: could not write %2 to %3 before quitting, nor keep them (%4); they are lost")
                  .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, e.localizedDescription());
    if (say) sayKept();
    return;
  }
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) ours_.insert(it.key(), *it);
  unsaid_ = QStringLiteral("%1: could not write %2 to %3 before quitting; kept in %4 and written at the next start")
                .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, path_);
  if (say) sayKept();
}

void KeptChanges::sayKept() {
  if (!unsaid_.isEmpty()) print(std::exchange(unsaid_, {}));
}

OwnChanges KeptChanges::take(QSet<QString>* baseUnknown) {
  ours_.clear();
  try {
    removeLeftoverTemporaries(path_);
    if (!QFileInfo::exists(path_) && !QFileInfo(path_).isSymLink()) return {};
    const FileLock lock = lockOf(path_);
    return takeUnder(baseUnknown);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
              .arg(store_, path_, e.localizedDescription()));
    return {};
  }
}

OwnChanges KeptChanges::takeWithoutWaiting(QObject* receiver, std::function<void(OwnChanges)> later) {
  ours_.clear();
  try {
    removeLeftoverTemporaries(path_);
    if (!QFileInfo::exists(path_) && !QFileInfo(path_).isSymLink()) return {};
    if (const std::unique_ptr<FileLock> lock = FileLock::tryLock(path_ + QStringLiteral(".lock")))
      return takeUnder(nullptr);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
              .arg(store_, path_, e.localizedDescription()));
    return {};
  }
  takeWait_ = FileLock::waitInBackground(
      path_ + QStringLiteral(".lock"), receiver,
      [this, later = std::move(later)](std::unique_ptr<FileLock> lock, std::optional<DomainError> error) {
        takeWait_.reset();
        if (error) {
          print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
                    .arg(store_, path_, error->localizedDescription()));
          return;
        }
        OwnChanges changes;
        try {
          changes = takeUnder(nullptr);
        } catch (const DomainError& e) {
          print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
                    .arg(store_, path_, e.localizedDescription()));
          return;
        }
        lock.reset();
        if (!changes.isEmpty()) later(changes);
      });
  return {};
}

// Under the kept file's lock.
OwnChanges KeptChanges::takeUnder(QSet<QString>* baseUnknown) {
  {
    OwnChanges changes = readOrSetAside(store_, path_, baseUnknown);
    if (changes.isEmpty() && QFileInfo(path_).isFile()) writeChanges(path_, changes);
    ours_ = changes;
    return changes;
  }
}

namespace {
// Under the kept file's lock: what `written` holds leaves it.
void takeOut(const QString& store, const QString& path, const OwnChanges& written) {
  OwnChanges rest = readOrSetAside(store, path, nullptr);
  const qsizetype before = rest.size();
  for (auto it = written.cbegin(); it != written.cend(); ++it)
    if (rest.contains(it.key()) && sameValue(rest.value(it.key()).value, it->value)) rest.remove(it.key());
  if (rest.size() != before || (rest.isEmpty() && QFileInfo::exists(path))) writeChanges(path, rest);
}
}  // namespace

void KeptChanges::written() {
  if (ours_.isEmpty()) return;
  const OwnChanges written = std::exchange(ours_, {});
  const auto cannot = [](const QString& store, const QString& path, const DomainError& e) {
    print(QStringLiteral("%1: cannot take the written changes out of %2 (%3); the next start writes them again")
              .arg(store, path, e.localizedDescription()));
  };
  try {
    if (const std::unique_ptr<FileLock> lock = FileLock::tryLock(path_ + QStringLiteral(".lock"))) {
      takeOut(store_, path_, written);
      return;
    }
  } catch (const DomainError& e) {
    cannot(store_, path_, e);
    return;
  }
  // Another process holds the lock: taken out once it is free, off the
  // caller's thread. Should this process end first, the next start finds
  // them in the store's file and leaves them.
  std::thread([store = store_, path = path_, written, cannot] {
    try {
      const FileLock lock = lockOf(path);
      takeOut(store, path, written);
    } catch (const DomainError& e) {
      cannot(store, path, e);
    }
  }).detach();
}

}  // namespace vp
