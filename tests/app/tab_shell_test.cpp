#include "app/ErrorContentView.h"
#include "app/HomeController.h"
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "views/AppState.h"
#include "views/CommandChannel.h"

#include <gtest/gtest.h>

#include <QStyleHints>
#include <QTest>
#include <QToolButton>

using namespace vp;

namespace {

class TabShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bundle::main().setResourcePathOverride(QString());
    if (!AppState::shared().staticMainContentView) AppState::shared().staticMainContentView = new MainContentView;
    shell = std::make_unique<SimpleContentView>();
    shell->resize(1000, 850);
    shell->show();
  }
  void TearDown() override { shell.reset(); }

  bool barShown() const { return shell->tabBarLayer()->isVisible(); }
  void tripleClick() {
    for (int i = 0; i < 3; ++i) QTest::mouseClick(shell->tabContent(), Qt::LeftButton, {}, QPoint(5, 5));
  }

  std::unique_ptr<SimpleContentView> shell;
};

}  // namespace

TEST_F(TabShellTest, StartsOnTheHomeTabWithoutTheBar) {
  EXPECT_EQ(shell->selectedtab.get(), 0);
  EXPECT_NE(qobject_cast<PlatformViewControllerWrapper*>(shell->tabContent()), nullptr);
  EXPECT_FALSE(barShown());
  EXPECT_EQ(TabItem::allItems().size(), 6u);
  EXPECT_EQ(TabItem::allItems()[1].title, QStringLiteral("More"));
}

TEST_F(TabShellTest, TripleClickShowsTheBarAfterAPauseAndAgainHidesIt) {
  vptest::CapturedOutput out;
  tripleClick();
  EXPECT_TRUE(out.lines().contains("SimpleContentView.body... Handle onTripleClick...."));
  EXPECT_FALSE(barShown());  // not yet: 0.2 s later
  ASSERT_TRUE(vptest::waitUntil([&] { return barShown(); }));
  EXPECT_TRUE(AppState::shared().tabbarvisible.get());
  EXPECT_EQ(shell->tabBar()->height(), 60);
  EXPECT_EQ(shell->tabBar()->adjTopOffset(), 0.0);
  ASSERT_TRUE(vptest::waitUntil([&] { return shell->showstatus.get(); }));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("self.showstatus is now -> true   self.showtab is now -> true"); }));
  vptest::spinFor(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  tripleClick();
  ASSERT_TRUE(vptest::waitUntil([&] { return !barShown(); }));
  EXPECT_FALSE(AppState::shared().tabbarvisible.get());
}

TEST_F(TabShellTest, CommandsShowAndHideTheBar) {
  postCommand({{command::commandKey, QStringLiteral("TOGGLETABBAR")}});
  ASSERT_TRUE(vptest::waitUntil([&] { return barShown(); }));
  postCommand({{command::showTabBarKey, QStringLiteral("false")}});
  ASSERT_TRUE(vptest::waitUntil([&] { return !barShown(); }));
  vptest::CapturedOutput out;
  postCommand({{command::showTabBarKey, QStringLiteral("true")}});
  ASSERT_TRUE(vptest::waitUntil([&] { return barShown(); }));
  EXPECT_TRUE(AppState::shared().tabbarvisible.get());
  EXPECT_TRUE(out.lines().contains("toggled the tabbar visibility to -> true"));
  out.clear();
  postCommand({{command::showTabBarKey, QStringLiteral("maybe")}});
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("toggled the tabbar visibility to -> true"); }));
  EXPECT_TRUE(barShown());
  // Both at once flip twice and end where they started.
  vptest::spinFor(800);  // let earlier toggles report first
  out.clear();
  postCommand({{command::commandKey, command::toggleTabBar}, {command::showTabBarKey, QStringLiteral("toggle")}});
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("self.showstatus is now -> "); }));
  EXPECT_TRUE(barShown());
  EXPECT_EQ(out.lines().filter("toggled the tabbar visibility to -> false").size(), 1);
}

TEST_F(TabShellTest, PressingMoreTwiceReturnsToTheList) {
  postCommand({{command::showTabBarKey, QStringLiteral("true")}});
  ASSERT_TRUE(vptest::waitUntil([&] { return barShown(); }));
  // The buttons get their look when the bar shows, and follow the tab.
  CustomTabBar* bar = shell->tabBar();
  auto marked = [&](int tag) { return bar->button(tag)->styleSheet().contains(bar->selectedColor().name()); };
  EXPECT_FALSE(bar->button(0)->icon().isNull());
  EXPECT_TRUE(marked(0));
  EXPECT_FALSE(marked(1));
  QTest::mouseClick(shell->tabBar()->button(1), Qt::LeftButton);
  ASSERT_EQ(shell->selectedtab.get(), 1);
  EXPECT_TRUE(marked(1));
  EXPECT_FALSE(marked(0));
  auto* list = static_cast<MainContentView*>(AppState::shared().staticMainContentView.data());
  EXPECT_EQ(shell->tabContent(), list);
  list->navigationStack()->push(QStringLiteral("testtoast"));
  ASSERT_EQ(list->navigationStack()->depth(), 1);
  vptest::CapturedOutput out;
  QTest::mouseClick(shell->tabBar()->button(1), Qt::LeftButton);
  EXPECT_TRUE(out.lines().contains("we are already on the same tab..."));
  ASSERT_TRUE(vptest::waitUntil([&] { return list->navigationStack()->depth() == 0; }));
  EXPECT_EQ(shell->selectedtab.get(), 1);
  EXPECT_TRUE(out.contains("SimpleContentView received notification: "));
}

// Tabs 2 to 5 hold the browsers (they need the web engine and are covered by
// the browser's own tests); any other tag is the error screen.
TEST_F(TabShellTest, TabsWithoutAScreenShowTheError) {
  shell->selectedtab.set(7);
  auto* error = shell->tabContent()->findChild<ErrorContentView*>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->detailmesg(), QStringLiteral("No Details Provided..."));
}
