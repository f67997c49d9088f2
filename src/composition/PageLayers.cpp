/*
 * Holds the drawing layers of a page screen and the arithmetic that places its parts. The layers
 * are child widgets that paint over or around their neighbours: one continues a view's drawing
 * outside the paper, one shows a picture with its frame and shadow, one draws a border. Rectangles
 * given to a layer are in its own coordinates, and results are worked out again from current
 * sizes, not cached. Layout runs from the settings and panel to the room left over, into which
 * paperRect fits a page.
 */
#include "composition/PageLayers.h"

#include "platform/Assets.h"
#include "platform/PropertyList.h"
#include "views/AppState.h"
#include "views/PlatformExtensions.h"
#include "views/PushedScreenModifiers.h"
#include "views/TransformedView.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QRegion>
#include <QVBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vp {

SpillLayer::SpillLayer(QWidget* paper, QWidget* parent) : QWidget(parent), paper_(paper) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpillLayer::follow(TransformedView* source) {
  source_ = source;
  // The signal asks for a repaint, so the spilled part keeps up with the source's own drawing.
  if (source) connect(source, &TransformedView::drawingChanged, this, qOverload<>(&QWidget::update));
  update();
}

void SpillLayer::paintEvent(QPaintEvent*) {
  if (!source_ || !paper_ || !source_->isVisible()) return;
  QPainter p(this);
  // Leaves only the area outside the paper. The paper's geometry is used unconverted, so this
  // layer's origin must lie at the origin of the paper's parent.
  p.setClipRegion(QRegion(rect()) - QRegion(paper_->geometry()));
  // Moves the painter to the source's top-left corner as seen from this layer. mapTo() requires
  // this layer's parent to be an ancestor of the source.
  p.translate(source_->mapTo(parentWidget(), QPoint(0, 0)) - pos());
  source_->paintContent(p);
}

namespace {

// Where the first opaque band met walking from `from` towards the picture's
// middle ends, as a fraction of the distance walked over the whole length;
// 0 when the walk reaches the middle without meeting one.
double bandEnd(const QImage& image, QPoint from, QPoint step, int length) {
  // Pixels with an alpha below 32 count as see-through, so a faint edge does not start the band.
  constexpr int kOpaque = 32;
  int i = 0;
  QPoint at = from;
  while (i < length / 2 && qAlpha(image.pixel(at)) < kOpaque) at += step, ++i;
  // Also covers lengths of 0 and 1, for which no pixel is read and the division below is not
  // reached.
  if (i >= length / 2) return 0;
  while (i < length / 2 && qAlpha(image.pixel(at)) >= kOpaque) at += step, ++i;
  // With a length of 100, five clear pixels and then ten opaque ones, the walk stops at 15 and
  // gives 0.15.
  return double(i) / length;
}

}  // namespace

// Measures the frame along the middle row and the middle column only. The order in band_ is left,
// top, right, bottom, and frameMargins depends on it. Without an alpha channel there is no clear
// opening to find, so nothing is measured.
PictureLayer::PictureLayer(const QString& asset, QWidget* parent) : QWidget(parent), image_(assetImage(asset)) {
  if (image_.isNull() || !image_.hasAlphaChannel()) return;
  const int w = image_.width(), h = image_.height();
  band_[0] = bandEnd(image_, QPoint(0, h / 2), QPoint(1, 0), w);
  band_[1] = bandEnd(image_, QPoint(w / 2, 0), QPoint(0, 1), h);
  band_[2] = bandEnd(image_, QPoint(w - 1, h / 2), QPoint(-1, 0), w);
  band_[3] = bandEnd(image_, QPoint(w / 2, h - 1), QPoint(0, -1), h);
}

