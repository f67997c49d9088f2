/*
 * Checks image loading, thumbnails, the choice of a default path, and the drawing of pictures and
 * text, mostly with one generated two-colour picture. Because its halves differ in colour, a few
 * sampled pixels are enough to tell orientation, scale and tile order. The file-based tests write
 * their input to a fresh folder, call the helper, then compare sizes, pixels or captured output
 * lines. Painters are ended before a canvas is read, and the HEIC tests built on heicFile skip
 * themselves when no file could be encoded.
 */
#include "helpers/ImageHelpers.h"

#include "helpers/TextHelpers.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "support/HeicFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>


using namespace vp;

namespace {

QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

// 200 x 100: red left half, blue right half.
QImage landscape() {
  QImage image(200, 100, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // The temporary painter is destroyed at the end of this statement, so painting has ended before
  // the image is returned.
  QPainter(&image).fillRect(0, 0, 100, 100, Qt::red);
  return image;
}

// The bounds are loose because JPEG and HEVC are lossy and shift colours slightly. White passes
// neither test, since its red and blue are both 255, so blank canvas never counts as a drawn half.
bool isReddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 90; }
bool isBluish(QRgb c) { return qBlue(c) > 180 && qRed(c) < 90; }

// A camera-style JPEG stored landscape with an orientation flag that turns
// it a quarter clockwise for display.
QString rotatedJpeg(const QString& folder) {
  const QString path = folder + "/portrait.jpg";
  QImageWriter writer(path, "jpeg");
  writer.setTransformation(QImageIOHandler::TransformationRotate90);
  writer.setQuality(95);
  EXPECT_TRUE(writer.write(landscape())) << writer.errorString().toStdString();
  return path;
}

}  // namespace

TEST(Thumbnail, IsUprightAndNoLargerThanAsked) {
  const QString folder = vptest::freshFolder("thumbs");
  const QImage thumb = thumbnail(url(rotatedJpeg(folder)), 50);
  ASSERT_FALSE(thumb.isNull());
  // Upright, the picture is 100 x 200; bringing the longer side to 50 divides both by 4, giving 25
  // x 50. A reader that ignored the orientation flag would return 50 x 25.
  EXPECT_EQ(thumb.size(), QSize(25, 50));
  // Column 12 is the middle of the width, and rows 5 and 45 keep well away from the colour
  // boundary at row 25, where scaling blends red and blue.
  EXPECT_TRUE(isReddish(thumb.pixel(12, 5)));   // the left half is now on top
  EXPECT_TRUE(isBluish(thumb.pixel(12, 45)));

  const QString small = folder + "/small.png";
  ASSERT_TRUE(landscape().save(small));
  // The limit of 500 exceeds the longer side, and a thumbnail is never enlarged, so the size
  // stays. With 40 the factor is 40 / 200, which takes 200 x 100 to 40 x 20.
  EXPECT_EQ(thumbnail(url(small), 500).size(), QSize(200, 100));
  EXPECT_EQ(thumbnail(url(small), 40).size(), QSize(40, 20));
}

TEST(Thumbnail, IsNullForWhatIsNoImageFile) {
  const QString folder = vptest::freshFolder("no-thumbs");
  // The name promises a JPEG but the content is plain text, so a check of the extension alone
  // would not pass this test.
  QFile text(folder + "/notes.jpg");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not an image");
  text.close();
  EXPECT_TRUE(thumbnail(url(folder + "/missing.jpg"), 40).isNull());
  EXPECT_TRUE(thumbnail(url(folder + "/notes.jpg"), 40).isNull());
  EXPECT_TRUE(thumbnail(url(folder), 40).isNull());
  EXPECT_TRUE(thumbnail(QUrl("https://example.com/a.jpg"), 40).isNull());
}


TEST(Thumbnail, ReadsHeicPhotosUpright) {
  const QString path = vptest::freshFolder("heic") + "/photo.HEIC";
  // An empty result means the file could not be made, which is taken as a lacking encoder, so the
  // test is skipped, not failed.
  if (vptest::heicFile(path, landscape(), heif_orientation_rotate_90_cw).isEmpty()) GTEST_SKIP() << "no HEVC encoder";
  const QImage thumb = thumbnail(url(path), 50);
  ASSERT_FALSE(thumb.isNull());
  EXPECT_EQ(thumb.size(), QSize(25, 50));
  EXPECT_TRUE(isReddish(thumb.pixel(12, 5)));
  EXPECT_TRUE(isBluish(thumb.pixel(12, 45)));
}

