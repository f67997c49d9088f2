#include "SentPhotos.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/SafeMove.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace vp {

namespace {

const QString kPhotos = QStringLiteral("photos");

QVariantMap toEntry(const QString& path, const SentPhotos::Photo& p) {
  return {{QStringLiteral("path"), path},
          {QStringLiteral("source"), p.source},
          {QStringLiteral("target"), p.target},
          {QStringLiteral("failed"), p.failed},
          {QStringLiteral("size"), qlonglong(p.stamp.size)},
          {QStringLiteral("modified"), qlonglong(p.stamp.modifiedNs)},
          {QStringLiteral("changed"), qlonglong(p.stamp.changedNs)},
          {QStringLiteral("device"), qlonglong(p.stamp.device)},
          {QStringLiteral("inode"), qlonglong(p.stamp.inode)},
          {QStringLiteral("changeKept"), p.stamp.changeKept},
          {QStringLiteral("sha256"), p.sha256}};
}

std::optional<std::pair<QString, SentPhotos::Photo>> fromEntry(const QVariant& value) {
  const QVariantMap m = toMap(value);
  const QString path = m.value(QStringLiteral("path")).toString();
  SentPhotos::Photo p;
  p.source = m.value(QStringLiteral("source")).toString();
  p.target = m.value(QStringLiteral("target")).toString();
  if (path.isEmpty() || p.source.isEmpty() || p.target.isEmpty()) return std::nullopt;
  p.failed = m.value(QStringLiteral("failed")).toBool();
  p.stamp.size = m.value(QStringLiteral("size")).toLongLong();
  p.stamp.modifiedNs = m.value(QStringLiteral("modified")).toLongLong();
  p.stamp.changedNs = m.value(QStringLiteral("changed")).toLongLong();
  p.stamp.device = quint64(m.value(QStringLiteral("device")).toLongLong());
  p.stamp.inode = quint64(m.value(QStringLiteral("inode")).toLongLong());
  p.stamp.changeKept = m.value(QStringLiteral("changeKept")).toBool();
  p.sha256 = m.value(QStringLiteral("sha256")).toByteArray();
  return std::pair(path, p);
}

// What may stand at the record's name: a file, or a link, read for the
// record it leads to and replaced by the next write. Anything else (a
// folder) cannot be written over, and is set aside.
bool holdsAFile(mode_t mode) { return S_ISREG(mode) || S_ISLNK(mode); }

}  // namespace

SentPhotos::SentPhotos(QString file) : file_(std::move(file)) {
  struct stat st {};
  if (::lstat(QFile::encodeName(file_).constData(), &st) != 0) {
    if (errno != ENOENT) setAside(QStringLiteral("cannot be looked at (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return;
  }
  // A link is read for the file it leads to; the record's next write
  // replaces the link, never what it leads to.
  if (!holdsAFile(st.st_mode)) {
    setAside(QStringLiteral("is not a file"));
    return;
  }
  QString error;
  const auto bytes = readPropertyListBytes(file_, &error);
  if (!bytes) {
    setAside(QStringLiteral("cannot be read (%1)").arg(error));
    return;
  }
  const QVariant record = readPropertyList(*bytes, &error);
  if (!record.isValid()) {
    setAside(QStringLiteral("is damaged (%1)").arg(error));
    return;
  }
  for (const QVariant& entry : toList(toMap(record).value(kPhotos)))
    if (auto photo = fromEntry(entry)) photos_.insert_or_assign(photo->first, photo->second);
  written_ = idOf(file_);
}

std::optional<SentPhotos::FileId> SentPhotos::idOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileId{quint64(st.st_dev),
                quint64(st.st_ino),
                qint64(st.st_size),
                qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool SentPhotos::setAside(const QString& why) {
  try {
    print(QStringLiteral("SentPhotos: %1 %2, set aside as %3").arg(file_, why, moveAside(file_)));
  } catch (const DomainError& e) {
    if (e.code() != ENOENT) {
      // Not written over while it is there: the record is written once it
      // has been set aside.
      toSetAside_ = true;
      cannotKeep(QStringLiteral("%1 %2 and cannot be set aside: %3").arg(file_, why, e.description()));
      return false;
    }
  }
  toSetAside_ = false;
  return true;
}

void SentPhotos::cannotKeep(const QString& why) {
  // Said once, not at every try.
  if (!std::exchange(toldUnkept_, true)) print(QStringLiteral("SentPhotos: cannot keep the record: ") + why);
}

const SentPhotos::Photo* SentPhotos::find(const QString& path) const {
  const auto it = photos_.find(path);
  return it == photos_.end() ? nullptr : &it->second;
}

QString SentPhotos::withContent(const std::map<QString, Photo>& photos, qint64 size, const QByteArray& sha256) {
  if (sha256.isEmpty()) return {};
  for (const auto& [path, photo] : photos)
    if (photo.stamp.size == size && photo.sha256 == sha256) return path;
  return {};
}

void SentPhotos::put(const QString& path, Photo photo) {
  photos_.insert_or_assign(path, std::move(photo));
  unkept_ = true;
}

void SentPhotos::remove(const QString& path) {
  if (photos_.erase(path) > 0) unkept_ = true;
}

bool SentPhotos::keep() {
  // A record of nothing needs no file; any other needs the one written last.
  if (!unkept_ && (photos_.empty() || (written_ && idOf(file_) == written_))) return true;
  if (!unkept_) {
    print(QStringLiteral("SentPhotos: %1 is no longer the record written here, written again").arg(file_));
    unkept_ = true;
  }
  if (toSetAside_ && !setAside(QStringLiteral("is not a record"))) return false;
  // Put there while the engine runs: set aside now, as a start would.
  struct stat st {};
  if (::lstat(QFile::encodeName(file_).constData(), &st) == 0 && !holdsAFile(st.st_mode) &&
      !setAside(QStringLiteral("is not a file")))
    return false;
  QVariantList entries;
  for (const auto& [path, photo] : photos_) entries << toEntry(path, photo);
  QString error;
  const QByteArray bytes = writePropertyList(QVariantMap{{kPhotos, entries}}, PlistFormat::Binary, &error);
  try {
    if (bytes.isEmpty()) throw DomainError(DomainError::posixDomain, EINVAL, error);
    QDir().mkpath(QFileInfo(file_).absolutePath());
    // What a write killed half-way left beside it goes first.
    removeLeftoverTemporaries(file_);
    writeFileAtomically(file_, bytes, AtomicWriteMode::ReplaceName, AtomicWriteAccess::OwnerOnly);
  } catch (const DomainError& e) {
    // The file keeps what it held; the record stays to be written.
    cannotKeep(e.description());
    return false;
  }
  unkept_ = false;
  toldUnkept_ = false;
  written_ = idOf(file_);
  return true;
}

bool SentPhotos::holdsWhatWasSent(const Photo& sent, const QString& path, const ReadLease::Stamp& now) {
  if (now.provenUntouched(sent.stamp)) return true;
  if (now.size != sent.stamp.size || sent.sha256.isEmpty()) return false;
  const QByteArray digest = digestOf(path);
  return !digest.isEmpty() && digest == sent.sha256;
}

QByteArray SentPhotos::digestOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return hash.result();
}

}  // namespace vp
