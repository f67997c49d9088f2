#include "browser/WebViewSettings.h"

#include "browser/CPWebViewCoordinator.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include "support/TestSupport.h"
#include <gtest/gtest.h>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

QVariantMap templ() {
  return {{K::homeUrl, QStringLiteral("https://example.org/")},
          {K::requireAuthentication, false},
          {K::favoriteUrls, QVariantList{QStringLiteral("https://a.example/")}}};
}

class WebViewSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& d = UserDefaults::standard();
    for (const QString& key : {K::settings, K::legacyHomeUrls, K::legacyFavoriteUrls, K::legacyHomeUrlsBackup,
                               K::legacyFavoriteUrlsBackup, K::defaultSetting})
      d.remove(key);
    // A text value is "no template": only a dictionary counts as one.
    d.registerDefaults({{K::defaultSetting, QStringLiteral("none")}});
  }
  static void useTemplate() { UserDefaults::standard().registerDefaults({{K::defaultSetting, templ()}}); }
  static QVariantMap stored() { return UserDefaults::standard().dictionary(K::settings).value_or(QVariantMap()); }
  static QVariantMap entry(const QString& id) { return toMap(stored().value(id)); }
};

TEST_F(WebViewSettingsTest, FirstStartWithoutTemplateReadsEmptyEntries) {
  vptest::CapturedOutput out;
  EXPECT_FALSE(getWebViewSetting(std::nullopt).isValid());
  EXPECT_TRUE(out.contains("this is bad - prefWebViewSettings does not exist...?????"));
  // Without the dictionary a removal does nothing and the template step writes nothing.
  removeWebSetting(QStringLiteral("AAAA"));
  EXPECT_FALSE(UserDefaults::standard().persistentContains(K::settings));

  convertWebSettigs();
  ASSERT_TRUE(UserDefaults::standard().persistentContains(K::settings));
  EXPECT_TRUE(stored().isEmpty());

  out.clear();
  for (const auto& key : {std::optional<QString>(K::homeUrl), std::optional<QString>()}) {
    const QVariant v = getWebViewSetting(QStringLiteral("AAAA"), key);
    EXPECT_TRUE(isDictionary(v));
    EXPECT_TRUE(toMap(v).isEmpty());
  }
  EXPECT_TRUE(out.contains(" need to create factory default for identifier: AAAA"));
  EXPECT_TRUE(stored().isEmpty());
}

TEST_F(WebViewSettingsTest, MissingEntryIsCopiedFromTemplateOnce) {
  useTemplate();
  saveWebViewSetting(QStringLiteral("ZZZZ"), K::homeUrl, QStringLiteral("x"));  // the dictionary exists
  vptest::CapturedOutput out;
  EXPECT_EQ(getWebViewSetting(QStringLiteral("AAAA"), K::homeUrl).toString(), "https://example.org/");
  EXPECT_EQ(entry(QStringLiteral("AAAA")), templ());
  EXPECT_TRUE(out.contains("Inside NSUserDefaults->createWebViewSettingDefaults(identifier:).......identifier = "));

  out.clear();
  EXPECT_EQ(getWebViewSetting(QStringLiteral("AAAA")), QVariant(templ()));
  EXPECT_FALSE(out.contains("need to create"));
  // Asking with no identifier answers the whole dictionary.
  getWebViewSetting(std::nullopt);
  EXPECT_TRUE(out.contains("passed nil as identifier..."));
  EXPECT_EQ(toMap(getWebViewSetting(std::nullopt)).keys(), (QStringList{"AAAA", "ZZZZ"}));
}