// A 200 x 100 picture in a 300 x 300 layer becomes 300 x 150 at (0, 75).
QRectF PictureLayer::fittedRect() const {
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

// Tells how far each side of the area must be pulled in to clear the frame. With a left band of
// 0.1 on a picture 300 wide at x = 0, the inner edge is at 30; an area starting at 10 gets a left
// margin of 20.
QMargins PictureLayer::frameMargins(const QRect& area) const {
  if (image_.isNull()) return {};
  const QRectF picture = fittedRect();
  // The band's inner edges, in this layer's coordinates.
  const double left = picture.left() + band_[0] * picture.width();
  const double top = picture.top() + band_[1] * picture.height();
  const double right = picture.right() - band_[2] * picture.width();
  const double bottom = picture.bottom() - band_[3] * picture.height();
  // As a QRectF its right and bottom are the true edges; those of a QRect lie one pixel short.
  const QRectF a(area);
  // Rounds up so that no part of a pixel stays under the band. A side without a band, or already
  // clear of it, gets 0.
  const auto into = [](double band, double reach) { return band > 0 ? std::max(0, int(std::ceil(reach))) : 0; };
  return QMargins(into(band_[0], left - a.left()), into(band_[1], top - a.top()), into(band_[2], a.right() - right),
                  into(band_[3], a.bottom() - bottom));
}

void PictureLayer::setShadowRect(const QRectF& r) {
  shadow_ = r;
  update();
}

void PictureLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!image_.isNull()) p.drawImage(fittedRect(), image_);
  if (!shadow_.isEmpty()) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The wider, fainter rectangle comes first: one pixel larger all round at alpha 25, then the
    // exact size at alpha 51 on top, which softens the edge.
    for (int i = 2; i >= 1; --i) {
      p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.2 / i)));
      p.drawRect(shadow_.translated(3, 3).adjusted(-i + 1, -i + 1, i - 1, i - 1));
    }
  }
}

BorderOverlay::BorderOverlay(const QColor& color, int width, QWidget* target)
    : QWidget(target), color_(color), width_(width) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The target is also the parent, so the overlay is deleted with it and parentWidget() in the
  // filter is the watched widget.
  target->installEventFilter(this);
  setGeometry(target->rect());
  raise();
}

bool BorderOverlay::eventFilter(QObject*, QEvent* e) {
  if (e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    raise();
  }
  // The event is only observed; returning true would keep the resize from the target itself.
  return false;
}

void BorderOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(color_, width_));
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its line, so an inset of half its width keeps the stroke inside: a 6 pixel
  // pen is drawn 3 in and covers 0 to 6.
  const double half = width_ / 2.0;
  p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}

