#include "settings/SheetSizing.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QVBoxLayout>

#include "support/TestSupport.h"

using namespace vp;

TEST(SheetSizingTest, FractionsOfTheParentNeverBelowTheMinimum) {
  struct Case {
    QSize parent, min;
    double wf, hf;
    QSize sheet;
  };
  const Case cases[] = {
      {{1000, 800}, {300, 200}, 0.8, 0.8, {800, 640}},
      {{300, 200}, {300, 200}, 0.8, 0.8, {300, 200}},
      {{1000, 200}, {300, 200}, 0.5, 0.9, {500, 200}},
      {{375, 250}, {300, 200}, 0.8, 0.8, {300, 200}},  // exactly the minimum
  };
  for (const Case& c : cases) EXPECT_EQ(sheetSizeFor(c.parent, c.min, c.wf, c.hf), c.sheet) << c.parent.width();
}

TEST(SheetSizingTest, SheetFollowsItsParentWindow) {
  QWidget parent;
  parent.resize(1000, 800);
  parent.show();
  auto* sheet = new QDialog(&parent);
  auto* content = new QWidget(sheet);
  (new QVBoxLayout(sheet))->addWidget(content);
  WindowAccessor* accessor = DynamicSheetSizing::apply(content, {300, 200}, 0.8, 0.8);
  sheet->open();
  ASSERT_TRUE(vptest::waitUntil([&] { return sheet->size() == QSize(800, 640); }));
  EXPECT_EQ(accessor->size(), QSize(0, 0));
  EXPECT_EQ(accessor->coordinator()->parentWindow(), &parent);

  // Below the minimum, where the window still has room for it (and for the
  // sheet's frame: a sheet stays inside its window).
  parent.resize(340, 240);
  ASSERT_TRUE(vptest::waitUntil([&] { return sheet->size() == QSize(300, 200); }));

  // Closing the sheet ends the coordinator, which stops watching.
  vptest::CapturedOutput out;
  delete sheet;
  EXPECT_TRUE(out.contains("Inside SheetResizerCoordinator->deinit....deinit...deinit...deinit..."));
  parent.resize(900, 700);
  vptest::spinFor(20);
}

TEST(SheetSizingTest, OrdinaryWindowIsLeftAlone) {
  QWidget window;
  window.resize(640, 480);
  WindowAccessor* accessor = DynamicSheetSizing::apply(&window, {300, 200}, 0.8, 0.8);
  window.show();
  vptest::spinFor(30);
  EXPECT_FALSE(accessor->coordinator()->observing());
  EXPECT_EQ(window.size(), QSize(640, 480));
}
