#include "UploadStatsManager.h"

#include "platform/FolderWalk.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"

#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace vp {

namespace {

// The sizes of the folder's own entries (none below it) whose extension
// names a picture type, hidden ones too. Each entry's size is that of the
// entry itself: a link is not followed, so a dangling one counts like any
// other. A folder that cannot be listed, or an entry whose attributes
// cannot be read, is reported and ends the count with what it had reached.
std::pair<qint64, int> measureImages(const QString& path) {
  static const SuffixSet pictures(QSet<QString>{"jpg", "jpeg", "png", "gif", "bmp", "tiff"});
  const auto report = [](const DomainError& error) {
    vp::print(QStringLiteral("Error reading contents of directory: ") + error.description());
  };
  qint64 size = 0;
  int count = 0;
  bool stopped = false;
  WalkOptions options;
  options.deep = false;
  options.sorted = false;
  std::string entry;
  try {
    walkNames(
        path, options,
        [&](std::string_view folder, std::string_view name, WalkKind) {
          if (stopped || !pictures.matches(name)) return;
          entry.assign(folder);
          if (entry.empty() || entry.back() != '/') entry.push_back('/');
          entry.append(name);
          struct stat st {};
          if (::lstat(entry.c_str(), &st) != 0) {
            stopped = true;
            report(DomainError::fromErrno(errno, QStringLiteral("Cannot read \u201C%1\u201D").arg(QFile::decodeName(entry.c_str()))));
            return;
          }
          size += st.st_size;
          ++count;
        },
        [&](const QString&, const DomainError& error) {
          stopped = true;
          report(error);
        });
  } catch (const DomainError& error) {
    report(error);
  }
  return {size, count};
}

}  // namespace

std::optional<double> UploadStats::speed() const {
  const double seconds = timeStarted.msecsTo(timeEnded) / 1000.0;
  if (!(seconds > 0)) return std::nullopt;
  return double(totalBytes) / seconds;
}

QString formattedFileSize(double value) {
  static const char* units[] = {"Bytes", "KB", "MB", "GB", "TB"};
  int index = 0;
  double v = value;
  while (v >= 1024 && index < 4) {
    v *= 0.0009765625;
    ++index;
  }
  return QString::asprintf("%.2f %s", v, units[index]);
}

QString formattedBytesPerSec(double value) {
  const QString s = formattedFileSize(value);
  vp::print(QStringLiteral("so far: ") + s);
  return s + QStringLiteral("/sec");
}

UploadStatsManager& UploadStatsManager::shared() {
  static UploadStatsManager* instance = new UploadStatsManager();
  return *instance;
}

UploadStatsManager::UploadStatsManager() {
  auto notify = [this] { emit willChange(); };
  totalSize.setWillChange(notify);
  totalItems.setWillChange(notify);
  estimatedTime.setWillChange(notify);
  totalAverageSpeed.setWillChange(notify);
  recentAverageSpeed.setWillChange(notify);
  uploadStats.setWillChange(notify);
  clock_.start();
}

void UploadStatsManager::logUploadStats(const QDateTime& started, const QDateTime& ended, qint64 bytes) {
  vp::print(QStringLiteral("Inside UploadStatsManager->logUploadStats(timeStarted:timeEnded:totalBytes:) ......."));
  uploadStats.modify([&](std::vector<UploadStats>& list) { list.push_back(UploadStats{started, ended, bytes}); });
}

// The mean of the per-upload speeds from index `from` on. Records whose
// interval is not above zero have no speed and stay out of the mean, so the
// estimate never becomes infinite or zero because of them.
double UploadStatsManager::meanSpeed(const std::vector<UploadStats>& records, size_t from) {
  double sum = 0;
  int n = 0;
  for (size_t i = from; i < records.size(); ++i) {
    if (auto s = records[i].speed()) {
      sum += *s;
      ++n;
    }
  }
  return n == 0 ? 0.0 : sum / n;
}

double UploadStatsManager::averageUploadSpeed() const {
  vp::print(QStringLiteral("Inside UploadStatsManager->averageUploadSpeed() ......."));
  return meanOfAll();
}

