/*
 * Draws pictures, backgrounds and text through VNTKSL_Image into small bitmap contexts and checks
 * the result by sampling pixels, mostly as coarse tones. Most tests set properties on an image
 * object, then pass it to a helper that makes the context first and draws second, since drawing
 * without a context logs errors. QImage rows count downwards while destination rectangles count
 * upwards, so expected rows are converted where a rectangle is not centred. Sample points sit a
 * few pixels to either side of a computed boundary, which leaves room for JPEG and scaling blur.
 */
#include "vntksl/VNTKSL_Image.h"

#include "ImageFixtures.h"
#include "LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vntksl;
using namespace imagefixtures;

namespace {

QString folder() {
  // Set on the first call and kept, so the photos of all tests here share one folder and different
  // pictures need different names.
  static const QString path = vptest::freshFolder("draw");
  return path;
}

// Draws `image` into a fresh context of `canvas` and returns the pixels.
QImage drawn(VNTKSL_Image& image, const QSizeF& canvas) {
  // Must come before draw(), which takes no target and uses the context the image was last given.
  // Holding the reference here lets the pixels be read back afterwards.
  const vp::BitmapContextRef context = image.drawingContextWithCanvasSize(canvas);
  EXPECT_TRUE(context);
  if (!context) return {};
  image.draw();
  return context->makeImage();
}

// Pixel in y-up context coordinates.
QRgb at(const QImage& image, int x, int yUp) { return image.pixel(x, image.height() - 1 - yUp); }

// `upright` is the picture as it should be seen, not as it is stored: for orientation 6, a 3000 x
// 4000 picture is stored as 4000 x 3000.
VNTKSL_ImageRef photo(const QString& name, const QImage& upright, int orientation) {
  return VNTKSL_Image::imageWithObject(orientedJpeg(folder() + "/" + name, upright, orientation));
}

}  // namespace

TEST(Draw, FitsTheDestinationByGravity) {
  const VNTKSL_ImageRef image = photo("big.jpg", quadrants(4000, 3000), 1);
  ASSERT_TRUE(image);
  image->setContentsGravity(kCAGravityResizeAspect);
  // Same 4:3 shape as the photo, so at a quarter of its size it fills the destination exactly and
  // nothing is cut.
  image->setDestinationRect(QRectF(0, 0, 1000, 750));
  EXPECT_EQ(quadrantTones(drawn(*image, {1000, 750})), uprightTones());

  // Square destination, aspect gravity: 1333.33 wide from the left edge, so
  // the red/green boundary sits at 666.67 and the rest is cut off.
  image->setDestinationRect(QRectF(0, 0, 1000, 1000));
  QImage square = drawn(*image, {1000, 1000});
  EXPECT_EQ(tone(square.pixel(5, 5)), Tone::Red);
  EXPECT_EQ(tone(square.pixel(655, 5)), Tone::Red);
  EXPECT_EQ(tone(square.pixel(678, 5)), Tone::Green);
  EXPECT_EQ(tone(square.pixel(995, 995)), Tone::Yellow);

  // No gravity: filled and centred, the boundary in the middle.
  image->setContentsGravity(std::nullopt);
  // The scaled picture is 1333.33 wide and starts at (1000 - 1333.33) / 2 = -166.67, so the
  // boundary lands at -166.67 + 666.67 = 500, between the samples at 490 and 510.
  square = drawn(*image, {1000, 1000});
  EXPECT_EQ(tone(square.pixel(490, 5)), Tone::Red);
  EXPECT_EQ(tone(square.pixel(510, 5)), Tone::Green);
  EXPECT_EQ(tone(square.pixel(5, 995)), Tone::Blue);

  // Zero destination: the whole picture stretched over the context.
  image->setDestinationRect(QRectF());
  // Width and height scale separately here (4000 to 300 and 3000 to 300), so both boundaries fall
  // at 150, between the samples at 145 and 155.
  const QImage stretched = drawn(*image, {300, 300});
  EXPECT_EQ(quadrantTones(stretched), uprightTones());
  EXPECT_EQ(tone(stretched.pixel(145, 145)), Tone::Red);
  EXPECT_EQ(tone(stretched.pixel(155, 155)), Tone::Yellow);
}

