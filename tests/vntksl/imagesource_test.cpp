/*
 * Checks how ImageSource opens image files and byte arrays and what it then reports: pixel size,
 * orientation, metadata, pages, decoded images and thumbnails. A test makes its pictures in a
 * fresh folder or in memory, opens them through fromFile or fromData, and asserts that the
 * returned reference holds something before using it. Colours are compared by quadrant, which
 * reveals a turned picture as well as a wrong one. The format and page tests also need the
 * external convert program, for files that Qt is not used to write.
 */
#include "vntksl/ImageSource.h"
#include "vntksl/VNTKSL_Image.h"

#include "ImageFixtures.h"
#include "LogCapture.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vntksl;
using namespace imagefixtures;

TEST(ImageSource, ReportsStoredPixelsAndOrientationAndThumbnailsUpright) {
  const QString folder = vptest::freshFolder("orientations");
  const QImage upright = quadrants(80, 60);
  for (int orientation : {0, 1, 3, 5, 6, 8}) {
    SCOPED_TRACE(orientation);
    const QString path = orientedJpeg(folder + QString("/o%1.jpg").arg(orientation), upright, orientation);
    const ImageSourceRef source = ImageSource::fromFile(path);
    ASSERT_TRUE(source);
    const bool turned = orientation >= 5;
    // Orientations 5 and up exchange width and height, so a picture that is 80x60 upright is
    // stored as 60x80; 0, 1 and 3 leave it at 80x60.
    const QSize stored = turned ? QSize(60, 80) : QSize(80, 60);
    EXPECT_EQ(source->count(), 1);
    EXPECT_EQ(source->format(), "jpeg");
    const QVariantMap properties = source->properties(0);
    EXPECT_EQ(properties.value("PixelWidth").toInt(), stored.width());
    EXPECT_EQ(properties.value("PixelHeight").toInt(), stored.height());
    // Orientation 0 means a file without the tag: the property is then absent, while orientation()
    // falls back to 1.
    EXPECT_EQ(properties.value("Orientation"), orientation == 0 ? QVariant() : QVariant(qlonglong(orientation)));
    EXPECT_EQ(source->orientation(), orientation == 0 ? 1 : orientation);
    EXPECT_EQ(source->image(0).size(), stored);
    // The longer side becomes 40, so the upright 80x60 shrinks by half to 40x30. A picture stored
    // as 60x80 must be turned as well, or it would come out 30x40.
    const QImage thumb = source->thumbnail(0, 40, true);
    EXPECT_EQ(thumb.size(), QSize(40, 30));
    EXPECT_EQ(quadrantTones(thumb), uprightTones());
    // Size 0 sets no bound, and without turning the result keeps the stored shape, 60x80 for a
    // turned picture.
    EXPECT_EQ(source->thumbnail(0, 0, false).size(), stored);
  }
}

TEST(ImageSource, ReadsExifGroupsAndXmpThroughExiv2) {
  const QString path = orientedJpeg(vptest::freshFolder("exif") + "/tagged.jpg", quadrants(40, 40), 1);
  setExif(path, {{"Exif.Image.Make", "Maker"},
                 {"Exif.Photo.UserComment", "charset=Ascii a comment"},
                 {"Exif.Photo.ExposureTime", "1/250"},
                 {"Exif.GPSInfo.GPSLatitude", "48/1 30/1 36/1"},
                 {"Exif.GPSInfo.GPSLatitudeRef", "N"}});
  {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    // The existing metadata is read first because writeMetadata replaces what the file holds;
    // without this the Exif tags set above would be lost.
    image->readMetadata();
    image->xmpData()["Xmp.dc.title"] = "A title";
    image->writeMetadata();
  }
  const ImageSourceRef source = ImageSource::fromFile(path);
  ASSERT_TRUE(source);
  const QVariantMap p = source->properties(0);
  EXPECT_EQ(p.value("{TIFF}").toMap().value("Make").toString(), "Maker");
  EXPECT_EQ(p.value("{Exif}").toMap().value("UserComment").toString(), "a comment");
  EXPECT_DOUBLE_EQ(p.value("{Exif}").toMap().value("ExposureTime").toDouble(), 1.0 / 250);
  // Degrees, minutes and seconds become one number: 48 + 30/60 + 36/3600 = 48.51.
  EXPECT_NEAR(p.value("{GPS}").toMap().value("Latitude").toDouble(), 48.51, 1e-9);
  EXPECT_EQ(p.value("{GPS}").toMap().value("LatitudeRef").toString(), "N");
  const Exiv2::XmpData& xmp = source->xmpData();
  const auto title = xmp.findKey(Exiv2::XmpKey("Xmp.dc.title"));
  ASSERT_NE(title, xmp.end());
  // A search, not an equality: dc.title is a language alternative, and Exiv2 puts the language in
  // front of the text.
  EXPECT_NE(title->toString().find("A title"), std::string::npos);
}

