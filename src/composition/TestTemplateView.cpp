/*
 * Shows a page of stacked layers, with a draggable photo on a sheet of paper, and a screen that
 * puts this page beside a debug panel and a show/hide strip. The screen owns the drag state and
 * the aspect ratio and gives both to the page, so the controls panel moves the photo through
 * shared state rather than by calls to the page. Toggles and picker signals store their value and
 * go through refresh(), which rewrites the debug texts and ends in layoutLayers(). The page does
 * not exist until the screen is first shown, so code that touches drawingview_ checks it for null.
 */
#include "composition/TestTemplateView.h"

#include "composition/AspectRatio.h"
#include "composition/FloatingViews.h"
#include "composition/PageLayers.h"
#include "composition/PageSnapshot.h"
#include "composition/ZoomShiftControls.h"
#include "composition/TestZoomShiftView.h"
#include "platform/Print.h"
#include "views/AppState.h"
#include "views/DraggableData.h"
#include "views/PlatformExtensions.h"
#include "views/PushedScreenModifiers.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vp {

namespace {

QLabel* titleLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() * 2.0);
  l->setFont(f);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

}  // namespace

// ---- TestTemplateView ----

TestTemplateView::TestTemplateView(DraggableData* data, double aspectRatioValue, QWidget* parent)
    : QWidget(parent),
      draggableData1_(data ? data
                           : new DraggableData(TestZoomShiftView::kDragStateLabel, TestZoomShiftView::kDragStateKey,
                                               this)),
      aspectRatioValue_(aspectRatioValue) {
  setObjectName(QStringLiteral("TestTemplateView"));
  backdrop_ = new PictureLayer(QStringLiteral("bgportrait"), this);
  paper_ = new QWidget(this);
  paper_->setObjectName(QStringLiteral("paper"));
  auto* paperLayout = new QVBoxLayout(paper_);
  paperLayout->setContentsMargins(0, 0, 0, 0);
  photo_ = new FloatingImageView(draggableData1_, QStringLiteral("Zoom and Shift"), paper_);
  paperLayout->addWidget(photo_);
  new BorderOverlay(QColor(128, 0, 128), 4, paper_);
  auto* spill = new SpillLayer(paper_, this);
  spill->follow(photo_);
  spill_ = spill;
  overlay_ = new PictureLayer(QStringLiteral("overlayportrait"), this);
  // The overlay covers the whole page above the photo; without this it would take the mouse events
  // meant for dragging.
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  frame_ = new BorderOverlay(Qt::black, 4, this);
  // With this page as the receiver, the connection ends when the page is destroyed. Pages come and
  // go on one shared drag state, so that matters for both the replaced page and the rendered one.
  connect(draggableData1_, &DraggableData::offsetSizeChanged, this, &TestTemplateView::offsetChanged);
  // Has to stay last: layoutLayers() uses every layer pointer without a null check.
  layoutLayers();
}

// Null once a drag state handed in from outside has been destroyed, since the member is a
// QPointer; the page owns the state only when it made it itself.
DraggableData* TestTemplateView::draggableData() const { return draggableData1_; }

void TestTemplateView::setAspectRatioValue(double value) {
  if (aspectRatioValue_ == value) return;
  aspectRatioValue_ = value;
  layoutLayers();
}

// Besides returning the sum, it remembers the frame in dragframe_. A frame at (8, 20) with an
// offset of (30, -12) gives (38, 8).
QPointF TestTemplateView::finalDraggableOrigin22(const QRectF& frame, const QSizeF& offset) {
  dragframe_ = frame;
  print(QStringLiteral("dragongeometry: ") + prettystring(frame));
  return QPointF(frame.left() + offset.width(), frame.top() + offset.height());
}

void TestTemplateView::offsetChanged(const QSizeF& offset) {
  const QString line =
      QStringLiteral("draggableData1.offsetSize = ") + pointText(QPointF(offset.width(), offset.height()));
  // The paper's observer, then the photo's.
  print(line);
  offsetPoint_ = QPointF(offset.width(), offset.height());
  print(line);
  // geometry() is relative to the paper, the photo's parent, so moving the paper within the page
  // does not alter the origin.
  dragoriginpoint_ = finalDraggableOrigin22(QRectF(photo_->geometry()), offset);
}

void TestTemplateView::resizeEvent(QResizeEvent*) { layoutLayers(); }

