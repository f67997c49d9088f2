// Runs under a virtual X server with a window manager: a window keeps its
// place, size and state when its first browser switches it to OpenGL. Where the window lies is asked of
// the X server, not of the program.
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "browser/BrowserEngine.h"
#include "browser/WebViewSettings.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "support/WebEngineTestEnvironment.h"
#include "views/AppState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "support/XDisplay.h"

#include <algorithm>
#include <ostream>

using namespace vp;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}
QT_END_NAMESPACE

namespace {

const bool kEngineEnvironment = [] {
  vptest::setWebEngineEnvironment();
  reserveSharedOpenGLContext();
  return true;
}();

bool curtainShown() {
  const auto tops = QApplication::topLevelWidgets();
  return std::any_of(tops.begin(), tops.end(), [](QWidget* w) {
    return w->objectName() == QLatin1String("WindowCurtain") && w->isVisible();
  });
}

// The window manager's frame around `window`, once it has framed it.
QRect managedFrame(QWidget* window) {
  const QRect frame = vptest::frameOnScreen(window->internalWinId());
  return frame.contains(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())) && frame.size() != window->size()
             ? frame
             : QRect();
}

struct WindowCase {
  const char* name;
  QSize size;
  bool moved;      // placed by the program rather than the window manager
  bool maximised;
  int tab;         // a browser tab shown for the first time
};

}  // namespace

TEST(FirstBrowserWindow, KeepsItsPlaceSizeAndState) {
  ASSERT_TRUE(kEngineEnvironment);
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  vptest::WindowManager manager;
  ASSERT_TRUE(manager.running()) << "openbox did not start";
  for (const char* identifier : {"AAAA", "BBBB", "CCCC"})
    saveWebViewSetting(QString::fromLatin1(identifier), std::nullopt,
                       QVariantMap{{WebSettingKeys::homeUrl, QStringLiteral("about:blank")},
                                   {WebSettingKeys::requireAuthentication, false}});
  Bundle::main().setResourcePathOverride(QString());
  if (!AppState::shared().staticMainContentView) AppState::shared().staticMainContentView = new MainContentView;

  const WindowCase cases[] = {
      {"placed by the window manager, 800 x 600", QSize(800, 600), false, false, 2},
      {"placed by the program, 1000 x 800", QSize(1000, 800), true, false, 3},
      {"maximised", QSize(800, 600), false, true, 4},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_unique<SimpleContentView>();
    shell->resize(c.size);
    if (c.moved) shell->move(90, 70);
    if (c.maximised)
      shell->showMaximized();
    else
      shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    QRect before;
    ASSERT_TRUE(vptest::waitUntil(
        [&] {
          before = managedFrame(shell.get());
          return before.isValid() && (!c.maximised || before.size() == shell->screen()->availableSize());
        },
        20000))
        << "the window manager did not frame the window";
    if (c.moved) {
      EXPECT_EQ(before.topLeft(), QPoint(90, 70));
    }
    const WId nativeBefore = shell->internalWinId();

    shell->selectedtab.set(c.tab);
    ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }, 60000))
        << browserEngineError().toStdString();
    ASSERT_TRUE(vptest::waitUntil([&] { return !curtainShown() && shell->windowHandle()->isExposed(); }, 10000));
    ASSERT_NE(shell->internalWinId(), nativeBefore) << "the window was not switched: the test shows nothing";
    // The frame may take a moment to settle; a window placed elsewhere stays.
    QRect after;
    vptest::waitUntil([&] { return (after = managedFrame(shell.get())) == before; });
    EXPECT_EQ(after, before) << "the window moved or changed size";
    EXPECT_EQ(shell->isMaximized(), c.maximised);
    EXPECT_EQ(shell->windowHandle()->windowStates().testFlag(Qt::WindowMaximized), c.maximised);

    shell.reset();
  }
}
