/*
 * Shows a zoomable photo and a zoomable card by building ordinary child widgets inside a
 * TransformedView's content and painting them through that view. State lives in the DraggableData:
 * its changed signal leads to refresh(), which rewrites texts and visibility from the data and
 * ends with redraw(), because a change to a child has to be repainted through the view. The
 * modifiers work on that same data, so the labels follow a gesture without being told about it.
 * The constructors build the labels first and call refresh() last, since it uses them.
 */
#include "composition/FloatingViews.h"

#include "platform/Assets.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/DraggableData.h"
#include "views/PlatformExtensions.h"
#include "views/PressModifiers.h"
#include "views/ShiftZoomModifiers.h"

#include <QLabel>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace vp {
namespace {

// A picture scaled to fit its widget, centred.
class FittedImage : public QWidget {
 public:
  explicit FittedImage(QImage image) : image_(std::move(image)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // A null image has no size to scale from, and an empty widget has no room to draw in.
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole picture stays visible and the spare room is split evenly: a 400 by 200 picture in
    // a 100 by 100 widget becomes 100 by 50, placed at (0, 25).
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// A one-line text that shrinks its font, down to half its size, to fit its
// width rather than being cut off.
class OneLineLabel : public QLabel {
 public:
  static constexpr double kMinimumScaleFactor = 0.5;
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect area = contentsRect();
    QFont f = font();
    const double needed = QFontMetricsF(f).horizontalAdvance(text());
    // The factor is the available width over the needed width. For an area 100 wide, a text
    // needing 150 is drawn at about 0.67 of its font size, while one needing 300 would want 0.33
    // and stops at 0.5.
    if (needed > area.width() && needed > 0)
      f.setPointSizeF(f.pointSizeF() * std::max(kMinimumScaleFactor, area.width() / needed));
    p.setFont(f);
    p.setPen(palette().color(foregroundRole()));
    // Measured again with the reduced font: a text that hit the lower limit can still be too wide
    // and then ends in an ellipsis.
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, area.width());
    p.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
  }
};

QLabel* oneLineLabel(QWidget* parent, double scale, bool bold = false) {
  auto* label = new OneLineLabel(parent);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * scale);
  f.setBold(bold);
  label->setFont(f);
  label->setWordWrap(false);
  // The Ignored width keeps a long text from widening the layout. The label may therefore become
  // narrower than its text, which is the case its paintEvent() handles by shrinking.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// Card background: a white rounded rectangle (radius 10) with a soft shadow,
// under a blue border 4 points wide.
class CardBackground : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for the shadow, which is the same shape moved down by 1: on a
    // card 150 high the face ends at 149 and the shadow at 150.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(r.translated(0, 1), 10, 10);
    // A window colour with lightness below 128 counts as a dark palette, and the card face is then
    // gray instead of white.
    p.setBrush(palette().color(QPalette::Window).lightness() < 128 ? QColor(Qt::gray) : QColor(Qt::white));
    p.drawRoundedRect(r, 10, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::blue, 4));
    // The pen is centred on the outline, so half of its 4 points falls on either side; the inset
    // of 2 keeps the outer half from being clipped.
    p.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));
  }
};

}  // namespace

// ---- FloatingImageView ----

FloatingImageView::FloatingImageView(DraggableData* data, const QString& mystring, QWidget* parent)
    : TransformedView(new FittedImage(assetImage(QStringLiteral("bgremoval"))), parent), data_(data), mystring_(mystring) {
  // The layout belongs to the picture widget itself, so the texts lie over the photo. The stretch
  // sends the two zoom values to the bottom edge.
  auto* stack = new QVBoxLayout(content());
  caption_ = oneLineLabel(content(), 1.1, true);
  zooming_ = oneLineLabel(content(), 1.0);
  zooming_->setText(QStringLiteral("... Zooming ..."));
  zooming_->setStyleSheet(QStringLiteral("color: red;"));
  currentZoom_ = oneLineLabel(content(), 1.0);
  totalZoom_ = oneLineLabel(content(), 1.0);
  stack->addWidget(caption_);
  stack->addWidget(zooming_);
  stack->addStretch();
  stack->addWidget(currentZoom_);
  stack->addWidget(totalZoom_);
  // Remembered before any extra is added, so that setTextMargins() starts from the same base each
  // time and repeated calls do not add up.
  baseMargins_ = stack->contentsMargins();

  shift_ = new ShiftModifier(data, [] { return true; }, this);
  magnification_ = new MagnificationViewModifier(data, true, this);
  connect(data, &DraggableData::changed, this, &FloatingImageView::refresh);
  refresh();
}

