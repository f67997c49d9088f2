#include "BrowserWebTestSupport.h"

#include "views/CommandChannel.h"
#include "browser/CPWebViewCoordinator.h"
#include "browser/WebViewHolder.h"
#include "browser/WebViewSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

using browsertest::LocalServer;

// A window that shows one browser's view, handing it back when it closes.
struct Screen {
  explicit Screen(const QString& id) : view(WebViewHolder::shared().getWebView(id)) {
    window.resize(800, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    view->show();
    window.show();
  }
  ~Screen() { WebViewHolder::shared().returnWebView(view); }
  QWidget window;
  QWebEngineView* view;
};

QVariant runScript(QWebEngineView* view, const QString& script) {
  QVariant out;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    out = v;
    done = true;
  });
  vptest::waitUntil([&] { return done; }, 10000);
  return out;
}

void setHome(const QString& id, const QString& home) {
  saveWebViewSetting(id, K::homeUrl, home);
}

bool waitStatus(CPWebViewCoordinator& c, WebLoadStatus s, int ms = 15000) {
  return vptest::waitUntil([&] { return c.loadstatus() == s; }, ms);
}

// The status changes a coordinator reports. A status read alone can be the
// previous page's; a load has ended only once it was reported loading and
// then its end.
class StatusLog {
 public:
  explicit StatusLog(CPWebViewCoordinator& c) : c_(c) {
    QObject::connect(&c, &CPWebViewCoordinator::loadstatusChanged, &context_,
                     [this](WebLoadStatus s) { seen << s; });
  }
  // Waits for loading, then `end` as the status now.
  bool waitForEnd(WebLoadStatus end = WebLoadStatus::done, int ms = 15000) {
    return vptest::waitUntil(
        [&] {
          const qsizetype lastLoading = seen.lastIndexOf(WebLoadStatus::loading);
          return lastLoading >= 0 && seen.indexOf(end, lastLoading) > lastLoading && c_.loadstatus() == end;
        },
        ms);
  }
  QList<WebLoadStatus> seen;

 private:
  CPWebViewCoordinator& c_;
  QObject context_;
};

class WebCoreTest : public ::testing::Test {
 protected:
  static LocalServer* server;
  static void SetUpTestSuite() { server = new LocalServer; }
  static void TearDownTestSuite() { delete server; }
};
LocalServer* WebCoreTest::server = nullptr;

TEST_F(WebCoreTest, HolderKeepsOneViewPerIdentifier) {
  auto& holder = WebViewHolder::shared();
  QWebEngineView* a = holder.getWebView(QStringLiteral("H1"));
  EXPECT_EQ(holder.getWebView(QStringLiteral("H1")), a);
  EXPECT_NE(holder.getWebView(QStringLiteral("H2")), a);
  {
    Screen s(QStringLiteral("H1"));  // shown and handed back
  }
  EXPECT_EQ(holder.getWebView(QStringLiteral("H1")), a);
  EXPECT_EQ(a->parentWidget(), nullptr);
}

TEST_F(WebCoreTest, HomePageLoadsAfterAttachAndIsKeptForTheNextScreen) {
  const QString id = QStringLiteral("HOME");
  setHome(id, server->url(QStringLiteral("/")));
  Screen screen(id);
  vptest::CapturedOutput out;
  QElapsedTimer sinceAttach;
  qint64 startedAt = -1;
  QObject::connect(screen.view, &QWebEngineView::loadStarted, screen.view,
                   [&] { if (startedAt < 0) startedAt = sinceAttach.elapsed(); });
  {
    CPWebViewCoordinator c(id);
    sinceAttach.start();
    c.setWebView(screen.view);
    EXPECT_TRUE(out.contains("SHOULD AUTO LOAD PAGE => " + server->url("/")));
    ASSERT_TRUE(vptest::waitUntil([&] { return c.currenturl() == QUrl(server->url("/")); }, 15000));
    EXPECT_GE(startedAt, 240);
    ASSERT_TRUE(waitStatus(c, WebLoadStatus::done));
    EXPECT_EQ(c.lastvisitedurlstring(), server->url("/"));
  }
  // A second screen value of the same browser finds the page there.
  out.clear();
  startedAt = -1;
  CPWebViewCoordinator again(id);
  again.setWebView(screen.view);
  EXPECT_TRUE(out.contains("NO NEED to load - as page should already be there...???"));
  ASSERT_TRUE(vptest::waitUntil([&] { return again.currenturl().has_value(); }));
  EXPECT_EQ(*again.currenturl(), QUrl(server->url("/")));
  vptest::spinFor(300);
  EXPECT_EQ(startedAt, -1);
}

