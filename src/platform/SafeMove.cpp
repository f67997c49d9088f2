/*
 * Renames an item where it can and copies it where it must. moveItemNoReplace() starts with a
 * no-replace rename, turns to a hard link or a plain rename where that flag is not supported, and
 * copies only when the error is EXDEV. The copy is made first, then the target's parent folder is
 * flushed, then the source is deleted; that order keeps the source until its copy is complete.
 * Failures travel as DomainError with the errno value: the copying functions clean up and rethrow,
 * and moveAside() reads the code to try another name.
 */
#include "platform/SafeMove.h"

#include "platform/DomainError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {

namespace {

QString quotedPath(const QString& path) { return QStringLiteral("\u201C%1\u201D").arg(path); }

[[noreturn]] void fail(int errnum, const QString& what) { throw DomainError::fromErrno(errnum, what); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes and reports the result of close (where a delayed write error shows).
  int close() {
    const int fd = fd_;
    // Cleared before the call: Linux releases the descriptor even when close reports an error, so
    // the destructor must not close that number again.
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Flushing a file does not flush its name; that entry belongs to the folder, which needs an fsync
// of its own.
void syncFolder(const QByteArray& folder) {
  Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void copyBytes(int in, int out, const QString& from) {
  bool plain = false;
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      // Both ways of copying use the descriptors' own offsets, so the plain loop carries on where
      // copy_file_range stopped.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      char buffer[1 << 16];
      n = ::read(in, buffer, sizeof buffer);
      // A write may take less than it was given: of 65536 bytes read, a write of 40000 leaves
      // 25536 for the next pass.
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer + done, size_t(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          fail(errno, QStringLiteral("Cannot write the copy of %1").arg(quotedPath(from)));
        }
        done += w;
      }
    }
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, QStringLiteral("Cannot copy %1").arg(quotedPath(from)));
    }
  }
}

// Copies one regular file to a name that must be free; removes the partial
// copy on failure.
void copyFile(const QByteArray& f, const QByteArray& t, const struct stat& st, const QString& from) {
  Fd in(::open(f.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) fail(errno, QStringLiteral("Cannot open %1").arg(quotedPath(from)));
  Fd out(::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) fail(errno, QStringLiteral("Cannot create %1").arg(quotedPath(QFile::decodeName(t))));
  // The try starts after O_EXCL has created the file, so a name already taken fails above and is
  // not unlinked here.
  try {
    copyBytes(in.get(), out.get(), from);
    ::fchmod(out.get(), st.st_mode & 07777);
    // Set after the last byte is written, as writing would move the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (::fsync(out.get()) != 0) fail(errno, QStringLiteral("Cannot flush the copy of %1").arg(quotedPath(from)));
    struct stat written {};
    struct stat source {};
    if (::fstat(out.get(), &written) != 0 || ::fstat(in.get(), &source) != 0)
      fail(errno, QStringLiteral("Cannot check the copy of %1").arg(quotedPath(from)));
    // Also catches a source that changed size meanwhile: 1000 bytes at lstat and 1200 now fails,
    // even if all 1200 were copied.
    if (written.st_size != source.st_size || source.st_size != st.st_size)
      fail(EIO, QStringLiteral("The copy of %1 is incomplete").arg(quotedPath(from)));
    if (out.close() != 0) fail(errno, QStringLiteral("Cannot finish the copy of %1").arg(quotedPath(from)));
  } catch (...) {
    out.reset();
    ::unlink(t.constData());
    throw;
  }
}

void removeTree(const QByteArray& path);

// Copies a file, link or folder (recursively) to a path that must be free.
// On failure nothing written by this call is left behind.
void copyItem(const QByteArray& f, const QByteArray& t) {
  const QString from = QFile::decodeName(f);
  struct stat st {};
  if (::lstat(f.constData(), &st) != 0) fail(errno, QStringLiteral("Cannot read %1").arg(quotedPath(from)));
  if (S_ISREG(st.st_mode)) {
    copyFile(f, t, st, from);
  } else if (S_ISLNK(st.st_mode)) {
    // One byte more than the reported length, as 11 for a 10-byte target; a link that reports size
    // 0 gets PATH_MAX. readlink adds no terminator, so its count sets the final length.
    QByteArray target(st.st_size > 0 ? st.st_size + 1 : PATH_MAX, '\0');
    const ssize_t n = ::readlink(f.constData(), target.data(), size_t(target.size()));
    if (n < 0) fail(errno, QStringLiteral("Cannot read the link %1").arg(quotedPath(from)));
    target.truncate(n);
    if (::symlink(target.constData(), t.constData()) != 0)
      fail(errno, QStringLiteral("Cannot create %1").arg(quotedPath(QFile::decodeName(t))));
  } else if (S_ISDIR(st.st_mode)) {
    // The owner's bits are added so that the folder can be filled: 0555 is made as 0755 and gets
    // its own mode back after the last entry.
    if (::mkdir(t.constData(), (st.st_mode & 07777) | S_IRWXU) != 0)
      fail(errno, QStringLiteral("Cannot create %1").arg(quotedPath(QFile::decodeName(t))));
    try {
      DIR* dir = ::opendir(f.constData());
      if (!dir) fail(errno, QStringLiteral("Cannot list %1").arg(quotedPath(from)));
      std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
      errno = 0;
      while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        copyItem(f + '/' + name, t + '/' + name);
        // readdir returns null both at the end and on an error, and only errno tells them apart;
        // the copy just made may have left it set.
        errno = 0;
      }
      if (errno != 0) fail(errno, QStringLiteral("Cannot list %1").arg(quotedPath(from)));
      ::chmod(t.constData(), st.st_mode & 07777);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, t.constData(), times, 0);
      syncFolder(t);
    } catch (...) {
      removeTree(t);
      throw;
    }
  } else {
    fail(ENOTSUP, QStringLiteral("Cannot move the special file %1 to another file system").arg(quotedPath(from)));
  }
}

