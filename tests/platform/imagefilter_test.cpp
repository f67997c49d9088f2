#include "platform/ImageFilter.h"
#include "platform/LanczosScale.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace vp;

namespace {

void registerInvert() {
  ImageFilter::Definition definition;
  definition.inputKeys = {kCIInputImageKey, "inputAmount"};
  definition.attributes = {{"inputAmount", QVariantMap{{kCIAttributeDefault, 1.0}}}};
  definition.apply = [](const QVariantMap& inputs) {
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
    const QRgb c = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, c);
  }
  const QImage small = lanczosScaled(stripes, QSize(100, 40));
  ASSERT_EQ(small.size(), QSize(100, 40));
  for (int x = 2; x < 98; x += 7) EXPECT_NEAR(qGray(small.pixel(x, 20)), 128, 20) << x;
  EXPECT_TRUE(lanczosScaled(stripes, QSize(0, 10)).isNull());
  EXPECT_TRUE(lanczosScaled(QImage(), QSize(10, 10)).isNull());
}