// A small file whose header claims 29000 x 29000 pixels (3.4 GB decoded) is
// refused from its header, before anything is decoded.
TEST(Thumbnail, HeicLargerThanTheDecodingLimitIsRefusedFromItsHeader) {
  const QString path = vptest::freshFolder("heic-huge") + "/huge.heic";
  if (vptest::heicFile(path, landscape(), heif_orientation_normal).isEmpty()) GTEST_SKIP() << "no HEVC encoder";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Reading everything leaves the file position at the end, which is why the position is set back
  // to 0 before the patched bytes are written; without that they would be appended after the old
  // content.
  QByteArray bytes = f.readAll();
  // The index points at the box's four-letter type. Four bytes of version and flags follow it, so
  // the width starts at ispe + 8 and the height at ispe + 12, both as big-endian 32-bit numbers.
  const qsizetype ispe = bytes.indexOf("ispe");
  // A box's size field stands before its type, so a real match cannot be at 0, and a failed search
  // gives -1; both end the test here.
  ASSERT_GT(ispe, 0);
  for (int i = 0; i < 2; ++i) {  // width, then height, after the box's version and flags
    const char side[4] = {0, 0, char(0x71), char(0x48)};  // 29000
    // Four bytes replace four, so the file keeps its length and the offsets stored in it still
    // hold. The value is 0x7148 = 29000.
    bytes.replace(ispe + 8 + 4 * i, 4, side, 4);
  }
  f.seek(0);
  f.write(bytes);
  f.close();
  EXPECT_TRUE(thumbnail(url(path), 50).isNull());
}

// A grid of tiles declaring 24 x 16 pixels that makes 14441 x 27759 (3 GB
// decoded, from some 500 bytes), a picture declaring 64 x 64 coded as
// 16384 x 16384, one tile on a canvas of 11000 x 11000 and an AVIF declaring
// 64 x 64 coded as 12000 x 12000 are refused before they are decoded; a grid
// whose parts agree is read.
TEST(GetImage, ReadsHeicGridsWhosePartsAgreeAndRefusesOthersWithinAMemoryCap) {
  // The cap is 300 * 2^20 = 314572800 bytes. At four bytes a pixel even the smallest of the
  // hostile pictures, 11000 x 11000, would take 484 MB, so decoding one in full cannot fit. A true
  // answer ends this pass before the checks.
  if (vptest::rerunWithMemoryCap(qint64(300) << 20)) return;
  const QString folder = vptest::freshFolder("heic-grids");
  // Scaling ignores the proportions by default, so the tile is exactly 64 x 64, with red in
  // columns 0 to 31 and blue in 32 to 63.
  const QImage tile = landscape().scaled(64, 64);
  const QStringList hostile = {
      vptest::heicGridFile(folder + "/grid.heic", tile, 2, 2, {14441, 27759}, {24, 16}),
      vptest::heicCodedAs(folder + "/coded.heic", tile, {16384, 16384}),
      vptest::heicOverlayFile(folder + "/overlay.heic", tile, {11000, 11000}),
      vptest::avifCodedAs(folder + "/coded.avif", tile, {12000, 12000})};
  // Two by two tiles of 64 cover 128 x 128, enough for the 128 x 96 picture; the lower tiles show
  // just their top 32 rows.
  const QString honest = vptest::heicGridFile(folder + "/honest.heic", tile, 2, 2, {128, 96}, {128, 96});
  ASSERT_FALSE(honest.isEmpty());

  for (const QString& path : hostile) {
    // An empty path would also load as a null image and look like a refusal, so a file that could
    // not be built must stop the test first.
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(getImageFromPath(path).isNull()) << path.toStdString();
    EXPECT_TRUE(thumbnail(url(path), 50).isNull()) << path.toStdString();
  }
  const QImage image = getImageFromPath(honest);
  ASSERT_EQ(image.size(), QSize(128, 96));
  EXPECT_TRUE(isReddish(image.pixel(10, 10)));
  EXPECT_TRUE(isBluish(image.pixel(50, 10)));
  // Pixel (74, 74) is at (10, 10) within the lower right tile, so red here shows that the tile was
  // placed at (64, 64).
  EXPECT_TRUE(isReddish(image.pixel(74, 74)));
  EXPECT_EQ(thumbnail(url(honest), 64).size(), QSize(64, 48));
}