// The ratio is height over width. An area of 400 x 400 with ratio 1.25 gives a width of min(400,
// 320) = 320 and a height of 400, centred at (40, 0). An unusable ratio falls back to a square.
QRectF paperRect(const QSizeF& area, double ratio) {
  if (!std::isfinite(ratio) || ratio <= 0) ratio = 1.0;
  const double width = std::min(area.width(), area.height() / ratio);
  const double height = width * ratio;
  return QRectF((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

namespace {

// The narrowest page whose texts still show whole, shrunk at most to half
// their size.
constexpr int kMinimumPageWidth = 200;

}  // namespace

// The settings and the panel must be placed first, as the room for the paper is read from their
// geometry. The result is that room, not the paper's own rectangle.
QRect layOutPageScreen(QWidget* screen, QWidget* settings, QWidget* panel, int frameWidth, double aspectRatioValue) {
  settings->setGeometry(QRect(QPoint(0, 0), settings->sizeHint().boundedTo(screen->size())));
  const QRect inside = screen->rect().adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
  const int panelWidth = std::min(panel->sizeHint().width(), inside.width());
  panel->setGeometry(QRect(inside.right() + 1 - panelWidth, inside.top(), panelWidth,
                           std::max(inside.height(), panel->minimumSizeHint().height())));
  // The mask below is built from the children's geometry, which is current only after the layout
  // has run.
  if (QLayout* layout = panel->layout()) layout->activate();
  // The panel's room between its parts passes the mouse on to what lies under
  // it.
  QRegion used;
  for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) used += child->geometry();
  // Setting an empty region would remove the mask and let the panel block the mouse everywhere, so
  // a single pixel stands in.
  panel->setMask(used.isEmpty() ? QRegion(0, 0, 1, 1) : used);
  // Beside the settings or below them, whichever holds the larger paper,
  // left of the panel while it shows; inside the frame, which would hide
  // the paper's edge and the texts along it.
  const int right = panel->isHidden() ? inside.right() : panel->geometry().left() - 1;
  const QRect beside(QPoint(std::max(inside.left(), settings->geometry().right() + 1), inside.top()),
                     QPoint(right, inside.bottom()));
  const QRect below(QPoint(inside.left(), std::max(inside.top(), settings->geometry().bottom() + 1)),
                    QPoint(right, inside.bottom()));
  const auto paperArea = [&](const QRect& room) {
    const QSizeF paper = paperRect(QSizeF(room.size()), aspectRatioValue).size();
    return paper.width() * paper.height();
  };
  // On a tie the room beside the settings wins. With 690 x 780 beside, 980 x 590 below and ratio
  // 1.25, the papers are 624 x 780 and 472 x 590, so beside is taken.
  const QRect room = paperArea(below) > paperArea(beside) ? below : beside;
  // When the room is too narrow the whole screen is used, and the paper then lies under the
  // settings and the panel.
  return room.width() >= kMinimumPageWidth ? room : screen->rect();
}

QString pointText(const QPointF& p) {
  return QLatin1Char('(') + describe(p.x()) + QStringLiteral(", ") + describe(p.y()) + QLatin1Char(')');
}

QStringList topDebugTexts(const PageDebugState& s) {
  return {
      QStringLiteral("absolute origin of dragobject: ") + pointText(s.dragoriginpoint),
      QStringLiteral("dragframe: ") + prettystring(s.dragframe),
      QStringLiteral("Shift ") + (s.shiftAllowed ? QStringLiteral("Allowed") : QStringLiteral("NOT allowed")) +
          QStringLiteral("..."),
      QStringLiteral("AspectRatio = ") + s.selectedAspectRatioString + QStringLiteral(" [") +
          QString::asprintf("%lf", s.aspectRatioValue) + QStringLiteral("]"),
      QStringLiteral("myfloatingviewrect: ") + prettystring(s.myfloatingviewrect),
      QStringLiteral("offsetPoint: ") + prettystring(QSizeF(s.offsetPoint.x(), s.offsetPoint.y())),
  };
}

QDialog* presentRenderSheet(QWidget* parent, const std::optional<QImage>& page, const QString& title,
                            const QString& blankText) {
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(QStringLiteral("renderSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  // The sheet deletes itself when closed, so the returned pointer must not be used after that.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* v = new QVBoxLayout(sheet);
  if (page && !page->isNull()) {
    v->addWidget(new QLabel(title, sheet));
    auto* picture = new QLabel(sheet);
    picture->setObjectName(QStringLiteral("renderedImage"));
    // Fits the page into 284 x 379 without distortion: 600 x 1000 becomes 227 x 379.
    picture->setPixmap(QPixmap::fromImage(page->scaled(284, 379, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    picture->setStyleSheet(QStringLiteral("border: 2px solid black;"));
    v->addWidget(picture);
  } else {
    v->addWidget(new QLabel(blankText, sheet));
  }
  withDismissButton(sheet, page ? QColor(Qt::blue) : QColor(Qt::white), [] {});
  // open() returns at once, so the caller goes on while the sheet is showing.
  sheet->open();
  return sheet;
}

void showDummyToast() {
  // The text is set before the flag, so code reacting to the flag finds the new message.
  AppState::shared().toaststring.set(QStringLiteral("dummy toast message...."));
  AppState::shared().showtoast.set(true);
}

}  // namespace vp
