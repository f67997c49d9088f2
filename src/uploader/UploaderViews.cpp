/*
 * These widgets show the uploader's state: an upload's row, a pause symbol, a countdown and a
 * panel of figures. The row, countdown and figures work alike: a model's change signal asks a
 * RedrawScheduler for a redraw, and a later turn of the main loop calls refresh(), which reads the
 * model afresh and sets the child widgets. Their constructors also call refresh() once at the end,
 * after the widgets it writes to exist. The pause symbol instead follows one published value and
 * paints itself. The progress ring holds a single fraction, which the row pushes into it.
 */
#include "UploaderViews.h"

#include "RowThumbnails.h"
#include "UploadStatsManager.h"
#include "WatcherModel.h"

#include "helpers/TextHelpers.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "views/PressModifiers.h"
#include "views/Symbols.h"

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vp {

// Views hold their scheduler as a member and also pass themselves as its parent. That does not
// delete it twice: members are destroyed before the QObject base deletes its children, and a
// destroyed child leaves its parent's list.
RedrawScheduler::RedrawScheduler(QObject* owner, std::function<void()> redraw, int leastIntervalMs)
    : QObject(owner), redraw_(std::move(redraw)), leastIntervalMs_(leastIntervalMs) {}

void RedrawScheduler::schedule() {
  // Requests made while a run is queued are folded into it. None is lost, because the run reads
  // the model's state when it happens, not when it was asked for.
  if (pending_) return;
  pending_ = true;
  // With an interval of 250 ms and a last run 100 ms ago, the wait is 150 ms; after 300 ms it is
  // -50 and the run goes to the next turn of the loop. The timer is invalid until the first run,
  // which therefore never waits.
  const qint64 wait = lastRun_.isValid() ? leastIntervalMs_ - lastRun_.elapsed() : 0;
  if (wait > 0)
    MainQueue::asyncAfter(double(wait) / 1000.0, [this] { run(); }, this);
  else
    MainQueue::async([this] { run(); }, this);
}

void RedrawScheduler::run() {
  // Cleared before the redraw, so that a change raised by the redraw itself queues another run
  // instead of being swallowed.
  pending_ = false;
  // The interval counts from the start of one redraw to the start of the next, so the time a slow
  // redraw takes is part of it.
  lastRun_.start();
  redraw_();
}

// ---------------------------------------------------------------------------

UploadRowView::UploadRowView(UploadItemPtr item, int stateIconSize, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), stateIconSize_(stateIconSize), redraw_(this, [this] { refresh(); }) {
  auto* row = new QHBoxLayout(this);
  row->setSpacing(12);
  // The sending ring is wider than a small icon square: room for it at the
  // trailing edge.
  const int ringOverhang = std::max(0, (CircularProgressView::kSide - stateIconSize_ + 1) / 2);
  // A 16-pixel icon under the 24-pixel ring gives (24 - 16 + 1) / 2 = 4 pixels. The added 1 rounds
  // odd differences up, and an icon as large as the ring or larger gives 0.
  row->setContentsMargins(0, 4, ringOverhang, 4);
  thumb_ = new QLabel;
  thumb_->setFixedSize(40, 40);
  thumb_->setAlignment(Qt::AlignCenter);
  name_ = new QLabel;
  // A file name may contain characters that look like markup; plain text shows them as they are.
  name_->setTextFormat(Qt::PlainText);
  // refresh() shortens the name to this same width.
  name_->setMaximumWidth(260);
  total_ = new QLabel;
  progressSection_ = new QWidget;
  progressSection_->setMaximumWidth(200);
  auto* col = new QVBoxLayout(progressSection_);
  col->setContentsMargins(0, 0, 0, 0);
  bar_ = new QProgressBar;
  // refresh() scales progress by 1000 to match this range, so half sent is 500.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(8);
  auto* under = new QHBoxLayout;
  scheme_ = new QLabel;
  counts_ = new QLabel;
  QFont small = counts_->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  counts_->setFont(small);
  counts_->setStyleSheet(QStringLiteral("color: gray"));
  under->addWidget(scheme_);
  under->addStretch();
  under->addWidget(counts_);
  col->addWidget(bar_);
  col->addLayout(under);
  icon_ = new QLabel;
  icon_->setFixedSize(stateIconSize_, stateIconSize_);
  icon_->setAlignment(Qt::AlignCenter);
  // Shown while sending, centred on the icon's square whatever its side.
  ring_ = new CircularProgressView(this);
  // The ring is in no layout: its size is set here by hand and its place comes from eventFilter(),
  // each time the layout moves or resizes the icon.
  ring_->resize(CircularProgressView::kSide, CircularProgressView::kSide);
  icon_->installEventFilter(this);
  row->addWidget(thumb_);
  row->addWidget(name_);
  row->addWidget(total_);
  row->addStretch();
  row->addWidget(progressSection_);
  row->addWidget(icon_);
  connect(item_.get(), &UploadItem::willChange, this, [this] { redraw_.schedule(); });
  onControlClick(this, [] { vp::print(QStringLiteral(".onControlClick...")); });

  // The placeholder shows until the photo's thumbnail is made (off this
  // thread, once per photo), and stays when the file has none.
  QPixmap placeholder(RowThumbnails::kSide, RowThumbnails::kSide);
  // A new pixmap starts with undefined contents, so it is filled before anything is drawn over it.
  placeholder.fill(QColor(128, 128, 128, 77));
  QPainter p(&placeholder);
  p.setOpacity(0.6);
  p.drawPixmap(10, 10, symbolImage(QStringLiteral("photo"), Qt::white, 20));
  // The painter would otherwise stay active on the pixmap until the constructor returns, after the
  // label has been given it.
  p.end();
  thumb_->setPixmap(placeholder);
  RowThumbnails::shared().request(item_->fileURL.toLocalFile(), this, [this](const QImage& image) {
    if (!image.isNull()) thumb_->setPixmap(QPixmap::fromImage(image));
    thumbnailSettled_ = true;
  });
  refresh();
}

UploadRowView::~UploadRowView() { vp::print(QStringLiteral("UploadRowView .onDisappear......")); }

// Keeps the ring centred on the icon. Both are children of the row, so their geometries share one
// coordinate system. The event is only observed, and the icon still receives it.
bool UploadRowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == icon_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    QRect square = ring_->geometry();
    // A 16-pixel icon at x = 100 covers 100 to 115 and has its centre at 107; the 24-pixel ring
    // then covers 96 to 119, 4 pixels more on each side.
    square.moveCenter(icon_->geometry().center());
    ring_->setGeometry(square);
    ring_->raise();
  }
  return QWidget::eventFilter(watched, event);
}

