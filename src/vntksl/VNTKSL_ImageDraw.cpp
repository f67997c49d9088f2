// The image object's drawing: the drawing context, the crop that fits the
// picture to the destination, draw, the resampling copies and the
// standalone crops. Coordinates are those of a bitmap context: origin at the
// bottom left, y upwards, one unit a pixel.
#include "vntksl/VNTKSL_Image.h"

#include "platform/MainQueue.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_color.h"

#include <cmath>
#include <numbers>

namespace vntksl {

namespace {

constexpr double kPi = std::numbers::pi;

// QRectF::isEmpty tests for sides <= 0, which is false for NaN, so a NaN rectangle would pass as a
// filled one. This check comes first where sizes are cast to int or handed to a context.
bool isFinite(const QRectF& r) {
  return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

void logBadSize(const QSizeF& size) {
  Logger::setError(QStringLiteral("ERROR: Both width and height must be > 0 (%1, %2)")
                       .arg(size.width(), 0, 'f', 3)
                       .arg(size.height(), 0, 'f', 3));
}

// The fallback stands in only for a missing code. A code that is present but yields no colour
// gives black, not the fallback.
QColor colorFor(const std::optional<QString>& code, const QString& fallback, const QColorSpace& space) {
  const std::optional<ColorValue> value = VNTKSL_color::createColorWithHexcode(code.value_or(fallback), space);
  return value ? value->toQColor() : QColor(Qt::black);
}

// Turns the drawing by `radians` about `center`.
void turnAbout(vp::BitmapContext& context, const QPointF& center, double radians) {
  // The call nearest the drawing acts on the points first: the centre moves to the origin, the
  // turn happens there, and the centre moves back. The change stays in the context, so callers
  // save and restore the state around it.
  context.translate(center.x(), center.y());
  context.rotate(radians);
  context.translate(-center.x(), -center.y());
}

// The part of the picture inside `rect` (top-left origin, whole pixels
// outwards); clipped to the picture, none when nothing of it is inside.
QImage imageInRect(const QImage& image, const QRectF& rect) {
  if (image.isNull() || !isFinite(rect)) return {};
  // A rectangle with negative sides is turned into its positive form first, as the intersection
  // and the rounding below read left, right, top and bottom as ordered edges.
  const QRectF normal = rect.normalized();
  const QRectF bounds(0, 0, image.width(), image.height());
  const QRectF inside = normal.intersected(bounds);
  if (inside.isEmpty()) return {};
  // QRect takes an inclusive bottom right corner, hence the -1. An inside part from x 10.2 to 20.5
  // gives columns 10 to 20, 11 pixels wide. Clipping beforehand matters because QImage::copy would
  // fill pixels beyond the picture with transparency.
  const QRect pixels(QPoint(int(std::floor(inside.left())), int(std::floor(inside.top()))),
                     QPoint(int(std::ceil(inside.right())) - 1, int(std::ceil(inside.bottom())) - 1));
  return image.copy(pixels);
}

// The font of the first character, when one is set there.
std::optional<QFont> firstCharacterFont(const vp::AttributedString& text) {
  std::optional<QFont> font;
  // The loop runs on after a match, so when several ranges cover the first character the last one
  // wins. A range that sets neither a size nor a family, such as a colour alone, does not count.
  for (const QTextLayout::FormatRange& range : text.attributes) {
    if (range.start > 0 || range.length <= 0) continue;
    const QTextCharFormat& f = range.format;
    if (f.hasProperty(QTextFormat::FontPointSize) || f.hasProperty(QTextFormat::FontPixelSize) ||
        f.hasProperty(QTextFormat::FontFamilies))
      font = f.font();
  }
  return font;
}

}  // namespace

// ------------------------------------------------------------------ context

vp::BitmapContextRef VNTKSL_Image::drawingContextWithCanvasSize(const QSizeF& size) {
  // The old context is dropped before the size is tested. After a failure drawingContext()
  // therefore returns null and draw() stops, instead of painting on the previous canvas.
  store(context_, vp::BitmapContextRef());
  if (!vp::BitmapContext::isDrawableSize(size)) {
    logBadSize(size);
    return nullptr;
  }
  vp::BitmapContextRef context = vp::BitmapContext::create(size, colorSpace());
  if (!context) {
    logBadSize(size);
    return nullptr;
  }
  store(context_, context);
  return context;
}

void VNTKSL_Image::setDrawingContext(vp::BitmapContextRef context) { store(context_, std::move(context)); }

// A missing context is logged here and returned as null, so callers still have to test the result.
// Methods that should stay quiet read context_ through locked() instead.
vp::BitmapContextRef VNTKSL_Image::drawingContext() {
  vp::BitmapContextRef context = locked(context_);
  if (!context)
    Logger::setError(QStringLiteral("ERROR: call %1 to create a context before accessing this property!")
                         .arg(QStringLiteral("drawingContextWithCanvasSize:")));
  return context;
}

QSizeF VNTKSL_Image::drawingContextSize() {
  // Reads the field directly, so asking for the size without a context gives 0 x 0 and logs no
  // error.
  const vp::BitmapContextRef context = locked(context_);
  return context ? QSizeF(context->width(), context->height()) : QSizeF(0, 0);
}

QString VNTKSL_Image::strForColorSpaceModel(int model) {
  static const char* const names[] = {"monochrome", "RGB", "CMYK", "Lab", "DeviceN", "Indexed", "Pattern", "XYZ"};
  // The cast turns a negative model into a very large number, so the single test index < 8 refuses
  // both ends of the range.
  const unsigned index = unsigned(model);
  return index < 8 ? QString::fromLatin1(names[index]) : QStringLiteral("unknown");
}

// --------------------------------------------------------------------- crop

QImage VNTKSL_Image::croppedThisImage() {
  // Finds the rectangle x, y, w, h that the whole stored picture must take on a canvas of the
  // destination's size so that the wanted part lands on the canvas. The result keeps the stored
  // orientation, and draw() turns it upright. With an empty or non-finite destination the picture
  // comes back uncropped.
  const QImage image = cgImage();
  const QRectF D = destinationRect();
  if (image.isNull() || image.width() == 0 || image.height() == 0 || D.isEmpty() || !isFinite(D)) return image;

  const QSizeF oriented = orientedSize();
  const double ow = oriented.width(), oh = oriented.height();
  const double a = ow / oh;
  const double r = D.width() / D.height();

  const QRectF crop = cropRect();
  double nx = crop.x(), ny = crop.y(), nw = crop.width(), nh = crop.height();
  // A crop given in pixels of the oriented picture becomes fractions of it. With an oriented width
  // of 4000, x = 1000 and width = 2000 become 0.25 and 0.5.
  if (!isNormalizedCropRect()) {
    nx /= ow;
    nw /= ow;
    ny /= oh;
    nh /= oh;
  }
  if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nw) || !std::isfinite(nh)) {
    logBadSize(crop.size());
    return {};
  }
  // The sides as read are kept because a missing crop replaces nw and nh with 1 below, while the
  // later cases still ask whether the given crop was larger than the picture.
  const double readW = nw, readH = nh;
  // A crop with a zero or negative side means no crop, and the whole picture is taken.
  const bool noCrop = nw <= 0 || nh <= 0;
  if (noCrop) nx = 0, ny = 0, nw = 1, nh = 1;
  const bool oversized = readW > 1 && readH > 1;
  // The crop's y counts from the top, the context's from the bottom. With ny = 0.1 and nh = 0.5
  // the crop's lower edge lies at 0.4.
  const double yb = 1 - ny - nh;