TEST(FormFullDefaultPath, PrefersTheDesktopAndFallsBackToTheBundleOnlyWhenAllowed) {
  const QString resources = vptest::freshFolder("bundle");
  Bundle::main().setResourcePathOverride(resources);
  // Opening for writing creates an empty file, and the temporary closes it at once. Existence is
  // what counts here, not content.
  QFile(resources + "/layout.xml").open(QIODevice::WriteOnly);
  QFile(resources + "/both.xml").open(QIODevice::WriteOnly);
  const QString desktop = Folders::desktop();
  QFile(desktop + "/both.xml").open(QIODevice::WriteOnly);

  // With the second argument false the desktop path is returned although this test puts no
  // layout.xml there. With it true a file has to exist, and the third argument decides whether the
  // bundle may supply it.
  EXPECT_EQ(formFullDefaultPath("layout.xml", false, true), desktop + "/layout.xml");
  EXPECT_EQ(formFullDefaultPath("both.xml", true, true), desktop + "/both.xml");
  EXPECT_EQ(formFullDefaultPath("layout.xml", true, true), resources + "/layout.xml");
  EXPECT_EQ(formFullDefaultPath("layout.xml", true, false), std::nullopt);
  EXPECT_EQ(formFullDefaultPath("missing.xml", true, true), std::nullopt);
  // The bundle object is shared by the whole process, so an override left in place would reach
  // later tests.
  Bundle::main().setResourcePathOverride(QString());
}

TEST(DrawImageFile, FillsTheRectangleOrDrawsNothing) {
  const QString folder = vptest::freshFolder("draw");
  ASSERT_TRUE(landscape().save(folder + "/a.png"));
  QFile(folder + "/notes.png").open(QIODevice::WriteOnly);
  QFile jpeg(folder + "/b.jpg");
  // The file is not open yet; Qt's image writer opens it for writing, so it has to be closed
  // before it is reopened for reading below.
  landscape().save(&jpeg, "jpeg");
  jpeg.close();
  QFile headerOnly(folder + "/headeronly.jpg");
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly) && headerOnly.open(QIODevice::WriteOnly));
  // Twenty bytes are enough to be recognised as a JPEG but hold no picture data. Opening therefore
  // succeeds and decoding fails, which has a message of its own.
  headerOnly.write(jpeg.read(20));
  headerOnly.close();

  QImage canvas(100, 100, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    // Filling 100 x 40 puts the colour boundary at x = 50, so 25 and 75 are the middles of the
    // halves. Row 60 lies below the rectangle and has to stay white.
    drawInto(url(folder + "/a.png"), painter, QRectF(0, 0, 100, 40));  // squeezed, not kept in proportion
  }
  EXPECT_TRUE(isReddish(canvas.pixel(25, 20)));
  EXPECT_TRUE(isBluish(canvas.pixel(75, 20)));
  EXPECT_EQ(canvas.pixel(50, 60), qRgb(255, 255, 255));

  const std::pair<QString, QString> failures[] = {
      {"/notes.png", "unable to open URL??"},
      {"/missing.png", "unable to open URL??"},
      {"/headeronly.jpg", "unable to get cgimage from iamge"},
  };
  for (const auto& [file, message] : failures) {
    QImage blank(50, 50, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // A new capture for each case keeps the lines of one failure out of the next comparison, which
    // expects exactly one line.
    vptest::CapturedOutput out;
    QPainter painter(&blank);
    drawInto(url(folder + file), painter, QRectF(0, 0, 50, 50));
    painter.end();
    EXPECT_EQ(out.lines(), QStringList{message}) << file.toStdString();
    EXPECT_EQ(blank.pixel(25, 25), qRgb(255, 255, 255));
  }
}

