// Watches one file (the file itself, not its name: after a rename it keeps
// reporting the moved file) and calls a handler on a queue with the event
// bits of each batch of changes:
//   0x01 deleted (its last name removed), 0x02 written, 0x04 written and
//   grown, 0x08 attributes changed, 0x10 link count changed, 0x20 renamed
//   or moved, 0x40 its file system unmounted.
// A delete ends the watch; so does the observer's release. A handler is
// never called once the observer is gone.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vp {
class InotifySource;
}

namespace vntksl {

class PathObserver : public std::enable_shared_from_this<PathObserver> {
 public:
  enum Event : quint64 {
    Delete = 0x01,
    Write = 0x02,
    Extend = 0x04,
    Attrib = 0x08,
    Link = 0x10,
    Rename = 0x20,
    Revoke = 0x40,
    AllEvents = 0x7F,
  };
  using Handler = std::function<void(quint64 events)>;

  // Nothing (with a logged or printed line) when `url` is not a file URL or
  // the file cannot be opened. `queue` absent: the default global queue.
  static std::shared_ptr<PathObserver> create(const QUrl& url, quint64 events, DispatchQueueRef queue = nullptr,
                                              Handler handler = nullptr);
  ~PathObserver();

  QUrl url() const;
  void setUrl(const QUrl& url);  // does not move the watch
  QUrl URL() const;              // the URL watched
  DispatchQueueRef queue() const { return queue_; }
  Handler handler() const;
  void setHandler(Handler handler);

  // Whether the watch has ended (a delete, or cancel()).
  bool isCancelled() const;
  void cancel();

  PathObserver(const PathObserver&) = delete;
  PathObserver& operator=(const PathObserver&) = delete;

 private:
  PathObserver(const QUrl& url, quint64 events, DispatchQueueRef queue);
  quint64 translate(quint32 inotifyMask);

  const QUrl watched_;
  const quint64 events_;
  const DispatchQueueRef queue_;
  mutable std::mutex mutex_;
  QUrl url_;
  Handler handler_;
  std::atomic<int> fd_{-1};  // O_PATH descriptor of the file: its size and link count
  qint64 lastSize_ = 0;
  quint64 lastLinks_ = 0;
  std::mutex creating_;  // held until source_ is set
  std::unique_ptr<vp::InotifySource> source_;
};

}  // namespace vntksl