  double X, Y, W, H, cw, ch, ap, rp;
  // Maps the crop from the upright picture to the stored one, as fractions from the bottom left.
  // For 6 and 8 the sides change places, so the canvas sides swap and both ratios are inverted.
  // For 3 the y stays ny, because the half turn and the change from top to bottom origin cancel
  // out.
  switch (orientation()) {
    case 3: X = 1 - nx - nw, Y = ny, W = nw, H = nh, cw = D.width(), ch = D.height(), ap = a, rp = r; break;
    case 6: X = ny, Y = nx, W = nh, H = nw, cw = D.height(), ch = D.width(), ap = 1 / a, rp = 1 / r; break;
    case 8: X = yb, Y = 1 - nx - nw, W = nh, H = nw, cw = D.height(), ch = D.width(), ap = 1 / a, rp = 1 / r; break;
    default: X = nx, Y = yb, W = nw, H = nh, cw = D.width(), ch = D.height(), ap = a, rp = r; break;
  }

  // The whole picture is scaled so that its part W fills the canvas width, then shifted left by
  // the part before X. With cw = 200, W = 0.5 and X = 0.25, w is 400 and x is -100, so the canvas
  // shows picture columns 100 to 300.
  double w = cw / W, x = -w * X, h, y;
  const std::optional<QString> gravity = contentsGravity();
  if (oversized) {
    // When the crop exceeds the picture on both sides the width alone sets the scale, and the
    // height follows from the picture's ratio to avoid distortion.
    h = w / ap;
    y = -h * Y;
  } else {
    h = ch / H;
    y = -h * Y;
    if (noCrop && gravity == kCAGravityResizeAspect) {
      if (rp < 1)
        x = 0, y = 0, w = cw, h = cw / ap;
      else
        x = 0, y = 0, w = ch * ap, h = ch;
    } else if (noCrop) {
      // Without a crop, gravities other than aspect fit fill the canvas and cut the overflow
      // evenly on both sides. A picture of ratio 1.5 on a 100 x 100 canvas becomes 150 x 100 at x
      // = -25.
      if (rp < ap)
        x = (cw - ch * ap) / 2, y = 0, w = ch * ap, h = ch;
      else
        x = 0, y = (ch - cw / ap) / 2, w = cw, h = cw / ap;
    } else if (readW > 1) {
      h = w / ap;
      y = (ch - h) / 2;
    } else if (readH > 1) {
      const double w2 = h * ap;
      // The height sets the scale here, and the width is corrected about its own centre. Going
      // from w = 400 at x = -100 to w = 300 gives x = -50, and the centre stays at 100.
      if (std::abs(w - w2) > 0.0001) {
        x += (w - w2) / 2;
        w = w2;
      }
    }
  }
  // Last guard against stretching, reached for instance when the crop's shape differs from the
  // destination's. It enlarges the side that is too short and leaves x and y alone: 300 x 300 with
  // a ratio of 1.5 becomes 450 x 300.
  if (std::abs(w / h - ap) > 0.001) {
    Logger::setError(QStringLiteral("Incorrect rect image will cause distorted crop!"));
    if (ap > w / h)
      w = ap * h;
    else
      h = w / ap;
  }

