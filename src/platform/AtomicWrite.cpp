#include "platform/AtomicWrite.h"

#include "platform/DomainError.h"
#include "platform/Print.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {
namespace {

// The process's file creation mask, read without changing it (umask() can
// only be read by setting it, which would race with other threads).
mode_t processUmask() {
  static const mode_t mask = [] {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Umask:")) return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return mode_t(022);
  }();
  return mask;
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes, AtomicWriteMode mode) {
  const QFileInfo info(path);
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw DomainError::fromErrno(errno, QStringLiteral("Cannot write ") + path);

  auto fail = [&](int err) {
    ::unlink(pattern.constData());
    throw DomainError::fromErrno(err, QStringLiteral("Cannot write ") + path);
  };
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      fail(err);
    }
    data += n;
    left -= n;
  }
  // mkostemp makes the file 0600; a written file gets the usual mode.
  if (::fchmod(fd, 0666 & ~processUmask()) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail(err);
  }
  if (::close(fd) != 0) fail(errno);

  const int rc = mode == AtomicWriteMode::Replace
                     ? ::rename(pattern.constData(), target.constData())
                     : ::renameat2(AT_FDCWD, pattern.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
  if (rc != 0) fail(errno);
}

QByteArray encodeImage(const QImage& image, const char* format, int quality) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  QImage source = image;
  if (qstrcmp(format, "jpeg") == 0 && image.hasAlphaChannel()) {
    source = QImage(image.size(), QImage::Format_RGB32);
    source.setDevicePixelRatio(image.devicePixelRatio());
    source.fill(Qt::white);
    QPainter p(&source);
    p.drawImage(0, 0, image);
  }
  if (!writer.write(source)) return {};
  return bytes;
}

bool saveImageAtomically(const QImage& image, const QString& path, const char* format) {
  const QByteArray bytes = encodeImage(image, format);
  if (bytes.isEmpty()) return false;
  try {
    writeFileAtomically(path, bytes);
  } catch (const DomainError& e) {
    print(QStringLiteral("error writing... ") + e.localizedDescription());
    return false;
  }
  return true;
}

}  // namespace vp
