#include "demos/TestMarchingAnts.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "views/PressModifiers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace vp;

namespace {

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

struct ResourceOverride {
  explicit ResourceOverride(const QString& path) { Bundle::main().setResourcePathOverride(path); }
  ~ResourceOverride() { Bundle::main().setResourcePathOverride(QString()); }
};

}  // namespace

// Each showing lists the folder's names (hidden ones too, one level only),
// then reports whether "maskOnly.png" is there.
TEST(TestMarchingAnts, EachShowingListsTheResourcesThenLooksUpTheMask) {
  const QString withMask = vptest::freshFolder(QStringLiteral("withmask"));
  const QString withoutMask = vptest::freshFolder(QStringLiteral("withoutmask"));
  for (const QString& folder : {withMask, withoutMask}) {
    touch(folder + QStringLiteral("/a.txt"));
    touch(folder + QStringLiteral("/.hidden"));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("Sub/deeper")));
    touch(folder + QStringLiteral("/Sub/inner.txt"));
  }
  touch(withMask + QStringLiteral("/maskOnly.png"));
  const QString notAFolder = withMask + QStringLiteral("/a.txt");

  const struct {
    QString folder;
    QStringList names;
    QString last;
  } cases[] = {
      {withMask, {".hidden", "Sub", "a.txt", "maskOnly.png"}, "great - got path to pelna-mask.png"},
      {withoutMask, {".hidden", "Sub", "a.txt"}, "what??"},
      {notAFolder, {"Failed to list bundle contents: Not a directory"}, "what??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    ResourceOverride use(c.folder);
    vptest::CapturedOutput out;
    TestMarchingAnts screen;
    screen.resize(600, 500);
    for (int showing = 1; showing <= 2; ++showing) {
      out.clear();
      screen.show();
      QStringList lines = out.lines();
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_EQ(lines.takeLast(), c.last);
      lines.sort();
      EXPECT_EQ(lines, c.names);
      screen.hide();
    }
  }
}

TEST(TestMarchingAnts, FourBordersInFourColoursMarch) {
  TestMarchingAnts screen;
  screen.resize(800, 600);
  screen.show();
  const QList<MarchingAntsViewModifier*> borders = screen.borders();
  ASSERT_EQ(borders.size(), 4);
  QList<QColor> colours;
  for (auto* b : borders) {
    colours << b->strokecolor();
    EXPECT_EQ(b->cornerradius(), 10);
  }
  EXPECT_EQ(colours, (QList<QColor>{Qt::white, Qt::yellow, Qt::green, Qt::red}));
  ASSERT_TRUE(vptest::waitUntil([&] {
    for (auto* b : borders)
      if (!b->isMarching()) return false;
    return true;
  }));
  // The white border is the whole screen; the yellow one lies inside the
  // padding; the red one surrounds the picture fitted into 200 x 200.
  EXPECT_EQ(borders[0]->size(), screen.size());
  EXPECT_LT(borders[1]->width(), screen.width());
  EXPECT_LE(borders[3]->width(), 200);
  EXPECT_LE(borders[3]->height(), 200);
  EXPECT_TRUE(borders[3]->width() == 200 || borders[3]->height() == 200);
  auto* stars = screen.findChild<FittedImageView*>(QStringLiteral("starfield"));
  ASSERT_TRUE(stars);
  ASSERT_FALSE(stars->image().isNull());
  // The green border hugs the fitted picture: same aspect ratio.
  EXPECT_NEAR(double(borders[2]->width()) / borders[2]->height(),
              double(stars->image().width()) / stars->image().height(), 0.02);
}
