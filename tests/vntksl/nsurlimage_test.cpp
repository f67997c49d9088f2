#include "vntksl/VNTKSL_NSURL_Image.h"

#include "ImageFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vntksl;

TEST(URLImages, UprightPicturesAndThumbnails) {
  const QString folder = vptest::freshFolder("urlimages");
  const QUrl six = QUrl::fromLocalFile(
      imagefixtures::orientedJpeg(folder + "/six.jpg", imagefixtures::quadrants(3000, 4000), 6));

  const QImage full = asCGImage(six);
  EXPECT_EQ(full.size(), QSize(3000, 4000));
  EXPECT_EQ(imagefixtures::quadrantTones(full), imagefixtures::uprightTones());

  const QImage thumb = thumbnailImageWithMaxSize(six, QSizeF(300, 200));
  EXPECT_EQ(thumb.size(), QSize(225, 300));
  EXPECT_EQ(imagefixtures::quadrantTones(thumb), imagefixtures::uprightTones());
  EXPECT_EQ(thumbnailImageWithMaxPixelDimension(six, std::nullopt).size(), QSize(3000, 4000));
  for (const double bad : {0.0, -3.0, qQNaN(), qInf(), 1e12})
    EXPECT_TRUE(thumbnailImageWithMaxPixelDimension(six, bad).isNull()) << bad;
  EXPECT_TRUE(asCGImage(QUrl::fromLocalFile(folder + "/none.jpg")).isNull());
  EXPECT_TRUE(thumbnailImageWithMaxSize(QUrl::fromLocalFile(folder + "/none.jpg"), QSizeF(10, 10)).isNull());
}

TEST(URLImages, WhiteInTheMaskKeeps) {
  const QString folder = vptest::freshFolder("mask");
  const QString path = folder + "/p.png";
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(path));
  // Left half white, right half black, at another size than the picture.
  QImage mask(10, 10, QImage::Format_Grayscale8);
  mask.fill(0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 5; ++x) mask.setPixel(x, y, qRgb(255, 255, 255));
  const QImage cut = asCGImageWithMaskingImage(QUrl::fromLocalFile(path), mask);
  ASSERT_EQ(cut.size(), QSize(40, 20));
  EXPECT_EQ(cut.pixelColor(5, 10), QColor(Qt::red));
  EXPECT_EQ(cut.pixelColor(35, 10).alpha(), 0);
  EXPECT_EQ(asCGImageWithMaskingImage(QUrl::fromLocalFile(path), std::nullopt).pixelColor(35, 10), QColor(Qt::red));
}

}  // namespace