  QColorSpace space = colorSpace();
  const int model = colorSpaceModel();
  // Model 1 is RGB in the table of strForColorSpaceModel. For other models the canvas is made in
  // sRGB instead of the picture's own space.
  if (model != 1) {
    Logger::setError(
        QStringLiteral("*************** WARNING! This image has an embedded colorspace model of %1 ... we are replacing it with RGB")
            .arg(strForColorSpaceModel(model)));
    space = QColorSpace(QColorSpace::SRgb);
  }
  const vp::BitmapContextRef context = vp::BitmapContext::create(QSizeF(cw, ch), space);
  if (!context) return image;
  context->saveGState();
  // The turn is set before drawImage because it affects only later drawing. It is taken about the
  // canvas centre, so the picture turns beneath a crop window that stays in place.
  if (const std::optional<double> turn = rotationBeforeCrop(); turn && *turn != 0)
    turnAbout(*context, QPointF(context->width() / 2.0, context->height() / 2.0), -*turn);
  context->drawImage(QRectF(x, y, w, h), image);
  context->restoreGState();
  return context->makeImage();
}

// --------------------------------------------------------------------- draw

void VNTKSL_Image::draw() {
  const vp::BitmapContextRef context = drawingContext();
  QImage picture = croppedThisImage();
  QRectF D = destinationRect();
  // Without a destination the picture fills the whole context. croppedThisImage() has already run
  // with the empty rectangle by then and returned the picture uncropped.
  if (D == QRectF()) D = QRectF(QPointF(0, 0), drawingContextSize());
  if (!context) {
    Logger::setError(QStringLiteral("ERROR: set a drawing context before attempting to draw!"));
    return;
  }
  if (D.width() == 0) {
    Logger::setError(QStringLiteral("ERROR: attempting to draw an image with zero width"));
    return;
  }
  if (D.height() == 0) {
    Logger::setError(QStringLiteral("ERROR: attempting to draw an image with zero height"));
    return;
  }
  // Absolute values are compared because a rectangle's sides may be negative.
  if (!isFinite(D) || std::abs(D.width()) > vp::BitmapContext::kMaxSide ||
      std::abs(D.height()) > vp::BitmapContext::kMaxSide) {
    logBadSize(D.size());
    return;
  }
  vp::BitmapContext& ctx = *context;
  const QColorSpace space = ctx.colorSpace();
  // The turns and the shadow set below last until the restoreGState at the end. No return lies
  // between the two, and an added one would leave the context changed for the next drawing.
  ctx.saveGState();

  // Set before anything is painted, so background, picture or text, and border turn together about
  // the centre of the destination.
  if (const std::optional<double> turn = rotation(); turn && *turn != 0 && std::isfinite(*turn))
    turnAbout(ctx, D.center(), -*turn);

  const double bw = borderWidth();
  // R is the area for the content and D the outer edge. A 100 x 80 destination with a border of 5
  // leaves 90 x 70, unless the border is to clip the content, in which case both are the same.
  QRectF R = D;
  if (hasBorder() && !borderClipsContent()) R = D.adjusted(bw, bw, -bw, -bw);

  // The background is filled before the shadow is set, so the shadow comes from what is drawn
  // after it and not from the background.
  if (const std::optional<QString> background = backgroundColorCode())
    ctx.fillRect(R, colorFor(background, QString(), space));

  if (hasShadow())
    ctx.setShadow(shadowOffset(), shadowBlur(), colorFor(shadowColorCode(), QStringLiteral("#00000055"), space));

  QRectF F = D;
  if (!picture.isNull()) {
    QRectF I = R;
    const int o = orientation();
    if (o == 3 || o == 6 || o == 8) {
      const double angle = o == 3 ? kPi : o == 6 ? -kPi / 2 : kPi / 2;
      QTransform T;
      T.translate(R.center().x(), R.center().y());
      T.rotateRadians(angle);
      T.translate(-R.center().x(), -R.center().y());
      I = T.mapRect(R);
      F = I.adjusted(-bw, -bw, bw, bw);
      turnAbout(ctx, R.center(), angle);
    }
    const QList<vp::ImageFilterRef> filters = imageFilters();
    if (applyImageFilters() && !filters.isEmpty()) {
      QImage filtered = picture;
      // Each filter's output feeds the next. One missing filter or empty output discards the whole
      // chain, and the unfiltered picture is drawn.
      for (const vp::ImageFilterRef& filter : filters) {
        if (!filter || filtered.isNull()) {
          filtered = QImage();
          break;
        }
        filter->setValue(filtered, vp::kCIInputImageKey);
        filtered = filter->outputImage();
      }
      if (!filtered.isNull()) picture = filtered;
    }
    if (!I.isNull()) ctx.drawImage(I, picture);
  } else if (const std::optional<vp::AttributedString> text = this->text(); text && !text->string.isEmpty()) {
    vp::AttributedString s = *text;
    double suggested = 0;
    // Lays the text out again with a smaller font until it fits R, the first character has no font
    // to start from, or the next size would be 3 or less. Texts of more than four characters step
    // to whole sizes: 12.5 goes to 11, then 10, and ends at 4.
    for (;;) {
      const vp::TextFrame frame(s, R.size());
      suggested = frame.suggestedHeight();
      if (frame.fitsWhole()) break;
      std::optional<QFont> font = firstCharacterFont(s);
      if (!font) break;
      // A font set in pixels reports a point size of -1. Its pixel size is then taken as the
      // starting number, and the font continues in points.
      const double p = font->pointSizeF() > 0 ? font->pointSizeF() : double(font->pixelSize());
      double next = p - 1;
      if (s.string.size() > 4) next = std::floor(next);
      if (next <= 3.0) break;
      font->setPointSizeF(next);
      QTextCharFormat smaller;
      smaller.setFont(*font);
      s.addAttributes(smaller);
    }
    // Text that still does not fit gets a taller frame instead of being cut at R. As y points
    // upwards, the extra height is added above R's lower edge.
    const double height = std::max(suggested, R.height());
    const QRectF frameRect(R.x(), R.y(), R.width(), height);
    vp::TextFrame(s, frameRect.size()).draw(ctx, frameRect);
  }

  if (hasBorder()) {
    const QRectF border = frameBorder();
    // A frameBorder that is not empty takes precedence over the frame derived from the content.
    drawBorderforFrame(!border.isEmpty() ? border : F, bw, colorFor(borderColorCode(), QStringLiteral("#FFFFFFFF"), space),
                       0);
  }
  ctx.restoreGState();
}

