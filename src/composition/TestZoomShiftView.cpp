/*
 * Composes a screen from a page of layered pictures and paper, a settings panel and a centre panel
 * of debug texts, zoom controls and buttons. The drawing view on the paper comes from
 * createDetailView(), and rendering calls the same method again, so both views follow one drag
 * state. Toggles, picker signals and offset changes store their values and then call
 * refreshDebug(), which updates texts and visibility and finishes with layoutLayers(). Resizes and
 * layout requests from the two panels go straight to layoutLayers().
 */
#include "composition/TestZoomShiftView.h"

#include "composition/AspectRatio.h"
#include "platform/Assets.h"
#include "composition/FloatingViews.h"
#include "composition/PageLayers.h"
#include "composition/PageSnapshot.h"
#include "composition/ZoomShiftControls.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/AppState.h"
#include "views/DraggableData.h"
#include "views/PlatformExtensions.h"
#include "views/PushedScreenModifiers.h"
#include "views/ShiftZoomModifiers.h"
#include "views/StoreFollower.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vp {
namespace {

// Room before the settings panel.
constexpr int kLeadingPadding = 5;

}  // namespace

// The drag state is made in the initialiser list because the drawing view and the controls built
// in the body both take it. Signals are connected after the widgets exist, since their handlers
// lead to a full layout.
TestZoomShiftView::TestZoomShiftView(QWidget* parent)
    : QWidget(parent),
      draggableData1_(new DraggableData(kDragStateLabel, kDragStateKey, this)),
      selectedAspectRatioString_(kDefaultAspectRatio),
      aspectRatioValue_(kDefaultAspectRatioValue) {
  setObjectName(QStringLiteral("TestZoomShiftView"));
  setMinimumSize(200, 200);

  auto* backdrop = new PictureLayer(QStringLiteral("bgportrait"), this);
  backdrop_ = backdrop;

  paper_ = new QWidget(this);
  paper_->setObjectName(QStringLiteral("paper"));
  auto* paperLayout = new QVBoxLayout(paper_);
  paperLayout->setContentsMargins(0, 0, 0, 0);
  // Ownership leaves the unique_ptr here and passes to the paper when addWidget() on the next line
  // makes it the view's parent.
  drawingview_ = createDetailView().release();
  paperLayout->addWidget(drawingview_);
  new BorderOverlay(QColor(128, 0, 128), 4, paper_);
  auto* spill = new SpillLayer(paper_, this);
  // Looks for the first TransformedView inside the drawing view, so that view must already be
  // built.
  spill->follow(drawingview_->findChild<TransformedView*>());
  spill_ = spill;

  overlay_ = new PictureLayer(QStringLiteral("overlayportrait"), this);
  // Lets presses through to the photo, which lies below the overlay.
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);

  // The panel: the debug texts at its top, the debug buttons at its bottom
  // and the control panel in the middle, clear of the close button's corner.
  centrePanel_ = new QWidget(this);
  centrePanel_->setObjectName(QStringLiteral("panel"));
  auto* centre = new QVBoxLayout(centrePanel_);
  centre->setAlignment(Qt::AlignHCenter);
  topDebug_ = new QWidget(centrePanel_);
  auto* top = new QVBoxLayout(topDebug_);
  // The texts carry their own padding.
  top->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 6; ++i) {
    auto* line = new QLabel(topDebug_);
    line->setAlignment(Qt::AlignCenter);
    line->setContentsMargins(5, (i == 0 || i == 3) ? 5 : 0, 5, (i == 2) ? 0 : 5);
    top->addWidget(line);
    topDebugLabels_.append(line);
  }
  centre->addWidget(topDebug_);
  // This stretch and the one after the controls share the spare height, which holds the controls
  // between the debug texts at the top and the buttons at the bottom.
  centre->addStretch();
  controls_ = new ZoomShiftControls(draggableData1_, 90, 60, centrePanel_);
  controls_->setContentsMargins(11, 11, 11, 11);
  centre->addWidget(controls_);
  centre->addStretch();
  botDebug_ = new QWidget(centrePanel_);
  auto* bot = new QHBoxLayout(botDebug_);
  bot->setContentsMargins(5, 5, 5, 25);
  bot->addStretch();
  toastButton_ = new QPushButton(QStringLiteral("Toast Message"), botDebug_);
  toastButton_->setDefault(true);
  renderButton_ = new QPushButton(QStringLiteral("render to file..."), botDebug_);
  bot->addWidget(toastButton_);
  bot->addWidget(renderButton_);
  bot->addSpacing(10);
  bot->addStretch();
  centre->addWidget(botDebug_);
  connect(toastButton_, &QPushButton::clicked, this, &TestZoomShiftView::showToast);
  connect(renderButton_, &QPushButton::clicked, this, &TestZoomShiftView::render);

  // Settings panel at the top-left.
  settingsPanel_ = new QWidget(this);
  auto* settings = new QVBoxLayout(settingsPanel_);
  settings->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Adds to the layout's default margins instead of replacing them: a default left margin of 9
  // becomes 14, and the other sides stay as they are.
  settings->setContentsMargins(settings->contentsMargins() + QMargins(kLeadingPadding, 0, 0, 0));
  // Both boxes start unchecked, matching the initial false of showextras_ and enablecontrols_, so
  // no signal is needed to bring them into step.
  showextrasToggle_ = new QCheckBox(QStringLiteral("ShowDebug"), settingsPanel_);
  enablecontrolsToggle_ = new QCheckBox(QStringLiteral("enable zoom/shift controls"), settingsPanel_);
  picker_ = new PickAspectRatioView(selectedAspectRatioString_, aspectRatioValue_, settingsPanel_);
  auto* pickerRow = new QHBoxLayout;
  pickerRow->setContentsMargins(10, 0, 10, 0);
  pickerRow->addWidget(picker_, 0, Qt::AlignTop);
  settings->addWidget(showextrasToggle_);
  settings->addWidget(enablecontrolsToggle_);
  settings->addLayout(pickerRow);
  // While the stored placement is still being read, the photo and the
  // controls wait: said here, where it shows whatever panels are open.
  waitNotice_ = new StoreWaitNotice(settingsPanel_);
  settings->addWidget(waitNotice_);
  settings->addStretch();

  frame_ = new BorderOverlay(Qt::black, kPageScreenFrameWidth, this);

  connect(showextrasToggle_, &QCheckBox::toggled, this, [this](bool on) {
    showextras_ = on;
    // The caption names what the next click will do, so it reads "HideDebug" while the debug parts
    // are shown.
    showextrasToggle_->setText(on ? QStringLiteral("HideDebug") : QStringLiteral("ShowDebug"));
    refreshDebug();
  });
  connect(enablecontrolsToggle_, &QCheckBox::toggled, this, [this](bool on) {
    enablecontrols_ = on;
    refreshDebug();
  });
  connect(picker_, &PickAspectRatioView::selectedAspectRatioChanged, this, [this](const QString& text) {
    selectedAspectRatioString_ = text;
    refreshDebug();
  });
  connect(picker_, &PickAspectRatioView::aspectRatioValueChanged, this, [this](double value) {
    // Storing the value is enough: refreshDebug() ends in layoutLayers(), which sizes the paper
    // from it.
    aspectRatioValue_ = value;
    refreshDebug();
  });
  connect(draggableData1_, &DraggableData::offsetSizeChanged, this, &TestZoomShiftView::offsetChanged);
  // Texts and visibility change the panels' size without resizing the screen; the filter catches
  // the resulting LayoutRequest and lays the page out again.
  centrePanel_->installEventFilter(this);
  settingsPanel_->installEventFilter(this);
  // Must come after all widgets are made, as it and layoutLayers() use them without null checks.
  refreshDebug();
}

