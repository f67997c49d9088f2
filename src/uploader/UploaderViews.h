// The uploader's display components: one upload row, the
// pause indicator, the countdown view and the statistics panel.
#pragma once

#include "platform/Published.h"
#include "TimerModel.h"
#include "UploadItem.h"

#include <QColor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace vp {

class WatcherModel;

// Runs `redraw` once on the main loop after any number of changes; with a
// least interval, no sooner than that after its last run (a redraw that
// costs much then runs a few times a second, however often things change).
class RedrawScheduler : public QObject {
 public:
  RedrawScheduler(QObject* owner, std::function<void()> redraw, int leastIntervalMs = 0);
  void schedule();

 private:
  void run();

  std::function<void()> redraw_;
  int leastIntervalMs_;
  QElapsedTimer lastRun_;
  bool pending_ = false;
};

// A ring filled clockwise from the top by a fraction between 0 and 1.
class CircularProgressView : public QWidget {
  Q_OBJECT
 public:
  explicit CircularProgressView(QWidget* parent = nullptr);
  double value() const { return value_; }
  void setValue(double fraction);
  static constexpr int kSide = 24;
  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0.0;
};

class UploadRowView : public QWidget {
  Q_OBJECT
 public:
  UploadRowView(UploadItemPtr item, int stateIconSize, QWidget* parent = nullptr);
  ~UploadRowView() override;

  const UploadItemPtr& item() const { return item_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* stateIcon() const { return icon_; }
  QWidget* progressSection() const { return progressSection_; }
  CircularProgressView* circularProgress() const { return ring_; }
  // The state the icon shows ("waiting", "success", ...).
  QString shownState() const { return shownState_; }
  // Whether the thumbnail shown is the final one: the photo's, or the
  // placeholder of a file that has none.
  bool thumbnailSettled() const { return thumbnailSettled_; }
  QLabel* thumbnailLabel() const { return thumb_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  UploadItemPtr item_;
  int stateIconSize_;
  QLabel* thumb_;
  QLabel* name_;
  QLabel* total_;
  QWidget* progressSection_;
  QProgressBar* bar_;
  QLabel* scheme_;
  QLabel* counts_;
  QLabel* icon_;
  CircularProgressView* ring_;
  QString shownState_;
  bool thumbnailSettled_ = false;
  RedrawScheduler redraw_;
};

class PauseIndicatorView : public QWidget {
  Q_OBJECT
 public:
  explicit PauseIndicatorView(WatcherModel* model, QWidget* parent = nullptr);

  bool showsPaused() const { return paused_; }
  double rotateDegrees() const { return rotateDegrees_; }
  bool dospin() const { return dospin_; }
  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void follow(bool paused);

  QPointer<WatcherModel> model_;
  bool paused_ = true;
  bool spin_ = false;
  double rotateDegrees_ = 0.0;
  bool dospin_ = true;
  QVariantAnimation spinner_;
  Cancellable sub_;
};

class TimerView : public QWidget {
  Q_OBJECT
 public:
  TimerView(TimerModel* timerModel, qint64 timerInterval, bool doshowcontrols, QWidget* parent = nullptr);

  QLabel* remainingLabel() const { return remaining_; }
  QLabel* dueLabel() const { return due_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* deleteButton() const { return delete_; }

 private:
  void refresh();

  QPointer<TimerModel> model_;
  qint64 timerInterval_;
  QLabel* remaining_;
  QLabel* due_;
  QPushButton* start_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* delete_ = nullptr;
  RedrawScheduler redraw_;
};

class UploadStatsView : public QWidget {
  Q_OBJECT
 public:
  explicit UploadStatsView(QWidget* parent = nullptr);
  // The seven lines as shown.
  QStringList lines() const;

 private:
  void refresh();
  QList<QLabel*> labels_;
  RedrawScheduler redraw_;
};

}  // namespace vp
