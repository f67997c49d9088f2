// The history of completed uploads, the mean speeds over all of them and over
// the most recent five, and the size, count and time estimate of the images
// waiting in a folder. One instance for the whole run.
#pragma once

#include "platform/Published.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <functional>
#include <map>
#include <vector>

namespace vp {

struct UploadStats {
  QDateTime timeStarted;
  QDateTime timeEnded;
  qint64 totalBytes = 0;

  // Bytes per second; absent when the interval is not above zero.
  std::optional<double> speed() const;
};

// "1.50 KB": two decimals, unit chosen by steps of 1024 up to TB.
QString formattedFileSize(double value);
// formattedFileSize + "/sec"; prints "so far: " and the size text.
QString formattedBytesPerSec(double value);

class UploadStatsManager : public QObject {
  Q_OBJECT
 public:
  static UploadStatsManager& shared();

  Published<qint64> totalSize{0};
  Published<int> totalItems{0};
  Published<double> estimatedTime{0};
  Published<double> totalAverageSpeed{0};
  Published<double> recentAverageSpeed{0};
  Published<std::vector<UploadStats>> uploadStats;
  static constexpr int recentmaxcount = 5;

  void logUploadStats(const QDateTime& timeStarted, const QDateTime& timeEnded, qint64 totalBytes);
  double averageUploadSpeed() const;
  double averageOfLast(int n) const;
  int totalUploads() const { return int(uploadStats().size()); }

  using Completion = std::function<void(qint64 size, double estimate, int count)>;
  // Measures the folder's top-level image files on a worker thread; the
  // figures are published and the completion runs on the main thread.
  // While a folder is being measured, further requests for it wait for one
  // more measurement, started when the running one ends, and all of them
  // receive its figures: a busy engine asks after every sorted file, and
  // measuring a large folder that often would cost more than the uploads.
  // Measurements of one folder start at least kMeasureGapSeconds apart (a
  // request that comes sooner waits for the next one), so the figures
  // change no faster than anyone can read them. The figures published are
  // those of the folder asked about last; every completion gets its own.
  void computeTotalImageSizeAndEstimateUploadTime(const QUrl& folder, Completion completion);
  static constexpr double kMeasureGapSeconds = 0.25;
  // Measurements started so far (tests).
  int measurementsStarted() const { return measurementsStarted_; }

  // Empties the history and the figures (tests).
  void resetForTesting();

 signals:
  void willChange();

 private:
  UploadStatsManager();
  void computeAverageThroughput();
  void measure(const QString& path, std::vector<Completion> completions);
  // Starts the folder's next measurement for the requests waiting for it,
  // at once or once the gap since the last one has passed.
  void measureWaiting(const QString& path);
  static double meanSpeed(const std::vector<UploadStats>& records, size_t from);

  // Running sum of the speeds over the first `summed_` records, so the mean
  // over all of them does not walk the whole history after every upload.
  double meanOfAll() const;
  mutable double speedSum_ = 0;
  mutable int speedCount_ = 0;
  mutable size_t summed_ = 0;

  // Folders being measured (or about to be), with the requests waiting for
  // the next round.
  std::map<QString, std::vector<Completion>> measuring_;
  // When each folder's last measurement started, on `clock_`.
  std::map<QString, qint64> lastStartedMs_;
  QElapsedTimer clock_;
  QString shownFolder_;  // the folder asked about last
  int measurementsStarted_ = 0;
};

}  // namespace vp