// The caller owns the returned view, and the label and photo are its children, so they go with it.
// Each call gives an independent widget tree, while the placement stays shared through
// draggableData1_.
std::unique_ptr<QWidget> TestZoomShiftView::createDetailView() {
  auto view = std::make_unique<QWidget>();
  view->setObjectName(QStringLiteral("DetailView"));
  auto* stack = new QVBoxLayout(view.get());
  stack->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(QStringLiteral(" Detailed View..."), view.get());
  // layoutLayers() finds the label by this name, so the two strings have to match.
  caption->setObjectName(QStringLiteral("caption"));
  caption->setAlignment(Qt::AlignCenter);
  // QLabel keeps this margin apart from its contents margins, so the 11 is added to whatever
  // layoutLayers() sets there.
  caption->setMargin(11);
  stack->addWidget(caption);
  // The stretch of 1 gives the photo the spare height, and the caption keeps the height it asks
  // for.
  stack->addWidget(new FloatingImageView(draggableData1_, QStringLiteral("Zoom and Shift"), view.get()), 1);
  return view;
}

// Also records the frame in dragframe_, which the debug texts read, so it has to run before
// refreshDebug(). A frame at (0, 0) moved by (30, -12) yields (30, -12).
QPointF TestZoomShiftView::finalDraggableOrigin22(const QRectF& frame, const QSizeF& offset) {
  dragframe_ = frame;
  print(QStringLiteral("dragongeometry: ") + prettystring(frame));
  return QPointF(frame.left() + offset.width(), frame.top() + offset.height());
}

