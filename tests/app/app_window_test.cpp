// The window's layers: the shell with its tab bar, the sidebar and the
// window's toast; and that the window's thread sleeps while nothing changes.
#include "app/AppWindow.h"
#include "app/MainContentView.h"
#include "app/Router.h"
#include "app/TabShell.h"
#include "app/VoidpaneApp.h"
#include "platform/Bundle.h"
#include "settings/MySettingsStore.h"
#include "support/LayoutCheck.h"
#include "support/TestSupport.h"
#include "support/WindowThreadLoad.h"
#include "uploader/TestUploaderView.h"
#include "views/AppState.h"
#include "views/BooleanToasts.h"
#include "views/NavigationStack.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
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

namespace {

QRect rectIn(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// What shows of `w` inside its ancestors, in `window`'s coordinates.
QRect shownIn(const QWidget* w, const QWidget* window) {
  QRect r = rectIn(w, window);
  for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) r &= rectIn(p, window);
  return r;
}

// Brings `w` into view in every scroll area around it, innermost first.
void bringIntoView(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 0, 0);
}

struct Window {
  Window() {
    Bundle::main().setResourcePathOverride(vptest::freshFolder(QStringLiteral("window")));
    window = qobject_cast<AppWindow*>(app.window());
    shell = window ? qobject_cast<SimpleContentView*>(window->shell()) : nullptr;
  }
  // Shows the window at `size` with the list's tab and pushes `identifier`.
  QWidget* push(QSize size, const QString& identifier) {
    window->resize(size);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return nullptr;
    shell->selectedtab.set(1);
    auto* list = static_cast<MainContentView*>(AppState::shared().staticMainContentView.data());
    list->navigationStack()->push(identifier);
    QWidget* screen = list->navigationStack()->topScreen();
    if (!screen || !vptest::waitUntil([&] { return screen->isVisible(); })) return nullptr;
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    return screen;
  }
  void popAll() {
    static_cast<MainContentView*>(AppState::shared().staticMainContentView.data())->navigationStack()->popToRoot();
  }
  VoidpaneApp app;
  AppWindow* window = nullptr;
  SimpleContentView* shell = nullptr;
};

}  // namespace

// The sidebar lies over the window's content, but ends above the tab bar:
// the Home tab stays in sight and takes its clicks while the sidebar shows.
TEST(AppWindowTest, TheSidebarLeavesTheTabBarFree) {
  Window w;
  AppWindow* window = w.window;
  SimpleContentView* shell = w.shell;
  ASSERT_TRUE(window && shell);
  AppState& state = AppState::shared();
  auto* sidebar = static_cast<SidebarViewTest*>(window->sidebar());
  for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    shell->showtab.set(true);
    state.showsidebar.set(true);
    ASSERT_TRUE(vptest::waitUntil([&] { return sidebar->isVisible() && sidebar->pos().x() == sidebar->restingOffset(); }));
    QAbstractButton* home = shell->tabBar()->button(0);
    EXPECT_FALSE(shownIn(sidebar, window).intersects(rectIn(home, window)));
    QWidget* hit = window->childAt(home->mapTo(window, home->rect().center()));
    EXPECT_TRUE(hit == home || home->isAncestorOf(hit));
    state.showsidebar.set(false);
    ASSERT_TRUE(vptest::waitUntil([&] { return sidebar->pos().x() == sidebar->restingOffset(); }));
  }
  window->hide();
}

// While the window's toast shows, the screen under it keeps clear of it: the
// drag demo's "Go Back" at the screen's bottom stays in sight and takes its
// clicks, with the tab bar shown or not.
TEST(AppWindowTest, TheToastCoversNoControlOfTheScreen) {
  Window w;
  ASSERT_TRUE(w.window && w.shell);
  AppState& state = AppState::shared();
  state.toaststring.set(QStringLiteral("dummy toast message...."));
  for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
    for (const bool barShown : {false, true}) {
      SCOPED_TRACE(testing::Message() << size.width() << " bar " << barShown);
      w.shell->showtab.set(barShown);
      QWidget* screen = w.push(size, QStringLiteral("draggable"));
      ASSERT_TRUE(screen);
      auto* goBack = screen->findChild<QPushButton*>(QStringLiteral("Go Back"));
      ASSERT_TRUE(goBack && goBack->isVisible());
      const QSize room = screen->size();
      state.showtoast.set(true);
      QWidget* toast = w.window->toastLayer();
      ASSERT_TRUE(vptest::waitUntil([&] { return toast->isVisible() && !toast->testAttribute(Qt::WA_TransparentForMouseEvents); }));
      QApplication::processEvents();
      bringIntoView(goBack);
      const QRect shown = shownIn(goBack, w.window);
      EXPECT_EQ(shown.size(), goBack->size());
      EXPECT_FALSE(shown.intersects(rectIn(toast, w.window)));
      QWidget* hit = w.window->childAt(shown.center());
      EXPECT_TRUE(hit == goBack || goBack->isAncestorOf(hit));
      // Once the toast has gone, the screen has its room back.
      state.showtoast.set(false);
      ASSERT_TRUE(vptest::waitUntil([&] { return !static_cast<MyToastView*>(toast)->fading()->shown(); }));
      EXPECT_TRUE(vptest::waitUntil([&] { return screen->size() == room; }));
      w.popAll();
    }
  }
  w.window->hide();
}

