// Pieces shared by the page screens: the picture layers behind and over the
// paper, the floating photo's part beyond the paper, a border drawn over a
// widget's edge, the paper's geometry and the texts of the top debug panel.
#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <optional>

class QDialog;

namespace vp {

class TransformedView;

// A picture stretched over its widget, scaled to fit and centred; optionally
// a shadow under the paper (black at 0.2, offset 3, 3).
class PictureLayer : public QWidget {
 public:
  PictureLayer(const QString& asset, QWidget* parent);
  void setShadowRect(const QRectF& r);
  // How far the picture's frame (the opaque band met first from each edge,
  // along the picture's middle lines) reaches into `area`, given in this
  // layer's coordinates; texts laid inside `area` by these margins stay
  // clear of the frame. Zero on an edge where the picture has no band.
  QMargins frameMargins(const QRect& area) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF fittedRect() const;

  QImage image_;
  QRectF shadow_;
  // The band's inner edge as a fraction of the picture's size, from the
  // left, top, right and bottom edges.
  double band_[4] = {0, 0, 0, 0};
};

// The part of the floating photo that lies beyond the paper: the paper does
// not clip it, so it shows over the background (under the overlay picture),
// and only the page's own bounds cut it off. Laid over the page, a sibling
// of the paper; it takes no mouse events.
class SpillLayer : public QWidget {
 public:
  SpillLayer(QWidget* paper, QWidget* parent);
  void follow(TransformedView* source);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> paper_;
  QPointer<TransformedView> source_;
};

// A border drawn over a widget's edge, following its size; it takes no mouse
// events.
class BorderOverlay : public QWidget {
 public:
  BorderOverlay(const QColor& color, int width, QWidget* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  int width_;
};

// The paper inside an area of `area` for a ratio (height / width): the
// largest such rectangle, centred. A ratio that is not finite or not
// positive lays the paper out square.
QRectF paperRect(const QSizeF& area, double aspectRatioValue);

// The width of the black frame laid over a whole page screen.
inline constexpr int kPageScreenFrameWidth = 4;

// Lays out the parts of a page screen around its page: `settings` at the
// top-leading corner, as large as it asks; `panel`, while shown, along the
// trailing edge inside the screen's black frame (`frameWidth` wide), as wide
// as it asks and as tall as the frame, with only its visible parts taking the
// mouse. Answers where the page goes: the room inside the frame (left of the
// panel while it shows) beside or below the settings, whichever holds the
// larger paper of the ratio (height / width), so that none of their texts
// or controls, nor the frame, lies over the page or its pictures; when that
// room is too narrow for a page, the whole screen.
QRect layOutPageScreen(QWidget* screen, QWidget* settings, QWidget* panel, int frameWidth, double aspectRatioValue);

// "(x, y)".
QString pointText(const QPointF& p);

// What the six texts of the top debug panel show.
struct PageDebugState {
  QPointF dragoriginpoint;
  QRectF dragframe;
  bool shiftAllowed = false;
  QString selectedAspectRatioString;
  double aspectRatioValue = 0;
  QRectF myfloatingviewrect;
  QPointF offsetPoint;
};
QStringList topDebugTexts(const PageDebugState& state);

// The render sheet over `parent`: `title` over the rendered page when there is
// one, else `blankText`; the close button over its bottom-trailing corner.
QDialog* presentRenderSheet(QWidget* parent, const std::optional<QImage>& page, const QString& title,
                            const QString& blankText);

// "Toast Message": the application's toast with a fixed text.
void showDummyToast();

}  // namespace vp
