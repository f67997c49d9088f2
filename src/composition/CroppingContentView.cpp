/*
 * Shows a floating box in a stack that can be shifted and zoomed, with a crop rectangle over it
 * that is edited by mouse. The screen's event filter on the stack claims left presses on the
 * rectangle or its handles and lets other input pass on. toArea() undoes the stack's zoom and
 * offset, and CropOverlay2 works in the resulting area coordinates to find handles and to move or
 * resize. Edits end in cropRect_, whose observer repaints the stack. layoutStack() must have set
 * the area size first, because drawing, limits and conversion depend on it.
 */
#include "composition/CroppingContentView.h"

#include "views/DraggableData.h"
#include "views/Presentation.h"
#include "views/ShiftZoomModifiers.h"
#include "views/Styling.h"
#include "views/TransformedView.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vp {
namespace {

constexpr int kPadding = 11;
// pressedPart_ holds 0 to 3 for the handles, so 4 stands for the rectangle itself; a negative
// value means nothing is held.
constexpr int kRectanglePart = 4;

// A rectangle filled `fill` at opacity 0.5 with a red border 2 wide inside its
// edge.
void paintCropRectangle(QPainter& p, const QRectF& r, const QColor& fill) {
  QColor half = fill;
  // Replaces the alpha of `fill`, whatever it was; the border keeps full alpha.
  half.setAlphaF(0.5);
  p.fillRect(r, half);
  p.setPen(QPen(Qt::red, 2));
  p.setBrush(Qt::NoBrush);
  // A pen 2 wide is centred on its path, so insetting by 1 keeps the stroke inside: for a width of
  // 100 it covers 0 to 2 and 98 to 100.
  p.drawRect(r.adjusted(1, 1, -1, -1));
}

QLabel* blackLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(QStringLiteral("color: black;"));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// The two nested rectangles of the floating box, over its texts.
class BoxRectangles : public QWidget {
 public:
  // The rectangles lie over the labels, so they let the mouse through.
  explicit BoxRectangles(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRectF all(rect());
    // Painter opacity multiplies the colour's alpha: the blue fill ends at 0.4 * 0.5 = 0.2 and its
    // border at 0.4. It is set back to 1.0 so the inner rectangle is not dimmed too.
    p.setOpacity(0.4);
    paintCropRectangle(p, all, Qt::blue);
    p.setOpacity(1.0);
    const QSizeF half(all.width() / 2, all.height() / 2);
    // Half the size around the same centre: in a 200x100 box the inner rectangle is 100x50 at (50,
    // 25).
    paintCropRectangle(p, QRectF(all.center() - QPointF(half.width() / 2, half.height() / 2), half), Qt::red);
  }
};

}  // namespace

// ---- CropOverlay2 ----

CropOverlay2::CropOverlay2(Binding<QRectF> cropRect, const QSizeF& imageSize, std::vector<QColor> mycolors)
    : cropRect_(std::move(cropRect)), imageSize_(imageSize), mycolors_(std::move(mycolors)) {}

// Corners run clockwise from the top left, 0 to 3. A rectangle at x 100 with width -40 spans 60 to
// 100. Another index gives the origin.
QPointF CropOverlay2::getCornerPosition(const QRectF& r, int index) {
  // Minimum and maximum x and y, whatever the sign of the size.
  const double minX = std::min(r.left(), r.left() + r.width());
  const double maxX = std::max(r.left(), r.left() + r.width());
  const double minY = std::min(r.top(), r.top() + r.height());
  const double maxY = std::max(r.top(), r.top() + r.height());
  switch (index) {
    case 0: return {minX, minY};
    case 1: return {maxX, minY};
    case 2: return {maxX, maxY};
    case 3: return {minX, maxY};
    default: return {0, 0};
  }
}