void VNTKSL_Image::drawBorderforFrame(const QRectF& frame, double width, const QColor& color, double corner) {
  const vp::BitmapContextRef context = drawingContext();
  if (!context) return;
  context->saveGState();
  QPainterPath path;
  // A stroke lies half on each side of its path, so the path is moved in by half the width to keep
  // the line within the frame. With a frame 100 wide and a line of 4 the path runs from 2 to 98
  // and the ink from 0 to 100.
  path.addRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), corner, corner);
  context->strokePath(path, color, width);
  context->restoreGState();
}

QImage VNTKSL_Image::copyWithMaxDimension(double m) {
  const QSizeF s = size();
  // The longer side becomes m and the other keeps the ratio: 4000 x 3000 with m = 800 gives 800 x
  // 600. The new context, destination and gravity stay set on the object after the call.
  const QSizeF canvas = s.width() > s.height() ? QSizeF(m, s.height() / s.width() * m) : QSizeF(s.width() / s.height() * m, m);
  const vp::BitmapContextRef context = drawingContextWithCanvasSize(canvas);
  setDrawingContext(context);
  setDestinationRect(QRectF(QPointF(0, 0), canvas));
  setContentsGravity(kCAGravityResizeAspect);
  draw();
  return context ? context->makeImage() : QImage();
}

