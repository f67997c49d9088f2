// The window's layers: the shell with its tab bar, the sidebar and the
// window's toast.
#include "app/AppWindow.h"
#include "app/TabShell.h"
#include "app/VoidpaneApp.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "views/AppState.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

using namespace vp;

// The toast comes up at the bottom of the window for a few seconds; with the
// tab bar shown it lies above the bar, so the tabs take their clicks
// meanwhile.
TEST(AppWindowTest, TheToastLeavesTheTabBarFree) {
  Bundle::main().setResourcePathOverride(vptest::freshFolder(QStringLiteral("window")));
  VoidpaneApp app;
  auto* window = qobject_cast<AppWindow*>(app.window());
  ASSERT_NE(window, nullptr);
  auto* shell = qobject_cast<SimpleContentView*>(window->shell());
  ASSERT_NE(shell, nullptr);
  AppState& state = AppState::shared();
  state.toaststring.set(QStringLiteral("A message long enough to take two lines of the toast at this width, or so"));

  for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (const bool barShown : {true, false}) {
      SCOPED_TRACE(barShown);
      shell->showtab.set(barShown);
      state.showtoast.set(true);
      QWidget* toast = window->toastLayer();
      ASSERT_TRUE(vptest::waitUntil([&] { return toast->isVisible() && !toast->testAttribute(Qt::WA_TransparentForMouseEvents); }));
      const QRect toastRect(toast->mapTo(window, QPoint(0, 0)), toast->size());
      EXPECT_TRUE(window->rect().contains(toastRect));
      if (barShown) {
        QWidget* bar = shell->tabBarLayer();
        const QRect barRect(bar->mapTo(window, QPoint(0, 0)), bar->size());
        EXPECT_FALSE(toastRect.intersects(barRect));
        // A click on a tab reaches it.
        QAbstractButton* tab = shell->tabBar()->button(1);
        QWidget* hit = window->childAt(tab->mapTo(window, tab->rect().center()));
        EXPECT_TRUE(hit == tab || tab->isAncestorOf(hit));
        QTest::mouseClick(tab, Qt::LeftButton);
        EXPECT_EQ(shell->selectedtab.get(), 1);
        shell->selectedtab.set(0);
      }
      state.showtoast.set(false);
    }
  }
  window->hide();
}
