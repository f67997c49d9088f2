#include "BrowserWebTestSupport.h"

#include "browser/TestWebView.h"
#include "browser/WebViewSettings.h"
#include "browser/WebViewHolder.h"
#include "helpers/TextHelpers.h"
#include "browser/WebViewPrefs.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WaitNotice.h"
#include "support/WindowThreadLoad.h"
#include "views/AppState.h"

#include <QDialog>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <gtest/gtest.h>

#include <mutex>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

using browsertest::LocalServer;

class BrowserScreensTest : public ::testing::Test {
 protected:
  static LocalServer* server;
  static void SetUpTestSuite() { server = new LocalServer; }
  static void TearDownTestSuite() { delete server; }
};
LocalServer* BrowserScreensTest::server = nullptr;

bool loaded(CPWebViewCoordinator* c, const QString& url) {
  return vptest::waitUntil(
      [&] { return c->loadstatus() == WebLoadStatus::done && c->currenturl() == QUrl(url); }, 15000);
}

TEST_F(BrowserScreensTest, AddressBarPickerAndSheets) {
  saveWebViewSetting("S1", std::nullopt,
                     QVariantMap{{K::homeUrl, server->url("/")}, {K::requireAuthentication, false}});
  TestWebViewContentView screen("S1");
  screen.resize(900, 700);
  screen.show();
  CPWebViewCoordinator* c = screen.viewmodel();
  WebViewNavigationView* bar = screen.navigationBar();
  ASSERT_TRUE(loaded(c, server->url("/")));
  EXPECT_EQ(bar->addressField()->text(), server->url("/"));

  // Typed text that is not an address becomes the web search, shown in the field.
  bar->addressField()->clear();
  QTest::keyClicks(bar->addressField(), "two words");
  QTest::keyClick(bar->addressField(), Qt::Key_Return);
  EXPECT_EQ(bar->addressField()->text(), *formalizeURLString("two words"));

  // Reload puts the field back to the page shown.
  c->goTo(server->url("/two"));
  ASSERT_TRUE(loaded(c, server->url("/two")));
  QTest::keyClicks(bar->addressField(), "typed but not sent");
  QTest::mouseClick(bar->reloadButton(), Qt::LeftButton);
  EXPECT_EQ(bar->addressField()->text(), server->url("/two"));

  // A segment opens its sheet and the picker snaps back.
  QTest::mouseClick(bar->gearButton(), Qt::LeftButton);
  AppState::shared().appParentSize.set(QSizeF(1000, 800));
  ASSERT_TRUE(vptest::waitUntil([&] { return bar->parentsize() == QSizeF(1000, 800); }));
  vptest::CapturedOutput out;
  QTest::mouseClick(bar->picker()->segment(4), Qt::LeftButton);
  ASSERT_TRUE(bar->sheet() != nullptr);
  ASSERT_TRUE(vptest::waitUntil([&] { return bar->picker()->selectedtag() == 0; }));
  EXPECT_TRUE(out.contains("NO ACTION - required - was dummy action to reset the UI.."));
  const QSize min = bar->sheet()->minimumSizeHint();
  EXPECT_GE(min.width(), 900);
  EXPECT_GE(min.height(), 720);
  bar->sheet()->close();
}

TEST_F(BrowserScreensTest, TwoFingerSwipeSlidesTheBarAwayAndBack) {
  saveWebViewSetting("S2", std::nullopt,
                     QVariantMap{{K::homeUrl, server->url("/")}, {K::requireAuthentication, false}});
  TestWebViewContentView screen("S2");
  screen.resize(900, 700);
  screen.show();
  WebViewNavigationView* bar = screen.navigationBar();
  QWidget* web = screen.webArea();
  // While the bar shows, the web view reaches 10 points up under it, and the
  // bar is drawn over it there.
  ASSERT_TRUE(vptest::waitUntil([&] { return bar->height() > 10 && web->y() == bar->height() - 10; }));
  const int barHeight = bar->height();
  EXPECT_EQ(screen.webTopInset(), -10);
  EXPECT_EQ(web->geometry().bottom(), screen.height() - 1);
  EXPECT_EQ(web->width(), screen.width());
  const QPoint overlap(screen.width() / 2, barHeight - 5);
  QWidget* atOverlap = screen.childAt(overlap);
  EXPECT_TRUE(atOverlap == bar || bar->isAncestorOf(atOverlap));

  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    screen.viewmodel()->handleSwipe();
    // The page slides over the bar's place rather than jumping: it passes
    // between its two resting places, 0 and 10 points above the bar's bottom.
    ASSERT_TRUE(vptest::waitUntil([&] { return web->y() > 0 && web->y() < barHeight - 10; }));
    EXPECT_TRUE(bar->isVisible());
    ASSERT_TRUE(vptest::waitUntil([&] { return !screen.navigationBarReveal()->running(); }));
    EXPECT_EQ(screen.doshowtopview(), shown);
    EXPECT_EQ(screen.webTopInset(), shown ? -10 : 0);
    EXPECT_EQ(bar->isVisible(), shown);
    ASSERT_TRUE(vptest::waitUntil([&] { return web->y() == (shown ? barHeight - 10 : 0); }));
    EXPECT_EQ(web->geometry().bottom(), screen.height() - 1);
  }
}