// What a pushed screen shows keeps clear of its close button: the texts,
// fields and scroll bars of the encryption demo and of the mouse-press view
// at the window sizes users have.
TEST(AppWindowTest, PushedScreensKeepTheirContentClearOfTheCloseButton) {
  Window w;
  ASSERT_TRUE(w.window && w.shell);
  for (const char* identifier : {"testcrypto", "testmouse", "layouttest"}) {
    for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
      SCOPED_TRACE(testing::Message() << identifier << " at " << size.width() << "x" << size.height());
      QWidget* screen = w.push(size, QString::fromLatin1(identifier));
      ASSERT_TRUE(screen);
      auto* close = screen->findChild<QToolButton*>(QStringLiteral("dismissButton"));
      ASSERT_TRUE(close);
      bringIntoView(close);
      const QRect button = shownIn(close, w.window);
      ASSERT_EQ(button.size(), close->size()) << "the close button is out of sight";
      // Every text, control, field and scroll bar: what has nothing of its
      // own laid over it.
      for (QWidget* part : screen->findChildren<QWidget*>()) {
        if (part == close || !part->isVisible() || part->isWindow()) continue;
        bool leaf = true;
        for (QWidget* child : part->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          leaf = leaf && !(child->isVisible() && !child->isWindow());
        if (!leaf) continue;
        EXPECT_FALSE(shownIn(part, w.window).intersects(button)) << vptest::widgetName(part).toStdString();
      }
      w.popAll();
    }
  }
  w.window->hide();
}

namespace {

// What a screen that animates by design may use of a core while shown: about
// twice what it uses under the sanitisers on a loaded machine, far below a
// thread that never sleeps. Any other screen may use 5 %.
struct Animated {
  const char* identifier;
  double bound;
};
const Animated kAnimated[] = {
    // Four dashed borders running round their pictures without end.
    {"marchingants", 0.5},
    // The busy indicator turning while no service has been found.
    {"testbonjour", 0.25},
    {"testbonjourvnt", 0.25},
};
// The running uploader's pause symbol inside its turning arc.
constexpr double kTurningArcBound = 0.25;

double boundFor(const QString& identifier) {
  for (const Animated& a : kAnimated)
    if (identifier == QLatin1String(a.identifier)) return a.bound;
  return vptest::kIdleLoad;
}

}  // namespace

// The window's thread sleeps while nothing changes: the list, and each screen
// of the router's table pushed from it, use next to nothing of a core once
// they have settled; so does the uploader left running over an empty folder,
// whose only motion is its turning arc.
TEST(AppWindowTest, TheWindowsThreadSleepsWhileNothingChanges) {
  Window w;
  ASSERT_TRUE(w.window && w.shell);
  auto* list = static_cast<MainContentView*>(AppState::shared().staticMainContentView.data());
  w.window->resize(1000, 800);
  w.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window));
  for (const int tab : {0, 1}) {
    w.shell->selectedtab.set(tab);
    ASSERT_TRUE(vptest::settle(w.shell->tabContent()));
    const double load = vptest::windowThreadLoad(vptest::kIdleWatchMs);
    EXPECT_LE(load, vptest::kIdleLoad) << "tab " << tab;
  }
  for (const Route& route : routeTable()) {
    const QString identifier = QString::fromLatin1(route.identifier);
    // The browser screen needs the web engine, which sanitised builds leave
    // out: the browser's web tests measure it.
    if (identifier == QLatin1String("webview")) continue;
    SCOPED_TRACE(route.identifier);
    QWidget* screen = w.push(QSize(1000, 800), identifier);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(vptest::settle(screen, boundFor(identifier)));
    const double load = vptest::windowThreadLoad(vptest::kIdleWatchMs);
    EXPECT_LE(load, boundFor(identifier)) << route.identifier;
    w.popAll();
    ASSERT_EQ(list->navigationStack()->depth(), 0);
  }

  // The uploader with an account and an empty source folder, started and
  // left running: on screen, at the window sizes users have, only its arc
  // turns; out of sight, behind the Home tab, the running engine waits
  // for files without using the window's thread.
  const QString root = vptest::freshFolder(QStringLiteral("idle-uploader"));
  MyProfileSettings profile(QStringLiteral("prefAccount1"));
  profile.account = QStringLiteral("acct");
  profile.location = QStringLiteral("loc");
  profile.uploadurlstring = QStringLiteral("http://127.0.0.1:9/upload");
  profile.sourceurl = QUrl::fromLocalFile(root + QStringLiteral("/Photos"));
  profile.saveToUserDefaults();
  QPointer<TestUploaderView> uploader = qobject_cast<TestUploaderView*>(w.push(QSize(1000, 800), QStringLiteral("testuploader")));
  ASSERT_TRUE(uploader);
  ASSERT_TRUE(vptest::waitUntil([&] { return uploader->model()->sourceURL().has_value(); }));
  QTest::mouseClick(uploader->startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !uploader->indicator()->showsPaused(); }));
  for (const QSize size : {QSize(640, 480), QSize(800, 600), QSize(1000, 800), QSize(1270, 1000)}) {
    SCOPED_TRACE(testing::Message() << "running uploader at " << size.width() << "x" << size.height());
    w.window->resize(size);
    ASSERT_TRUE(vptest::waitUntil([&] { return w.window->size() == size; }));
    ASSERT_TRUE(vptest::settle(uploader, kTurningArcBound));
    EXPECT_LE(vptest::windowThreadLoad(vptest::kIdleWatchMs), kTurningArcBound);
  }
  w.shell->selectedtab.set(0);
  ASSERT_TRUE(vptest::waitUntil([&] { return !uploader->isVisible(); }));
  ASSERT_TRUE(vptest::settle(w.shell->tabContent()));
  EXPECT_LE(vptest::windowThreadLoad(vptest::kIdleWatchMs), vptest::kIdleLoad) << "running uploader out of sight";
  ASSERT_TRUE(uploader);
  EXPECT_FALSE(uploader->model()->ispaused());
  w.popAll();
  w.window->hide();
}