TEST(DrawText, DrawsOnlyTheLinesThatFitFromTheTop) {
  QImage canvas(300, 200, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QFont font = QGuiApplication::font();
  font.setPixelSize(20);
  QTextCharFormat format;
  format.setFont(font);
  format.setForeground(Qt::red);
  const AttributedString text("first line\nsecond line\nthird line\nfourth line", format);

  QPainter painter(&canvas);
  // The offset makes the starting transform differ from the identity, so the later comparison
  // would notice a drawing call that reset the transform instead of restoring it.
  painter.translate(10, 10);
  const QTransform before = painter.transform();
  // Measuring against the canvas uses its resolution, so the height matches what is drawn there.
  const qreal lineHeight = QFontMetricsF(font, &canvas).height();
  // Room for two and a half lines: the third would be cut in half, and it has to be left out
  // entirely, not clipped.
  drawInto(text, painter, QRectF(0, 0, 280, lineHeight * 2.5));
  EXPECT_EQ(painter.transform(), before);
  painter.end();

  auto rowHasInk = [&](int y) {
    for (int x = 0; x < canvas.width(); ++x)
      if (isReddish(canvas.pixel(x, y))) return true;
    return false;
  };
  // The end row is excluded, so neighbouring bands share no row. With a line height of 24 the
  // three bands checked below would be rows 10 to 33, 34 to 57 and 58 to 199.
  auto bandHasInk = [&](qreal from, qreal to) {
    for (int y = int(from); y < int(to); ++y)
      if (rowHasInk(y)) return true;
    return false;
  };
  EXPECT_TRUE(bandHasInk(10, 10 + lineHeight));
  EXPECT_TRUE(bandHasInk(10 + lineHeight, 10 + 2 * lineHeight));
  EXPECT_FALSE(bandHasInk(10 + 2 * lineHeight, canvas.height()));  // the third line does not fit
}

TEST(ImagePaths, LoadImagesAndMakeFolders) {
  const QString folder = vptest::freshFolder("paths");
  ASSERT_TRUE(landscape().save(folder + "/a.png"));
  EXPECT_EQ(getImageFromPath(folder + "/a.png").size(), QSize(200, 100));
  // Capturing starts after the successful load, so the list below holds the output of the failed
  // load alone.
  vptest::CapturedOutput out;
  EXPECT_TRUE(getImageFromPath(folder + "/missing.png").isNull());
  EXPECT_EQ(out.lines(), QStringList{"Unable to get uiimage from contentsOfFile = " + folder + "/missing.png"});
  // Neither x nor x/y exists yet, so the missing parent has to be made as well.
  EXPECT_TRUE(createDirectoryIfNeeded(folder + "/x/y"));
  EXPECT_TRUE(QFileInfo(folder + "/x/y").isDir());
  // A path that already exists counts as success, even when it is a file and not a folder.
  EXPECT_TRUE(createDirectoryIfNeeded(folder + "/a.png"));
}

TEST(DrawIntoVNT, DrawsTheTextFromTheTopOfTheRectangle) {
  const BitmapContextRef context = BitmapContext::create({200, 200});
  ASSERT_TRUE(context);
  QTextCharFormat format;
  format.setFontPointSize(20);
  format.setForeground(QColor(Qt::blue));
  // The lower half of the context (y upwards): rows 100 to 199 of the bitmap.
  drawIntoVNT("Hello", context, QRectF(0, 0, 200, 100), TextAttributes{format, Qt::AlignLeading});
  const QImage out = context->makeImage();
  // The counters sort ink by bitmap row: 0 to 99 is outside the rectangle, 100 to 129 its top
  // strip, 130 to 199 the rest. A pixel in row 115 counts as inkTop. Text that was centred or sat
  // on the bottom edge would leave ink in the last group.
  int inkAbove = 0, inkTop = 0, inkBottom = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      // Pixels nobody drew on are fully transparent; they carry no colour to check.
      if (qAlpha(out.pixel(x, y)) == 0) continue;
      // The text is blue, so more red than blue would mean that the colour channels were swapped.
      EXPECT_GT(qBlue(out.pixel(x, y)), qRed(out.pixel(x, y)));
      (y < 100 ? inkAbove : y < 130 ? inkTop : inkBottom)++;
    }
  EXPECT_EQ(inkAbove, 0);
  EXPECT_GT(inkTop, 50);
  EXPECT_EQ(inkBottom, 0);
}
