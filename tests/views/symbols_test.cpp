#include "platform/Bundle.h"
#include "views/Symbols.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

using namespace vp;

namespace {

constexpr int kSide = 48;  // drawn at twice the 24-point view box
const QColor kTint(0, 160, 0);

QImage render(const QString& name) {
  return symbolImage(name, kTint, kSide).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A point of the 24-point view box, on the drawn image.
QRgb at(const QImage& image, double x, double y) {
  const double scale = image.width() / 24.0;
  return image.pixel(int(x * scale), int(y * scale));
}

bool isTint(QRgb px) {
  return qAlpha(px) > 240 && qRed(px) == kTint.red() && qGreen(px) == kTint.green() && qBlue(px) == kTint.blue();
}

// Filled circles carry a light mark: the disc takes the tint, the mark is cut
// out of it.
struct Mark {
  const char* name;
  double markX, markY;  // on the mark
  double discX, discY;  // on the disc, off the mark
};

TEST(SymbolImage, TheMarkOfAFilledCircleIsCutOutOfItsTintedDisc) {
  const Mark marks[] = {
      {"play.circle.fill", 13, 12, 12, 3},
      {"pause.circle.fill", 9, 12, 12, 12},
      {"checkmark.circle.fill", 10, 16, 12, 3},
      {"xmark.circle.fill", 12, 12, 12, 3},
      {"multiply.circle.fill", 12, 12, 12, 3},
  };
  for (const Mark& m : marks) {
    SCOPED_TRACE(m.name);
    const QImage image = render(QString::fromLatin1(m.name));
    ASSERT_EQ(image.width(), kSide);
    EXPECT_TRUE(isTint(at(image, m.discX, m.discY)));
    EXPECT_LT(qAlpha(at(image, m.markX, m.markY)), 16) << "the mark is painted over";
  }
}

TEST(SymbolImage, EveryBundledSymbolIsDrawnNotReplacedByASquare) {
  const QString folder = QFileInfo(Bundle::main().pathForResource(QStringLiteral("photo"), QStringLiteral("svg"),
                                                                  QStringLiteral("symbols")))
                             .absolutePath();
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.svg")}, QDir::Files);
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const QImage image = render(QFileInfo(file).completeBaseName());
    int tinted = 0, clear = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb px = image.pixel(x, y);
        if (isTint(px)) ++tinted;
        if (qAlpha(px) == 0) ++clear;
      }
    EXPECT_GT(tinted, 0);
    EXPECT_GT(clear, 0) << "drawn as a plain square";
  }
}

// Asked for again (an indicator that turns asks at every frame), a symbol
// is the same picture, not drawn again: drawing it each time made memory
// grow for as long as the indicator turned. What is kept stays bounded
// however many are asked for.
TEST(SymbolImage, IsDrawnOnceAndWhatIsKeptStaysBounded) {
  const QPixmap first = symbolImage(QStringLiteral("pause.circle.fill"), kTint, 22);
  int drawnAgain = 0;
  for (int i = 0; i < 100; ++i)
    drawnAgain += symbolImage(QStringLiteral("pause.circle.fill"), kTint, 22).cacheKey() != first.cacheKey();
  EXPECT_EQ(drawnAgain, 0);
  for (int i = 0; i < 2000; ++i) symbolImage(QStringLiteral("circle.fill"), QColor::fromRgb(QRgb(i)), 10);
  EXPECT_GT(keptSymbolImages(), 0);
  EXPECT_LE(keptSymbolImages(), 256);
}

TEST(SymbolImage, AMissingSymbolIsAPlainSquareOfTheColour) {
  const QImage image = render(QStringLiteral("no.such.symbol"));
  ASSERT_EQ(image.size(), QSize(kSide, kSide));
  EXPECT_TRUE(isTint(image.pixel(0, 0)));
  EXPECT_TRUE(isTint(image.pixel(kSide - 1, kSide - 1)));
}

}  // namespace
