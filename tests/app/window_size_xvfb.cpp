// Runs under a virtual X server of 1024 x 768 with a window manager: the
// main window opens within the screen's available area, and its controls
// stay in reach when it is made as small as 800 x 600. Where the window lies
// is asked of the X server, not of the program.
#include "app/AppWindow.h"
#include "app/TabShell.h"
#include "app/VoidpaneApp.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>

#include "support/XDisplay.h"

#include <ostream>

using namespace vp;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}
QT_END_NAMESPACE

namespace {

// Where `widget` lies on the screen, from where the X server has its window.
QRect onScreen(QWidget* widget) {
  const QRect inside = vptest::insideOnScreen(widget->window()->internalWinId());
  return QRect(inside.topLeft() + widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

}  // namespace

TEST(MainWindowSize, OpensWithinASmallScreenAndKeepsItsControlsInReachAt800x600) {
  vptest::WindowManager manager;
  ASSERT_TRUE(manager.running());
  Bundle::main().setResourcePathOverride(vptest::freshFolder(QStringLiteral("window size")));
  VoidpaneApp app;
  auto* window = qobject_cast<AppWindow*>(app.window());
  ASSERT_NE(window, nullptr);
  auto* shell = qobject_cast<SimpleContentView*>(window->shell());
  ASSERT_NE(shell, nullptr);
  const QRect available = window->screen()->availableGeometry();
  ASSERT_EQ(available.size(), QSize(1024, 768));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // The window manager's frame, title bar included, lies on the screen; the
  // window keeps the width it is given where that fits.
  QRect frame;
  EXPECT_TRUE(vptest::waitUntil([&] {
    frame = vptest::frameOnScreen(window->internalWinId());
    return !frame.isEmpty() && frame.size() != window->size() && available.contains(frame);
  })) << "the window's frame " << ::testing::PrintToString(frame);
  EXPECT_EQ(vptest::insideOnScreen(window->internalWinId()).width(), 1000);

  // Every control in reach, at the size it opens and at 800 x 600: the tab
  // bar, once shown, lies inside the window and on the screen, and takes
  // clicks.
  shell->showtab.set(true);
  for (const QSize size : {QSize(), QSize(800, 600)}) {
    SCOPED_TRACE(size.width());
    if (size.isValid()) {
      window->resize(size);
      ASSERT_TRUE(vptest::waitUntil([&] { return vptest::insideOnScreen(window->internalWinId()).size() == size; }));
    }
    QWidget* bar = shell->tabBarLayer();
    ASSERT_TRUE(vptest::waitUntil([&] { return bar->isVisible(); }));
    const QRect inside = vptest::insideOnScreen(window->internalWinId());
    EXPECT_TRUE(vptest::waitUntil([&] { return inside.contains(onScreen(bar)) && available.contains(onScreen(bar)); }))
        << "the tab bar " << ::testing::PrintToString(onScreen(bar)) << " in the window "
        << ::testing::PrintToString(inside);
    QAbstractButton* tab = shell->tabBar()->button(1);
    QWidget* hit = window->childAt(tab->mapTo(window, tab->rect().center()));
    EXPECT_TRUE(hit == tab || tab->isAncestorOf(hit));
    QTest::mouseClick(tab, Qt::LeftButton);
    EXPECT_EQ(shell->selectedtab.get(), 1);
    QTest::mouseClick(shell->tabBar()->button(0), Qt::LeftButton);
  }
}