// Puts one corner at `location` and keeps the opposite one, then applies the limits. For (50, 50,
// 100, 100) in a 300x300 area, corner 0 dragged to (70, 60) gives dx 20 and dy 10, so (70, 60, 80,
// 90): right and bottom stay at 150.
QRectF CropOverlay2::adjustCorner(const QRectF& r, const QSizeF& area, int index, const QPointF& location) {
  const QPointF corner = getCornerPosition(r, index);
  const double dx = location.x() - corner.x();
  const double dy = location.y() - corner.y();
  double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  switch (index) {
    case 0: x = location.x(); y = location.y(); w -= dx; h -= dy; break;
    case 1: y = location.y(); w += dx; h -= dy; break;
    case 2: w += dx; h += dy; break;
    case 3: x = location.x(); w -= dx; h += dy; break;
    default: break;
  }
  const double W = area.width(), H = area.height();
  // A side that grows past the area pushes the rectangle back: with W 300, x 200 and w 150, x
  // becomes 150. The outer max wins, so a side longer than the area starts at 0.
  x = std::max(0.0, std::min(x, W - std::abs(w)));
  y = std::max(0.0, std::min(y, H - std::abs(h)));
  // The minimum wins over the area's size, and a corner dragged past its opposite, which makes the
  // side negative, also ends at the minimum.
  w = std::max(kMinimumSide, std::min(w, W));
  h = std::max(kMinimumSide, std::min(h, H));
  return {x, y, w, h};
}

// Centres the rectangle on `location`, then keeps it inside. A 100x80 rectangle in a 300x300 area
// at (20, 150) gives x = max(0, min(200, -30)) = 0 and y = 110.
QRectF CropOverlay2::moveRect(const QRectF& r, const QSizeF& area, const QPointF& location) {
  const double w = r.width(), h = r.height();
  const double x = std::max(0.0, std::min(area.width() - w, location.x() - w / 2));
  const double y = std::max(0.0, std::min(area.height() - h, location.y() - h / 2));
  return {x, y, w, h};
}

int CropOverlay2::handleAt(const QPointF& point) const {
  // The last drawn handle is on top.
  for (int i = 3; i >= 0; --i) {
    const QPointF d = point - getCornerPosition(i);
    // A point exactly on the circle's edge still counts as a hit.
    if (std::hypot(d.x(), d.y()) <= kHandleDiameter / 2) return i;
  }
  return -1;
}

void CropOverlay2::paint(QPainter& p) const {
  const QRectF r = cropRect_.get();
  // The rectangle is placed by its centre and drawn with its size's magnitude.
  const QSizeF size(std::abs(r.width()), std::abs(r.height()));
  // x + width / 2 is the true centre for a negative width too, so the drawn rectangle matches
  // getCornerPosition().
  const QPointF centre = r.center();
  paintCropRectangle(p, QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), Qt::blue);
  QFont font = p.font();
  // pointSizeF() is -1 for a font sized in pixels; the lower bound of 1 keeps the new size
  // positive.
  font.setPointSizeF(std::max(font.pointSizeF(), 1.0) * 2.1);
  p.setFont(font);
  for (int i = 0; i < 4; ++i) {
    const QPointF c = getCornerPosition(i);
    const QRectF circle(c - QPointF(kHandleDiameter / 2, kHandleDiameter / 2), QSizeF(kHandleDiameter, kHandleDiameter));
    p.setPen(Qt::NoPen);
    // Handles without a colour of their own are black; colours past the fourth are not used.
    p.setBrush(i < static_cast<int>(mycolors_.size()) ? mycolors_[i] : QColor(Qt::black));
    p.drawEllipse(circle);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, QString::number(i));
  }
}

// ---- ResizableFloatingView ----

