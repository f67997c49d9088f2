// One inotify instance and the thread that reads it: the single way the
// application learns about changes of files and folders. Each read of the
// descriptor becomes one batch of events, handed to the handler on the
// reader thread; callers move the batch to their own thread or queue.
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
  };
  using Handler = std::function<void(const QVector<Event>& batch)>;

  // Watches `path` for the IN_* events of `mask`. Nothing when the path
  // cannot be watched; `error` then receives the system's text.
  static std::unique_ptr<InotifySource> watch(const QString& path, quint32 mask, Handler handler,
                                              QString* error = nullptr);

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