CircularProgressView::CircularProgressView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void CircularProgressView::setValue(double fraction) {
  const double v = std::clamp(fraction, 0.0, 1.0);
  // Compared after clamping, so going from 1.0 to 1.2 causes no repaint.
  if (v == value_) return;
  value_ = v;
  update();
}

void CircularProgressView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal line = 3.0;
  // The pen is centred on the outline and reaches 1.5 pixels beyond it. The inset of 3 keeps that
  // inside the widget, which would otherwise clip it.
  const QRectF ring = QRectF(rect()).adjusted(line, line, -line, -line);
  QColor track = palette().color(QPalette::Mid);
  track.setAlphaF(0.4);
  p.setPen(QPen(track, line));
  p.drawEllipse(ring);
  if (value_ <= 0.0) return;
  // Flat caps end the arc exactly at its angle. A value of 0.25 starts at 1440 (the top) and spans
  // -1440, a quarter turn clockwise.
  p.setPen(QPen(palette().color(QPalette::Highlight), line, Qt::SolidLine, Qt::FlatCap));
  // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
  p.drawArc(ring, 90 * 16, -int(std::lround(value_ * 360 * 16)));
}

void UploadRowView::refresh() {
  const UploadItem& it = *item_;
  const QString fileName = QFileInfo(it.fileURL.toLocalFile()).fileName();
  // Measured against the maximum width, not the current one, because the label's current width
  // itself depends on the text it holds.
  name_->setText(name_->fontMetrics().elidedText(fileName, Qt::ElideRight, name_->maximumWidth()));
  name_->setToolTip(fileName);
  total_->setText(QStringLiteral("total bytes = %1").arg(it.totalBytes()));
  const auto kind = it.state().kind();
  const bool sending = kind == UploadState::Kind::uploading;
  progressSection_->setVisible(sending);
  bar_->setValue(int(it.progress() * 1000));
  QString scheme;
  // The scheme stays empty until the item has a request with a URL scheme.
  if (it.req() && !it.req()->url().scheme().isEmpty()) scheme = it.req()->url().scheme();
  scheme_->setText(scheme);
  counts_->setText(QStringLiteral("%1 / %2").arg(it.bytesSent()).arg(it.totalBytes()));
  ring_->setVisible(sending);
  if (sending) ring_->raise();
  ring_->setValue(it.progress());
  shownState_ = it.state().name();
  switch (kind) {
    case UploadState::Kind::waiting:
      icon_->setPixmap(symbolImage(QStringLiteral("hourglass"), Qt::gray, stateIconSize_));
      break;
    case UploadState::Kind::waitingtoretry:
      icon_->setPixmap(symbolImage(QStringLiteral("hourglass"), Qt::yellow, stateIconSize_));
      break;
    case UploadState::Kind::uploading:
      // The ring lies over this square while sending, so the glyph of the previous state is
      // removed from beneath it.
      icon_->setPixmap(QPixmap());
      break;
    case UploadState::Kind::success:
      icon_->setPixmap(symbolImage(QStringLiteral("checkmark.circle.fill"), Qt::darkGreen, stateIconSize_));
      break;
    case UploadState::Kind::failed:
      icon_->setPixmap(symbolImage(QStringLiteral("xmark.circle.fill"), Qt::red, stateIconSize_));
      break;
  }
  // A failed upload says why over the whole row.
  const QString reason = kind == UploadState::Kind::failed ? it.state().error().reason() : QString();
  // An empty tip matters too: set below, it clears the text of an earlier failure once the item is
  // tried again.
  QString tip = reason.isEmpty() ? QString() : QStringLiteral("Upload failed: ") + reason;
  // Sent (or failed for good), but left where it is: its folder could not
  // take it.
  if (it.notFiled()) {
    shownState_ = QStringLiteral("not filed");
    icon_->setPixmap(symbolImage(QStringLiteral("checkmark.circle"), QColor(230, 140, 0), stateIconSize_));
    const QString notFiled = kind == UploadState::Kind::failed
                                 ? QStringLiteral("Failed, not filed: the failed folder cannot take it yet")
                                 : QStringLiteral("Sent, not filed: the done folder cannot take it yet");
    tip = tip.isEmpty() ? notFiled : notFiled + u'\n' + tip;
  }
  setToolTip(tip);
  icon_->setToolTip(tip);
  // The full name comes first here since the label may show it shortened.
  name_->setToolTip(tip.isEmpty() ? fileName : fileName + u'\n' + tip);
}