QImage VNTKSL_Image::resampleWithSize(const QSizeF& size, const std::optional<QString>& gravity, bool strict) {
  const QSizeF oriented = orientedSize();
  const bool sameShape = (size.height() > size.width()) == (oriented.height() > oriented.width());
  // Unless strict, the requested size is turned to match the picture: 600 x 400 asked for a 3000 x
  // 4000 picture gives a 400 x 600 canvas. A square counts as landscape in this comparison.
  const QSizeF canvas = strict || sameShape ? size : size.transposed();
  const vp::BitmapContextRef context = drawingContextWithCanvasSize(canvas);
  // draw() reads the destination and the gravity from the object, so both must be set before it
  // runs. They keep these values afterwards.
  setDestinationRect(QRectF(QPointF(0, 0), canvas));
  setContentsGravity(gravity);
  draw();
  return context ? context->makeImage() : QImage();
}

void VNTKSL_Image::renderString(const vp::AttributedString& text, const QRectF& drawingRect) {
  // Uses the object's own context and, unlike draw(), does nothing and logs nothing when none is
  // set.
  const vp::BitmapContextRef context = locked(context_);
  if (!context || !isFinite(drawingRect)) return;
  vp::TextFrame(text, drawingRect.size()).draw(*context, drawingRect);
}

void VNTKSL_Image::renderString(const vp::AttributedString& text, vp::BitmapContext* context, const QRectF& rect) {
  if (!context || !isFinite(rect)) return;
  context->saveGState();
  vp::TextFrame(text, rect.size()).draw(*context, rect);
  context->restoreGState();
}

// --------------------------------------------------------- standalone crops

QImage VNTKSL_Image::croppedImage(const QImage& image, const QRectF& rect, std::optional<int> orientation) {
  // An empty rectangle means no crop and returns the picture as it is, while one lying wholly
  // outside the picture gives a null image.
  if (rect.isEmpty()) return image;
  const QSizeF oriented = orientedSizeForOrientation(orientation, QSizeF(image.size()));
  QRectF r = rect;
  const int o = orientation.value_or(0);
  // The rectangle refers to the upright picture, so for turned orientations it is mapped to the
  // stored pixels first. The result is cut without turning it and needs the same orientation to be
  // shown upright.
  if (o == 3 || o == 6 || o == 8) r = transformedRect(rect, oriented, o);
  return imageInRect(image, r);
}

QImage VNTKSL_Image::croppedImage(const QImage& image, const QRectF& rect) {
  return croppedImage(image, rect, orientation());
}

QImage VNTKSL_Image::croppedImageWithRect(const QRectF& rect) { return croppedImage(cgImage(), rect); }

