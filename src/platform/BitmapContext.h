// A bitmap to draw into the way the image object draws: premultiplied
// RGBA, 8 bits a component, origin at the bottom left with y upwards, one
// unit a pixel (and one font point a pixel). Pictures and text drawn into
// it stand upright. A graphics-state stack keeps the transform, clip,
// alpha and shadow.
#pragma once

#include "platform/AttributedString.h"

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

namespace vp {

class BitmapContext;
using BitmapContextRef = std::shared_ptr<BitmapContext>;

class BitmapContext {
 public:
  // The largest side and the largest bitmap a context is made with.
  static constexpr int kMaxSide = 32767;
  static constexpr qint64 kMaxBytes = qint64(1) << 30;

  // True when a size, truncated to whole pixels, makes a context: finite,
  // at least one pixel, at most kMaxSide a side and kMaxBytes in all.
  static bool isDrawableSize(const QSizeF& size);
  // None when the size is not drawable.
  static BitmapContextRef create(const QSizeF& size, const QColorSpace& space = QColorSpace(QColorSpace::SRgb));
  ~BitmapContext();
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;

  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  QColorSpace colorSpace() const { return image_.colorSpace(); }
  // A copy of what has been drawn so far (upright, top row first).
  QImage makeImage() const;
  // Direct access for readers of pixels.
  const QImage& bitmap() const { return image_; }

  void saveGState();
  void restoreGState();
  // Transform changes apply to later drawing, first to last (as in
  // Core Graphics: the newest change acts first on user coordinates).
  void translate(double dx, double dy);
  void rotate(double radians);  // counter-clockwise for positive angles
  void scale(double sx, double sy);
  void concat(const QTransform& transform);
  QTransform ctm() const;
  void clipToRect(const QRectF& rect);
  void setAlpha(double alpha);
  // Offset in pixels (y upwards), unaffected by the transform; blur as a
  // radius in pixels. Stays until the state is restored.
  void setShadow(const QSizeF& offset, double blur, const QColor& color);
  void clearShadow();

  void fillRect(const QRectF& rect, const QColor& color);
  void strokePath(const QPainterPath& path, const QColor& color, double lineWidth);
  // The picture stretched over `rect`, upright. Shrinks below half size
  // are resampled with Lanczos-3 first.
  void drawImage(const QRectF& rect, const QImage& image);
  // Any drawing in y-down coordinates of `rect` (its top-left corner at
  // (0, 0) of the painter), shadowed like the rest.
  void drawFlipped(const QRectF& rect, const std::function<void(QPainter&)>& paint);

 private:
  explicit BitmapContext(QImage image);
  void paint(const std::function<void(QPainter&)>& op);

  struct Shadow {
    QSizeF offset;
    double blur = 0;
    QColor color;
  };
  QImage image_;
  QPainter painter_;
  std::optional<Shadow> shadow_;
  QList<std::optional<Shadow>> stack_;
};

// Text laid out in a rectangle from its top: which characters fit, how
// tall the fitting lines are, and drawing them. Paragraphs end at line
// feeds; text without a font is set in the application font at 12 points.
class TextFrame {
 public:
  // `device` gives the font resolution; none means one point a pixel.
  TextFrame(const AttributedString& text, const QSizeF& size, const QPaintDevice* device = nullptr);
  ~TextFrame();
  TextFrame(const TextFrame&) = delete;
  TextFrame& operator=(const TextFrame&) = delete;

  // Characters (from the start) on the lines that fit.
  qsizetype fittingLength() const { return fitting_; }
  bool fitsWhole() const { return fitting_ >= length_; }
  // The height of the fitting lines.
  double suggestedHeight() const { return height_; }

  // Draws the fitting lines with the frame's top-left corner at `topLeft`
  // (y-down painter coordinates).
  void draw(QPainter& painter, const QPointF& topLeft) const;
  // Draws them into `rect` of a bitmap context (y upwards), from its top.
  void draw(BitmapContext& context, const QRectF& rect) const;

 private:
  struct Paragraph;
  std::vector<std::unique_ptr<Paragraph>> paragraphs_;
  qsizetype fitting_ = 0;
  qsizetype length_ = 0;
  double height_ = 0;
  double width_ = 0;
};

}  // namespace vp
