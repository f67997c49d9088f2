/*
 * Watches one file through an inotify source set on an open descriptor and turns kernel masks into
 * the event bits of PathObserver. create() opens the file, records its size and link count, then
 * starts the source. A batch of events is merged into one mask, translate() compares the file with
 * the recorded numbers, and the bits that were asked for go to the handler through the queue.
 * cancel() ends the watch and also serves as the destructor's work.
 */
#include "vntksl/PathObserver.h"

#include "platform/InotifySource.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vntksl {

namespace {

quint32 inotifyMaskFor(quint64 events) {
  // Starting from IN_UNMOUNT keeps the mask nonzero even when events holds none of the bits tested
  // below.
  quint32 mask = IN_UNMOUNT;
  // An unlink shows as a change of the link count; the last one is the delete.
  if (events & (PathObserver::Delete | PathObserver::Attrib | PathObserver::Link)) mask |= IN_ATTRIB;
  if (events & PathObserver::Delete) mask |= IN_DELETE_SELF;
  if (events & (PathObserver::Write | PathObserver::Extend)) mask |= IN_MODIFY;
  if (events & PathObserver::Rename) mask |= IN_MOVE_SELF;
  return mask;
}

}  // namespace

std::shared_ptr<PathObserver> PathObserver::create(const QUrl& url, quint64 events, DispatchQueueRef queue,
                                                   Handler handler) {
  if (!url.isLocalFile()) {
    Logger::setError(QStringLiteral("OOPS! %1 is NOT a file URL. Nothing will be watched (because there is nothing "
                                    "TO be watched)")
                         .arg(url.toString()));
    return nullptr;
  }
  // A descriptor for the file itself that reads nothing and locks nothing;
  // the watch follows it, whatever its name becomes.
  const int fd = ::open(QFile::encodeName(url.toLocalFile()).constData(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    std::perror("Failed to get a file descriptor");
    return nullptr;
  }
  // The observer owns the descriptor once fd_ is set, so a later failure only has to return and
  // the destructor closes it.
  std::shared_ptr<PathObserver> observer(new PathObserver(url, events, queue ? queue : dispatchQueueGlobal()));
  observer->handler_ = std::move(handler);
  observer->fd_ = fd;
  struct stat st {};
  // These numbers are the baseline for the first translate(), so they are taken before the source
  // can report anything.
  if (::fstat(fd, &st) == 0) {
    observer->lastSize_ = st.st_size;
    observer->lastLinks_ = st.st_nlink;
  }
  std::weak_ptr<PathObserver> weak = observer;
  PathObserver* raw = observer.get();
  QString error;
  // The source may call back before source_ is assigned, and a delete in that call needs source_
  // to cancel. The callback therefore waits on this mutex until create() is done.
  std::lock_guard creating(observer->creating_);
  observer->source_ = vp::InotifySource::watch(
      QStringLiteral("/proc/self/fd/%1").arg(fd), inotifyMaskFor(events),
      [raw, weak](const QVector<vp::InotifySource::Event>& batch) {
        // The observer outlives every call: its release stops this source
        // and waits for a running call first.
        { std::lock_guard created(raw->creating_); }
        quint32 mask = 0;
        for (const auto& e : batch) mask |= e.mask;
        const quint64 bits = raw->translate(mask) & raw->events_;
        if (bits == 0) return;
        if (bits & Delete) raw->cancel();
        // The queued block holds a weak reference, so it does not prolong the observer's life. The
        // handler is looked up when the block runs, so one set in the meantime is used.
        raw->queue_->async([weak, bits] {
          if (auto self = weak.lock())
            if (Handler h = self->handler()) h(bits);
        });
      },
      &error);
  if (!observer->source_) {
    std::fprintf(stderr, "Failed to get a file descriptor: %s\n", qPrintable(error));
    return nullptr;  // the descriptor is closed by the observer
  }
  return observer;
}

PathObserver::PathObserver(const QUrl& url, quint64 events, DispatchQueueRef queue)
    : watched_(url), events_(events), queue_(std::move(queue)), url_(url) {}

PathObserver::~PathObserver() { cancel(); }

quint64 PathObserver::translate(quint32 mask) {
  quint64 bits = 0;
  struct stat st {};
  const int fd = fd_.load();
  const bool known = fd >= 0 && ::fstat(fd, &st) == 0;
  if (mask & IN_MODIFY) {
    bits |= Write;
    if (known && st.st_size > lastSize_) bits |= Extend;
  }
  if (mask & IN_ATTRIB) {
    // The open descriptor keeps the inode alive and so holds back IN_DELETE_SELF; a link count of
    // zero is what reveals the delete. Going from 2 links to 1 gives Attrib and Link (0x18), from
    // 1 to 0 gives Delete (0x01).
    if (known && st.st_nlink == 0) {
      bits |= Delete;
    } else {
      bits |= Attrib;
      if (known && st.st_nlink != lastLinks_) bits |= Link;
    }
  }
  if (mask & IN_DELETE_SELF) bits |= Delete;
  if (mask & IN_MOVE_SELF) bits |= Rename;
  if (mask & IN_UNMOUNT) bits |= Revoke;
  if (known) {
    lastSize_ = st.st_size;
    lastLinks_ = st.st_nlink;
  }
  return bits;
}

QUrl PathObserver::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

void PathObserver::setUrl(const QUrl& url) {
  std::lock_guard lock(mutex_);
  url_ = url;
}

QUrl PathObserver::URL() const { return watched_; }

PathObserver::Handler PathObserver::handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

void PathObserver::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool PathObserver::isCancelled() const { return !source_ || source_->descriptor() < 0; }

void PathObserver::cancel() {
  // Stopping waits for a running reader call, unless this is that call.
  if (source_) source_->stop();
  // The exchange lets one caller alone close the descriptor, as after a delete the destructor
  // cancels again.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace vntksl