QImage VNTKSL_Image::croppedImage(const QImage& image, const QRectF& rect, std::optional<int> orientation,
                                  std::optional<double> rotation) {
  // Without a rotation the pixels are copied directly. Only a real turn goes through a context and
  // is resampled.
  if (!rotation || *rotation == 0 || rect.isEmpty()) return croppedImage(image, rect, orientation);
  const vp::BitmapContextRef context = vp::BitmapContext::create(rect.size(), colorSpace());
  if (!context) return image;
  const double cw = context->width(), ch = context->height();
  const double W = image.width(), H = image.height();
  context->translate(cw / 2, ch / 2);
  context->rotate(-*rotation);
  context->translate(-ch / 2, -cw / 2);
  // The crop's y counts from the top and has to be changed to a distance from the bottom. With H =
  // 1000, y = 100 and a height of 300, 600 rows lie below the crop, so the picture is drawn at y =
  // -600.
  context->drawImage(QRectF(-rect.x(), -(H - rect.y() - rect.height()), W, H), image);
  return context->makeImage();
}

QImage VNTKSL_Image::inProgress_croppedImage(const QImage& image, const QRectF& rect, std::optional<int> orientation,
                                             std::optional<double> rotation) {
  if (!rotation || *rotation == 0 || rect.isEmpty()) return croppedImage(image, rect, orientation);
  const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  const double W = image.width(), H = image.height();
  QPointF origin(x, y);
  double angle = 0;
  switch (orientation.value_or(0)) {
    case 3: origin = QPointF(W - (x + w), H - (y + h)), angle = kPi; break;
    case 6: origin = QPointF(y, x), angle = -kPi / 2; break;
    case 8: origin = QPointF(y, x), angle = kPi / 2; break;
    default: break;
  }
  // Folds the orientation's turn into the rotation, so one turn does both. For orientation 6 and a
  // rotation of 0.1 the result is about 1.67, and the context is turned by its negative.
  const double effective = *rotation - angle;
  const vp::BitmapContextRef context = vp::BitmapContext::create(rect.size(), colorSpace());
  if (!context) return image;
  const double cw = context->width(), ch = context->height();
  context->translate(cw / 2, ch / 2);
  context->rotate(-effective);
  context->translate(-ch / 2, -cw / 2);
  context->drawImage(QRectF(-origin.x(), -origin.y(), W, H), image);
  return context->makeImage();
}

QImage VNTKSL_Image::croppedImage(const QImage& image, const QRectF& frame, const QRectF& rect,
                                  std::optional<int> orientation, std::optional<double> rotation) {
  if (rect.isEmpty()) return image;
  const QSizeF oriented = orientedSizeForOrientation(orientation, QSizeF(image.size()));
  double x = rect.x(), y = rect.y(), h = rect.height();
  const int o = orientation.value_or(0);
  if (o == 3 || o == 6 || o == 8) {
    const QRectF t = transformedRect(rect, oriented, o);
    x = t.x(), y = t.y(), h = t.height();
  }
  // Only the size of frame counts here, as the size of the result; its position is not read.
  const vp::BitmapContextRef context = vp::BitmapContext::create(frame.size(), colorSpace());
  if (!context) return image;
  const double cw = context->width(), ch = context->height();
  context->translate(cw / 2, ch / 2);
  context->rotate(-rotation.value_or(0));
  context->translate(-cw / 2, -ch / 2);
  context->drawImage(QRectF(-x, -(oriented.height() - y - h), oriented.width(), oriented.height()), image);
  return context->makeImage();
}

QImage VNTKSL_Image::croppedImageToFrame(const QImage& image, const QRectF& frame) {
  if (image.isNull()) return {};
  const std::optional<QString> gravity = contentsGravity();
  if (!gravity || frame.isEmpty() || image.height() == 0) return image;
  const double W = image.width(), H = image.height();
  const double ia = W / H, fa = frame.width() / frame.height();
  // Equal ratios need no cut. The result is a crop in the picture's own pixels and is not scaled
  // to the frame.
  if (ia == fa) return image;
  const double fx = frame.x(), fy = frame.y(), fw = frame.width(), fh = frame.height();
  QRectF r;
  if (*gravity == kCAGravityResizeAspect) {
    r = fa > ia ? QRectF(fx + (fw - fh * ia) / 2, fy, fh * ia, fh) : QRectF(fx, fy + (fh - fw / ia) / 2, fw, fw / ia);
  } else if (*gravity == kCAGravityResizeAspectFill) {
    // Keeps the full side that limits the fill and cuts the other evenly. A 400 x 300 picture for
    // a 200 x 100 frame keeps its width and 200 rows, starting at row 50.
    r = fa > ia ? QRectF(0, (H - W / fa) / 2, W, W / fa) : QRectF((W - fa * H) / 2, 0, fa * H, H);
  } else {
    return image;
  }
  return imageInRect(image, r);
}

