// Runs under a virtual X server: every browser screen shows its whole page
// once the page has loaded, the first time its web view shows a page too.
// What the screen shows is read back from the X server.
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "browser/BrowserEngine.h"
#include "browser/BrowserWebTestSupport.h"
#include "browser/WebViewSettings.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "views/AppState.h"
#include "views/NavigationStack.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "support/XDisplay.h"

#include <algorithm>
#include <cstdlib>

using namespace vp;
using browsertest::kSolidPageColour;

namespace {

const bool kOpenGLReserved = [] {
  reserveSharedOpenGLContext();
  return browsertest::kEngineEnvironment;
}();

// The web view on show in `screen`, or nullptr.
QWidget* shownWebView(QWidget* screen) {
  if (!screen) return nullptr;
  const auto widgets = screen->findChildren<QWidget*>();
  const auto it = std::find_if(widgets.begin(), widgets.end(),
                               [](QWidget* w) { return w->inherits("QWebEngineView") && w->isVisible(); });
  return it == widgets.end() ? nullptr : *it;
}

// Whether anything over the page (the loading overlay) is on show in `screen`.
bool overlayShown(QWidget* screen) {
  const auto widgets = screen->findChildren<QWidget*>();
  return std::any_of(widgets.begin(), widgets.end(),
                     [](QWidget* w) { return w->inherits("vp::SpinningProgressView") && w->isVisible(); });
}

bool isPageColour(QRgb pixel) {
  const int r = int((kSolidPageColour >> 16) & 0xff), g = int((kSolidPageColour >> 8) & 0xff),
            b = int(kSolidPageColour & 0xff);
  return std::abs(qRed(pixel) - r) <= 2 && std::abs(qGreen(pixel) - g) <= 2 && std::abs(qBlue(pixel) - b) <= 2;
}

// How many pixels of `image` are the page's colour; `others` is set to the
// rectangle the other pixels lie within.
long pageColoured(const QImage& image, QRect* others) {
  long n = 0;
  *others = QRect();
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (isPageColour(line[x])) ++n;
      else *others |= QRect(x, y, 1, 1);
    }
  }
  return n;
}

// Waits until `screen`'s web view has loaded its page, then until the whole
// page area shows the page. Describes what the screen showed last when it
// does not.
::testing::AssertionResult showsWholePage(QWidget* screen) {
  QWidget* view = nullptr;
  if (!vptest::waitUntil([&] { return (view = shownWebView(screen)) != nullptr; }, 60000))
    return ::testing::AssertionFailure() << "no web view shows: " << browserEngineError().toStdString();
  // The part of the view that nothing drawn over it covers (the bar reaches
  // over the top of some), on the screen.
  const auto area = [&] {
    QRect open(view->mapToGlobal(QPoint(0, 0)), view->size());
    for (QWidget* w = view; w != screen && w->parentWidget(); w = w->parentWidget()) {
      const auto siblings = w->parentWidget()->children();
      for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
        const auto* above = qobject_cast<QWidget*>(siblings.at(i));
        if (!above || !above->isVisible() || above->isWindow()) continue;
        const QRect over(above->mapToGlobal(QPoint(0, 0)), above->size());
        if (over.intersects(open) && over.top() <= open.top()) open.setTop(over.bottom() + 1);
      }
    }
    return open;
  };

  if (!vptest::waitUntil(
          [&] {
            return view->property("title").toString() == QLatin1String("solid") && !overlayShown(screen) &&
                   view->window()->windowHandle()->isExposed();
          },
          60000))
    return ::testing::AssertionFailure() << "the page did not load";
  long coloured = 0, all = 0;
  QRect wrong;
  if (vptest::waitUntil(
          [&] {
            const QImage image = vptest::grabScreen(area());
            all = long(image.width()) * image.height();
            coloured = pageColoured(image, &wrong);
            return all > 0 && coloured == all;
          },
          30000))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << coloured << " of " << all << " pixels of the page's open area ("
                                       << area().width() << " x " << area().height()
                                       << ") show the page; the others lie within " << wrong.x() << "," << wrong.y()
                                       << " " << wrong.width() << " x " << wrong.height();
}