void TestZoomShiftView::offsetChanged(const QSizeF& offset) {
  const QString line = QStringLiteral("draggableData1.offsetSize = ") +
                       pointText(QPointF(offset.width(), offset.height()));
  // The paper's observer, then the drawing view's.
  print(line);
  offsetPoint_ = QPointF(offset.width(), offset.height());
  print(line);
  offsetPoint_ = QPointF(offset.width(), offset.height());
  // The frame is relative to the paper, the drawing view's parent, not to the screen.
  const QRectF frame = drawingview_ ? QRectF(drawingview_->geometry()) : QRectF();
  dragoriginpoint_ = finalDraggableOrigin22(frame, offset);
  // Comes after the three stored values are set, because the texts are built from them. It also
  // lays the screen out again on each offset change.
  refreshDebug();
}

void TestZoomShiftView::render() {
  print(QStringLiteral("Inside TestZoomShiftView->render() ......."));
  if (drawingview_) {
    // Renders a newly made view, so the one on the paper keeps its parent and stays on screen.
    cpimage_ = renderpage(createDetailView());
  } else {
    print(QStringLiteral("what the heck??"));
  }
  showsnapshot_ = true;
  presentSheet();
}

void TestZoomShiftView::presentSheet() {
  // deleteLater() lets a sheet that is still handling an event finish before it goes; sheet_ then
  // points to the new one.
  if (sheet_) sheet_->deleteLater();
  sheet_ = presentRenderSheet(this, cpimage_, QStringLiteral("RENDERED PAGE:"), QStringLiteral("rendered blank3..."));
  connect(sheet_, &QDialog::finished, this, [this] { showsnapshot_ = false; });
}

void TestZoomShiftView::showToast() { showDummyToast(); }

QStringList TestZoomShiftView::topDebugLines() const {
  QStringList lines;
  for (QLabel* l : topDebugLabels_) lines << l->text();
  return lines;
}

void TestZoomShiftView::refreshDebug() {
  const QStringList texts = topDebugTexts({dragoriginpoint_, dragframe_, enablecontrols_, selectedAspectRatioString_,
                                           aspectRatioValue_, myfloatingviewrect_, offsetPoint_});
  for (int i = 0; i < texts.size() && i < topDebugLabels_.size(); ++i) topDebugLabels_[i]->setText(texts[i]);
  topDebug_->setVisible(showextras_);
  botDebug_->setVisible(showextras_);
  controls_->setVisible(enablecontrols_);
  // The panel shows when either part is wanted. With the controls on and debug off, the texts and
  // buttons are hidden and the controls stand alone; with both off, the whole panel goes and the
  // page can use its room.
  centrePanel_->setVisible(showextras_ || enablecontrols_);
  layoutLayers();
}

