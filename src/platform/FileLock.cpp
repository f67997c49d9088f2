#include "platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vp {

namespace {

int openLockFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw DomainError::fromErrno(errno, QStringLiteral("Cannot open the lock file ") + path);
  return fd;
}

// Takes the lock on `fd`, waiting for it unless `wait` is false. False when
// it is not free and we do not wait; throws (closing `fd`) on other errors.
bool lock(int fd, const QString& path, bool wait) {
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK && !wait) return false;
    throw DomainError::fromErrno(err, QStringLiteral("Cannot lock ") + path);
  }
  return true;
}

}  // namespace

FileLock::FileLock(const QString& path) {
  fd_ = openLockFile(path);
  lock(fd_, path, true);
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FileLock> FileLock::tryLock(const QString& path) {
  const int fd = openLockFile(path);
  if (!lock(fd, path, false)) return nullptr;
  std::unique_ptr<FileLock> taken(new FileLock);
  taken->fd_ = fd;
  return taken;
}

void FileLock::setNote(const QByteArray& note) {
  // Emptied first: a reader that finds a torn note finds no note.
  if (::ftruncate(fd_, 0) != 0) return;
  if (::pwrite(fd_, note.constData(), size_t(note.size()), 0) != ssize_t(note.size())) (void)::ftruncate(fd_, 0);
}

QByteArray FileLock::note(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[256];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

// Shared by the wait and its thread; the receiver is cleared, under the
// mutex, when the wait is cancelled.
struct FileLock::Wait::State {
  std::mutex mutex;
  QObject* receiver = nullptr;
  Taken taken;
};

FileLock::Wait::Wait(std::shared_ptr<State> state) : state_(std::move(state)) {}

FileLock::Wait::~Wait() {
  std::lock_guard guard(state_->mutex);
  state_->receiver = nullptr;
  state_->taken = nullptr;
}

std::unique_ptr<FileLock::Wait> FileLock::waitInBackground(const QString& path, QObject* receiver, Taken taken) {
  auto state = std::make_shared<Wait::State>();
  state->receiver = receiver;
  state->taken = std::move(taken);
  // A thread of its own, not one of a pool: a pool waits for its threads at
  // exit, and a lock held by someone else would then hold up the exit.
  std::thread([state, path] {
    auto lock = std::make_shared<std::unique_ptr<FileLock>>();
    auto error = std::make_shared<std::optional<DomainError>>();
    try {
      *lock = std::make_unique<FileLock>(path);
    } catch (const DomainError& e) {
      *error = e;
    }
    // Under the mutex the receiver cannot be cancelled (and so destroyed)
    // while the hand-over is posted; once posted, Qt drops it, and with it
    // the lock, if the receiver goes first.
    std::lock_guard guard(state->mutex);
    if (!state->receiver) return;
    QMetaObject::invokeMethod(
        state->receiver,
        [state, lock, error] {
          Taken taken;
          {
            std::lock_guard guard(state->mutex);
            if (!state->receiver) return;
            taken = std::move(state->taken);
            state->taken = nullptr;
          }
          if (taken) taken(std::move(*lock), std::move(*error));
        },
        Qt::QueuedConnection);
  }).detach();
  return std::unique_ptr<Wait>(new Wait(std::move(state)));
}

}  // namespace vp