TEST_F(WebViewSettingsTest, WritesAndRemovals) {
  useTemplate();
  // A keyed write creates a one-key entry; the template is never merged in.
  saveWebViewSetting(QStringLiteral("AAAA"), K::favoriteUrls, QVariantList{QStringLiteral("u")});
  EXPECT_EQ(entry(QStringLiteral("AAAA")), (QVariantMap{{K::favoriteUrls, QVariantList{QStringLiteral("u")}}}));
  EXPECT_FALSE(getWebViewSetting(QStringLiteral("AAAA"), K::homeUrl).isValid());

  // A write without a key replaces the whole entry.
  const QVariant all = saveWebViewSetting(QStringLiteral("AAAA"), std::nullopt,
                                          QVariantMap{{K::homeUrl, QStringLiteral("h")}});
  EXPECT_EQ(toMap(all), stored());
  EXPECT_EQ(entry(QStringLiteral("AAAA")), (QVariantMap{{K::homeUrl, QStringLiteral("h")}}));

  // ... and is refused for anything but a dictionary.
  EXPECT_FALSE(saveWebViewSetting(QStringLiteral("AAAA"), std::nullopt, QStringLiteral("text")).isValid());
  EXPECT_EQ(entry(QStringLiteral("AAAA")), (QVariantMap{{K::homeUrl, QStringLiteral("h")}}));

  // An entry stored as text: a removal leaves it, a keyed write replaces it,
  // a read replaces it with the template.
  QVariantMap s = stored();
  s.insert(QStringLiteral("BBBB"), QStringLiteral("junk"));
  s.insert(QStringLiteral("CCCC"), QStringLiteral("junk"));
  UserDefaults::standard().set(K::settings, s);
  removeWebSetting(QStringLiteral("BBBB"));
  EXPECT_EQ(stored().value(QStringLiteral("BBBB")).toString(), "junk");
  saveWebViewSetting(QStringLiteral("BBBB"), K::requireAuthentication, true);
  EXPECT_EQ(entry(QStringLiteral("BBBB")), (QVariantMap{{K::requireAuthentication, true}}));
  EXPECT_EQ(getWebViewSetting(QStringLiteral("CCCC")), QVariant(templ()));

  removeWebSetting(QStringLiteral("AAAA"));
  EXPECT_FALSE(stored().contains(QStringLiteral("AAAA")));
}

TEST_F(WebViewSettingsTest, MigrationKeepsLocksAndRunsOnce) {
  auto& d = UserDefaults::standard();
  const QVariantMap oldHome{{QStringLiteral("AAAA"), QStringLiteral("https://home.example/")},
                            {QStringLiteral("CCCC"), 42}};
  const QVariantMap oldFav{{QStringLiteral("BBBB"), QVariantList{QStringLiteral("https://1/"), QStringLiteral("https://2/")}},
                           {QStringLiteral("DDDD"), QVariantList{QStringLiteral("ok"), 3}}};
  d.set(K::legacyHomeUrls, oldHome);
  d.set(K::legacyFavoriteUrls, oldFav);
  d.set(K::settings, QVariantMap{{QStringLiteral("AAAA"), QVariantMap{{K::requireAuthentication, true},
                                                                      {K::favoriteUrls, QVariantList{QStringLiteral("f")}}}},
                                 {QStringLiteral("PPPP"), QVariantMap{}},
                                 {QStringLiteral("EEEE"), QVariantMap{{K::homeUrl, QStringLiteral("e")}}}});

  vptest::CapturedOutput out;
  convertWebSettigs();

  const QVariantMap expected{
      // A locked browser stays locked.
      {QStringLiteral("AAAA"), QVariantMap{{K::requireAuthentication, true},
                                           {K::homeUrl, QStringLiteral("https://home.example/")},
                                           {K::favoriteUrls, QVariantList{QStringLiteral("f")}}}},
      {QStringLiteral("BBBB"), QVariantMap{{K::requireAuthentication, false},
                                           {K::favoriteUrls, QVariantList{QStringLiteral("https://1/"), QStringLiteral("https://2/")}}}},
      // Values of the wrong type are skipped, the identifier still gets an entry.
      {QStringLiteral("CCCC"), QVariantMap{{K::requireAuthentication, false}}},
      {QStringLiteral("DDDD"), QVariantMap{{K::requireAuthentication, false}}},
      {QStringLiteral("EEEE"), QVariantMap{{K::homeUrl, QStringLiteral("e")}}},
  };
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(d.dictionary(K::legacyHomeUrlsBackup), oldHome);
  EXPECT_EQ(d.dictionary(K::legacyFavoriteUrlsBackup), oldFav);
  EXPECT_FALSE(d.persistentContains(K::legacyHomeUrls));
  EXPECT_FALSE(d.persistentContains(K::legacyFavoriteUrls));

  const QStringList lines = out.lines();
  const QString equals(42, '=');
  for (const QString& line : {QStringLiteral("item: CCCC"), QStringLiteral("AFTERWARD prefwebsettings[BBBB]:"),
                              QStringLiteral("requireauthorization[AAAA] => true"),
                              QStringLiteral("homeurl[AAAA] => https://home.example/"),
                              QStringLiteral("udpatedpref[PPPP] => ()"),
                              QStringLiteral("Inside Dictionary<String, Any>->prettystring().....")})
    EXPECT_TRUE(lines.contains(line)) << line.toStdString();
  // The block ends with the equals line of the last identifier, the extra
  // one, then the removal of "PPPP"; the print-out ends with two DEBUG lines.
  const qsizetype removal = lines.indexOf("Inside NSUserDefaults->removeWebSetting(identifier:).......identifier = PPPP");
  ASSERT_GT(removal, 2);
  EXPECT_EQ(lines[removal - 1], equals);
  EXPECT_EQ(lines[removal - 2], equals);
  EXPECT_EQ(lines.last(), QStringLiteral("DEBUG ").repeated(10));
  EXPECT_EQ(lines[lines.size() - 2], lines.last());

  // A second start migrates nothing and changes nothing.
  out.clear();
  convertWebSettigs();
  EXPECT_EQ(stored(), expected);
  EXPECT_FALSE(out.contains("item: "));
}