void UploadRowView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    vp::print(QStringLiteral("tapped..."));
  }
  QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------------------

PauseIndicatorView::PauseIndicatorView(WatcherModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedSize(30, 30);
  spinner_.setStartValue(0.0);
  spinner_.setEndValue(360.0);
  spinner_.setDuration(1000);
  // Loops until stopped. One turn takes a second, and 360 degrees looks the same as 0, so the
  // restart does not jump.
  spinner_.setLoopCount(-1);
  connect(&spinner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    rotateDegrees_ = v.toDouble();
    update();
  });
  // Without a model, paused_ keeps its initial true and the view shows the play symbol.
  if (model_) sub_ = model_->ispaused.sink([this](bool p) { follow(p); });
}

// The spinner runs only while the engine is not paused, spinning is enabled and the widget is
// visible. A change that arrives while hidden is just remembered in paused_.
void PauseIndicatorView::follow(bool paused) {
  paused_ = paused;
  if (!paused_ && dospin_ && isVisible()) {
    if (spinner_.state() != QAbstractAnimation::Running) spinner_.start();
  } else {
    spinner_.stop();
    rotateDegrees_ = 0.0;
  }
  update();
}

void PauseIndicatorView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Applies whatever was remembered while hidden; the widget already counts as visible at this
  // point.
  follow(paused_);
}

void PauseIndicatorView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Stopped so that no animation ticks for a widget nobody sees. paused_ is left alone for the
  // next showEvent().
  spinner_.stop();
  rotateDegrees_ = 0.0;
}

void PauseIndicatorView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = palette().color(QPalette::Highlight);
  if (paused_) {
    p.drawPixmap(0, 0, symbolImage(QStringLiteral("play.circle.fill"), QColor(0, 160, 0), 30));
    return;
  }
  p.drawPixmap(4, 4, symbolImage(QStringLiteral("pause.circle.fill"), accent, 22));
  // The origin moves to the centre of the 30-pixel square first, so that the rotation turns the
  // arc around the symbol and not around the corner.
  p.translate(15, 15);
  p.rotate(rotateDegrees_);
  QPen pen(accent, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setPen(pen);
  // Covers about 252 degrees; the gap left open is what makes the turning visible. Radius 14 plus
  // half the pen's width of 2 just reaches the widget's edge.
  p.drawArc(QRectF(-14, -14, 28, 28), 0, int(-0.7 * 360 * 16));
}

// ---------------------------------------------------------------------------

