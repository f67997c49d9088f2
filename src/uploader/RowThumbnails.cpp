/*
 * Answers a thumbnail request from the cache, or joins it to a job that a pool worker decodes. The
 * worker posts its image back to this object's thread, where finished() caches it, hands it to the
 * waiters and starts the next job. The cache, queue and job table have no lock, so request() must
 * be called on that thread; only the decode counts are shared with workers.
 */
#include "RowThumbnails.h"

#include "views/ShownPictures.h"

#include <QCoreApplication>
#include <QThread>

namespace vp {

namespace {
// About 3,000 thumbnails of 40 x 40.
constexpr int kCacheKiB = 20 * 1024;
}  // namespace

RowThumbnails& RowThumbnails::shared() {
  static QPointer<RowThumbnails> instance;
  if (!instance) instance = new RowThumbnails(QCoreApplication::instance());
  return *instance;
}

RowThumbnails::RowThumbnails(QObject* parent) : QObject(parent), made_(kCacheKiB) {
  pool_.setMaxThreadCount(kWorkers);
  pool_.setObjectName(QStringLiteral("RowThumbnails"));
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &RowThumbnails::stop);
}

RowThumbnails::~RowThumbnails() { stop(); }

void RowThumbnails::stop() {
  stopped_ = true;
  waiting_.clear();
  pool_.waitForDone();
}

void RowThumbnails::request(const QString& path, QObject* receiver, std::function<void(const QImage&)> deliver) {
  const std::optional<ReadLease::Stamp> stamp = ReadLease::Stamp::of(path);
  // Nothing to decode: no file, or a FIFO, a device or a folder.
  if (!stamp || !stamp->regular) {
    deliver(QImage());
    return;
  }
  if (const Made* made = made_.object(path); made && made->stamp == *stamp) {
    deliver(made->image);
    return;
  }
  // An unknown path gets a null entry here, filled just below.
  std::shared_ptr<Job>& job = underWay_[path];
  if (!job || !(job->stamp == *stamp)) {
    // A photo replaced while its old self waits is decoded anew; the old
    // job still ends for those who asked for it.
    job = std::make_shared<Job>(Job{path, *stamp, {}});
    waiting_.push_back(job);
  }
  job->waiters.push_back({receiver, std::move(deliver)});
  startWaitingJobs();
}

void RowThumbnails::startWaitingJobs() {
  while (!stopped_ && decoding_ < kWorkers && !waiting_.empty()) {
    std::shared_ptr<Job> job = std::move(waiting_.front());
    waiting_.pop_front();
    bool wanted = false;
    for (const Waiter& w : job->waiters) wanted = wanted || w.receiver;
    if (!wanted) {
      // A newer job for a replaced photo may hold this path's entry by now, and must keep it.
      if (underWay_.value(job->path) == job) underWay_.remove(job->path);
      continue;
    }
    ++decoding_;
    const QString path = job->path;
    pool_.start([this, job, path] {
      const QImage image = decode(path);
      QMetaObject::invokeMethod(this, [this, job, image] { finished(job, image); }, Qt::QueuedConnection);
    });
  }
}

void RowThumbnails::finished(const std::shared_ptr<Job>& job, const QImage& image) {
  --decoding_;
  // Removed before delivery, so that a callback asking for this path again cannot join a finished
  // job.
  if (underWay_.value(job->path) == job) underWay_.remove(job->path);
  // The cost is in KiB: 40 x 40 pixels at 4 bytes are 6400 bytes, so 6 + 1 = 7. The added 1 gives
  // null images a cost too; they are cached like others.
  made_.insert(job->path, new Made{job->stamp, image}, int(image.sizeInBytes() / 1024) + 1);
  for (const Waiter& w : job->waiters)
    if (w.receiver) w.deliver(image);
  startWaitingJobs();
}

QImage RowThumbnails::decode(const QString& path) {
  {
    // Workers may decode at the same time, and decodesOf() reads this table.
    std::lock_guard lock(countsMutex_);
    ++decodes_[path];
  }
  if (QThread::currentThread() == thread()) ++decodesOnOwnThread_;
  return shownPicture({path, {}}, kSide);
}

int RowThumbnails::decodesOf(const QString& path) const {
  std::lock_guard lock(countsMutex_);
  return decodes_.value(path);
}

}  // namespace vp