TEST_F(WebViewSettingsTest, PrettyStringPrintsOneLinePerEntry) {
  vptest::CapturedOutput out;
  prettystring({});
  EXPECT_EQ(out.lines(), QStringList{"Inside Dictionary<String, Any>->prettystring()....."});
  out.clear();
  prettystring({{"a", 1}, {"b", QStringLiteral("x")}});
  EXPECT_EQ(out.lines(), (QStringList{"Inside Dictionary<String, Any>->prettystring().....", "a => 1", "b => x"}));
}


// A sync tool rewrites the preferences in place while the browsers are used:
// until the store holds the file, every lock reads as locked and what the
// user does is made to the file's values once it is read, never to the
// factory's. The lock that read as locked is never saved.
TEST_F(WebViewSettingsTest, ChangesMadeWhileThePreferencesAreReadAreMadeToTheFilesValues) {
  auto& d = UserDefaults::standard();
  const QVariantMap factoryEntry{{K::homeUrl, "https://factory.example/"},
                                 {K::requireAuthentication, false},
                                 {K::favoriteUrls, QVariantList{"https://f1.example/", "https://f2.example/"}}};
  d.registerDefaults({{K::settings, QVariantMap{{"AAAA", factoryEntry}, {"BBBB", factoryEntry}}},
                      {K::defaultSetting, templ()}});
  const QVariantMap usersA{{K::homeUrl, "https://a.user.example/"},
                           {K::requireAuthentication, true},
                           {K::favoriteUrls, QVariantList{"https://u1.example/", "https://u2.example/"}}};
  const QVariantMap usersB{{K::homeUrl, "https://b.user.example/"},
                           {K::requireAuthentication, false},
                           {K::favoriteUrls, QVariantList{"https://b1.example/"}}};
  const QVariantMap file{{K::settings, QVariantMap{{"AAAA", usersA}, {"BBBB", usersB}}}};
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file, PlistFormat::Xml), {1000, 0, 1, 0, 2000});
  d.reload();
  ASSERT_FALSE(d.holdsItsFile());

  for (const QString id : {"AAAA", "BBBB"})
    EXPECT_EQ(getWebViewSetting(id, K::requireAuthentication), QVariant(true)) << id.toStdString();
  // A favourite added to AAAA, the home page of BBBB set from its page, and
  // BBBB's settings sheet saved with a new home page only.
  CPWebViewCoordinator a(QStringLiteral("AAAA")), b(QStringLiteral("BBBB"));
  EXPECT_EQ(a.saveAsFavoriteNEW("https://added.example/"), SaveStatus::saved);
  EXPECT_EQ(a.retrieveFavoritesNEW(),
            (QStringList{"https://f1.example/", "https://f2.example/", "https://added.example/"}));
  b.setCurrenturl(QUrl("https://b.page.example/"));
  b.saveNewHomeUrl("https://b.page.example/");
  EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB"), K::homeUrl), QVariant("https://b.page.example/"));
  EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB"), K::requireAuthentication), QVariant(true));
  ASSERT_FALSE(d.holdsItsFile());

  ASSERT_TRUE(vptest::waitUntil([&] { return d.holdsItsFile(); }, 60000));
  EXPECT_TRUE(writer.finish());
  QVariantMap expectedA = usersA, expectedB = usersB;
  expectedA.insert(K::favoriteUrls, QVariantList{"https://u1.example/", "https://u2.example/", "https://added.example/"});
  expectedB.insert(K::homeUrl, "https://b.page.example/");
  const QVariantMap expected{{"AAAA", expectedA}, {"BBBB", expectedB}};
  ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(d.filePath()).toMap().value(K::settings) == expected; }))
      << describe(readPropertyListFile(d.filePath())).toStdString();
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB"), K::requireAuthentication), QVariant(false));
}