// Uses lstat, so a link to a folder is unlinked itself and its target is left alone.
void removeTree(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.constData());
    return;
  }
  QDir(QFile::decodeName(path)).removeRecursively();
}

// A source that is already gone counts as removed. On failure the finished copy stays at the
// target, which is why the messages begin with "Copied".
void removeSource(const QByteArray& f) {
  struct stat st {};
  if (::lstat(f.constData(), &st) != 0) return;
  const QString from = QFile::decodeName(f);
  if (S_ISDIR(st.st_mode)) {
    if (!QDir(from).removeRecursively())
      fail(EIO, QStringLiteral("Copied, but cannot remove the original %1").arg(quotedPath(from)));
  } else if (::unlink(f.constData()) != 0) {
    fail(errno, QStringLiteral("Copied, but cannot remove the original %1").arg(quotedPath(from)));
  }
}

QByteArray parentOf(const QByteArray& path) {
  return QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
}

}  // namespace

void moveItemNoReplace(const QString& from, const QString& to) {
  const QByteArray f = QFile::encodeName(from);
  const QByteArray t = QFile::encodeName(to);
  const QString what = QStringLiteral("Cannot move %1 to %2").arg(quotedPath(from), quotedPath(to));
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // A file system without no-replace renames. A hard link never replaces,
    // so a file can still move atomically; a folder is checked first.
    struct stat st {};
    if (::lstat(f.constData(), &st) != 0) fail(errno, what);
    if (!S_ISDIR(st.st_mode) && ::link(f.constData(), t.constData()) == 0) {
      // The item has two names at this point; if the old one cannot go, the new one is taken back.
      if (::unlink(f.constData()) != 0) {
        const int e = errno;
        ::unlink(t.constData());
        fail(e, what);
      }
      return;
    }
    struct stat existing {};
    // Reached by folders and by files that could not be linked, including those whose link failed
    // because the name was taken.
    if (::lstat(t.constData(), &existing) == 0) fail(EEXIST, what);
    err = ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
    if (err == 0) return;
  }
  if (err != EXDEV) fail(err, what);

  copyItem(f, t);
  syncFolder(parentOf(t));
  removeSource(f);
}

QString moveAside(const QString& path) {
  const QString stem =
      path + QStringLiteral(".corrupt-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1;; ++n) {
    const QString aside = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
    try {
      moveItemNoReplace(path, aside);
      return aside;
    } catch (const DomainError& e) {
      // Only a taken name leads to another try: with the stem and "-2" both there, n = 3 gives
      // "-3". Other errors, and the 10000th collision, go to the caller.
      if (e.code() != EEXIST || n == 10000) throw;
    }
  }
}

}  // namespace vp