QImage VNTKSL_Image::croppedImageForCropRect(const QImage& image, const QRectF& n, double rotation) {
  const double W = image.width(), H = image.height();
  const QColorSpace space = image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb);
  // The rectangle holds fractions of the picture, so a width of 0.5 on 2000 pixels makes a canvas
  // 1000 wide.
  const vp::BitmapContextRef context = vp::BitmapContext::create(QSizeF(n.width() * W, n.height() * H), space);
  if (!context) return image;
  context->translate(n.width() * W / 2, n.height() * H / 2);
  context->rotate(-rotation);
  context->translate(-n.height() * H / 2, -n.width() * W / 2);
  context->drawImage(QRectF(-n.x() * W, -(1 - n.y() - n.height()) * H, W, H), image);
  return context->makeImage();
}

QImage VNTKSL_Image::imageWithNormalizedOrientation() {
  const QImage image = cgImage();
  const QSizeF actual = actualSize();
  const QSizeF oriented = orientedSize();
  double angle = 0;
  switch (orientation()) {
    case 3: angle = kPi; break;
    case 6: angle = -kPi / 2; break;
    case 8: angle = kPi / 2; break;
    default: break;
  }
  const vp::BitmapContextRef context = vp::BitmapContext::create(oriented, colorSpace());
  if (!context) return image;
  const double cw = context->width(), ch = context->height();
  context->translate(cw / 2, ch / 2);
  context->rotate(angle);
  // For 6 and 8 the canvas has the stored sides swapped, so half the canvas height is half the
  // stored width. A stored 4000 x 3000 picture on its 3000 x 4000 canvas is moved by 2000 and
  // 1500, which puts its centre on the turning point.
  context->translate(-ch / 2, -cw / 2);
  context->drawImage(QRectF(QPointF(0, 0), actual), image);
  return context->makeImage();
}

void VNTKSL_Image::rotationAdjusted(const QVariant&, const std::function<void(const QImage&, const QRectF&)>& reply) {
  if (!reply) return;
  const QSizeF s = size();
  const QSizeF oriented = orientedSize();
  const QImage image = cgImage();
  const QColorSpace space = image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb);
  const vp::BitmapContextRef context = vp::BitmapContext::create(oriented, space);
  // No canvas means no reply at all, so a caller must not depend on being called back.
  if (!context) return;
  const double ow = oriented.width(), oh = oriented.height();
  const int o = orientation();
  if (o == 3 || o == 6 || o == 8) {
    context->translate(ow / 2, oh / 2);
    context->rotate(o == 3 ? kPi : o == 6 ? -kPi / 2 : kPi / 2);
    context->translate(-oh / 2, -ow / 2);
  }
  context->drawImage(QRectF(QPointF(0, 0), s), image);
  const QImage upright = context->makeImage();
  QRectF rect(0, 0, ow, oh);
  if (!rect.isEmpty()) rect = normalizedRect(rect, oriented);
  // The reply arrives later through the main queue, possibly after this method has returned.
  // Everything it needs is therefore captured by value.
  vp::MainQueue::async([reply, upright, rect] { reply(upright, rect); });
}

void VNTKSL_Image::contextDrawImageInRectRotatation(vp::BitmapContext* context, const QImage& image,
                                                    const QRectF& rect, std::optional<double> rotation) {
  if (!context || image.isNull()) return;
  // Works on the context passed in, not the object's own, and leaves its state as it was. A
  // missing rotation counts as 0.
  context->saveGState();
  turnAbout(*context, rect.center(), -rotation.value_or(0));
  context->drawImage(rect, image);
  context->restoreGState();
}

}  // namespace vntksl
