#include "views/ImageOperations.h"

#include "platform/Folders.h"
#include "platform/ImageFilter.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A picture with a 10-pixel black frame: a centre crop shows where it cut
// by which edges keep black.
QString framed(const QString& path, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter(&image).fillRect(10, 10, w - 20, h - 20, Qt::white);
  EXPECT_TRUE(image.save(path, "png"));
  return path;
}

bool black(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 50; }

TEST(ImageOperations, CentreCrops) {
  const QString folder = vptest::freshFolder("crops");
  const QUrl wide = QUrl::fromLocalFile(framed(folder + "/wide.png", 400, 300));
  const QUrl tall = QUrl::fromLocalFile(framed(folder + "/tall.png", 300, 400));
  struct Case {
    const char* what;
    std::optional<QImage> (*crop)(const QUrl&, double);
    QUrl url;
    double ratio;
    QSize size;
    bool keepsTopAndLeftFrame[2];  // the crop starts at the image's top / left edge
  } cases[] = {
      {"smart 2 wide", vp::smartCropped, wide, 2, {400, 200}, {false, true}},
      {"smart 2 tall", vp::smartCropped, tall, 2, {200, 400}, {true, false}},
      {"smart 4/3 tall", vp::smartCropped, tall, 4.0 / 3, {300, 400}, {true, true}},
      {"cropped 2 tall", vp::cropped, tall, 2, {300, 150}, {false, true}},
  };
  for (const Case& c : cases) {
    const std::optional<QImage> out = c.crop(c.url, c.ratio);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->size(), c.size) << c.what;
    EXPECT_EQ(black(*out, out->width() / 2, 2), c.keepsTopAndLeftFrame[0]) << c.what;
    EXPECT_EQ(black(*out, 2, out->height() / 2), c.keepsTopAndLeftFrame[1]) << c.what;
  }
  QFile text(folder + "/text.png");
  text.open(QIODevice::WriteOnly);
  text.write("no picture");
  text.close();
  for (const double ratio : {0.0, -1.0, qQNaN()}) {
    EXPECT_FALSE(vp::smartCropped(wide, ratio));
    EXPECT_FALSE(vp::cropped(wide, ratio));
  }
  EXPECT_FALSE(vp::smartCropped(QUrl::fromLocalFile(folder + "/text.png"), 2));
  EXPECT_FALSE(vp::cropped(QUrl::fromLocalFile(folder + "/text.png"), 2));
}

TEST(ImageOperations, ResizesThroughTheNamedLanczosFilter) {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::red);
  const std::optional<QImage> out = vp::resized(image, QSizeF(200, 100));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), QSize(200, 100));
  EXPECT_EQ(qRed(out->pixel(100, 50)), 255);
  EXPECT_TRUE(vp::ImageFilter::filterNames().contains(vp::kLanczosScaleTransform));
  for (const QSizeF bad : {QSizeF(0, 10), QSizeF(qInf(), 10), QSizeF(10, qQNaN()), QSizeF(1e9, 1e9)})
    EXPECT_FALSE(vp::resized(image, bad)) << bad.width();

  EXPECT_EQ(vp::resizedTo(image, QSizeF(50.9, 20.2)).size(), QSize(50, 20));
  EXPECT_TRUE(vp::resizedTo(image, QSizeF(qInf(), 20)).isNull());
  EXPECT_EQ(vp::resize(image, 7, 9).pixel(3, 4), QColor(Qt::red).rgb());
}