void TestTemplateView::layoutLayers() {
  backdrop_->setGeometry(rect());
  overlay_->setGeometry(rect());
  paper_->setGeometry(paperRect(QSizeF(size()), aspectRatioValue_).toRect());
  // The backdrop fills the page from (0, 0), so the paper's geometry already is in the backdrop's
  // coordinates. It is read back from the widget to get the whole-pixel rectangle left by
  // toRect().
  backdrop_->setShadowRect(QRectF(paper_->geometry()));
  // The photo's texts keep inside the overlay's frame.
  photo_->setTextMargins(static_cast<PictureLayer*>(overlay_)->frameMargins(paper_->geometry()));
  const QRectF paperFrame(QPointF(0, 0), QSizeF(paper_->size()));
  // Layout runs on each resize, but the rectangle always starts at (0, 0), so a line is printed
  // only when the paper's size has changed.
  if (paperFrame != myfloatingviewrect_) {
    myfloatingviewrect_ = paperFrame;
    print(QStringLiteral("self.frameRect = ") + prettystring(myfloatingviewrect_));
  }
  spill_->setGeometry(rect());
  // Each raise() puts its widget on top of its siblings, so the order of the calls is the stacking
  // order: backdrop, paper, spill, overlay, frame from bottom to top.
  backdrop_->lower();
  paper_->raise();
  spill_->raise();
  spill_->update();
  overlay_->raise();
  frame_->raise();
}

// ---- TestZoomShiftView_TESTING ----

TestZoomShiftView_TESTING::TestZoomShiftView_TESTING(QWidget* parent)
    : QWidget(parent),
      draggableData1_(new DraggableData(TestZoomShiftView::kDragStateLabel, TestZoomShiftView::kDragStateKey, this)),
      selectedAspectRatioString_(kDefaultAspectRatio),
      aspectRatioValue_(kDefaultAspectRatioValue) {
  setObjectName(QStringLiteral("TestZoomShiftView_TESTING"));
  setMinimumSize(200, 200);
  canYouSee_ = titleLabel(QStringLiteral("CAN YOU SEE ME?????"), this);
  placeholder_ = titleLabel(QStringLiteral("WHAT THE HECK?????"), this);

  extras_ = new QWidget(this);
  extras_->setObjectName(QStringLiteral("extras"));
  auto* column = new QVBoxLayout(extras_);
  column->setAlignment(Qt::AlignHCenter);
  for (int i = 0; i < 6; ++i) {
    auto* line = new QLabel(extras_);
    line->setAlignment(Qt::AlignCenter);
    line->setContentsMargins(5, (i == 0 || i == 3) ? 5 : 0, 5, (i == 2) ? 0 : 5);
    column->addWidget(line);
    topDebugLabels_.append(line);
  }
  // Takes up the spare height, which keeps the texts at the top and pushes the controls and
  // buttons to the bottom.
  column->addStretch();
  controls_ = new ZoomShiftControls(draggableData1_, 90, 60, extras_);
  controls_->setContentsMargins(11, 11, 11, 11);
  column->addWidget(controls_, 0, Qt::AlignHCenter);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 0, 10, 0);
  picker_ = new PickAspectRatioView(selectedAspectRatioString_, aspectRatioValue_, extras_);
  enablezoomToggle_ = new QCheckBox(QStringLiteral("enable zoom/shift controls"), extras_);
  // Done before toggled is connected: the change to checked would otherwise call refresh() while
  // the strip and the frame are still null.
  enablezoomToggle_->setChecked(enablezoom_);
  row->addWidget(picker_, 0, Qt::AlignTop);
  row->addWidget(enablezoomToggle_, 0, Qt::AlignTop);
  column->addLayout(row);
  auto* bot = new QHBoxLayout;
  bot->setContentsMargins(5, 5, 5, 25);
  bot->addStretch();
  toastButton_ = new QPushButton(QStringLiteral("Toast Message"), extras_);
  toastButton_->setDefault(true);
  renderButton_ = new QPushButton(QStringLiteral("render to file..."), extras_);
  bot->addWidget(toastButton_);
  bot->addWidget(renderButton_);
  bot->addSpacing(10);
  bot->addStretch();
  column->addLayout(bot);
  connect(toastButton_, &QPushButton::clicked, this, &TestZoomShiftView_TESTING::showToast);
  connect(renderButton_, &QPushButton::clicked, this, &TestZoomShiftView_TESTING::render);

  strip_ = new QWidget(this);
  auto* strip = new QVBoxLayout(strip_);
  // Clear of the screen's black frame, which is laid over every layer.
  strip->setContentsMargins(5, kPageScreenFrameWidth, 0, 0);
  strip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  showextrasToggle_ = new QCheckBox(strip_);
  showextrasLabel_ = new QLabel(strip_);
  strip->addWidget(showextrasToggle_);
  strip->addWidget(showextrasLabel_);
  strip->addStretch();

  frame_ = new BorderOverlay(Qt::black, kPageScreenFrameWidth, this);

  connect(showextrasToggle_, &QCheckBox::toggled, this, [this](bool on) {
    showextras_ = on;
    refresh();
  });
  connect(enablezoomToggle_, &QCheckBox::toggled, this, [this](bool on) {
    enablezoom_ = on;
    refresh();
  });
  connect(picker_, &PickAspectRatioView::selectedAspectRatioChanged, this, [this](const QString& text) {
    selectedAspectRatioString_ = text;
    refresh();
  });
  connect(picker_, &PickAspectRatioView::aspectRatioValueChanged, this, [this](double value) {
    aspectRatioValue_ = value;
    // Before the first show there is no page to tell; appear() passes the stored ratio to the page
    // it makes.
    if (drawingview_) drawingview_->setAspectRatioValue(value);
    refresh();
  });
  // When a panel's contents change size, the panel gets a LayoutRequest while this screen gets no
  // resize, so both panels are watched for it.
  extras_->installEventFilter(this);
  strip_->installEventFilter(this);
  // A plain QWidget subclass needs this for a style sheet background to be painted.
  setAttribute(Qt::WA_StyledBackground);
  refresh();
}

