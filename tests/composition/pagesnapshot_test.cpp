/*
 * Checks that a widget is rendered to an image of 568 x 757 pixels whatever its own size, that
 * renderpage also leaves the page as a JPEG file on the desktop, and that the save functions
 * report success or failure. Helpers build plain coloured widgets and compare pixels loosely. The
 * renderpage tests share one desktop file, which a later render overwrites.
 */
#include "composition/PageSnapshot.h"

#include "support/TestSupport.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>

namespace {

// Without autoFillBackground a child widget doesn't paint its palette's Window colour. Leaving out
// the size lets the page stretch the widget. Ownership goes to the caller, which hands it on to
// the renderer.
std::unique_ptr<QWidget> filled(const QColor& color, std::optional<QSize> fixed = std::nullopt) {
  auto w = std::make_unique<QWidget>();
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
  if (fixed) w->setFixedSize(*fixed);
  return w;
}

// JPEG is lossy, so each channel may be off by up to the tolerance: 254, 0, 1 passes for a red of
// 255, 0, 0.
bool near(QRgb a, const QColor& b, int tolerance = 24) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

QString desktopFile(const QString& name) { return vp::Folders::desktop() + '/' + name; }

TEST(PageSnapshot, IsPageSizedWhateverTheViewSize) {
  vptest::CapturedOutput out;
  const QImage big = vp::snapshot(filled(Qt::red));
  ASSERT_EQ(big.size(), QSize(568, 757));
  EXPECT_TRUE(near(big.pixel(2, 2), Qt::red));
  EXPECT_TRUE(near(big.pixel(565, 754), Qt::red));
  EXPECT_TRUE(out.contains("Inside QWidget->snapshot() ......."));

  // A small fixed-size view is laid out inside the page; the rest is blank.
  const QImage small = vp::snapshot(filled(Qt::blue, QSize(40, 40)));
  ASSERT_EQ(small.size(), QSize(568, 757));
  EXPECT_TRUE(near(small.pixel(2, 2), Qt::white));
}

TEST(PageSnapshot, RenderpageWritesAndReplacesTheDesktopFile) {
  const QString path = desktopFile("rendered-page.jpg");
  QFile::remove(path);
  // The second round must find blue, which shows that the file of the first was replaced.
  for (const QColor& color : {QColor(Qt::red), QColor(Qt::blue)}) {
    const std::optional<QImage> image = vp::renderpage(filled(color));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(568, 757));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage written = reader.read();
    ASSERT_EQ(written.size(), QSize(568, 757)) << reader.errorString().toStdString();
    // The centre of the page: 568 / 2 and 757 / 2, rounded down.
    EXPECT_TRUE(near(written.pixel(284, 378), color));
  }
}

TEST(PageSnapshot, AbsentViewRendersABlankPage) {
  const std::optional<QImage> image = vp::renderpage(nullptr);
  ASSERT_TRUE(image);
  const QImage written(desktopFile("rendered-page.jpg"));
  ASSERT_EQ(written.size(), QSize(568, 757));
  EXPECT_TRUE(near(written.pixel(100, 100), Qt::white));
}

TEST(PageSnapshot, SaveResults) {
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(Qt::green);
  const QString folder = vptest::freshFolder("save");

  // No image data: false and no file.
  EXPECT_FALSE(vp::saveAsJpg(QImage(), QUrl::fromLocalFile(folder + "/none.jpg")));
  EXPECT_FALSE(QFile::exists(folder + "/none.jpg"));

  // The name is never inspected: PNG data in a ".jpg" file.
  ASSERT_TRUE(vp::saveAsPng(image, QUrl::fromLocalFile(folder + "/x.jpg")));
  QFile png(folder + "/x.jpg");
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  EXPECT_TRUE(png.read(8).startsWith("\x89PNG"));

  // A missing folder: false, with the reason printed.
  vptest::CapturedOutput out;
  EXPECT_FALSE(vp::saveAsJpg(image, QUrl::fromLocalFile(folder + "/missing/x.jpg")));
  EXPECT_TRUE(out.contains("error writing... "));
}

}  // namespace