// A sync tool pauses in its rewrite for longer than a torn file is waited
// for: the store sets the file aside and goes on from the last version of
// it that it knew, so each browser reads as the user last left it (never
// locked for not being known, never as the factory has it). Once the tool
// finishes the file and the store merges it back, they read as the file
// has them.
TEST_F(WebViewSettingsTest, ALockReadsAsLastKnownWhileASetAsideFileMayStillBeFinished) {
  const vptest::QuickSettle quick;
  auto& d = UserDefaults::standard();
  const QVariantMap factoryEntry{{K::homeUrl, "https://factory.example/"}, {K::requireAuthentication, false}};
  d.registerDefaults({{K::settings, QVariantMap{{"AAAA", factoryEntry}, {"BBBB", factoryEntry}}}});
  QVariantMap usersA = factoryEntry, usersB = factoryEntry;
  usersA.insert(K::requireAuthentication, true);
  d.set(K::settings, QVariantMap{{"AAAA", usersA}, {"BBBB", usersB}});
  usersB.insert(K::homeUrl, "https://b.user.example/");
  QVariantMap file{{K::settings, QVariantMap{{"AAAA", usersA}, {"BBBB", usersB}}}};
  for (int n = 0; n < 100; ++n) file.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("value %1").arg(n));
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file, PlistFormat::Xml), {1000, 0, 1, 0, 4000});
  d.reload();
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }, 30000))
      << out.lines().join('\n').toStdString();
  ASSERT_TRUE(writer.running()) << "the pause ended before the file was set aside";
  EXPECT_TRUE(d.knowsItsValues());
  EXPECT_EQ(getWebViewSetting(QStringLiteral("AAAA"), K::requireAuthentication), QVariant(true));
  EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB"), K::requireAuthentication), QVariant(false));
  EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB"), K::homeUrl), QVariant("https://factory.example/"));
  EXPECT_TRUE(writer.finish());
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return getWebViewSetting(QStringLiteral("BBBB"), K::homeUrl) == QVariant("https://b.user.example/"); },
      30000));
  EXPECT_EQ(getWebViewSetting(QStringLiteral("AAAA"), K::requireAuthentication), QVariant(true));
  EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB"), K::requireAuthentication), QVariant(false));
}

}  // namespace
