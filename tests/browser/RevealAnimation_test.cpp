#include "browser/RevealAnimation.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vp;

namespace {

// A bar over a page in a window, as the browser screen lays them out.
struct Screen {
  Screen() {
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    bar = new QLabel("bar", &window);
    bar->setMinimumHeight(60);
    page = new QWidget(&window);
    col->addWidget(bar);
    col->addWidget(page, 1);
    window.resize(300, 400);
  }
  QWidget window;
  QLabel* bar;
  QWidget* page;
};

TEST(RevealAnimationTest, HidesAndShowsByHeightAndTurnsRound) {
  Screen s;
  s.window.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return s.bar->height() == 60; }));
  RevealAnimation reveal(s.bar);
  ASSERT_TRUE(reveal.shown());
  QList<bool> reached;
  QObject::connect(&reveal, &RevealAnimation::finished, [&](bool shown) { reached << shown; });

  // Hiding slides the page up through the bar's height, then hides the bar.
  reveal.setShown(false);
  EXPECT_TRUE(reveal.running());
  EXPECT_TRUE(s.bar->isVisible());
  ASSERT_TRUE(vptest::waitUntil([&] { return s.page->y() > 0 && s.page->y() < 60; }));
  ASSERT_TRUE(vptest::waitUntil([&] { return !reveal.running(); }));
  EXPECT_FALSE(s.bar->isVisible());
  ASSERT_TRUE(vptest::waitUntil([&] { return s.page->y() == 0; }));

  // Showing grows it back; changing mind half-way turns it round from there.
  reveal.setShown(true);
  EXPECT_TRUE(s.bar->isVisible());
  ASSERT_TRUE(vptest::waitUntil([&] { return s.bar->height() > 0 && s.bar->height() < 60; }));
  reveal.setShown(false);
  reveal.setShown(true);
  ASSERT_TRUE(vptest::waitUntil([&] { return !reveal.running(); }));
  ASSERT_TRUE(vptest::waitUntil([&] { return s.bar->height() == 60 && s.page->y() == 60; }));
  EXPECT_TRUE(s.bar->isVisible());
  EXPECT_EQ(s.bar->maximumHeight(), QWIDGETSIZE_MAX);  // its own limits are back
  EXPECT_EQ(s.bar->minimumHeight(), 60);
  EXPECT_EQ(reached, (QList<bool>{false, true}));
}

TEST(RevealAnimationTest, OffScreenChangesAtOnce) {
  Screen s;
  RevealAnimation reveal(s.bar);
  reveal.setShown(false);
  EXPECT_FALSE(reveal.running());
  EXPECT_TRUE(s.bar->isHidden());
  reveal.setShown(true);
  EXPECT_FALSE(s.bar->isHidden());
  EXPECT_EQ(s.bar->maximumHeight(), QWIDGETSIZE_MAX);
}

}  // namespace
