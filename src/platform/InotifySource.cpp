/*
 * Turns inotify events into batches for a handler on a background thread. open() creates the
 * inotify and wake descriptors and starts the reader loop, and watch() adds a first path to that.
 * The owner and the thread share one state object. stop() sets its flag and wakes the loop, which
 * closes both descriptors on its way out.
 */
#include "platform/InotifySource.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace vp {

struct InotifySource::Shared {
  int fd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopped{false};
  std::atomic<int> visibleFd{-1};
  Handler handler;
  std::thread thread;
  // Makes run() wait, so a handler that calls stop() finds `thread` set and recognises itself by
  // its id.
  std::mutex started;  // held until `thread` is assigned

  void run() {
    { std::lock_guard wait(started); }
    alignas(inotify_event) char buf[16 * 1024];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!stopped.load()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopped.load() || (fds[1].revents & POLLIN)) break;
      if (!(fds[0].revents & POLLIN)) continue;
      QVector<Event> batch;
      // Drains the non-blocking descriptor until read() has nothing more, so one wake-up gives one
      // batch even when it took several reads.
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          Event e;
          e.mask = ev->mask;
          e.cookie = ev->cookie;
          e.watch = ev->wd;
          // The kernel pads names with null bytes, counted in `len`: "a.txt" with len 16 yields 5
          // characters, while `off` moves on by 16 + 16 = 32.
          if (ev->len > 0) e.name = QFile::decodeName(QByteArray(ev->name, qsizetype(::strnlen(ev->name, ev->len))));
          batch.push_back(std::move(e));
          off += ssize_t(sizeof(inotify_event) + ev->len);
        }
      }
      if (!batch.isEmpty() && !stopped.load()) handler(batch);
    }
    ::close(fd);
    ::close(wakeFd);
  }
};

std::unique_ptr<InotifySource> InotifySource::watch(const QString& path, quint32 mask, Handler handler,
                                                    QString* error) {
  auto source = open(std::move(handler), error);
  // Dropping `source` here runs its destructor, which ends the thread already started.
  if (source && source->addWatch(path, mask, error) < 0) return nullptr;
  return source;
}

std::unique_ptr<InotifySource> InotifySource::open(Handler handler, QString* error) {
  auto fail = [error](int code) {
    if (error) *error = QString::fromLocal8Bit(::strerror(code));
    return nullptr;
  };
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(errno);
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    // Saved first, since close() may overwrite errno.
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  auto shared = std::make_shared<Shared>();
  shared->fd = fd;
  shared->wakeFd = wakeFd;
  shared->visibleFd = fd;
  shared->handler = std::move(handler);
  // The thread keeps the shared state alive until it has closed both
  // descriptors, also when stopped from inside its own handler.
  {
    std::lock_guard hold(shared->started);
    shared->thread = std::thread([shared] { shared->run(); });
  }
  return std::unique_ptr<InotifySource>(new InotifySource(std::move(shared)));
}

int InotifySource::addWatch(const QString& path, quint32 mask, QString* error) {
  const QByteArray encoded = QFile::encodeName(path);
  // Reported for an empty path, which never reaches the kernel.
  int code = ENOENT;
  if (d_->stopped.load()) {
    code = EBADF;
  } else if (!encoded.isEmpty()) {
    // For a file already watched, `mask` replaces the earlier one unless it includes IN_MASK_ADD.
    const int watch = ::inotify_add_watch(d_->fd, encoded.constData(), mask);
    if (watch >= 0) return watch;
    code = errno;
  }
  if (error) *error = QString::fromLocal8Bit(::strerror(code));
  return -1;
}

void InotifySource::removeWatch(int watch) {
  if (watch >= 0 && !d_->stopped.load()) ::inotify_rm_watch(d_->fd, watch);
}

InotifySource::InotifySource(std::shared_ptr<Shared> shared) : d_(std::move(shared)) {}

InotifySource::~InotifySource() { stop(); }

void InotifySource::stop() {
  // Only the first call goes on; later ones, the destructor's included, return at once.
  if (d_->stopped.exchange(true)) return;
  d_->visibleFd = -1;
  const quint64 one = 1;
  // poll() has no timeout, so without this write the join below could wait until the next file
  // event.
  [[maybe_unused]] const ssize_t n = ::write(d_->wakeFd, &one, sizeof one);
  // A thread cannot join itself, so a stop from the handler detaches it and the loop ends after
  // the handler returns.
  if (d_->thread.get_id() == std::this_thread::get_id())
    d_->thread.detach();
  else if (d_->thread.joinable())
    d_->thread.join();
}

int InotifySource::descriptor() const { return d_->visibleFd.load(); }

}  // namespace vp
