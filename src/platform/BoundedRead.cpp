#include "platform/BoundedRead.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {

void (*boundedReadPassHook)(int fd) = nullptr;

std::optional<QByteArray> readBoundedFile(const QString& path, qint64 maxBytes, const QString& what, QString* error,
                                          int* errorNumber, WhileChanging whileChanging, const LookFirst& lookFirst) {
  auto refuse = [&](int number, const QString& why) -> std::optional<QByteArray> {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, why);
    if (errorNumber) *errorNumber = number;
    return std::nullopt;
  };
  auto failed = [&](int number) { return refuse(number, QString::fromLocal8Bit(std::strerror(number))); };
  const QByteArray name = QFile::encodeName(path);
  // Whatever the path names is looked at before it is opened, so that a
  // device is never opened; the descriptor is checked again in case the
  // path changed in between. O_NONBLOCK keeps a FIFO from waiting for a writer.
  struct stat before {};
  if (::stat(name.constData(), &before) != 0) return failed(errno);
  if (!S_ISREG(before.st_mode)) return refuse(EINVAL, QStringLiteral("not a regular file"));
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL, QStringLiteral("not a regular file"));
  const auto tooLarge = [&] {
    return refuse(EFBIG, QStringLiteral("%1 is larger than %2 MB").arg(what).arg(maxBytes >> 20));
  };
  // A file rewritten in place while it is read (a sync tool does that)
  // gives bytes of two versions: when its size or times differ after the
  // read, it is read again, a little later each time.
  constexpr int kPasses = 6;
  for (int pass = 1;; ++pass) {
    if (st.st_size > maxBytes) return tooLarge();
    if (lookFirst) {
      QByteArray first(qsizetype(std::min<qint64>(st.st_size, kLookFirstBytes)), Qt::Uninitialized);
      qsizetype have = 0;
      while (have < first.size()) {
        const ssize_t n = ::pread(fd, first.data() + have, size_t(first.size() - have), off_t(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        have += n;
      }
      first.truncate(have);
      if (const QString why = lookFirst(first, qint64(st.st_size)); !why.isEmpty()) return refuse(EINVAL, why);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return failed(errno);
    // The file may grow while it is read: one byte more than the limit is
    // enough to know it is too large.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
      if (have == bytes.size()) {
        if (have > maxBytes) return tooLarge();
        bytes.resize(qsizetype(std::min<qint64>(qint64(have) * 2 + 4096, maxBytes + 1)));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (n == 0) break;
      have += n;
    }
    if (have > maxBytes) return tooLarge();
    bytes.truncate(have);
    if (boundedReadPassHook) boundedReadPassHook(fd);
    struct stat after {};
    if (::fstat(fd, &after) != 0) return failed(errno);
    if (after.st_size == st.st_size && after.st_mtim.tv_sec == st.st_mtim.tv_sec &&
        after.st_mtim.tv_nsec == st.st_mtim.tv_nsec && after.st_ctim.tv_sec == st.st_ctim.tv_sec &&
        after.st_ctim.tv_nsec == st.st_ctim.tv_nsec)
      return bytes;
    if (pass == kPasses || whileChanging == WhileChanging::GiveUp) return refuse(EAGAIN, QStringLiteral("it kept changing while it was read"));
    ::usleep(useconds_t(5000) << pass);
    st = after;
  }
}

}  // namespace vp