bool TestZoomShiftView_TESTING::event(QEvent* e) {
  // Shown as a screen (not a window-system show after minimising).
  if (e->type() == QEvent::Show && !e->spontaneous()) appear();
  return QWidget::event(e);
}

// Makes a new page at each showing that the program causes. The drag state belongs to the screen,
// so the photo's placement carries over from the old page to the new one.
void TestZoomShiftView_TESTING::appear() {
  print(QStringLiteral("onAppear trying to TemplateControlView..."));
  // The old page lives on until control returns to the event loop; layoutLayers() raises the new
  // one above it meanwhile.
  if (drawingview_) drawingview_->deleteLater();
  drawingview_ = new TestTemplateView(draggableData1_, aspectRatioValue_, this);
  // A child made after its parent became visible stays hidden until it is shown explicitly.
  drawingview_->show();
  placeholder_->hide();
  layoutLayers();
}

void TestZoomShiftView_TESTING::render() {
  // Renders a separate page without a parent, so the one on screen is left alone; the shared drag
  // state and ratio give both the same placement. Before the first show an empty pointer is passed
  // instead.
  cpimage_ = renderpage(drawingview_ ? std::make_unique<TestTemplateView>(draggableData1_, aspectRatioValue_)
                                     : std::unique_ptr<QWidget>());
  showsnapshot_ = true;
  presentSheet();
}

void TestZoomShiftView_TESTING::presentSheet() {
  // Keeps to one current sheet: an earlier one is scheduled for deletion before its pointer is
  // overwritten.
  if (sheet_) sheet_->deleteLater();
  sheet_ = presentRenderSheet(this, cpimage_, QStringLiteral("RENDERED PAGE22:"), QStringLiteral("rendered blank2..."));
  connect(sheet_, &QDialog::finished, this, [this] { showsnapshot_ = false; });
}

void TestZoomShiftView_TESTING::showToast() { showDummyToast(); }

QStringList TestZoomShiftView_TESTING::topDebugLines() const {
  QStringList lines;
  for (QLabel* l : topDebugLabels_) lines << l->text();
  return lines;
}

// Brings texts, visibility and layout in line with the stored values. Layout comes last because
// showing or hiding a panel changes the room left for the page.
void TestZoomShiftView_TESTING::refresh() {
  // The screen's own frame, origin and offset are never updated: the page
  // keeps its own.
  const QStringList texts = topDebugTexts({dragoriginpoint_, dragframe_, enablezoom_, selectedAspectRatioString_,
                                           aspectRatioValue_, myfloatingviewrect_, offsetPoint_});
  // Bounded by both lists, so a differing number of texts and labels cannot run past either end.
  for (int i = 0; i < texts.size() && i < topDebugLabels_.size(); ++i) topDebugLabels_[i]->setText(texts[i]);
  extras_->setVisible(showextras_);
  controls_->setVisible(enablezoom_);
  showextrasLabel_->setText(showextras_ ? QStringLiteral("HideControls") : QStringLiteral("ShowControls"));
  layoutLayers();
}

void TestZoomShiftView_TESTING::resizeEvent(QResizeEvent*) { layoutLayers(); }

bool TestZoomShiftView_TESTING::eventFilter(QObject* watched, QEvent* event) {
  // The base class result is passed on, so the panel still handles its own request.
  if ((watched == extras_ || watched == strip_) && event->type() == QEvent::LayoutRequest) layoutLayers();
  return QWidget::eventFilter(watched, event);
}

void TestZoomShiftView_TESTING::layoutLayers() {
  // The panel stands at the right edge, its debug texts at the top and its
  // controls at the bottom, and the page takes the room the strip and the
  // panel leave it.
  const QRect page = layOutPageScreen(this, strip_, extras_, kPageScreenFrameWidth, aspectRatioValue_);
  // The two titles stay centred under the page.
  canYouSee_->setGeometry(page);
  placeholder_->setGeometry(page);
  if (drawingview_) drawingview_->setGeometry(page);
  // From bottom to top: first title, second title, page, panel, strip, frame. The page covers the
  // titles once it exists, and the strip stays above the panel so that its toggle can be reached.
  canYouSee_->lower();
  placeholder_->raise();
  if (drawingview_) drawingview_->raise();
  extras_->raise();
  strip_->raise();
  frame_->raise();
}

}  // namespace vp
