#include "BrowserWebTestSupport.h"

#include "browser/TestWebView.h"
#include "browser/WebViewSettings.h"
#include "helpers/TextHelpers.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/AppState.h"

#include <QTest>
#include <gtest/gtest.h>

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

}  // namespace