void FloatingImageView::refresh() {
  // The QPointer turns null when the data is destroyed; the labels then keep their last texts.
  if (!data_) return;
  const bool dragging = data_->isDragging();
  caption_->setText(dragging ? QStringLiteral("...dragging...") : mystring_);
  QFont f = caption_->font();
  f.setBold(!dragging);
  caption_->setFont(f);
  caption_->setStyleSheet(dragging ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
  zooming_->setVisible(data_->isZooming());
  // The format prints six decimals, so a zoom of 1.5 reads 1.500000.
  currentZoom_->setText(QStringLiteral("currentZoom = ") + QString::asprintf("%lf", data_->currentzoom()) +
                        QStringLiteral(" <- temporary"));
  totalZoom_->setText(QStringLiteral("totalZoom = ") + QString::asprintf("%lf", data_->totalzoom()));
  redraw();
}

void FloatingImageView::setTextMargins(const QMargins& extra) {
  const QMargins margins = baseMargins_ + extra;
  // Unchanged margins cause neither a new layout pass nor a repaint.
  if (content()->layout()->contentsMargins() == margins) return;
  content()->layout()->setContentsMargins(margins);
  redraw();
}

// ---- FloatingView ----

FloatingView::FloatingView(DraggableData* data, const QString& mystring, QWidget* parent)
    : TransformedView(new QWidget, parent), data_(data), mystring_(mystring) {
  // The data is read here directly, so it must exist at construction; only its later destruction
  // is allowed for.
  print(QStringLiteral("FloatingView.init2222 data.keyname = ") +
        (data->keyname() ? *data->keyname() : QStringLiteral("nil??")));
  card_ = new CardBackground;
  card_->setParent(content());
  // Placed at the content's origin with the same size as the frame set in resizeEvent(), so the
  // card fills that frame.
  card_->setGeometry(QRect(QPoint(0, 0), kCardSize));
  auto* v = new QVBoxLayout(card_);
  v->setContentsMargins(5, 5, 5, 5);
  title_ = oneLineLabel(card_, 1.25, true);
  title_->setStyleSheet(QStringLiteral("color: black;"));
  title_->setContentsMargins(4, 0, 4, 0);
  dragging_ = oneLineLabel(card_, 0.95);
  dragging_->setText(QStringLiteral("  ..dragging..."));
  dragging_->setStyleSheet(QStringLiteral("color: red;"));
  zooming_ = oneLineLabel(card_, 0.95);
  zooming_->setText(QStringLiteral("  ..Zooming..."));
  zooming_->setStyleSheet(QStringLiteral("color: red;"));
  keyname_ = oneLineLabel(card_, 0.8);
  offset_ = oneLineLabel(card_, 0.8);
  zoom_ = oneLineLabel(card_, 0.8);
  for (QWidget* w : {static_cast<QWidget*>(title_), static_cast<QWidget*>(dragging_), static_cast<QWidget*>(zooming_)})
    v->addWidget(w);
  v->addStretch();
  for (QWidget* w : {static_cast<QWidget*>(keyname_), static_cast<QWidget*>(offset_), static_cast<QWidget*>(zoom_)})
    v->addWidget(w);
  title_->setText(mystring_);

  auto* ants = new MarchingAntsViewModifier(Qt::red, 16, card_);
  ants_ = ants;
  // Marching starts once and is not tied to selection. refresh() shows the dashes only for a
  // selected item, and the slot below skips the repaint for the others.
  ants->startMarching();
  // The card is drawn through this view: repaint as the dashes move.
  connect(ants, &MarchingAntsViewModifier::phaseChanged, this, [this] {
    if (data_ && data_->isselected()) redraw();
  });

  shift_ = new ShiftModifier(data, [] { return true; }, this);
  magnification_ = new MagnificationViewModifier(data, true, this);
  connect(data, &DraggableData::changed, this, &FloatingView::refresh);
  refresh();
}

void FloatingView::resizeEvent(QResizeEvent* event) {
  const QSizeF card(kCardSize);
  // In a view of 300 by 250 the frame is (50, 50, 200, 150). In a narrower view x turns negative,
  // for example -50 at width 100, so the card sticks out equally on both sides.
  setContentFrame(QRectF(QPointF((width() - card.width()) / 2, (height() - card.height()) / 2), card));
  TransformedView::resizeEvent(event);
}

void FloatingView::refresh() {
  if (!data_) return;
  dragging_->setVisible(data_->isDragging());
  zooming_->setVisible(data_->isZooming());
  keyname_->setText(QStringLiteral("data.keyname = ") + (data_->keyname() ? *data_->keyname() : QStringLiteral("nil??")));
  offset_->setText(QStringLiteral("data.offsetSize = ") + prettystring(data_->offsetSize()));
  zoom_->setText(QStringLiteral("data.totalZoom = ") + QString::asprintf("%lf", data_->totalzoom()));
  ants_->setVisible(data_->isselected());
  redraw();
}

}  // namespace vp