ResizableFloatingView::ResizableFloatingView(Binding<bool> isDragging, Binding<double> width, Binding<double> height,
                                             const QString& mystring, QWidget* parent)
    : QWidget(parent), isDragging_(isDragging), width_(width), height_(height), mystring_(mystring) {
  setObjectName(QStringLiteral("ResizableFloatingView"));
  auto* top = blackLabel(QStringLiteral("floatingview..."), this);
  top->setObjectName(QStringLiteral("floatingviewLabel"));
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("captionLabel"));
  caption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  caption_->setMargin(kPadding);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  v->setSpacing(0);
  v->addWidget(top);
  v->addWidget(caption_);
  v->addStretch();
  // Not part of the layout: refresh() finds this widget by its object name and places it by hand,
  // so the name must stay the same in both.
  auto* rects = new BoxRectangles(this);
  rects->setObjectName(QStringLiteral("boxRectangles"));
  new RoundedWhiteShadowModifier(this);
  isDragging_.observe([this](const bool&) { refresh(); }, this);
  width_.observe([this](const double&) { refresh(); }, this);
  height_.observe([this](const double&) { refresh(); }, this);
  // The observers report later changes; this call gives the box its first text and size.
  refresh();
}

void ResizableFloatingView::refresh() {
  const bool dragging = isDragging_.get();
  caption_->setText(dragging ? QStringLiteral("\n...adjusting...") : mystring_);
  // Starts from the widget's own font each time, so neither the 0.9 factor nor the bold builds up
  // in the caption over repeated calls.
  QFont f = font();
  if (dragging) {
    f.setPointSizeF(f.pointSizeF() * 0.9);
  } else {
    f.setBold(true);
  }
  caption_->setFont(f);
  caption_->setStyleSheet(dragging ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
  const QSize inner(static_cast<int>(std::lround(width_.get())), static_cast<int>(std::lround(height_.get())));
  // The padding counts on both sides: 200x100 gives a 222x122 widget.
  setFixedSize(inner + QSize(2 * kPadding, 2 * kPadding));
  if (auto* rects = findChild<QWidget*>(QStringLiteral("boxRectangles"))) {
    rects->setGeometry(QRect(QPoint(kPadding, kPadding), inner));
    rects->raise();
  }
}

void ResizableFloatingView::paintEvent(QPaintEvent*) {
  // The card's rounded background from the style sheet.
  QStyleOption option;
  // A QWidget subclass with its own paintEvent shows its style sheet background only when it draws
  // PE_Widget itself.
  option.initFrom(this);
  QPainter p(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
}

// ---- OverlayModifier ----

OverlayModifier::OverlayModifier(QWidget* content, QWidget* overlayView)
    : QObject(content), content_(content), overlayView_(overlayView) {
  // A sibling of the content, not a child: it shares the coordinates of content->geometry(), is
  // not clipped to the content, and is not found by the search for the content's own labels in
  // place().
  labels_ = new QWidget(content->parentWidget());
  labels_->setObjectName(QStringLiteral("overlayLabels"));
  labels_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* v = new QVBoxLayout(labels_);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(blackLabel(QStringLiteral("Top of OverlayModifier"), labels_));
  v->addStretch();
  auto* middle = blackLabel(QStringLiteral("SOMEWHERE in the MIDDLE"), labels_);
  middle->setMargin(kPadding);
  v->addWidget(middle);
  v->addStretch();
  v->addWidget(blackLabel(QStringLiteral("Bottom of OverlayModifier"), labels_));
  if (overlayView_) overlayView_->setParent(content->parentWidget());
  content->installEventFilter(this);
  place();
}

bool OverlayModifier::eventFilter(QObject* watched, QEvent* event) {
  // A layout request comes once the content's layout has placed its texts
  // anew (a longer caption while adjusting).
  if (watched == content_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                              event->type() == QEvent::LayoutRequest))
    place();
  // The events are only observed; the content still receives them.
  return false;
}

void OverlayModifier::place() {
  // Centred over the content, each at its own size (at least the content's for
  // the labels).
  const QRect c = content_->geometry();
  // The labels keep clear of the content's own texts at its top and bottom
  // (laid out now: the content is drawn through the shifted stack, never
  // shown itself).
  if (content_->layout()) content_->layout()->activate();
  int top = 0, bottom = 0;
  for (QLabel* own : content_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    // isHidden() is true only for a label hidden on its own account. isVisible() would be false
    // for all of them while the content is not on screen.
    if (own->isHidden() || own->text().isEmpty()) continue;
    // QRect::bottom() is the last row inside, hence the + 1. In a content 122 high, a label at y
    // 11 with height 16 has bottom 26 and sets `top` to 29; one starting at y 90 sets `bottom` to
    // 122 - 90 + 2 = 34.
    const QRect g = own->geometry();
    // A little apart: centring may lay the labels a pixel off.
    if (g.center().y() < c.height() / 2)
      top = std::max(top, g.bottom() + 1 + 2);
    else
      bottom = std::max(bottom, c.height() - g.top() + 2);
  }
  labels_->layout()->setContentsMargins(0, top, 0, bottom);
  const QSize labelSize = labels_->sizeHint().expandedTo(c.size());
  labels_->setGeometry(QRect(c.center() - QPoint(labelSize.width() / 2, labelSize.height() / 2), labelSize));
  // Raised before the overlay view, which therefore ends up above the labels.
  labels_->raise();
  if (overlayView_) {
    const QSize s = overlayView_->size();
    overlayView_->move(c.center() - QPoint(s.width() / 2, s.height() / 2));
    overlayView_->raise();
  }
}

// ---- CroppingContentView ----

CroppingContentView::CroppingContentView(QWidget* parent)
    : QWidget(parent),
      overlay_(cropRect_, QSizeF(0, 0), {Qt::red, Qt::green, Qt::blue, QColor(128, 0, 128), Qt::black}) {
  setObjectName(QStringLiteral("CroppingContentView"));
  // One drag state for the screen's life.
  data_ = new DraggableData(QStringLiteral("From CroppingContentView"), kDragStateKey, this);

  stage_ = new QWidget;
  stage_->setObjectName(QStringLiteral("stage"));
  stack_ = new TransformedView(stage_, this);
  stack_->setObjectName(QStringLiteral("shiftedStack"));
  box_ = new ResizableFloatingView(isDragging_, width_, height_, QStringLiteral("Zoom and Shift"), stage_);
  // The crop area is a clear layer; the overlay draws itself through the
  // shifted stack, so it is not clipped to the box.
  auto* area = new QWidget(stage_);
  area->setObjectName(QStringLiteral("cropArea"));
  area->setAttribute(Qt::WA_TransparentForMouseEvents);
  labels_ = new OverlayModifier(box_, area);
  // areaOrigin() includes the stack's position in this view; taking it off again gives the origin
  // inside the stack, where this painter draws.
  stack_->addOverlay([this](QPainter& p, const QRectF&) {
    p.translate(areaOrigin() - QPointF(stack_->geometry().topLeft()));
    overlay_.paint(p);
  });
  shift_ = new ShiftModifier(data_, [] { return true; }, stack_);
  // Installed after the shift modifier, so it sees the mouse first: presses on
  // the crop rectangle or a handle are the overlay's.
  stack_->installEventFilter(this);
  // Handle and rectangle drags only write the binding; the repaint follows from here.
  cropRect_.observe([this](const QRectF&) { stack_->update(); }, this);

  border_ = makeBorder();
  dismiss_ = new QPushButton(QStringLiteral("dismiss"), this);
  dismiss_->setObjectName(QStringLiteral("dismiss"));
  connect(dismiss_, &QPushButton::clicked, this, [this] { dismiss(this); });
  setMinimumSize(320, 320);
}

// QRectF keeps half pixels that QRect::center() would round away. In a 320x320 view a 222x122 box
// sits at (49, 99), its centre is (160, 160), and the origin comes out as (0, 0).
QPointF CroppingContentView::areaOrigin() const {
  // The area is the stage's size, centred on the box, which sits centred in
  // the stage: it covers the stage, in the stack's own coordinates.
  const QRectF box = QRectF(box_->geometry());
  const QSizeF area = overlay_.imageSize();
  return QPointF(stack_->geometry().topLeft()) + box.center() - QPointF(area.width() / 2, area.height() / 2);
}

// Undoes the zoom first and the shift second, since the offset is in unscaled units. With scale 2,
// offset (10, 0) and the origin at (0, 0), the stack point (100, 60) becomes (50, 30) and then
// (40, 30). An unusable scale gives (0, 0).
QPointF CroppingContentView::toArea(const QPointF& stackPoint) const {
  const double scale = stack_->scale();
  if (scale == 0 || !std::isfinite(scale)) return {};
  const QPointF content = stackPoint / scale - stack_->offset();
  return content + QPointF(stack_->geometry().topLeft()) - areaOrigin();
}

void CroppingContentView::resizeEvent(QResizeEvent*) { layoutStack(); }

void CroppingContentView::layoutStack() {
  // The shifted stack fills the screen; the green border lies over it.
  const QRect inner = rect();
  stack_->setGeometry(inner);
  stage_->resize(inner.size());
  // Sets the limits for dragging as well as the size that areaOrigin() centres on the box.
  overlay_.setImageSize(QSizeF(size()));
  box_->move((inner.width() - box_->width()) / 2, (inner.height() - box_->height()) / 2);
  if (QWidget* area = stage_->findChild<QWidget*>(QStringLiteral("cropArea"))) {
    area->resize(size());
    // Follows the box, so it has to come after the box has been moved.
    area->move(box_->geometry().center() - QPoint(width() / 2, height() / 2));
  }
  const QSize button = dismiss_->sizeHint();
  dismiss_->setGeometry(QRect(QPoint((width() - button.width()) / 2, height() - button.height() - kPadding), button));
  dismiss_->raise();
  border_->setGeometry(rect());
  // Raised last, over the button too; the border ignores the mouse, so the button stays clickable.
  border_->raise();
  stack_->update();
}

namespace {
class GreenBorder : public QWidget {
 public:
  explicit GreenBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Qt::green, 2));
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};
}  // namespace

