#include "platform/AtomicWrite.h"

#include "platform/DomainError.h"
#include "platform/Print.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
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

// Writes all of `data` to `fd`; 0, or the errno of the write that failed.
int writeAll(int fd, const char* data, qsizetype left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    left -= n;
  }
  return 0;
}

// The file that a write to `path` reaches: a symbolic link is followed, link
// after link, to the name at its end, which need not exist yet (as with
// open). 0, or ELOOP for a loop or too long a chain; an absolute path.
int followLinks(const QString& path, QByteArray* target) {
  QByteArray p = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) return ELOOP;
    QByteArray link(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(p.constData(), link.data(), size_t(link.size()));
    if (n < 0) return errno;
    link.truncate(n);
    // Relative to the link's own folder, taken as it is: ".." after a
    // linked folder means what the kernel makes of it.
    p = link.startsWith('/') ? link : QByteArray(p.left(p.lastIndexOf('/') + 1) + link);
  }
  *target = p;
  return 0;
}

// The temporary files of a target are ".<name>.voidpane-XXXXXX" beside it:
// a name no other program gives its files. Sync tools and others name their
// own temporaries ".<name>.XXXXXX", and users keep ".<name>.backup" beside a
// file; those are never taken for ours.
const QByteArray kTemporaryMark = QByteArrayLiteral(".voidpane-");

QByteArray temporaryPrefix(const QByteArray& name) { return '.' + name + kTemporaryMark; }

bool isTemporaryName(const QByteArray& entry, const QByteArray& name) {
  const QByteArray prefix = temporaryPrefix(name);
  if (entry.size() != prefix.size() + 6 || !entry.startsWith(prefix)) return false;
  for (qsizetype i = prefix.size(); i < entry.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry.at(i)))) return false;
  return true;
}

// Gives `path` the contents that `fill` writes to a temporary file beside it
// (answering 0, or the errno of the write that failed), as described in the
// header. What `fill` throws goes on, the temporary file removed. With
// `unchanged`, the write is abandoned (answering false) where it answers
// false right before the rename.
template <typename Fill>
bool writeThrough(const QString& path, AtomicWriteMode mode, AtomicWriteAccess access, Fill&& fill,
                  const std::function<bool()>* unchanged = nullptr) {
  auto error = [&](int err) { return DomainError::fromErrno(err, QStringLiteral("Cannot write ") + path); };
  // Replacing writes what a link names, in the folder of what it names; a
  // name that must be free, or whose link is replaced, stays the one given.
  QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  if (mode == AtomicWriteMode::Replace)
    if (const int err = followLinks(path, &target)) throw error(err);
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash == 0 ? QByteArray("/") : target.left(slash);

  // The temporary file is locked for as long as it is written: that is how
  // removeLeftoverTemporaries() tells it from what a killed writer left. A
  // sweep that came between its creation and the lock has removed it; then
  // another is made.
  QByteArray pattern;
  int fd = -1;
  for (;;) {
    pattern = target.left(slash + 1) + temporaryPrefix(target.mid(slash + 1)) + "XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw error(errno);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(pattern.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
      break;
    ::close(fd);
  }

  // Every step is checked: a full disk can fail any write, the last one of
  // a small file included, or only the fsync that pushes it out.
  int err = 0;
  try {
    err = fill(fd);
  } catch (...) {
    ::unlink(pattern.constData());
    ::close(fd);
    throw;
  }
  // mkostemp makes the file 0600; a file for everyone gets the usual mode.
  if (err == 0 && access == AtomicWriteAccess::Default && ::fchmod(fd, 0666 & ~processUmask()) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0 && atomicWriteBeforeRenameHook) atomicWriteBeforeRenameHook(path);
  // The last look, as close to the rename as it can be: the data is on
  // disk, and what remains takes no time worth a writer's renaming in.
  if (err == 0 && unchanged && !(*unchanged)()) {
    ::unlink(pattern.constData());
    ::close(fd);
    return false;
  }
  if (err == 0) {
    const int rc = mode != AtomicWriteMode::NoReplace
                       ? ::rename(pattern.constData(), target.constData())
                       : ::renameat2(AT_FDCWD, pattern.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (rc != 0) err = errno;
  }
  if (err != 0) ::unlink(pattern.constData());
  // Closed only now, the lock with it: until the rename the name is ours.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw error(err);

  // The new name is on disk only once the folder is. (A folder we may write
  // but not open, or a file system that cannot flush folders (EINVAL), gets
  // no flush; the file itself is complete there.)
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  if (::fsync(dir) != 0 && errno != EINVAL) err = errno;
  ::close(dir);
  if (err != 0) throw error(err);
  return true;
}

}  // namespace

void (*atomicWriteBeforeRenameHook)(const QString& path) = nullptr;

bool writeFileAtomicallyUnlessChanged(const QString& path, const QByteArray& bytes, AtomicWriteMode mode,
                                      AtomicWriteAccess access, const std::function<bool()>& unchanged) {
  return writeThrough(
      path, mode, access, [&](int fd) { return writeAll(fd, bytes.constData(), bytes.size()); }, &unchanged);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, AtomicWriteMode mode,
                         AtomicWriteAccess access) {
  writeThrough(path, mode, access, [&](int fd) { return writeAll(fd, bytes.constData(), bytes.size()); });
}

void copyFileAtomically(QIODevice& source, const QString& path, AtomicWriteMode mode, AtomicWriteAccess access) {
  writeThrough(path, mode, access, [&](int fd) {
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
      const qint64 n = source.read(chunk.data(), chunk.size());
      if (n < 0) {
        const auto* file = qobject_cast<const QFileDevice*>(&source);
        throw DomainError(DomainError::posixDomain, EIO,
                          QStringLiteral("Cannot read ") + (file ? file->fileName() : QStringLiteral("the source")) +
                              QStringLiteral(": ") + source.errorString());
      }
      if (n == 0) return 0;
      if (const int err = writeAll(fd, chunk.constData(), n)) return err;
    }
  });
}

int removeLeftoverTemporaries(const QString& path) {
  QByteArray target;
  if (followLinks(path, &target) != 0) target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray name = target.mid(slash + 1);
  DIR* dir = ::opendir(slash == 0 ? "/" : target.left(slash).constData());
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray entryName(entry->d_name);
    if (!isTemporaryName(entryName, name)) continue;
    // Only a regular file of ours, looked at before it is opened and
    // opened without following a link or waiting.
    struct stat before {};
    if (::fstatat(dirFd, entry->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_uid != ::geteuid())
      continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    // A writer holds its file's lock until the file has its final name; a
    // lock we can take means nobody is writing it any more. Removed while
    // we hold the lock, and only if the name is still that file.
    struct stat opened {}, now {};
    if (::fstat(fd, &opened) == 0 && opened.st_ino == before.st_ino && opened.st_dev == before.st_dev &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == opened.st_ino && now.st_dev == opened.st_dev && ::unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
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
