// The cloud favourites screen through its buttons: loading browser "AAAA"'s
// favourites into the shared list, the clear-all alert, printing what the
// cloud store holds, closing from the navigation bar's sheet, and the
// dictionary demonstration kept in the cloud store. A second store on the
// same cloud folder plays another machine.
#include "browser/TestICloudStuffView.h"
#include "browser/WebViewNavigationView.h"
#include "browser/WebViewSettings.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "settings/CloudStore.h"
#include "support/TestSupport.h"
#include "support/WaitNotice.h"

#include <QJsonDocument>
#include <QTest>
#include <gtest/gtest.h>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

QAbstractButton* button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

CloudKeyValueStore& cloud() { return CloudKeyValueStore::defaultStore(); }

// Opens the cloud screen from the bar's settings, as a user does: the gear,
// then the cloud segment. Answers whether its sheet shows.
bool openCloudSheet(WebViewNavigationView& bar) {
  QTest::mouseClick(bar.gearButton(), Qt::LeftButton);
  QTest::mouseClick(bar.picker()->segment(5), Qt::LeftButton);
  return vptest::waitUntil([&] { return bar.sheet() && bar.sheet()->isVisible(); });
}

QVariant localList() {
  const auto data = UserDefaults::standard().data(URLFavoritesStore::key);
  return data ? QJsonDocument::fromJson(*data).toVariant() : QVariant();
}

class CloudScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::standard().set(K::settings, QVariantMap{});
    for (const QString& k : cloud().allKeys()) cloud().remove(k);
    cloud().synchronize();
    UserDefaults::standard().remove(URLFavoritesStore::key);
    owned = std::make_unique<URLFavoritesStore>();
  }
  void TearDown() override {
    screen.reset();
    owned.reset();
  }

  TestICloudStuffView& show() {
    screen = std::make_unique<TestICloudStuffView>(store(), presented);
    screen->show();
    return *screen;
  }

  std::unique_ptr<URLFavoritesStore> owned;
  URLFavoritesStore& store() { return *owned; }
  Binding<bool> presented{true};
  std::unique_ptr<TestICloudStuffView> screen;
};

TEST_F(CloudScreenTest, LoadUrlsAppendsBrowserAAAAsAddresses) {
  TestICloudStuffView& s = show();
  QTest::mouseClick(s.loadButton(), Qt::LeftButton);  // no favourites yet: nothing happens
  EXPECT_TRUE(store().urls().isEmpty());
  EXPECT_FALSE(cloud().object(URLFavoritesStore::key).isValid());

  // A text that does not parse is dropped; an address without a scheme is kept.
  saveWebViewSetting("AAAA", K::favoriteUrls,
                     QVariantList{"https://one.example/a?b=1", "not a url", "example.com/page"});
  const QStringList once{"https://one.example/a?b=1", "example.com/page"};
  const QStringList twice = once + once;
  for (const QStringList& expected : {once, twice}) {  // pressed again, the address is added again
    QTest::mouseClick(s.loadButton(), Qt::LeftButton);
    QStringList texts;
    for (const QUrl& u : store().urls()) texts << u.toString();
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(cloud().object(URLFavoritesStore::key).toStringList(), expected);
    EXPECT_EQ(localList().toStringList(), expected);
  }
}

TEST_F(CloudScreenTest, ClearAllAsksFirst) {
  struct Case {
    const char* answer;
    bool cleared;
  };
  for (const Case& c : {Case{"Cancel", false}, Case{"CLEAR", true}}) {
    SCOPED_TRACE(c.answer);
    store().setUrls({QUrl("https://kept.example/")});
    TestICloudStuffView& s = show();
    vptest::CapturedOutput out;
    QTest::mouseClick(s.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(out.contains("confirm clearing the cloud store..."));
    ASSERT_TRUE(s.alert() && s.alert()->isVisible());
    EXPECT_EQ(s.alert()->text(), "Are you sure you want to delete???");
    QTest::mouseClick(button(s.alert(), c.answer), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return !s.alert() || !s.alert()->isVisible(); }));
    EXPECT_EQ(store().urls().isEmpty(), c.cleared);
    EXPECT_EQ(cloud().object(URLFavoritesStore::key).isValid(), !c.cleared);
    EXPECT_EQ(UserDefaults::standard().persistentContains(URLFavoritesStore::key), !c.cleared);
  }
}

TEST_F(CloudScreenTest, SaveUrlsPrintsTheCloudKeysAndWritesNothing) {
  store().setUrls({QUrl("https://a.example/")});
  cloud().set("another", 1);
  cloud().synchronize();
  TestICloudStuffView& s = show();

  vptest::CapturedOutput out;
  QTest::mouseClick(s.saveButton(), Qt::LeftButton);
  // The shared list is a list of texts, not a coded dictionary.
  const QStringList lines = out.lines();
  const auto first = lines.indexOf("key = another");
  ASSERT_GE(first, 0);
  EXPECT_EQ(lines.mid(first, 3), (QStringList{"key = another", "key = favoriteURLs", "boo hoo ...."}));
  EXPECT_EQ(cloud().object(URLFavoritesStore::key).toStringList(), QStringList{"https://a.example/"});

  setCodable(cloud(), QMap<QString, QString>{{"k", "v"}}, URLFavoritesStore::key);
  out.clear();
  QTest::mouseClick(s.saveButton(), Qt::LeftButton);
  EXPECT_TRUE(out.contains("got mydict: "));
  EXPECT_FALSE(out.contains("boo hoo ...."));
}

