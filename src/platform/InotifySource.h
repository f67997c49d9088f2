// One inotify instance and the thread that reads it: the single way the
// application learns about changes of files and folders. An instance holds
// one watch or many (instances are few per user, watches are many). Each
// read of the descriptor becomes one batch of events, handed to the handler
// on the reader thread; callers move the batch to their own thread or queue.
#pragma once

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace vp {

class InotifySource {
 public:
  struct Event {
    quint32 mask = 0;    // IN_* bits
    quint32 cookie = 0;  // pairs IN_MOVED_FROM with IN_MOVED_TO
    QString name;        // entry name for events inside a watched folder
    int watch = -1;      // the watch that reported it (see addWatch)
  };
  using Handler = std::function<void(const QVector<Event>& batch)>;

  // Watches `path` for the IN_* events of `mask`. Nothing when the path
  // cannot be watched; `error` then receives the system's text.
  static std::unique_ptr<InotifySource> watch(const QString& path, quint32 mask, Handler handler,
                                              QString* error = nullptr);

  // An instance that watches nothing yet: add watches with addWatch().
  static std::unique_ptr<InotifySource> open(Handler handler, QString* error = nullptr);

  // Watches one more path; the watch's number (carried by its events), or
  // -1 with `error` set (the per-user watch limit reached, the path gone).
  // Two paths of the same file share one number. Called on one thread with
  // stop().
  int addWatch(const QString& path, quint32 mask, QString* error = nullptr);
  // Ends a watch; its last event is IN_IGNORED.
  void removeWatch(int watch);

  // Stops reading and closes the descriptor. Once it returns the handler is
  // not called again; called from the handler itself, no call follows the
  // running one.
  ~InotifySource();
  void stop();

  // The inotify descriptor, -1 once stopped.
  int descriptor() const;

  InotifySource(const InotifySource&) = delete;
  InotifySource& operator=(const InotifySource&) = delete;

  struct Shared;

 private:
  explicit InotifySource(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> d_;
};

}  // namespace vp