TEST(ImageOperations, WritesFilesAtomically) {
  const QString folder = vptest::freshFolder("writeout");
  QImage image(20, 10, QImage::Format_ARGB32);
  image.fill(QColor(0, 0, 255, 128));
  vp::writeoutAsPNGFile(image, QUrl::fromLocalFile(folder + "/a.png"));
  vp::writeoutAsJPGFile(image, QUrl::fromLocalFile(folder + "/a.jpg"));
  EXPECT_EQ(QImageReader(folder + "/a.png").format(), "png");
  EXPECT_EQ(QImageReader(folder + "/a.jpg").format(), "jpeg");
  EXPECT_EQ(qAlpha(QImage(folder + "/a.png").pixel(5, 5)), 128);
  EXPECT_THROW(vp::writeoutAsPNGFile(image, QUrl::fromLocalFile(folder + "/missing/a.png")), vp::DomainError);
  EXPECT_THROW(vp::writeoutAsJPGFile(image, QUrl("http://127.0.0.1/a.jpg")), vp::DomainError);
  EXPECT_THROW(vp::writeoutAsJPGFile(QImage(), QUrl::fromLocalFile(folder + "/a.jpg")), vp::DomainError);
  EXPECT_EQ(QImageReader(folder + "/a.jpg").size(), QSize(20, 10));
}

TEST(ImageOperations, ExportsBundledPicturesAsPng) {
  struct Case {
    std::optional<QString> given;
    QString written;
  } cases[] = {{QString("Logo.PNG"), "Logo.PNG"}, {QString("plain"), "plain.png"}, {QString("x.png"), "x.png"}};
  for (const Case& c : cases) {
    const QUrl url = vp::exportAssetImage("bgremoval", vp::StandardFolder::documents, c.given);
    EXPECT_EQ(url.toLocalFile(), vp::Folders::documents() + "/" + c.written);
    EXPECT_EQ(QImageReader(url.toLocalFile()).format(), "png");
  }
  const QUrl unnamed = vp::exportAssetImage("bgremoval", vp::StandardFolder::caches, std::nullopt);
  EXPECT_TRUE(unnamed.toLocalFile().endsWith(".png"));
  EXPECT_EQ(QFileInfo(unnamed.toLocalFile()).completeBaseName().size(), 36);

  try {
    vp::exportAssetImage("no such picture", vp::StandardFolder::documents, QString("x"));
    ADD_FAILURE();
  } catch (const vp::AssetExportError& e) {
    EXPECT_EQ(e.kind(), vp::AssetExportError::Kind::notFound);
    EXPECT_EQ(e.name(), "no such picture");
  }
  for (const QString bad : {"../escape", "a/b.png", ".", ".."}) {
    try {
      vp::exportAssetImage("bgremoval", vp::StandardFolder::documents, bad);
      ADD_FAILURE() << bad.toStdString();
    } catch (const vp::AssetExportError& e) {
      EXPECT_EQ(e.kind(), vp::AssetExportError::Kind::writeFailed);
      EXPECT_EQ(e.underlying().code(), EINVAL);
    }
  }
}

TEST(ImageOperations, BackgroundRemovalGoesThroughTheRegisteredRemover) {
  const QString folder = vptest::freshFolder("nobg");
  const QUrl picture = QUrl::fromLocalFile(framed(folder + "/p.png", 40, 30));
  vptest::CapturedOutput out;
  EXPECT_FALSE(vp::applyImageFilter(picture));
  EXPECT_TRUE(out.contains("Inside NSURL->applyImageFilter() ..........UNABLE to get sourcecpimage ??? ...."));
  EXPECT_FALSE(vp::applyImageFilter(QUrl::fromLocalFile(folder + "/none.png")));
  EXPECT_TRUE(out.contains("...Source File DOES NOT exist => file://" + folder + "/none.png"));
  QFile text(folder + "/t.png");
  text.open(QIODevice::WriteOnly);
  text.write("x");
  text.close();
  EXPECT_FALSE(vp::applyImageFilter(QUrl::fromLocalFile(folder + "/t.png")));
  EXPECT_TRUE(out.contains("...CPImage(contentsOfFile failed ??? ...."));

  vp::registerBackgroundRemover("applyFilter1NoBG", [](const QImage& image) -> std::optional<QImage> {
    return image.scaled(4, 3);
  });
  const std::optional<QImage> removed = vp::applyImageFilter(picture);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), QSize(4, 3));
}

}  // namespace