void TestZoomShiftView::resizeEvent(QResizeEvent*) { layoutLayers(); }

bool TestZoomShiftView::eventFilter(QObject* watched, QEvent* event) {
  // Other events of the panels, and events of other objects, go to the base class untouched.
  if ((watched == centrePanel_ || watched == settingsPanel_) && event->type() == QEvent::LayoutRequest)
    layoutLayers();
  return QWidget::eventFilter(watched, event);
}

void TestZoomShiftView::layoutLayers() {
  const QRect all = rect();
  // The page, its pictures behind and over the paper, takes the room the
  // settings and the panel leave it; the photo beyond the paper still shows
  // anywhere on the screen.
  const QRect page = layOutPageScreen(this, settingsPanel_, centrePanel_, kPageScreenFrameWidth, aspectRatioValue_);
  backdrop_->setGeometry(page);
  spill_->setGeometry(all);
  overlay_->setGeometry(page);
  // paperRect() works from the page's size alone, so the result is moved to the page's place. A
  // paper at (60, 30) within a page at (200, 10) lands at (260, 40) on the screen.
  const QRectF paper = paperRect(QSizeF(page.size()), aspectRatioValue_).translated(page.topLeft());
  paper_->setGeometry(paper.toRect());
  // Goes the other way, from screen to backdrop coordinates: (260, 40) less (200, 10) is (60, 30)
  // again. The overlay's margins below need the same shift, as it has the page's geometry too.
  static_cast<PictureLayer*>(backdrop_)->setShadowRect(QRectF(paper_->geometry().translated(-page.topLeft())));
  // The caption and the photo's texts keep inside the overlay's frame.
  const QMargins frame =
      static_cast<PictureLayer*>(overlay_)->frameMargins(paper_->geometry().translated(-page.topLeft()));
  // The caption takes the left, top and right margins and the photo the left, right and bottom.
  // The edge where they meet gets 0, so the frame's width is not counted between them.
  if (auto* caption = drawingview_->findChild<QLabel*>(QStringLiteral("caption"), Qt::FindDirectChildrenOnly))
    caption->setContentsMargins(frame.left(), frame.top(), frame.right(), 0);
  if (auto* photo = drawingview_->findChild<FloatingImageView*>())
    photo->setTextMargins(QMargins(frame.left(), 0, frame.right(), frame.bottom()));
  const QRectF paperFrame(QPointF(0, 0), QSizeF(paper_->size()));
  // Dragging and resizing bring many layouts; comparing first means a line is printed only when
  // the paper's size changes.
  if (paperFrame != myfloatingviewrect_) {
    myfloatingviewrect_ = paperFrame;
    print(QStringLiteral("self.frameRect = ") + prettystring(myfloatingviewrect_));
  }
  // The calls run from the bottom layer to the top. The panels come after the overlay so that it
  // does not cover them, and the black frame comes last, above everything.
  backdrop_->lower();
  paper_->raise();
  spill_->raise();
  // Asks for a repaint even when the spill's geometry is unchanged, since the paper beneath it may
  // have moved.
  spill_->update();
  overlay_->raise();
  centrePanel_->raise();
  settingsPanel_->raise();
  frame_->raise();
  // refreshDebug() fills the labels before the layout may change this rectangle, and a resize does
  // not go through refreshDebug() at all, so the text at index 4 is rewritten here. The
  // constructor adds all six labels together, so a list that is not empty has that index.
  if (!topDebugLabels_.isEmpty()) topDebugLabels_[4]->setText(QStringLiteral("myfloatingviewrect: ") +
                                                               prettystring(myfloatingviewrect_));
}

}  // namespace vp