TEST(Draw, CropsTheChosenPart) {
  // Eight columns of colour bands and eight rows, so the middle quarter is
  // recognisable: it must show columns 2-5 and rows 2-5 only.
  QImage grid(400, 300, QImage::Format_RGB32);
  // Red encodes the column and green the row, in steps of 32. The row multiplies before dividing
  // because a band is 37.5 pixels high: y = 80 gives 640 / 300 = 2, so green is 64.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) grid.setPixel(x, y, qRgb(x / 50 * 32, y * 8 / 300 * 32, 128));
  const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(grid);
  ASSERT_TRUE(image);
  image->setIsNormalizedCropRect(true);
  // Of 400 x 300 this is x 100 to 300 and y 75 to 225. Being centred, it selects the same part
  // whether y counts from the top or the bottom.
  image->setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
  image->setDestinationRect(QRectF(0, 0, 400, 300));
  LogCapture log;
  const QImage quarter = drawn(*image, {400, 300});
  EXPECT_FALSE(log.contains("Incorrect rect image"));
  // The 200 x 150 crop is doubled in size, so output x = 10 comes from source x = 105 (column 2)
  // and x = 390 from 295 (column 5). The tolerance of 8 is a quarter of a band's step, so a
  // neighbouring band fails.
  EXPECT_NEAR(qRed(quarter.pixel(10, 10)), 2 * 32, 8);
  EXPECT_NEAR(qRed(quarter.pixel(390, 10)), 5 * 32, 8);
  EXPECT_NEAR(qGreen(quarter.pixel(10, 10)), 2 * 32, 8);
  EXPECT_NEAR(qGreen(quarter.pixel(10, 290)), 5 * 32, 8);

  // Now 200 x 60 pixels, no longer the 4:3 shape of the destination. The check that the warning is
  // absent has to precede this draw, as the same log collects both.
  image->setCropRect(QRectF(0.25, 0.25, 0.5, 0.2));
  drawn(*image, {400, 300});
  EXPECT_TRUE(log.contains("Incorrect rect image will cause distorted crop!"));
}

