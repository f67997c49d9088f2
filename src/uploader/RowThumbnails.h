// The thumbnails of the upload list's photos. They are decoded on worker
// threads, never on the thread the engine shares, at thumbnail size and
// within the decoding limits, and each photo (its path with its identity:
// device, inode, size and modification time) is decoded once: the results
// are kept in a cache bounded by memory, and a second request for a photo
// whose decoding is under way waits for that one.
//
// A request whose receiver is gone by its turn is dropped undecoded; a
// result that arrives after its receiver went is kept for the next request
// and handed to no one.
//
// When the application quits, the requests not begun are dropped and the
// quit waits for the decodings under way: no worker outlives the
// application it hands its results to.
#pragma once

#include "platform/ReadLease.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vp {

class RowThumbnails : public QObject {
  Q_OBJECT
 public:
  // The longer side of a thumbnail, in pixels.
  static constexpr int kSide = 40;
  // Photos decoded at once; a picture may need up to the decoding limit.
  static constexpr int kWorkers = 2;

  // The one instance, made on first use on the GUI thread and ended with
  // the application.
  static RowThumbnails& shared();

  explicit RowThumbnails(QObject* parent = nullptr);
  ~RowThumbnails() override;

  // Hands the thumbnail of the photo at `path` to `deliver`, on this
  // object's thread: at once when it is known, else once it is made, unless
  // `receiver` is destroyed first. A null image: the file has none (no
  // regular file, no picture, or one past the limits).
  void request(const QString& path, QObject* receiver, std::function<void(const QImage&)> deliver);

  // Decodings of the photo at `path` so far, on any thread, and of all
  // photos on this object's thread (tests).
  int decodesOf(const QString& path) const;
  int decodesOnOwnThread() const { return decodesOnOwnThread_; }

 private:
  struct Waiter {
    QPointer<QObject> receiver;
    std::function<void(const QImage&)> deliver;
  };
  struct Job {
    QString path;
    ReadLease::Stamp stamp;
    std::vector<Waiter> waiters;
  };
  struct Made {
    ReadLease::Stamp stamp;
    QImage image;
  };

  // At the application's quit: drops what waits, starts nothing more, and
  // waits for the workers.
  void stop();
  void startWaitingJobs();
  void finished(const std::shared_ptr<Job>& job, const QImage& image);
  QImage decode(const QString& path);

  QCache<QString, Made> made_;
  std::deque<std::shared_ptr<Job>> waiting_;
  QHash<QString, std::shared_ptr<Job>> underWay_;  // waiting or decoding, by path
  int decoding_ = 0;
  bool stopped_ = false;
  QThreadPool pool_;

  mutable std::mutex countsMutex_;
  QHash<QString, int> decodes_;
  std::atomic<int> decodesOnOwnThread_{0};
};

}  // namespace vp