TEST_F(CloudScreenTest, DictionaryTravelsThroughTheCloudStore) {
  saveWebViewSetting("AAAA", std::nullopt,
                     QVariantMap{{K::requireAuthentication, false},
                                 {K::homeUrl, "https://home.example/"},
                                 {K::favoriteUrls, QVariantList{"https://f.example/"}}});
  CloudKeyValueStore otherMachine(cloud().folder());
  using Dict = QMap<QString, AnyCodable>;

  TestICloudStuffView& s = show();
  EXPECT_TRUE(s.dictView()->rows().isEmpty());
  QTest::mouseClick(s.dictView()->getPrefsButton(), Qt::LeftButton);
  EXPECT_EQ(s.dictView()->rows(), (QStringList{QStringLiteral("favoriteurls \u2192 [\"https://f.example/\"]"),
                                               QStringLiteral("homeurl \u2192 https://home.example/"),
                                               QStringLiteral("requireauthentication \u2192 false")}));

  // The other machine sees the dictionary under "myDictionaryStore".
  ASSERT_TRUE(vptest::waitUntil([&] {
    otherMachine.synchronize();
    return otherMachine.data(DictView::cloudKey).has_value();
  }));
  const Dict seen = codableValue<Dict>(otherMachine, DictView::cloudKey);
  EXPECT_EQ(seen.keys(), (QStringList{"favoriteurls", "homeurl", "requireauthentication"}));
  EXPECT_EQ(seen.value("homeurl").value, QVariant("https://home.example/"));

  // What it writes back replaces the rows shown here.
  setCodable(otherMachine, Dict{{"homeurl", AnyCodable(QVariant("https://other.example/"))}}, DictView::cloudKey);
  const QStringList fromOther{QStringLiteral("homeurl \u2192 https://other.example/")};
  ASSERT_TRUE(vptest::waitUntil([&] { return s.dictView()->rows() == fromOther; }));

  // A screen made afresh starts empty and shows the cloud copy once on screen.
  screen.reset();
  TestICloudStuffView& again = show();
  ASSERT_TRUE(vptest::waitUntil([&] { return again.dictView()->rows() == fromOther; }));
}

// The screen opened from the bar while another program still rewrites the
// preferences in place, the shared list reading as empty then: it says that
// it waits and changes nothing; once the preferences are read, "Load urls"
// adds "AAAA"'s favourites to the user's list in both stores.
TEST_F(CloudScreenTest, OpenedWhileThePreferencesAreWrittenLoadKeepsTheFavourites) {
  const QStringList kept{"https://a.example/", "https://b.example/"};
  store().setUrls({QUrl(kept[0]), QUrl(kept[1])});
  saveWebViewSetting("AAAA", K::favoriteUrls, QVariantList{"https://c.example/"});
  owned.reset();
  // A file being written stays so until the writer is told to finish.
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::seconds(600));
  auto& d = UserDefaults::standard();
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(d.persistentDomain()), vptest::InPlaceRewrite{1000, -1});
  d.reload();
  ASSERT_FALSE(d.knowsItsValues());

  QWidget window;
  CPWebViewCoordinator viewmodel("AAAA");
  WebViewNavigationView bar(&viewmodel, &window);
  window.show();
  ASSERT_TRUE(openCloudSheet(bar));
  auto* s = bar.sheet()->findChild<TestICloudStuffView*>();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*s));
  for (QPushButton* b : {s->loadButton(), s->clearButton(), s->dictView()->getPrefsButton()})
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  QTest::mouseClick(s->loadButton(), Qt::LeftButton);

  ASSERT_TRUE(writer.finish());
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues() && s->loadButton()->isEnabled(); }, 60000));
  EXPECT_FALSE(vptest::saysItWaitsForThePreferences(*s));
  EXPECT_EQ(cloud().object(URLFavoritesStore::key).toStringList(), kept);
  EXPECT_EQ(localList().toStringList(), kept);
  QTest::mouseClick(s->loadButton(), Qt::LeftButton);
  const QStringList all = kept + QStringList{"https://c.example/"};
  EXPECT_EQ(cloud().object(URLFavoritesStore::key).toStringList(), all);
  EXPECT_EQ(localList().toStringList(), all);
}

TEST(CloudScreenSheetTest, TheBarsCloudSegmentOpensTheScreenAndDismissClosesIt) {
  QWidget window;
  CPWebViewCoordinator viewmodel("AAAA");
  WebViewNavigationView bar(&viewmodel, &window);
  window.show();
  ASSERT_TRUE(openCloudSheet(bar));
  QPointer<QDialog> sheet = bar.sheet();
  auto* screen = sheet->findChild<TestICloudStuffView*>();
  ASSERT_NE(screen, nullptr);
  QTest::mouseClick(screen->dismissButton(), Qt::LeftButton);
  EXPECT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
}

}  // namespace