TEST_F(WebCoreTest, NavigationHistoryFragmentsAndViewportScript) {
  const QString id = QStringLiteral("NAV");
  setHome(id, server->url("/"));
  Screen screen(id);
  CPWebViewCoordinator c(id);
  c.setWebView(screen.view);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.view->url() == QUrl(server->url("/")); }, 15000));
  ASSERT_TRUE(waitStatus(c, WebLoadStatus::done));
  const QString countMeta = QStringLiteral("document.querySelectorAll('meta[name=viewport]').length");
  ASSERT_TRUE(vptest::waitUntil([&] { return runScript(screen.view, countMeta).toInt() == 1; }));

  c.goTo(server->url("/two"));
  ASSERT_TRUE(vptest::waitUntil([&] { return c.canGoBack(); }, 15000));
  EXPECT_FALSE(c.canGoForward());
  ASSERT_TRUE(waitStatus(c, WebLoadStatus::done));
  ASSERT_FALSE(c.backForwardList().isEmpty());
  EXPECT_EQ(c.backForwardList().last().url(), QUrl(server->url("/")));

  // Reloading the same page adds one more viewport element each time.
  ASSERT_TRUE(vptest::waitUntil([&] { return runScript(screen.view, countMeta).toInt() == 1; }));
  c.reload();
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::loading);
  ASSERT_TRUE(waitStatus(c, WebLoadStatus::done));
  ASSERT_TRUE(vptest::waitUntil([&] { return runScript(screen.view, countMeta).toInt() == 1; }));

  // A page without a head still ends done; the script's error is printed.
  {
    vptest::CapturedOutput out;
    c.goTo(server->url("/svg"));
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("Error injecting JS: "); }, 15000));
    ASSERT_TRUE(waitStatus(c, WebLoadStatus::done));
  }

  // Typed with a fragment, or clicked within the page: the page is shown
  // without the fragment.
  StatusLog log(c);
  c.goTo(server->url("/anchor#sec"));
  ASSERT_TRUE(log.waitForEnd());
  EXPECT_EQ(screen.view->url(), QUrl(server->url("/anchor")));
  EXPECT_EQ(c.currenturl(), QUrl(server->url("/anchor")));
  EXPECT_EQ(c.lastvisitedurlstring(), server->url("/anchor"));
  log.seen.clear();
  runScript(screen.view, QStringLiteral("document.getElementById('jump').click(); 1"));
  ASSERT_TRUE(log.waitForEnd());
  EXPECT_EQ(screen.view->url(), QUrl(server->url("/anchor")));
  EXPECT_EQ(c.currenturl(), QUrl(server->url("/anchor")));
  EXPECT_EQ(runScript(screen.view, QStringLiteral("window.scrollY")).toInt(), 0);
}

TEST_F(WebCoreTest, FailuresEndDoneOrErrorByWhetherThePageWasCommitted) {
  const QString id = QStringLiteral("FAIL");
  setHome(id, server->url("/"));
  Screen screen(id);
  CPWebViewCoordinator c(id);
  StatusLog log(c);
  c.setWebView(screen.view);
  ASSERT_TRUE(log.waitForEnd());
  EXPECT_EQ(c.currenturl(), QUrl(server->url("/")));

  vptest::CapturedOutput out;
  const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(browsertest::closedPort());
  log.seen.clear();
  c.goTo(refused);
  ASSERT_TRUE(log.waitForEnd());
  EXPECT_TRUE(out.contains("didFailProvisionalNavigation"));
  EXPECT_EQ(c.currenturl(), QUrl(refused));  // kept from the start
  vptest::spinFor(300);  // nothing later changes it
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);

  log.seen.clear();
  c.goTo(server->url("/cut"));
  ASSERT_TRUE(log.waitForEnd(WebLoadStatus::error));
  EXPECT_TRUE(out.contains("failed url is " + server->url("/cut")));
  vptest::spinFor(300);
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::error);
}

