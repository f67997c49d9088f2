/*
 * Checks that image filters can be registered and made by name, and that Lanczos scaling keeps
 * colours, alpha and an even grey when it shrinks a picture. The filter test puts its own invert
 * filter in the registry before looking it up, then follows the output as inputs are set, changed
 * and reset. The scaling tests shrink generated pictures to a tenth of each side, so a result
 * pixel stands for a ten by ten block of the source.
 */
#include "platform/ImageFilter.h"
#include "platform/LanczosScale.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace vp;

namespace {

void registerInvert() {
  ImageFilter::Definition definition;
  definition.inputKeys = {kCIInputImageKey, "inputAmount"};
  // Only the amount has a default, so resetting a filter leaves it without an image.
  definition.attributes = {{"inputAmount", QVariantMap{{kCIAttributeDefault, 1.0}}}};
  definition.apply = [](const QVariantMap& inputs) {
    // QImage shares its pixels until one side writes, so inverting here leaves the caller's
    // picture as it was.
    QImage image = inputs.value(kCIInputImageKey).value<QImage>().convertToFormat(QImage::Format_RGB32);
    if (inputs.value("inputAmount").toDouble() > 0) image.invertPixels();
    return image;
  };
  ImageFilter::registerFilter("TestInvert", definition);
}

}  // namespace

TEST(ImageFilter, IsMadeByNameWithDefaultsAndFiltersItsInput) {
  registerInvert();
  EXPECT_FALSE(ImageFilter::filterWithName("NoSuchFilter"));
  const ImageFilterRef filter = ImageFilter::filterWithName("TestInvert");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(ImageFilter::filterNames().contains("TestInvert"));
  EXPECT_EQ(filter->inputKeys(), (QStringList{kCIInputImageKey, "inputAmount"}));
  EXPECT_EQ(filter->attributes().value(kCIAttributeFilterName).toString(), "TestInvert");
  EXPECT_EQ(filter->valueForKey("inputAmount").toDouble(), 1.0);
  EXPECT_TRUE(filter->outputImage().isNull());  // nothing to filter yet

  QImage black(4, 4, QImage::Format_RGB32);
  black.fill(Qt::black);
  filter->setValue(black, kCIInputImageKey);
  EXPECT_EQ(filter->outputImage().pixel(1, 1), qRgb(255, 255, 255));
  // Zero fails the test for more than 0, so black comes through as black; a result kept from the
  // previous call would still be white.
  filter->setValue(0.0, "inputAmount");
  EXPECT_EQ(filter->outputImage().pixel(1, 1), qRgb(0, 0, 0));
  filter->setDefaults();
  EXPECT_FALSE(filter->valueForKey(kCIInputImageKey).isValid());
  EXPECT_EQ(filter->valueForKey("inputAmount").toDouble(), 1.0);
}

TEST(LanczosScale, ShrinksFineDetailWithoutAliasing) {
  // One-pixel black and white stripes: a tenth of the size must be an even
  // grey, where sampling would keep stripes of one colour.
  QImage stripes(1000, 400, QImage::Format_RGB32);
  for (int x = 0; x < stripes.width(); ++x) {
    // Odd columns are white, so ten columns hold five of each colour and average 127.5.
    const QRgb c = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, c);
  }
  const QImage small = lanczosScaled(stripes, QSize(100, 40));
  ASSERT_EQ(small.size(), QSize(100, 40));
  // The odd step visits even and odd columns, from 2 to 93, away from the edges.
  for (int x = 2; x < 98; x += 7) EXPECT_NEAR(qGray(small.pixel(x, 20)), 128, 20) << x;
  EXPECT_TRUE(lanczosScaled(stripes, QSize(0, 10)).isNull());
  EXPECT_TRUE(lanczosScaled(QImage(), QSize(10, 10)).isNull());
}

TEST(LanczosScale, EveryPixelLayoutKeepsItsColoursAndAlpha) {
  // Red, green and blue halves (and a see-through quarter for the layouts
  // with alpha): whatever the layout, each colour stays in its channel, an
  // opaque picture stays opaque and a transparent part stays transparent.
  QImage base(400, 200, QImage::Format_ARGB32);
  base.fill(qRgba(200, 40, 10, 255));
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      if (x >= 200) base.setPixel(x, y, y < 100 ? qRgba(10, 220, 30, 255) : qRgba(20, 30, 240, 255));
      if (x < 100 && y < 100) base.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
  const struct {
    QImage::Format format;
    bool alpha;
  } layouts[] = {
      {QImage::Format_RGB32, false},  {QImage::Format_RGB888, false},
      {QImage::Format_RGBX8888, false}, {QImage::Format_Grayscale8, false},
      {QImage::Format_ARGB32, true},  {QImage::Format_ARGB32_Premultiplied, true},
      {QImage::Format_RGBA8888, true}, {QImage::Format_RGBA8888_Premultiplied, true},
  };
  for (const auto& layout : layouts) {
    // Results are compared with the converted picture, not with base, since Grayscale8 has already
    // lost the hues.
    const QImage source = base.convertToFormat(layout.format);
    const QImage small = lanczosScaled(source, QSize(40, 20));
    ASSERT_EQ(small.size(), QSize(40, 20)) << layout.format;
    EXPECT_EQ(small.hasAlphaChannel(), layout.alpha) << layout.format;
    const auto near = [&](QPoint at) {
      const QColor want = source.pixelColor(at * 10);
      const QColor got = small.pixelColor(at);
      return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
             std::abs(got.blue() - want.blue()) <= 2 && std::abs(got.alpha() - want.alpha()) <= 2;
    };
    // Times ten these are (30,30) in the clear quarter, (150,150) in red, (350,40) in green and
    // (350,160) in blue, each at least four result pixels from another colour, so that blending at
    // the boundaries stays out of the comparison.
    for (const QPoint at : {QPoint(3, 3), QPoint(15, 15), QPoint(35, 4), QPoint(35, 16)})
      EXPECT_TRUE(near(at)) << layout.format << " at " << at.x() << "," << at.y() << ": "
                            << qPrintable(small.pixelColor(at).name(QColor::HexArgb)) << " for "
                            << qPrintable(source.pixelColor(at * 10).name(QColor::HexArgb));
    // The source is not changed in place.
    EXPECT_EQ(source, base.convertToFormat(layout.format)) << layout.format;
  }
}