TEST_F(BrowserScreensTest, TabAndPushedScreenShareThePageAndTheLockFollowsTheSetting) {
  saveWebViewSetting("AAAA", std::nullopt,
                     QVariantMap{{K::homeUrl, server->url("/three")}, {K::requireAuthentication, false}});
  TestWebViewNew tab("AAAA", false);
  tab.resize(800, 600);
  tab.show();
  ASSERT_TRUE(loaded(tab.screen()->viewmodel(), server->url("/three")));
  EXPECT_EQ(tab.gate(), nullptr);
  {
    int starts = 0;
    QWidget* pushed = makeWebViewScreen("AAAA");
    auto* view = tab.screen()->webArea()->webView();
    QObject::connect(view, &QWebEngineView::loadStarted, view, [&] { ++starts; });
    pushed->resize(800, 600);
    pushed->show();
    auto* other = static_cast<TestWebViewNew*>(pushed)->screen();
    ASSERT_TRUE(vptest::waitUntil([&] { return other->viewmodel()->currenturl() == QUrl(server->url("/three")); }));
    EXPECT_EQ(other->webArea()->webView(), view);
    EXPECT_EQ(starts, 0);
    delete pushed;
    EXPECT_TRUE(tab.screen()->webArea()->holdsView());  // handed back to the tab
  }

  // The observer is in place 1.0 s after the tab came on screen.
  ASSERT_TRUE(vptest::waitUntil([&] { return tab.observableDefaults() != nullptr; }));
  saveWebViewSetting("AAAA", K::requireAuthentication, true);
  EXPECT_TRUE(tab.mustauthenticate());
  EXPECT_NE(tab.gate(), nullptr);
  saveWebViewSetting("AAAA", K::requireAuthentication, false);
  EXPECT_EQ(tab.gate(), nullptr);
}


// Once its page has loaded, a browser leaves the window's thread asleep
// while nothing changes: the browser tab, and the screen the main list
// pushes for the same browser.
TEST_F(BrowserScreensTest, ALoadedBrowserLeavesTheWindowsThreadAsleep) {
  saveWebViewSetting("AAAA", std::nullopt,
                     QVariantMap{{K::homeUrl, server->url("/three")}, {K::requireAuthentication, false}});
  {
    TestWebViewNew tab("AAAA", false);
    tab.resize(1000, 800);
    tab.show();
    ASSERT_TRUE(loaded(tab.screen()->viewmodel(), server->url("/three")));
    ASSERT_TRUE(vptest::settle(&tab));
    EXPECT_LE(vptest::windowThreadLoad(vptest::kIdleWatchMs), vptest::kIdleLoad) << "browser tab";
  }
  std::unique_ptr<QWidget> pushed(makeWebViewScreen("AAAA"));
  pushed->resize(1000, 800);
  pushed->show();
  ASSERT_TRUE(loaded(static_cast<TestWebViewNew*>(pushed.get())->screen()->viewmodel(), server->url("/three")));
  ASSERT_TRUE(vptest::settle(pushed.get()));
  EXPECT_LE(vptest::windowThreadLoad(vptest::kIdleWatchMs), vptest::kIdleLoad) << "pushed browser screen";
}