TEST(Draw, StandsEveryOrientationUpright) {
  struct Case {
    int orientation;
    std::optional<double> rotation;
    std::vector<Tone> tones;
  };
  const double pi = std::numbers::pi;
  // Tones are listed top left, top right, bottom left, bottom right. A half turn swaps opposite
  // corners, so red, green, blue, yellow reads backwards.
  const Case cases[] = {
      {1, std::nullopt, uprightTones()},
      {3, std::nullopt, uprightTones()},
      {6, std::nullopt, uprightTones()},
      {8, std::nullopt, uprightTones()},
      // A half turn of the whole drawing.
      {6, pi, {Tone::Yellow, Tone::Blue, Tone::Green, Tone::Red}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const VNTKSL_ImageRef image = photo(QString("o%1.jpg").arg(c.orientation), quadrants(400, 300), c.orientation);
    ASSERT_TRUE(image);
    image->setRotation(c.rotation);
    image->setDestinationRect(QRectF(0, 0, 400, 300));
    EXPECT_EQ(quadrantTones(drawn(*image, {400, 300})), c.tones);
  }

  // The stored 4000 x 3000 photo shown 3000 x 4000 fills a 300 x 400 frame.
  const VNTKSL_ImageRef big = photo("big6.jpg", quadrants(3000, 4000), 6);
  ASSERT_TRUE(big);
  // size() reports the stored pixels, before the orientation is applied; the upright shape is 3000
  // x 4000.
  EXPECT_EQ(big->size(), QSizeF(4000, 3000));
  big->setDestinationRect(QRectF(0, 0, 300, 400));
  const QImage upright = drawn(*big, {300, 400});
  EXPECT_EQ(quadrantTones(upright), uprightTones());
  // Opaque pixels next to two opposite corners show that the picture reaches the edges; a 4:3
  // picture fitted into this 3:4 frame would leave transparent strips.
  EXPECT_EQ(qAlpha(upright.pixel(1, 1)), 255);
  EXPECT_EQ(qAlpha(upright.pixel(298, 398)), 255);
}

TEST(Draw, BordersLieOverOrBesideThePicture) {
  // Red left quarter, green rest: where the boundary lands shows whether
  // the picture was shrunk inside the border.
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(QColor(20, 200, 20));
  // The temporary painter ends with this statement, so painting is finished before the picture is
  // handed on.
  QPainter(&picture).fillRect(0, 0, 100, 300, QColor(230, 20, 20));
  const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(picture);
  ASSERT_TRUE(image);
  image->setHasBorder(true);
  image->setDestinationRect(QRectF(0, 0, 400, 300));

  struct Case {
    bool clips;
    Tone at102;
  };
  for (const Case& c : {Case{true, Tone::Green}, Case{false, Tone::Red}}) {
    SCOPED_TRACE(c.clips);
    // When the border lies over the picture, the red edge stays at x = 100 and pixel 102 is green.
    // When the picture is squeezed between borders b wide, the edge moves to b + (400 - 2b) / 4 =
    // 100 + b / 2, for example 104 for b = 8, and pixel 102 is red.
    image->setBorderClipsContent(c.clips);
    const QImage out = drawn(*image, {400, 300});
    // The middle of each side, four pixels in from the edge; the red expected at x = 12 below
    // bounds the border's width from the other side.
    for (QPoint p : {QPoint(4, 150), QPoint(395, 150), QPoint(200, 4), QPoint(200, 295)})
      EXPECT_EQ(tone(out.pixel(p)), Tone::White) << p.x() << "," << p.y();
    EXPECT_EQ(tone(out.pixel(12, 150)), Tone::Red);
    EXPECT_EQ(tone(out.pixel(102, 150)), c.at102);
  }
}

TEST(Draw, ShadowFallsUnderThePictureNotTheBackground) {
  QImage blue(100, 100, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  struct Case {
    const char* name;
    VNTKSL_ImageRef image;
    bool shadow;
  };
  // Both cases get the same background and shadow settings, so the presence of a picture is the
  // one difference between them.
  const Case cases[] = {{"picture", VNTKSL_Image::imageWithObject(blue), true},
                        {"background only", VNTKSL_Image::image(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image);
    c.image->setBackgroundColorCode(QString("#FFFF00"));
    c.image->setHasShadow(true);
    // Offsets count upwards, so -5 moves the shadow down. It then spans 55 to 155 across, which
    // puts x = 153 inside it but outside the destination, and x = 46 nine pixels clear of it,
    // beyond the blur of 3.
    c.image->setShadowOffset(QSizeF(5, -5));
    c.image->setShadowBlur(3);
    c.image->setDestinationRect(QRectF(50, 50, 100, 100));
    const QImage out = drawn(*c.image, {200, 200});
    // Right of and below the destination (y-down pixels), beyond its edge.
    const QRgb right = out.pixel(153, 100);
    const QRgb below = out.pixel(100, 153);
    const QRgb left = out.pixel(46, 100);
    EXPECT_EQ(qAlpha(left), 0);
    if (c.shadow) {
      for (QRgb p : {right, below}) {
        EXPECT_GT(qAlpha(p), 15);
        // The shadow's alpha may reach 0x55 (85), with 2 allowed for rounding; the lower bound of
        // 15 leaves room for the blurred edge.
        EXPECT_LE(qAlpha(p), 0x55 + 2);
        EXPECT_LT(qRed(p) + qGreen(p) + qBlue(p), 10);
      }
      EXPECT_EQ(tone(out.pixel(100, 100)), Tone::Blue);
    } else {
      EXPECT_EQ(qAlpha(right), 0);
      EXPECT_EQ(qAlpha(below), 0);
      EXPECT_EQ(tone(out.pixel(100, 100)), Tone::Yellow);
    }
  }
}

TEST(Draw, FiltersApplyInOrderOnlyWhenAsked) {
  vp::ImageFilter::Definition invert;
  invert.inputKeys = {vp::kCIInputImageKey};
  invert.apply = [](const QVariantMap& inputs) {
    // A fixed RGB32 format makes the inversion act on plain colour channels: blue (0, 0, 255)
    // becomes yellow (255, 255, 0).
    QImage image = inputs.value(vp::kCIInputImageKey).value<QImage>().convertToFormat(QImage::Format_RGB32);
    image.invertPixels();
    return image;
  };
  vp::ImageFilter::registerFilter("DrawTestInvert", invert);
  vp::ImageFilter::Definition broken;
  broken.inputKeys = {vp::kCIInputImageKey};
  // A null image stands for a filter that fails.
  broken.apply = [](const QVariantMap&) { return QImage(); };
  vp::ImageFilter::registerFilter("DrawTestBroken", broken);

  QImage blue(40, 40, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(blue);
  ASSERT_TRUE(image);
  image->setImageFilters({vp::ImageFilter::filterWithName("DrawTestInvert")});
  EXPECT_EQ(tone(drawn(*image, {40, 40}).pixel(20, 20)), Tone::Blue);  // not applied yet
  image->setApplyImageFilters(true);
  EXPECT_EQ(tone(drawn(*image, {40, 40}).pixel(20, 20)), Tone::Yellow);
  // Two inversions cancel out. Blue here means both ran, since the switch is still on and a single
  // one gave yellow just above.
  image->setImageFilters({vp::ImageFilter::filterWithName("DrawTestInvert"), vp::ImageFilter::filterWithName("DrawTestInvert")});
  EXPECT_EQ(tone(drawn(*image, {40, 40}).pixel(20, 20)), Tone::Blue);
  // The first filter succeeds, so yellow would mean a half-finished chain was drawn; one failure
  // must discard the earlier results too.
  image->setImageFilters({vp::ImageFilter::filterWithName("DrawTestInvert"), vp::ImageFilter::filterWithName("DrawTestBroken")});
  EXPECT_EQ(tone(drawn(*image, {40, 40}).pixel(20, 20)), Tone::Blue);  // unfiltered
}

TEST(Draw, TextShrinksToTheLargestSizeThatFits) {
  const QString thirty = "shrink me until I fit the box";  // 29 + 1
  QTextCharFormat format;
  format.setFontPointSize(24);
  const QRectF destination(0, 0, 150, 40);

  // What fits, found with the same layout the drawing uses.
  auto fitsAt = [&](double points) {
    QTextCharFormat f;
    f.setFontPointSize(points);
    return vp::TextFrame(vp::AttributedString(thirty + ".", f), destination.size()).fitsWhole();
  };
  // If the text already fitted at 24 points, nothing would have to shrink and the comparison below
  // would prove nothing.
  ASSERT_FALSE(fitsAt(24));
  // Whole sizes are tried downwards from 23, and the search ends at 4 whether or not that fits.
  int expected = 23;
  while (expected > 4 && !fitsAt(expected)) --expected;

  auto render = [&](const vp::AttributedString& text, const QRectF& rect) {
    const VNTKSL_ImageRef image = VNTKSL_Image::imageWithDrawingString(QVariant::fromValue(text), std::nullopt);
    image->setDestinationRect(rect);
    return drawn(*image, {200, 100});
  };
  auto reference = [&](double points, const QRectF& rect) {
    const vp::BitmapContextRef context = vp::BitmapContext::create({200, 100});
    QTextCharFormat f;
    f.setFontPointSize(points);
    const vp::AttributedString text(thirty + ".", f);
    // Measured first at the destination's size, then laid out again at the larger of the suggested
    // and the given height, so text too tall for the rectangle is still drawn whole, as the 4
    // point case needs.
    const vp::TextFrame frame(text, rect.size());
    vp::TextFrame(text, QSizeF(rect.width(), std::max(frame.suggestedHeight(), rect.height())))
        .draw(*context, QRectF(rect.x(), rect.y(), rect.width(), std::max(frame.suggestedHeight(), rect.height())));
    return context->makeImage();
  };
  const QImage shrunk = render(vp::AttributedString(thirty + ".", format), destination);
  EXPECT_EQ(shrunk, reference(expected, destination)) << "expected " << expected << " points";
  // A size one point smaller must give other pixels; otherwise the match above could come from two
  // blank images.
  EXPECT_NE(shrunk, reference(expected - 1, destination));

  // Nothing fits at any size: drawn at 4 points.
  const QRectF tiny(0, 0, 30, 6);
  EXPECT_EQ(render(vp::AttributedString(thirty + ".", format), tiny), reference(4, tiny));

  // Drawn from the top of the destination (y upwards): rows above the
  // destination stay empty, the text's first line is near its top.
  const QImage placed = render(vp::AttributedString("Hi", format), QRectF(10, 10, 180, 50));
  // Stays -1 if nothing was drawn, which fails the lower bound below. Once set, it also ends the
  // outer loop, because the break leaves only the inner one.
  int firstInk = -1;
  for (int y = 0; y < placed.height() && firstInk < 0; ++y)
    for (int x = 0; x < placed.width(); ++x)
      if (qAlpha(placed.pixel(x, y)) > 0) {
        firstInk = y;
        break;
      }
  // The destination covers y 10 to 60 counted upwards on a canvas 100 high, so its top edge is row
  // 40 from the top and the first ink must fall in rows 40 to 52.
  EXPECT_GE(firstInk, 100 - 60);
  EXPECT_LE(firstInk, 100 - 60 + 12);
}

TEST(Draw, ErrorsAndBadSizes) {
  QImage blue(10, 10, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(blue);
  LogCapture log;
  // No context has been made yet, so this one call must log both errors.
  image->draw();
  EXPECT_TRUE(log.contains("ERROR: call drawingContextWithCanvasSize: to create a context before accessing this property!"));
  EXPECT_TRUE(log.contains("ERROR: set a drawing context before attempting to draw!"));

  const double nan = std::nan(""), inf = INFINITY;
  // Besides zero, negative and non-finite sides, this holds a side under one pixel, a very long
  // side, and 20000 x 20000, which is 400 million pixels or 1.6 GB at four bytes each.
  const QSizeF bad[] = {{0, 10}, {10, 0}, {-5, 10}, {0.5, 10}, {nan, 10}, {10, inf}, {40000, 10}, {20000, 20000}};
  for (const QSizeF& size : bad) {
    SCOPED_TRACE(QString("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
    EXPECT_FALSE(image->drawingContextWithCanvasSize(size));
    EXPECT_FALSE(vp::BitmapContext::create(size));
  }
  // One such line per bad size, although the loop also asks BitmapContext::create directly, so
  // that call must not add this message.
  EXPECT_EQ(log.messages().filter("ERROR: Both width and height must be > 0 (").size(), int(std::size(bad)));
  EXPECT_EQ(image->drawingContextSize(), QSizeF(0, 0));

  // The remaining draws all go into this one context, so the pixel check at the end covers them
  // together.
  const vp::BitmapContextRef context = image->drawingContextWithCanvasSize({20, 20});
  ASSERT_TRUE(context);
  image->setDestinationRect(QRectF(0, 0, 0, 10));
  image->draw();
  EXPECT_TRUE(log.contains("ERROR: attempting to draw an image with zero width"));
  image->setDestinationRect(QRectF(0, 0, 10, 0));
  image->draw();
  EXPECT_TRUE(log.contains("ERROR: attempting to draw an image with zero height"));
  for (const QRectF& r : {QRectF(0, 0, nan, 10), QRectF(0, 0, 10, inf), QRectF(0, 0, 1e9, 10)}) {
    image->setDestinationRect(r);
    image->draw();
  }
  // A valid destination again, covering the whole canvas, so that the NaN in the crop is what has
  // to stop this draw.
  image->setDestinationRect(QRectF(0, 0, 20, 20));
  image->setCropRect(QRectF(nan, 0, 5, 5));
  image->draw();
  EXPECT_EQ(context->makeImage().pixel(10, 10), qRgba(0, 0, 0, 0));  // nothing drawn
}
