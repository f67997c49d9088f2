/*
 * Draws shapes, images and text into an in-memory picture whose origin is the lower left corner,
 * with y pointing up. create() checks the size and makes a transparent image; the constructor
 * opens a painter on it and flips the y axis, and later transforms build on that flip. The drawing
 * calls hand their work to paint(), which runs it directly or, with a shadow set, on a separate
 * layer. TextFrame breaks its text into lines once, when constructed, and reaches a context
 * through drawFlipped(), because text counts y downwards.
 */
#include "platform/BitmapContext.h"

#include "platform/LanczosScale.h"

#include <QGuiApplication>
#include <QTextLayout>

#include <cmath>
#include <numbers>
#include <vector>

namespace vp {

namespace {

// 72 dots an inch: one point of a font is one pixel.
constexpr int kDotsPerMeter = 2835;

// Shared by the context's painter and the shadow layer's, so edges look alike with and without a
// shadow.
constexpr QPainter::RenderHints kHints =
    QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing;

// One pass of a running-sum box blur along rows (or columns) of an alpha
// plane; what lies outside counts as transparent.
void boxBlur(std::vector<float>& plane, int width, int height, int radius, bool alongRows) {
  if (radius <= 0) return;
  const int lines = alongRows ? height : width;
  const int length = alongRows ? width : height;
  const int step = alongRows ? 1 : width;
  std::vector<float> line(static_cast<size_t>(length));
  const float scale = 1.0f / float(2 * radius + 1);
  for (int l = 0; l < lines; ++l) {
    float* base = plane.data() + (alongRows ? size_t(l) * width : size_t(l));
    for (int i = 0; i < length; ++i) line[size_t(i)] = base[size_t(i) * step];
    float sum = 0;
    for (int i = 0; i <= radius && i < length; ++i) sum += line[size_t(i)];
    for (int i = 0; i < length; ++i) {
      base[size_t(i) * step] = sum * scale;
      const int add = i + radius + 1;
      const int drop = i - radius;
      if (add < length) sum += line[size_t(add)];
      if (drop >= 0) sum -= line[size_t(drop)];
    }
  }
}

// The layer's alpha, blurred (a Gaussian of about blur / 2 by three box
// passes) and tinted with `color`.
QImage shadowOf(const QImage& layer, double blur, const QColor& color) {
  const int w = layer.width(), h = layer.height();
  std::vector<float> alpha(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = float(qAlpha(row[x]));
  }
  if (blur > 0) {
    const double sigma = blur / 2.0;
    // Three boxes of width d have a combined variance of (d² - 1) / 4. Setting that to sigma²
    // gives d = sqrt(4 sigma² + 1) and the radius (d - 1) / 2. Blur 8 means sigma 4, d about 8.06
    // and radius 3.53, rounded to 4.
    const int radius = int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0));
    for (int pass = 0; pass < 3; ++pass) {
      boxBlur(alpha, w, h, std::max(1, radius), true);
      boxBlur(alpha, w, h, std::max(1, radius), false);
    }
  }
  QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
  const double r = color.redF(), g = color.greenF(), b = color.blueF(), a = color.alphaF();
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // k is coverage times the color's alpha, and the channels are premultiplied by it: red at
      // alpha 0.5 under full coverage is stored as 128, 0, 0, 128.
      const double k = std::clamp(double(alpha[size_t(y) * w + x]) / 255.0, 0.0, 1.0) * a;
      row[x] = qRgba(int(std::lround(r * k * 255)), int(std::lround(g * k * 255)), int(std::lround(b * k * 255)),
                     int(std::lround(k * 255)));
    }
  }
  return shadow;
}

}  // namespace

bool BitmapContext::isDrawableSize(const QSizeF& size) {
  const double w = size.width(), h = size.height();
  // create() cuts fractions off, so a side just below kMaxSide + 1 still passes. NaN and infinity
  // must go before the integer conversion below, which is undefined for them.
  if (!std::isfinite(w) || !std::isfinite(h) || w < 1.0 || h < 1.0 || w >= kMaxSide + 1.0 || h >= kMaxSide + 1.0)
    return false;
  return qint64(w) * qint64(h) * 4 <= kMaxBytes;
}