// A navigation that replaces a page still loading ends as itself: the
// replaced page's end is not taken for it, and it is told how it ended even
// when the engine shows its error page without reporting a load for it
// (which the engine does when the replaced page finishes just after the new
// navigation starts).
// Through the real engine. Whether the home page still counts as loading when
// the next address is typed is up to the engine's timing; WebPageReports
// hands the page each order the engine can take.
TEST_F(WebCoreTest, ANavigationReplacingARunningLoadGetsItsOwnEnd) {
  const QString id = QStringLiteral("SUPERSEDE");
  setHome(id, server->url("/"));
  Screen screen(id);
  CPWebViewCoordinator c(id);
  vptest::CapturedOutput out;
  c.setWebView(screen.view);
  ASSERT_TRUE(vptest::waitUntil([&] { return c.currenturl() == QUrl(server->url("/")); }, 15000));
  const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(browsertest::closedPort());
  c.goTo(refused);
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("didFailProvisionalNavigation"); }, 15000))
      << "the replacing navigation never ended";
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);
  EXPECT_EQ(c.currenturl(), QUrl(refused));
  vptest::spinFor(300);  // nothing later changes it
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);
}

TEST_F(WebCoreTest, TypedScriptAndDataAddressesAreRefused) {
  const QString id = QStringLiteral("SAFE");
  setHome(id, server->url("/"));
  Screen screen(id);
  CPWebViewCoordinator c(id);
  vptest::CapturedOutput loading;
  c.setWebView(screen.view);
  // The home page has loaded to its end (the status is "done" before the
  // first load starts, too).
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return loading.contains("didFinish") && c.loadstatus() == WebLoadStatus::done; }, 15000));
  ASSERT_EQ(screen.view->url(), QUrl(server->url("/")));
  runScript(screen.view, QStringLiteral("window.marker = 7; 1"));
  for (const QString& text : {QStringLiteral("javascript:alert(1)"), QStringLiteral("javascript:window.marker=8"),
                              QStringLiteral("data:text/html,hello")}) {
    vptest::CapturedOutput out;
    c.goTo(text);
    EXPECT_TRUE(out.contains("refusing to load")) << text.toStdString();
    vptest::spinFor(200);
    EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);
  }
  EXPECT_EQ(screen.view->url(), QUrl(server->url("/")));
  EXPECT_EQ(runScript(screen.view, QStringLiteral("window.marker")).toInt(), 7);
}

TEST_F(WebCoreTest, TwoFingerPanPostsToggleTabBarAndTripleClickIsSeen) {
  const QString id = QStringLiteral("PAN");
  setHome(id, server->url("/"));
  Screen screen(id);
  CPWebViewCoordinator c(id);
  c.setWebView(screen.view);
  ASSERT_TRUE(waitStatus(c, WebLoadStatus::done));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.view->focusProxy() != nullptr; }, 15000));
  QWidget* target = screen.view->focusProxy();

  int toggles = 0;
  ScopedObserver obs(myCustomNotification2, [&](const Notification& n) {
    if (n.userInfo.value("command").toString() == "toggletabbar") ++toggles;
  });

  QPointingDevice* touch = QTest::createTouchDevice();
  QTest::touchEvent(target, touch).press(0, {100, 100}).press(1, {160, 100});
  QTest::touchEvent(target, touch).move(0, {100, 160}).move(1, {160, 160});  // began
  QTest::touchEvent(target, touch).move(0, {100, 220}).move(1, {160, 220});  // changed
  QTest::touchEvent(target, touch).release(0, {100, 220}).release(1, {160, 220});  // ended
  ASSERT_TRUE(vptest::waitUntil([&] { return toggles == 3; }));
  EXPECT_FALSE(c.showProgressView());  // flipped three times

  // One finger does not pan.
  QTest::touchEvent(target, touch).press(0, {100, 100});
  QTest::touchEvent(target, touch).move(0, {100, 300});
  QTest::touchEvent(target, touch).release(0, {100, 300});
  vptest::spinFor(200);
  EXPECT_EQ(toggles, 3);

  vptest::CapturedOutput out;
  for (int i = 0; i < 3; ++i) {
    if (i == 0) QTest::mousePress(target, Qt::LeftButton, {}, {50, 50});
    else QTest::mouseDClick(target, Qt::LeftButton, {}, {50, 50});
    QTest::mouseRelease(target, Qt::LeftButton, {}, {50, 50});
  }
  EXPECT_TRUE(vptest::waitUntil([&] { return out.contains("TAPPPPP detected!========="); }, 2000));
}

}  // namespace