TEST(ImageSource, BytesAndFilesAgreeAndNonImagesGiveNone) {
  const QString folder = vptest::freshFolder("bytes");
  const QString path = orientedJpeg(folder + "/a.jpg", quadrants(30, 20), 6);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The byte array is a temporary that ends with this statement, so the source must keep what the
  // later calls need.
  const ImageSourceRef fromBytes = ImageSource::fromData(file.readAll());
  ASSERT_TRUE(fromBytes);
  EXPECT_TRUE(fromBytes->path().isEmpty());
  EXPECT_EQ(fromBytes->properties(0), ImageSource::fromFile(path)->properties(0));
  // The file holds one image, so index 1 is the first past the end; it answers empty values
  // instead of failing.
  EXPECT_TRUE(fromBytes->properties(1).isEmpty());
  EXPECT_TRUE(fromBytes->image(1).isNull());

  // The name says JPEG but the content does not, so a match on the extension alone would wrongly
  // succeed.
  QFile text(folder + "/notes.jpg");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not an image");
  text.close();
  EXPECT_FALSE(ImageSource::fromFile(folder + "/notes.jpg"));
  EXPECT_FALSE(ImageSource::fromFile(folder + "/missing.jpg"));
  EXPECT_FALSE(ImageSource::fromFile(folder));
  EXPECT_FALSE(ImageSource::fromData(QByteArray()));
}

TEST(ImageSource, HeicIsUprightWithOrientationOne) {
  const QString path = heicFile(vptest::freshFolder("heic") + "/photo.heic", quadrants(64, 32));
  // The fixture answers an empty path when it cannot encode HEVC; the test is then skipped, not
  // failed.
  if (path.isEmpty()) GTEST_SKIP() << "no HEVC encoder";
  const ImageSourceRef source = ImageSource::fromFile(path);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->isHeif());
  // The size and pixels are already turned, 64x32 to 32x64, so any orientation but 1 would make a
  // caller turn them again.
  EXPECT_EQ(source->properties(0).value("Orientation").toInt(), 1);
  EXPECT_EQ(source->properties(0).value("PixelWidth").toInt(), 32);
  EXPECT_EQ(source->properties(0).value("PixelHeight").toInt(), 64);
  const QImage image = source->image(0);
  ASSERT_EQ(image.size(), QSize(32, 64));
  // libheif turned it a quarter clockwise: the bottom-left (blue) quadrant
  // is now at the top left.
  EXPECT_EQ(quadrantTones(image), (std::vector<Tone>{Tone::Blue, Tone::Red, Tone::Yellow, Tone::Green}));
}

TEST(ImageSource, RefusesToDecodeWhatIsOverTheLimitFromItsHeader) {
  const QByteArray jpeg = jpegClaiming(60000, 60000);
  LogCapture log;
  const ImageSourceRef source = ImageSource::fromData(jpeg);
  ASSERT_TRUE(source);
  // The claimed size stays readable although decoding is refused: 60000 x 60000 is 3.6 billion
  // pixels, over 14 GB at four bytes each. Even a 100-pixel thumbnail is refused.
  EXPECT_EQ(source->pixelSize(0), QSize(60000, 60000));
  EXPECT_TRUE(source->image(0).isNull());
  EXPECT_TRUE(source->thumbnail(0, 100, true).isNull());
  EXPECT_TRUE(log.contains("too large to decode"));
}

TEST(ImageSource, ReadsEveryCommonFormat) {
  const QString folder = vptest::freshFolder("formats");
  const QImage picture = quadrants(48, 32);
  // PNG has to come before GIF, because the GIF is converted from the picture.png that the first
  // round saved.
  for (const char* format : {"png", "gif", "bmp", "tiff", "jpeg"}) {
    SCOPED_TRACE(format);
    const QString path = folder + "/picture." + format;
    if (QByteArray(format) == "gif")  // Qt reads GIF but does not write it
      ASSERT_EQ(QProcess::execute("convert", {folder + "/picture.png", path}), 0);
    else
      ASSERT_TRUE(picture.save(path, format));
    const ImageSourceRef source = ImageSource::fromFile(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->format(), format);
    EXPECT_EQ(source->count(), 1);
    EXPECT_EQ(source->properties(0).value("PixelWidth").toInt(), 48);
    EXPECT_EQ(source->orientation(), 1);
    EXPECT_EQ(quadrantTones(source->image(0)), uprightTones());
  }
}

TEST(ImageSource, CountsAndDecodesEveryPageOfAMultiImageFile) {
  const QString folder = vptest::freshFolder("pages");
  ASSERT_TRUE(quadrants(40, 30).save(folder + "/a.png"));
  QImage blue(20, 10, QImage::Format_RGB32);
  blue.fill(QColor(20, 20, 230));
  ASSERT_TRUE(blue.save(folder + "/b.png"));
  for (const char* format : {"tiff", "gif"}) {
    SCOPED_TRACE(format);
    const QString path = folder + "/pages." + format;
    ASSERT_EQ(QProcess::execute("convert", {folder + "/a.png", folder + "/b.png", path}), 0);
    const ImageSourceRef source = ImageSource::fromFile(path);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->count(), 2);
    EXPECT_EQ(source->image(0).size(), QSize(40, 30));
    EXPECT_EQ(quadrantTones(source->image(0)), uprightTones());
    const QImage second = source->image(1);
    ASSERT_FALSE(second.isNull());
    // The point (5, 5) lies inside the 20x10 blue page, and the second page's size is left
    // unchecked.
    EXPECT_EQ(tone(second.pixel(5, 5)), Tone::Blue);
    EXPECT_TRUE(source->image(2).isNull());
    EXPECT_TRUE(source->properties(2).isEmpty());

    int replies = 0;
    vntksl::VNTKSL_Image::imageFromObject(path, [&](const QImage& image, int index, const QVariantMap&) {
      // Comparing with the running count demands index 0 and then 1. The count is read right after
      // the call, so both replies must have come by the time it returns.
      EXPECT_EQ(index, replies++);
      EXPECT_FALSE(image.isNull());
    });
    EXPECT_EQ(replies, 2);
  }
}