// A sync tool rewrites the preferences in place while the browsers open: a
// browser whose lock is not known yet shows its gate (the user's may be
// locked), whether it is shown during the wait or only built; once the
// preferences are read, each takes the file's lock at once, and a browser
// loads the file's home page, never the factory's.
TEST_F(BrowserScreensTest, ABrowserOpenedWhileThePreferencesAreWrittenShowsItsGateUntilItsLockIsKnown) {
  UserDefaults& d = UserDefaults::standard();
  // The engine is up before the wait begins.
  WebViewHolder::shared().getWebView(QStringLiteral("warm"));
  for (const int pauseMs : {2000, 8000}) {
    SCOPED_TRACE(pauseMs);
    const QString locked = QStringLiteral("L%1").arg(pauseMs), open = QStringLiteral("O%1").arg(pauseMs);
    const QVariantMap factoryEntry{{K::homeUrl, server->url("/")}, {K::requireAuthentication, false}};
    d.registerDefaults({{K::settings, QVariantMap{{locked, factoryEntry}, {open, factoryEntry}}}});
    const QVariantMap file{
        {K::settings,
         QVariantMap{{locked, QVariantMap{{K::homeUrl, server->url("/three")}, {K::requireAuthentication, true}}},
                     {open, QVariantMap{{K::homeUrl, server->url("/two")}, {K::requireAuthentication, false}}}}}};
    vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file, PlistFormat::Xml), {1000, 0, 1, 0, pauseMs});
    d.reload();
    ASSERT_FALSE(d.holdsItsFile());

    // The screen the router shows, and a tab built as the tab shell builds
    // it but not shown yet.
    std::unique_ptr<QWidget> shown(makeWebViewScreen(locked));
    auto* lockedTab = static_cast<TestWebViewNew*>(shown.get());
    const QVariant openLock = getWebViewSetting(open, K::requireAuthentication);
    EXPECT_EQ(openLock, QVariant(true));
    TestWebViewNew openTab(open, openLock.toBool());
    lockedTab->resize(800, 600);
    lockedTab->show();
    EXPECT_TRUE(lockedTab->mustauthenticate());
    EXPECT_NE(lockedTab->gate(), nullptr);
    ASSERT_FALSE(d.holdsItsFile()) << "the wait ended before the screen was looked at";
    // Its observer in place, it still shows its gate.
    ASSERT_TRUE(vptest::waitUntil([&] { return lockedTab->observableDefaults() != nullptr; }));
    EXPECT_NE(lockedTab->gate(), nullptr);
    ASSERT_FALSE(d.holdsItsFile()) << "the wait ended before the screen was looked at";

    ASSERT_TRUE(vptest::waitUntil([&] { return d.holdsItsFile(); }, 60000));
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(lockedTab->mustauthenticate());
    EXPECT_NE(lockedTab->gate(), nullptr);
    EXPECT_FALSE(openTab.mustauthenticate());
    EXPECT_EQ(openTab.gate(), nullptr);
    EXPECT_TRUE(loaded(lockedTab->screen()->viewmodel(), server->url("/three")));
    openTab.resize(800, 600);
    openTab.show();
    EXPECT_EQ(openTab.gate(), nullptr);
    EXPECT_TRUE(loaded(openTab.screen()->viewmodel(), server->url("/two")));
  }
}

// A sync tool pauses in its rewrite of the preferences for so long that the
// store sets the file aside: the store goes on from the last version of the
// file it knew, where the user had locked the browser, and a browser built
// meanwhile shows its gate. The finished file, merged back, has the lock
// taken off elsewhere: the browser takes that.
TEST_F(BrowserScreensTest, ABrowserTakesItsLockOnceASetAsideFileIsMergedBack) {
  const vptest::QuickSettle quick;
  UserDefaults& d = UserDefaults::standard();
  WebViewHolder::shared().getWebView(QStringLiteral("warm"));
  const QString id = QStringLiteral("SETASIDE");
  const QVariantMap settings{{id, QVariantMap{{K::homeUrl, server->url("/two")}, {K::requireAuthentication, false}}}};
  d.registerDefaults({{K::settings, settings}});
  d.set(K::settings, QVariantMap{{id, QVariantMap{{K::homeUrl, server->url("/two")}, {K::requireAuthentication, true}}}});
  QVariantMap file{{K::settings, settings}};
  for (int n = 0; n < 100; ++n) file.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("value %1").arg(n));
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file, PlistFormat::Xml), {1000, 0, 1, 0, 5000});
  d.reload();
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }, 30000));
  ASSERT_TRUE(writer.running()) << "the pause ended before the file was set aside";
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }));

  const QVariant lock = getWebViewSetting(id, K::requireAuthentication);
  EXPECT_EQ(lock, QVariant(true));
  TestWebViewNew tab(id, lock.toBool());
  tab.resize(800, 600);
  tab.show();
  EXPECT_NE(tab.gate(), nullptr);

  EXPECT_TRUE(writer.finish());
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
  EXPECT_TRUE(vptest::waitUntil([&] { return !tab.mustauthenticate(); }));
  EXPECT_EQ(tab.gate(), nullptr);
}