// Lets the constructor, which stands before GreenBorder in this source, create the border without
// naming its type.
QWidget* CroppingContentView::makeBorder() { return new GreenBorder(this); }

// A press picks the part, moves edit it and the release lets go. Returning true keeps the event
// from the stack and the shift modifier; events not claimed here go on to them.
bool CroppingContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != stack_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      const QPointF at = toArea(e->position());
      // Handles are tested first because they overlap the rectangle's corners; otherwise pressing
      // their inner part would move the whole rectangle.
      const int handle = overlay_.handleAt(at);
      if (handle >= 0) {
        pressedPart_ = handle;
      } else if (cropRect_.get().normalized().contains(at)) {
        pressedPart_ = kRectanglePart;
      } else {
        break;
      }
      pressAt_ = at;
      cropDragging_ = false;
      return true;
    }
    case QEvent::MouseMove: {
      if (pressedPart_ < 0) break;
      auto* e = static_cast<QMouseEvent*>(event);
      const QPointF at = toArea(e->position());
      if (!cropDragging_) {
        const QPointF d = at - pressAt_;
        // The distance is in area units, so at scale 2 the mouse must travel twice as far on
        // screen. The small move is still consumed, which keeps the shift modifier from acting on
        // it. Once passed, the threshold is not tested again until the next press.
        if (std::hypot(d.x(), d.y()) < CropOverlay2::kDragMinimumDistance) return true;
        cropDragging_ = true;
      }
      if (pressedPart_ == kRectanglePart)
        cropRect_.set(CropOverlay2::moveRect(cropRect_.get(), overlay_.imageSize(), at));
      else
        overlay_.adjustCorner(pressedPart_, at);
      return true;
    }
    case QEvent::MouseButtonRelease:
      // A release is consumed only if its press was, so the stack does not see one half of the
      // pair.
      if (pressedPart_ < 0) break;
      pressedPart_ = -1;
      cropDragging_ = false;
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vp
