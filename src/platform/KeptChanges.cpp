#include "platform/KeptChanges.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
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

// The file holds {"set": {key: value}, "removed": [key]}.
KeptChanges::Changes readChanges(const QString& path) {
  QString error;
  int errorNumber = 0;
  const std::optional<QByteArray> bytes = readPropertyListBytes(path, &error, &errorNumber);
  if (!bytes) {
    if (errorNumber == ENOENT) return {};
    throw DomainError(DomainError::posixDomain, errorNumber ? errorNumber : EIO, error);
  }
  const QVariant file = readPropertyList(*bytes, &error);
  if (!isDictionary(file))
    throw DomainError(DomainError::posixDomain, EINVAL, QStringLiteral("cannot read %1: %2").arg(path, error));
  KeptChanges::Changes changes;
  const QVariantMap set = file.toMap().value(QStringLiteral("set")).toMap();
  for (auto it = set.cbegin(); it != set.cend(); ++it) changes.insert(it.key(), it.value());
  for (const QVariant& key : file.toMap().value(QStringLiteral("removed")).toList())
    changes.insert(key.toString(), std::nullopt);
  return changes;
}

// Gives the file what `changes` holds, or removes it when that is nothing;
// first removes what keeps killed half-way left beside it.
void writeChanges(const QString& path, const KeptChanges::Changes& changes) {
  removeLeftoverTemporaries(path);
  if (changes.isEmpty()) {
    if (!QFile::remove(path) && QFileInfo::exists(path))
      throw DomainError(DomainError::posixDomain, EACCES, QStringLiteral("cannot remove ") + path);
    return;
  }
  QVariantMap set;
  QVariantList removed;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it.value())
      set.insert(it.key(), *it.value());
    else
      removed << it.key();
  }
  QString error;
  const QByteArray bytes = writePropertyList(
      QVariantMap{{QStringLiteral("set"), set}, {QStringLiteral("removed"), removed}}, PlistFormat::Binary, &error);
  if (bytes.isEmpty()) throw DomainError(DomainError::posixDomain, EINVAL, error);
  // What the stores hold (favourites, the sealed note): its owner's alone.
  writeFileAtomically(path, bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly);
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

void KeptChanges::keep(const Changes& changes) {
  QStringList keys;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) keys << QStringLiteral("\"%1\"").arg(it.key());
  try {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const FileLock lock = lockOf(path_);
    Changes all = readChanges(path_);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) all.insert(it.key(), it.value());
    writeChanges(path_, all);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: could not write %2 to %3 before quitting, nor keep them (%4); they are lost")
              .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, e.localizedDescription()));
    return;
  }
  ours_ = changes;
  print(QStringLiteral("%1: could not write %2 to %3 before quitting; kept in %4 and written at the next start")
            .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, path_));
}

KeptChanges::Changes KeptChanges::take() {
  ours_.clear();
  try {
    removeLeftoverTemporaries(path_);
    if (!QFileInfo::exists(path_)) return {};
    const FileLock lock = lockOf(path_);
    Changes changes = readChanges(path_);
    if (changes.isEmpty()) writeChanges(path_, changes);
    ours_ = changes;
    return changes;
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
              .arg(store_, path_, e.localizedDescription()));
    return {};
  }
}

void KeptChanges::written() {
  if (ours_.isEmpty()) return;
  const Changes written = std::exchange(ours_, {});
  try {
    const FileLock lock = lockOf(path_);
    Changes rest = readChanges(path_);
    const qsizetype before = rest.size();
    for (auto it = written.cbegin(); it != written.cend(); ++it)
      if (rest.contains(it.key()) && rest.value(it.key()) == it.value()) rest.remove(it.key());
    if (rest.size() != before || rest.isEmpty()) writeChanges(path_, rest);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot take the written changes out of %2 (%3); the next start writes them again")
              .arg(store_, path_, e.localizedDescription()));
  }
}

void KeptChanges::apply(QVariantMap& values, const Changes& changes) {
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it.value())
      values.insert(it.key(), *it.value());
    else
      values.remove(it.key());
  }
}

}  // namespace vp