// Every address the browsers' engine asks for.
class RequestLog : public QWebEngineUrlRequestInterceptor {
 public:
  RequestLog() { QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(this); }
  ~RequestLog() override { QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr); }
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    std::lock_guard lock(mutex_);
    urls_ << info.requestUrl().toString();
  }
  QStringList urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  QStringList urls_;
};

// The preferences are still being read when a browser opens (a sync tool
// rewriting them in place): the browser says so and opens no page, not even
// the factory's home page; its settings sheet shows no home page, and a lock
// switched and saved there sends the browser nowhere. Then the browser opens
// the user's page, and the user's home page stays. (A file set aside leaves
// the store going on from the last version it knew: it knows its values.)
TEST_F(BrowserScreensTest, ABrowserOpensNoPageUntilThePreferencesAreKnown) {
  UserDefaults& d = UserDefaults::standard();
  WebViewHolder::shared().getWebView(QStringLiteral("warm"));
  // Nothing listens there: a factory page asked for is seen, never loaded.
  const QString factory = QStringLiteral("http://127.0.0.1:%1/factory").arg(browsertest::closedPort());
  {
    const QString id = QStringLiteral("WAIT");
    d.registerDefaults(
        {{K::settings, QVariantMap{{id, QVariantMap{{K::homeUrl, factory}, {K::requireAuthentication, false}}}}}});
    const QString home = server->url("/two");
    QVariantMap file{{K::settings, QVariantMap{{id, QVariantMap{{K::homeUrl, home}, {K::requireAuthentication, true}}}}}};
    for (int n = 0; n < 100; ++n) file.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("value %1").arg(n));
    const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::seconds(600));
    RequestLog requests;
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file, PlistFormat::Xml),
                                 vptest::InPlaceRewrite{1000, -1});
    d.reload();
    ASSERT_FALSE(d.knowsItsValues());

    TestWebViewNew tab(id, true);
    tab.resize(800, 600);
    tab.show();
    EXPECT_TRUE(vptest::saysItWaitsForThePreferences(tab));
    CPWebViewCoordinator* c1 = tab.screen()->viewmodel();
    WebViewNavigationView* bar = tab.screen()->navigationBar();
    bar->handleSegmentedAction(4);
    ASSERT_TRUE(vptest::waitUntil([&] { return bar->sheet() && bar->sheet()->isVisible(); }));
    QPointer<QDialog> sheet = bar->sheet();
    auto* prefs = sheet->findChild<WebViewPrefs*>();
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->homeField()->text().toStdString(), "");
    EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*prefs));
    ASSERT_TRUE(prefs->secureSwitch()->isChecked());
    QTest::mouseClick(prefs->secureSwitch(), Qt::LeftButton);
    QTest::mouseClick(prefs->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("user saved soemthing"); }));
    ASSERT_FALSE(d.knowsItsValues()) << "the wait ended before the screen was looked at";
    EXPECT_FALSE(c1->currenturl().has_value());

    EXPECT_TRUE(writer.finish());
    ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
    EXPECT_TRUE(loaded(c1, home));
    EXPECT_FALSE(vptest::saysItWaitsForThePreferences(tab));
    EXPECT_EQ(getWebViewSetting(id), QVariant(QVariantMap{{K::homeUrl, home}, {K::requireAuthentication, false}}));
    EXPECT_FALSE(requests.urls().contains(factory)) << requests.urls().join(' ').toStdString();
    EXPECT_FALSE(out.contains("Navigating to URL: " + factory));
    if (sheet) sheet->close();
  }
}

}  // namespace