double UploadStatsManager::meanOfAll() const {
  const auto& records = uploadStats();
  if (records.size() < summed_) {
    // The history was replaced by a shorter one: sum it again.
    speedSum_ = 0;
    speedCount_ = 0;
    summed_ = 0;
  }
  for (; summed_ < records.size(); ++summed_) {
    if (auto s = records[summed_].speed()) {
      speedSum_ += *s;
      ++speedCount_;
    }
  }
  return speedCount_ == 0 ? 0.0 : speedSum_ / speedCount_;
}

double UploadStatsManager::averageOfLast(int n) const {
  vp::print(QStringLiteral("Inside UploadStatsManager->averageOfLast(_:) ......."));
  const auto& records = uploadStats();
  const size_t count = size_t(std::max(0, n));
  return meanSpeed(records, records.size() > count ? records.size() - count : 0);
}

void UploadStatsManager::computeAverageThroughput() {
  const double all = averageUploadSpeed();
  vp::print(QStringLiteral("average upload speed of ALL %1 items = ").arg(totalUploads()) + formattedBytesPerSec(all));
  const double recent = averageOfLast(recentmaxcount);
  vp::print(QStringLiteral("average upload speed of last %1 items = ").arg(recentmaxcount) +
            formattedBytesPerSec(recent));
  totalAverageSpeed = all;
  recentAverageSpeed = recent;
}

void UploadStatsManager::computeTotalImageSizeAndEstimateUploadTime(const QUrl& folder, Completion completion) {
  const QString path = folder.toLocalFile();
  shownFolder_ = path;
  auto busy = measuring_.find(path);
  if (busy != measuring_.end()) {
    busy->second.push_back(std::move(completion));
    return;
  }
  measuring_[path].push_back(std::move(completion));
  measureWaiting(path);
}

void UploadStatsManager::measureWaiting(const QString& path) {
  auto it = measuring_.find(path);
  if (it == measuring_.end()) return;
  if (it->second.empty()) {
    measuring_.erase(it);
    return;
  }
  auto last = lastStartedMs_.find(path);
  const qint64 due = last == lastStartedMs_.end() ? 0 : last->second + qint64(kMeasureGapSeconds * 1000);
  const qint64 now = clock_.elapsed();
  if (now < due) {
    // Requests that come meanwhile join the waiting ones.
    MainQueue::asyncAfter(double(due - now) / 1000.0, [this, path] { measureWaiting(path); }, this);
    return;
  }
  lastStartedMs_[path] = now;
  ++measurementsStarted_;
  measure(path, std::exchange(it->second, {}));
}

void UploadStatsManager::measure(const QString& path, std::vector<Completion> completions) {
  // The worker gets the mean, taken here, never the history itself, so it
  // never races the main thread's appends.
  const double avg = meanOfAll();
  QThreadPool::globalInstance()->start([this, path, avg, completions = std::move(completions)]() mutable {
    const std::pair<qint64, int> measured = measureImages(path);
    const qint64 size = measured.first;
    const int count = measured.second;
    const double estimate = avg > 0 ? double(size) / avg : 0.0;
    MainQueue::async([this, path, size, estimate, count, completions = std::move(completions)] {
      // The figures shown are those of the folder asked about last: an
      // earlier folder's measurement that ends later is not shown.
      if (path == shownFolder_) {
        totalSize = size;
        estimatedTime = estimate;
        totalItems = count;
        computeAverageThroughput();
      }
      for (const auto& completion : completions)
        if (completion) completion(size, estimate, count);
      measureWaiting(path);
    });
  });
}

void UploadStatsManager::resetForTesting() {
  lastStartedMs_.clear();
  shownFolder_.clear();
  uploadStats = std::vector<UploadStats>{};
  speedSum_ = 0;
  speedCount_ = 0;
  summed_ = 0;
  totalSize = 0;
  totalItems = 0;
  estimatedTime = 0;
  totalAverageSpeed = 0;
  recentAverageSpeed = 0;
}

}  // namespace vp