BitmapContextRef BitmapContext::create(const QSizeF& size, const QColorSpace& space) {
  if (!isDrawableSize(size)) return nullptr;
  QImage image(int(size.width()), int(size.height()), QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return nullptr;
  image.fill(Qt::transparent);
  image.setDotsPerMeterX(kDotsPerMeter);
  image.setDotsPerMeterY(kDotsPerMeter);
  image.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
  return BitmapContextRef(new BitmapContext(std::move(image)));
}

BitmapContext::BitmapContext(QImage image) : image_(std::move(image)) {
  painter_.begin(&image_);
  painter_.setRenderHints(kHints);
  // Maps y to height - y: in an image 100 high, y = 0 is the bottom edge and y = 100 the top.
  painter_.setTransform(QTransform(1, 0, 0, -1, 0, image_.height()));
}

// Ended explicitly, since a painter must not outlive the image it is active on.
BitmapContext::~BitmapContext() { painter_.end(); }

// A deep copy, so later drawing does not show in pictures already handed out.
QImage BitmapContext::makeImage() const { return image_.copy(); }

void BitmapContext::saveGState() {
  painter_.save();
  // The painter's own stack does not hold the shadow, so both stacks are pushed and popped
  // together.
  stack_.append(shadow_);
}

void BitmapContext::restoreGState() {
  if (stack_.isEmpty()) return;
  painter_.restore();
  shadow_ = stack_.takeLast();
}

void BitmapContext::translate(double dx, double dy) { painter_.translate(dx, dy); }
void BitmapContext::rotate(double radians) { painter_.rotate(radians * 180.0 / std::numbers::pi); }
void BitmapContext::scale(double sx, double sy) { painter_.scale(sx, sy); }
void BitmapContext::concat(const QTransform& transform) { painter_.setWorldTransform(transform, true); }

QTransform BitmapContext::ctm() const {
  // The painter's transform includes the constructor's flip. Flipping again cancels it, so a fresh
  // context answers the identity.
  return painter_.worldTransform() * QTransform(1, 0, 0, -1, 0, image_.height());
}

void BitmapContext::clipToRect(const QRectF& rect) { painter_.setClipRect(rect, Qt::IntersectClip); }
void BitmapContext::setAlpha(double alpha) { painter_.setOpacity(std::clamp(alpha, 0.0, 1.0)); }

void BitmapContext::setShadow(const QSizeF& offset, double blur, const QColor& color) {
  shadow_ = Shadow{offset, std::isfinite(blur) ? std::max(0.0, blur) : 0.0, color};
}

void BitmapContext::clearShadow() { shadow_.reset(); }

void BitmapContext::paint(const std::function<void(QPainter&)>& op) {
  if (!shadow_ || shadow_->color.alpha() == 0) {
    op(painter_);
    return;
  }
  QImage layer(image_.size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  layer.setDotsPerMeterX(kDotsPerMeter);
  layer.setDotsPerMeterY(kDotsPerMeter);
  {
    QPainter p(&layer);
    p.setRenderHints(kHints);
    p.setWorldTransform(painter_.worldTransform());
    // clipPath() answers in logical coordinates, so the layer's transform has to be set before
    // this.
    if (painter_.hasClipping()) p.setClipPath(painter_.clipPath());
    op(p);
  }
  const QImage shadow = shadowOf(layer, shadow_->blur, shadow_->color);
  painter_.save();
  // Layer and shadow are already in device pixels, so the transform must not apply twice. Device y
  // points down, hence the negated height: an offset of (0, -3) puts the shadow 3 pixels lower.
  // The painter's opacity takes effect only here, as the layer was drawn at full opacity.
  painter_.resetTransform();
  painter_.drawImage(QPointF(shadow_->offset.width(), -shadow_->offset.height()), shadow);
  painter_.drawImage(QPointF(0, 0), layer);
  painter_.restore();
}

void BitmapContext::fillRect(const QRectF& rect, const QColor& color) {
  paint([&](QPainter& p) { p.fillRect(rect, color); });
}

void BitmapContext::strokePath(const QPainterPath& path, const QColor& color, double lineWidth) {
  paint([&](QPainter& p) {
    p.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  });
}

void BitmapContext::drawImage(const QRectF& rect, const QImage& image) {
  if (image.isNull() || rect.isEmpty() || !rect.isValid()) return;
  QImage picture = image;
  const QTransform t = painter_.worldTransform();
  const double dw = QLineF(t.map(QPointF(0, 0)), t.map(QPointF(rect.width(), 0))).length();
  const double dh = QLineF(t.map(QPointF(0, 0)), t.map(QPointF(0, rect.height()))).length();
  // dw and dh are the size in device pixels, whatever the rotation. Only a reduction below half in
  // both directions is resampled first: 1000 x 800 drawn at 400 x 200 is, at 600 x 200 it is not.
  if (dw >= 1 && dh >= 1 && dw < image.width() / 2.0 && dh < image.height() / 2.0) {
    const QImage shrunk = lanczosScaled(image, QSize(int(std::lround(dw)), int(std::lround(dh))));
    if (!shrunk.isNull()) picture = shrunk;
  }
  paint([&](QPainter& p) {
    p.save();
    // Mirrors y within the rectangle, so the image's first row lands on the upper edge: for y from
    // 10 to 30, 10 becomes 40 - 10 = 30.
    p.translate(0, rect.top() + rect.bottom());
    p.scale(1, -1);
    p.drawImage(rect, picture);
    p.restore();
  });
}

void BitmapContext::drawFlipped(const QRectF& rect, const std::function<void(QPainter&)>& draw) {
  paint([&](QPainter& p) {
    p.save();
    p.translate(rect.left(), rect.bottom());
    p.scale(1, -1);
    draw(p);
    p.restore();
  });
}

// ---------------------------------------------------------------------------

struct TextFrame::Paragraph {
  Paragraph(const QString& text, const QFont& font, const QPaintDevice* device) : layout(text, font, device) {}
  // The lines are handles into this layout, so the two are kept together.
  QTextLayout layout;
  QList<QTextLine> lines;
};

TextFrame::TextFrame(const AttributedString& text, const QSizeF& size, const QPaintDevice* device) {
  static const QImage pointPerPixel = [] {
    QImage image(1, 1, QImage::Format_RGBA8888_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    return image;
  }();
  if (!device) device = &pointPerPixel;
  QFont base = QGuiApplication::font();
  base.setPointSizeF(12.0);
  width_ = std::isfinite(size.width()) ? std::max(0.0, size.width()) : 0.0;
  const double maxHeight = std::isfinite(size.height()) ? size.height() : 1e9;

  const QString& s = text.string;
  length_ = s.size();
  double y = 0;
  bool full = false;
  qsizetype start = 0;
  // The `<=` gives an empty text, or one ending in a separator, a last empty paragraph.
  while (!full && start <= s.size()) {
    qsizetype end = start;
    while (end < s.size() && s[end] != QLatin1Char('\n') && s[end] != QChar::ParagraphSeparator) ++end;
    auto paragraph = std::make_unique<Paragraph>(s.mid(start, end - start), base, device);
    QTextLayout& layout = paragraph->layout;
    QList<QTextLayout::FormatRange> formats;
    for (const QTextLayout::FormatRange& range : text.attributes) {
      const qsizetype from = std::max<qsizetype>(range.start, start);
      const qsizetype to = std::min<qsizetype>(qsizetype(range.start) + range.length, end);
      if (from >= to) continue;
      // Cut to the paragraph and counted from its start: characters 4 to 10 in a paragraph
      // spanning 5 to 8 become start 0, length 3.
      QTextLayout::FormatRange r = range;
      r.start = int(from - start);
      r.length = int(to - from);
      formats.append(r);
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(text.alignment);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width_);
      // The slack keeps rounding from dropping a last line that fits exactly.
      if (y + line.height() > maxHeight + 0.01) {
        full = true;
        break;
      }
      line.setPosition(QPointF(0, y));
      y += line.height();
      paragraph->lines.append(line);
      fitting_ = start + line.textStart() + line.textLength();
    }
    layout.endLayout();
    // A finished paragraph also counts its separator: for "ab\ncd" this gives 3, then 5, capped at
    // the text's length.
    if (!full) fitting_ = std::min<qsizetype>(end + 1, length_);
    paragraphs_.push_back(std::move(paragraph));
    if (end >= s.size()) break;
    start = end + 1;
  }
  height_ = y;
}

TextFrame::~TextFrame() = default;

void TextFrame::draw(QPainter& painter, const QPointF& topLeft) const {
  painter.save();
  painter.setPen(Qt::black);
  for (const auto& paragraph : paragraphs_)
    for (const QTextLine& line : paragraph->lines) line.draw(&painter, topLeft);
  painter.restore();
}

void TextFrame::draw(BitmapContext& context, const QRectF& rect) const {
  context.drawFlipped(rect, [&](QPainter& p) { draw(p, QPointF(0, 0)); });
}

}  // namespace vp