// Deletes the web views waiting, unparented, for their browsers' screens:
// the next screen of each browser makes its view afresh, as after a start.
void dropParkedWebViews() {
  const auto tops = QApplication::topLevelWidgets();
  for (QWidget* w : tops)
    if (w->inherits("QWebEngineView") && !w->isVisible()) delete w;
}

// Shows tab `tag` of `shell`. The tab it replaces goes with a deferred
// delete, which an event loop runs at once; the test has none running.
void selectTab(SimpleContentView& shell, int tag) {
  shell.selectedtab.set(tag);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(BrowserPages, EveryScreenShowsItsWholePageFromTheFirstTime) {
  ASSERT_TRUE(kOpenGLReserved);
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  browsertest::LocalServer server;
  ASSERT_GT(server.port(), 0);
  for (const char* identifier : {"AAAA", "BBBB", "CCCC"})
    saveWebViewSetting(QString::fromLatin1(identifier), std::nullopt,
                       QVariantMap{{WebSettingKeys::homeUrl, server.url(QStringLiteral("/solid"))},
                                   {WebSettingKeys::requireAuthentication, false}});
  Bundle::main().setResourcePathOverride(QString());
  if (!AppState::shared().staticMainContentView) AppState::shared().staticMainContentView = new MainContentView;
  auto* list = qobject_cast<MainContentView*>(AppState::shared().staticMainContentView.data());
  ASSERT_NE(list, nullptr);

  for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
    auto shell = std::make_unique<SimpleContentView>();
    shell->resize(size);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    for (int round = 1; round <= 5; ++round) {
      SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height() << ", round " << round);
      selectTab(*shell, 1);
      list->navigationStack()->push(QStringLiteral("webview"));
      EXPECT_TRUE(showsWholePage(list->navigationStack()->topScreen())) << "the pushed browser screen";
      list->navigationStack()->popToRoot();
      for (const int tab : {3, 4}) {
        selectTab(*shell, tab);
        EXPECT_TRUE(showsWholePage(shell->tabContent())) << "browser tab " << tab;
      }
      selectTab(*shell, 1);
      ASSERT_TRUE(vptest::waitUntil([] {
        const auto tops = QApplication::topLevelWidgets();
        return std::count_if(tops.begin(), tops.end(), [](QWidget* w) { return w->inherits("QWebEngineView"); }) ==
               3;
      })) << "the browsers' views did not go back to waiting";
      dropParkedWebViews();
    }
    shell.reset();
  }
}

// At quit the event loop ends first and the window goes after it, giving
// its browsers' views back as it goes. Nothing shows them again: each is
// deleted there and then, while every part of the engine is still up. One
// left waiting was deleted only as the application object went, after the
// engine's own widgets, and the application crashed on its way out.
TEST(BrowserPages, AViewGivenBackAfterTheEventLoopHasEndedIsDeletedAtOnce) {
  ASSERT_TRUE(kOpenGLReserved);
  browsertest::LocalServer server;
  ASSERT_GT(server.port(), 0);
  saveWebViewSetting(QStringLiteral("BBBB"), std::nullopt,
                     QVariantMap{{WebSettingKeys::homeUrl, server.url(QStringLiteral("/solid"))},
                                 {WebSettingKeys::requireAuthentication, false}});
  const auto webViews = [] {
    const auto all = QApplication::allWidgets();
    return std::count_if(all.begin(), all.end(), [](QWidget* w) { return w->inherits("QWebEngineView"); });
  };
  dropParkedWebViews();
  ASSERT_EQ(webViews(), 0);
  auto shell = std::make_unique<SimpleContentView>();
  shell->resize(800, 600);
  shell->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
  selectTab(*shell, 3);
  ASSERT_TRUE(showsWholePage(shell->tabContent()));

  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  shell.reset();
  EXPECT_EQ(webViews(), 0) << "a view was left waiting after the event loop had ended";
}