TimerView::TimerView(TimerModel* model, qint64 interval, bool doshowcontrols, QWidget* parent)
    : QWidget(parent), model_(model), timerInterval_(interval), redraw_(this, [this] { refresh(); }) {
  auto* col = new QVBoxLayout(this);
  col->setAlignment(Qt::AlignCenter);
  remaining_ = new QLabel;
  due_ = new QLabel;
  for (QLabel* l : {remaining_, due_}) {
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    col->addWidget(l);
  }
  if (doshowcontrols) {
    auto* row = new QHBoxLayout;
    start_ = new QPushButton(QStringLiteral("Start Timer"));
    pause_ = new QPushButton(QStringLiteral("Pause Timer"));
    delete_ = new QPushButton(QStringLiteral("Delete Timer"));
    for (QPushButton* b : {start_, pause_, delete_}) {
      b->setFlat(true);
      row->addWidget(b);
    }
    col->addLayout(row);
    connect(start_, &QPushButton::clicked, this, [this] {
      // model_ becomes null when the timer model is deleted, so it is tested at each click.
      if (model_) model_->startTimer(timerInterval_, [] { vp::print(QStringLiteral("timer done...")); });
    });
    connect(pause_, &QPushButton::clicked, this, [this] {
      if (model_) model_->pauseOrResumeTimer();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
      if (model_) model_->deleteTimer();
    });
  }
  if (model_) connect(model_, &TimerModel::willChange, this, [this] { redraw_.schedule(); });
  refresh();
}

void TimerView::refresh() {
  if (!model_) return;
  remaining_->setText(QStringLiteral("Looping in: %1 seconds").arg(model_->timeRemaining()));
  due_->setText(QStringLiteral("at ") + model_->triggerdate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  // The three buttons are created together or not at all, so this one test covers them all.
  if (!start_) return;
  auto style = [](QPushButton* b, const char* color, bool enabled) {
    b->setEnabled(enabled);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; padding: 4px 8px; }")
                         .arg(QLatin1String(color)));
    // A new effect on each refresh does not pile up: setGraphicsEffect() takes ownership and
    // deletes the one before. The half opacity marks a disabled button, whose style sheet colours
    // stay the same.
    auto* effect = new QGraphicsOpacityEffect(b);
    effect->setOpacity(enabled ? 1.0 : 0.5);
    b->setGraphicsEffect(effect);
  };
  const bool running = model_->isRunning();
  const bool hasTimer = model_->timer();
  start_->setEnabled(!running);
  start_->setStyleSheet(QStringLiteral("QPushButton { background: green; color: white; border-radius: 8px; padding: 4px 8px; }"));
  // A timer that exists but is not running offers Resume in blue, and a running one Pause in
  // orange. With no timer the text is also Resume, but the button is disabled.
  pause_->setText(running ? QStringLiteral("Pause Timer") : QStringLiteral("Resume Timer"));
  style(pause_, running ? "orange" : "blue", hasTimer);
  style(delete_, "red", hasTimer);
}

// ---------------------------------------------------------------------------

UploadStatsView::UploadStatsView(QWidget* parent) : QWidget(parent), redraw_(this, [this] { refresh(); }) {
  auto* col = new QVBoxLayout(this);
  col->setAlignment(Qt::AlignCenter);
  // refresh() writes to labels 0 to 6 by index, so this count and the lines there must change
  // together.
  for (int i = 0; i < 7; ++i) {
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    labels_ << l;
    col->addWidget(l);
  }
  connect(&UploadStatsManager::shared(), &UploadStatsManager::willChange, this, [this] { redraw_.schedule(); });
  refresh();
}

void UploadStatsView::refresh() {
  auto& m = UploadStatsManager::shared();
  labels_[0]->setText(QStringLiteral("      totalUploads DONE = %1").arg(m.totalUploads()));
  labels_[1]->setText(QStringLiteral("   totalItems to Upload = %1").arg(m.totalItems()));
  labels_[2]->setText(QStringLiteral("    totalSize to Upload = ") + formattedFileSize(double(m.totalSize())));
  // One estimate fills two lines: 90 reads 90.000000 here, and the next line gives it in words.
  labels_[3]->setText(QStringLiteral("estimatedTime to Upload = ") + QString::asprintf("%lf", m.estimatedTime()));
  labels_[4]->setText(QStringLiteral("estimatedTime to Upload = ") + toVerboseTime(m.estimatedTime()));
  labels_[5]->setText(QStringLiteral("average upload speed of ALL %1 items = ").arg(m.totalUploads()) +
                      formattedBytesPerSec(m.totalAverageSpeed()));
  labels_[6]->setText(QStringLiteral("average upload speed of last %1 items = ").arg(UploadStatsManager::recentmaxcount) +
                      formattedBytesPerSec(m.recentAverageSpeed()));
}

// Reads the labels, not the manager, so a change whose redraw is still queued is not in the result
// yet.
QStringList UploadStatsView::lines() const {
  QStringList out;
  for (QLabel* l : labels_) out << l->text();
  return out;
}

}  // namespace vp
