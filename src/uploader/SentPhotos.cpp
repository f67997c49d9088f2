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

}  // namespace

SentPhotos::SentPhotos(QString file) : file_(std::move(file)) {
  QString error;
  int errorNumber = 0;
  const auto bytes = readPropertyListBytes(file_, &error, &errorNumber);
  if (!bytes) {
    if (errorNumber == ENOENT) return;
    // Not ours to replace while it cannot be read: what is sent from now on
    // is known for this run only.
    print(QStringLiteral("SentPhotos: cannot read %1: %2").arg(file_, error));
    toldUnsaved_ = true;
    file_.clear();
    return;
  }
  const QVariant record = readPropertyList(*bytes, &error);
  if (!record.isValid()) {
    try {
      print(QStringLiteral("SentPhotos: %1 is damaged (%2), set aside as %3").arg(file_, error, moveAside(file_)));
    } catch (const DomainError& e) {
      print(QStringLiteral("SentPhotos: %1 is damaged and cannot be set aside: %2").arg(file_, e.description()));
      toldUnsaved_ = true;
      file_.clear();
    }
    return;
  }
  for (const QVariant& entry : toList(toMap(record).value(kPhotos)))
    if (auto photo = fromEntry(entry)) photos_.insert_or_assign(photo->first, photo->second);
}

const SentPhotos::Photo* SentPhotos::find(const QString& path) const {
  const auto it = photos_.find(path);
  return it == photos_.end() ? nullptr : &it->second;
}

void SentPhotos::put(const QString& path, Photo photo) {
  photos_.insert_or_assign(path, std::move(photo));
  unkept_ = true;
}

void SentPhotos::remove(const QString& path) {
  if (photos_.erase(path) > 0) unkept_ = true;
}

void SentPhotos::keep() {
  if (!std::exchange(unkept_, false) || file_.isEmpty()) return;
  QVariantList entries;
  for (const auto& [path, photo] : photos_) entries << toEntry(path, photo);
  QString error;
  const QByteArray bytes = writePropertyList(QVariantMap{{kPhotos, entries}}, PlistFormat::Binary, &error);
  try {
    if (bytes.isEmpty()) throw DomainError(DomainError::posixDomain, EINVAL, error);
    QDir().mkpath(QFileInfo(file_).absolutePath());
    writeFileAtomically(file_, bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly);
    toldUnsaved_ = false;
  } catch (const DomainError& e) {
    // The file keeps what it held; the next change writes it whole again.
    // Said once, not at every change.
    if (!std::exchange(toldUnsaved_, true))
      print(QStringLiteral("SentPhotos: cannot keep the record: ") + e.description());
  }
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
