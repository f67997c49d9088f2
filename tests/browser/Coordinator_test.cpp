// The coordinator's settings-side operations, without a web view.
#include "browser/CPWebViewCoordinator.h"
#include "browser/WebViewSettings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

// Each coordinator here reads and writes the process-wide UserDefaults, so the fixture empties the
// settings map before every test; otherwise an entry saved under "AAAA" or "CCCC" would leak into
// the next run.
class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::standard().set(K::settings, QVariantMap{});
    UserDefaults::standard().registerDefaults({{K::defaultSetting, QStringLiteral("none")}});
  }
  // Returns the raw stored value, so a stored empty list can be told apart from a missing entry,
  // which reads as an invalid QVariant.
  static QVariant favorites(const QString& id) { return getWebViewSetting(id, K::favoriteUrls); }
};

TEST_F(CoordinatorTest, FavouritesAreAppendedOrMovedToTheEnd) {
  CPWebViewCoordinator c(QStringLiteral("AAAA"));
  // A browser with no stored list answers nullopt, not an empty list.
  EXPECT_FALSE(c.retrieveFavoritesNEW().has_value());

  struct Step {
    QString url;
    SaveStatus status;
    QStringList after;
  };
  // The rows run in order against one coordinator, each starting from the list the previous row
  // left. In the fourth, [a, b, c] plus a gives [b, c, a]: the status is exists, yet the stored
  // order still changes.
  const Step steps[] = {
      {"https://a/", SaveStatus::saved, {"https://a/"}},
      {"https://b/", SaveStatus::saved, {"https://a/", "https://b/"}},
      {"https://c/", SaveStatus::saved, {"https://a/", "https://b/", "https://c/"}},
      {"https://a/", SaveStatus::exists, {"https://b/", "https://c/", "https://a/"}},
      {"https://A/", SaveStatus::saved, {"https://b/", "https://c/", "https://a/", "https://A/"}},  // case counts
  };
  for (const Step& s : steps) {
    EXPECT_EQ(c.saveAsFavoriteNEW(s.url), s.status) << s.url.toStdString();
    EXPECT_EQ(c.retrieveFavoritesNEW(), s.after);
  }

  // Another browser keeps its own list.
  CPWebViewCoordinator other(QStringLiteral("BBBB"));
  EXPECT_FALSE(other.retrieveFavoritesNEW().has_value());

  // Writing a whole list: texts are kept in order, anything else is ignored.
  c.saveoutFavoritesNew(QStringList{"https://z/", "https://y/"});
  EXPECT_EQ(c.retrieveFavoritesNEW(), (QStringList{"https://z/", "https://y/"}));
  c.saveoutFavoritesNew(QVariantList{1, 2});
  EXPECT_EQ(c.retrieveFavoritesNEW(), (QStringList{"https://z/", "https://y/"}));
  c.saveoutFavoritesNew(QStringList{});
  // An empty list is a valid value to write: it replaces the two addresses and stays stored as an
  // empty list.
  EXPECT_EQ(favorites("AAAA"), QVariant(QVariantList{}));
}

TEST_F(CoordinatorTest, SavingTheHomePageStoresTheCurrentPageOnly) {
  CPWebViewCoordinator c(QStringLiteral("CCCC"));
  // Seeded first so the check after the save can show that writing the home page merges into the
  // entry instead of replacing it.
  saveWebViewSetting("CCCC", K::favoriteUrls, QVariantList{"https://f/"});

  vptest::CapturedOutput out;
  c.saveNewHomeUrl(QStringLiteral("https://ignored/"));  // no current page: nothing stored
  EXPECT_TRUE(out.contains("saveNewHomeUrl(_:) ....self.currenturl = nil..."));
  EXPECT_FALSE(getWebViewSetting("CCCC", K::homeUrl).isValid());

  c.setCurrenturl(QUrl("https://current.example/page?q=1"));
  // The argument differs from the current page on purpose, so the stored value shows which of the
  // two was used.
  c.saveNewHomeUrl(QStringLiteral("https://ignored/"));
  EXPECT_EQ(getWebViewSetting("CCCC", K::homeUrl).toString(), "https://current.example/page?q=1");
  EXPECT_EQ(favorites("CCCC"), QVariant(QVariantList{"https://f/"}));  // the rest of the entry stays
  EXPECT_TRUE(c.myhomeurlstring().isEmpty());                         // read at the next attach only
}

TEST_F(CoordinatorTest, WithoutAWebViewOnlyTheStatusMoves) {
  CPWebViewCoordinator c;
  EXPECT_EQ(c.myidentifier(), "generic");
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);
  EXPECT_TRUE(c.showProgressView());

  vptest::CapturedOutput out;
  c.reload();  // nothing shown yet
  EXPECT_TRUE(out.contains("reload() .......currenturl = NIL..."));
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);

  c.goTo(QStringLiteral("javascript:alert(1)"));
  // goTo changes the status only later, from the event loop, so an immediate check would pass even
  // for an accepted address; the 150 ms wait gives a wrong change time to appear.
  vptest::spinFor(150);
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);

  c.goTo(QStringLiteral("https://example.org/"));
  // Must be checked before events are processed: the status is still done when goTo returns and
  // turns to loading during the wait below.
  EXPECT_EQ(c.loadstatus(), WebLoadStatus::done);
  EXPECT_TRUE(vptest::waitUntil([&] { return c.loadstatus() == WebLoadStatus::loading; }));

  // Without a view the start-up rule stops at once.
  c.setWebView(nullptr);
  EXPECT_TRUE(out.contains("getStartUpURL() .......webview is: NIL ??"));
}

}  // namespace
