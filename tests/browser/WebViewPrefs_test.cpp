#include "browser/WebViewNavigationView.h"
#include "browser/WebViewPrefs.h"
#include "browser/WebViewSettings.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WaitNotice.h"

#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace vp;
using namespace std::chrono_literals;
namespace K = vp::WebSettingKeys;

namespace {

struct Sheet {
  explicit Sheet(const SettingsData& data)
      : prefs(data, [this](bool saved) { results << saved; }) {
    prefs.show();
  }
  QList<bool> results;
  WebViewPrefs prefs;
};

class WebViewPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::standard().set(
        K::settings, QVariantMap{{"AAAA", QVariantMap{{K::homeUrl, "https://home/"},
                                                      {K::requireAuthentication, false},
                                                      {K::favoriteUrls, QVariantList{"https://f/"}}}}});
  }
  static QVariantMap entry(const QString& id) { return toMap(getWebViewSetting(id)); }
  const SettingsData start{"AAAA", "https://home/", false};
};

TEST_F(WebViewPrefsTest, CancelWritesNothingAndAnswersFalse) {
  const QVariantMap before = entry("AAAA");
  {
    Sheet s(start);
    QTest::mouseClick(s.prefs.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(s.results.isEmpty());  // the answer comes 0.1 s later
    ASSERT_TRUE(vptest::waitUntil([&] { return !s.results.isEmpty(); }));
    EXPECT_EQ(s.results, QList<bool>{false});
  }
  {
    Sheet s(start);
    vptest::CapturedOutput out;
    QTest::keyClicks(s.prefs.homeField(), "x");
    QTest::mouseClick(s.prefs.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return !s.results.isEmpty(); }));
    EXPECT_EQ(s.results, QList<bool>{false});
    EXPECT_TRUE(out.contains("Changes detected; confirm discarding changes."));
  }
  EXPECT_EQ(entry("AAAA"), before);
}

TEST_F(WebViewPrefsTest, SaveIsEnabledOnlyWhileSomethingDiffers) {
  Sheet s(start);
  EXPECT_FALSE(s.prefs.saveButton()->isEnabled());
  QTest::keyClicks(s.prefs.homeField(), "x");
  EXPECT_TRUE(s.prefs.saveButton()->isEnabled());
  QTest::keyClick(s.prefs.homeField(), Qt::Key_Backspace);
  EXPECT_FALSE(s.prefs.saveButton()->isEnabled());
  QTest::mouseClick(s.prefs.secureSwitch(), Qt::LeftButton);
  EXPECT_TRUE(s.prefs.saveButton()->isEnabled());
}

TEST_F(WebViewPrefsTest, SavingRewritesTheEntryAndKeepsItsOtherKeys) {
  struct Case {
    const char* name;
    std::function<void(WebViewPrefs&)> edit;
    QVariantMap expected;
  };
  const QVariantList favs{"https://f/"};
  const Case cases[] = {
      {"lock", [](WebViewPrefs& p) { QTest::mouseClick(p.secureSwitch(), Qt::LeftButton); },
       {{K::homeUrl, "https://home/"}, {K::requireAuthentication, true}, {K::favoriteUrls, favs}}},
      {"typed home kept as typed", [](WebViewPrefs& p) {
         p.homeField()->clear();
         QTest::keyClicks(p.homeField(), " two words ");
       },
       {{K::homeUrl, " two words "}, {K::requireAuthentication, false}, {K::favoriteUrls, favs}}},
      {"empty home", [](WebViewPrefs& p) {
         p.homeField()->selectAll();
         QTest::keyClick(p.homeField(), Qt::Key_Delete);
       },
       {{K::homeUrl, ""}, {K::requireAuthentication, false}, {K::favoriteUrls, favs}}},
  };
  for (const Case& c : cases) {
    SetUp();
    Sheet s(start);
    c.edit(s.prefs);
    QTest::mouseClick(s.prefs.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return !s.results.isEmpty(); })) << c.name;
    EXPECT_EQ(s.results, QList<bool>{true}) << c.name;
    EXPECT_EQ(entry("AAAA"), c.expected) << c.name;
  }
}

TEST_F(WebViewPrefsTest, SavingWithoutASettingsDictionaryStillKeepsTheEdits) {
  UserDefaults::standard().remove(K::settings);
  Sheet s({"BBBB", "", false});
  QTest::keyClicks(s.prefs.homeField(), "example.org");
  QTest::mouseClick(s.prefs.secureSwitch(), Qt::LeftButton);
  QTest::mouseClick(s.prefs.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !s.results.isEmpty(); }));
  EXPECT_EQ(s.results, QList<bool>{true});
  EXPECT_EQ(entry("BBBB"), (QVariantMap{{K::homeUrl, "example.org"}, {K::requireAuthentication, true}}));
}

// The sheet as the navigation bar opens it: typing and pressing Return
// saves what was typed; Return with nothing changed keeps the sheet open.
TEST_F(WebViewPrefsTest, ReturnInTheBarsSheetSavesTheEdit) {
  QWidget window;
  CPWebViewCoordinator viewmodel(QStringLiteral("AAAA"));
  WebViewNavigationView bar(&viewmodel, &window);
  window.resize(600, 400);
  window.show();
  auto openSheet = [&]() -> WebViewPrefs* {
    if (bar.currentindex() != 1) QTest::mouseClick(bar.gearButton(), Qt::LeftButton);
    QTest::mouseClick(bar.picker()->segment(4), Qt::LeftButton);
    if (!vptest::waitUntil([&] { return bar.sheet() && bar.sheet()->isVisible(); })) return nullptr;
    return bar.sheet()->findChild<WebViewPrefs*>();
  };

  WebViewPrefs* prefs = openSheet();
  ASSERT_NE(prefs, nullptr);
  QPointer<QDialog> sheet = bar.sheet();
  // Nothing changed: Return neither saves nor throws anything away.
  prefs->homeField()->setFocus();
  QTest::keyClick(prefs->homeField(), Qt::Key_Return);
  vptest::spinFor(50);
  ASSERT_TRUE(sheet && sheet->isVisible());

  vptest::CapturedOutput out;
  QTest::keyClick(prefs->homeField(), Qt::Key_End);
  QTest::keyClicks(prefs->homeField(), "start");
  QTest::keyClick(prefs->homeField(), Qt::Key_Return);
  ASSERT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  EXPECT_FALSE(out.contains("Changes detected; confirm discarding changes."));
  EXPECT_EQ(entry("AAAA").value(K::homeUrl), QVariant("https://home/start"));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("user saved soemthing"); }));

  // The same from the switch: Return after toggling saves the flag.
  prefs = openSheet();
  ASSERT_NE(prefs, nullptr);
  sheet = bar.sheet();
  QTest::mouseClick(prefs->secureSwitch(), Qt::LeftButton);
  QTest::keyClick(prefs->secureSwitch(), Qt::Key_Return);
  ASSERT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  EXPECT_EQ(entry("AAAA").value(K::requireAuthentication), QVariant(true));
  EXPECT_EQ(entry("AAAA").value(K::homeUrl), QVariant("https://home/start"));
}

// Another program changes the browser's entry while its sheet is open: a
// field the user left alone shows the new value, one the user changed
// stays as changed, and saving writes only the user's change.
TEST_F(WebViewPrefsTest, TheSheetFollowsTheEntryTheFileBrings) {
  auto& d = UserDefaults::standard();
  Sheet s(start);
  QTest::mouseClick(s.prefs.secureSwitch(), Qt::LeftButton);
  ASSERT_TRUE(s.prefs.secureSwitch()->isChecked());

  QVariantMap file = d.persistentDomain();
  QVariantMap settings = toMap(file.value(K::settings));
  QVariantMap theirs = toMap(settings.value("AAAA"));
  theirs.insert(K::homeUrl, "https://other.example/");
  settings.insert("AAAA", theirs);
  file.insert(K::settings, settings);
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  ASSERT_TRUE(vptest::waitUntil([&] { return s.prefs.homeField()->text() == "https://other.example/"; }));
  EXPECT_TRUE(s.prefs.secureSwitch()->isChecked());

  QTest::mouseClick(s.prefs.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !s.results.isEmpty(); }));
  EXPECT_EQ(s.results, QList<bool>{true});
  theirs.insert(K::requireAuthentication, true);
  EXPECT_EQ(entry("AAAA"), theirs);
}

// A sync tool rewrites the preferences in place while the user opens a
// browser's settings sheet: the lock shows as locked, the user's own being
// unknown, and the user switches it off. That change is kept once the file
// is read, however the factory values have it. (A file set aside as
// unreadable leaves the store going on from the last version it knew: it
// knows its values then, and the sheet shows them.)
TEST_F(WebViewPrefsTest, ALockSwitchedOffWhileThePreferencesAreReadIsKept) {
  const struct {
    const char* name;
    bool factoryLocked;
  } cases[] = {
      {"file still being written", false},
      {"file still being written, factory locked", true},
  };
  auto& d = UserDefaults::standard();
  const QVariantMap users{{K::homeUrl, "https://b.user.example/"},
                          {K::requireAuthentication, true},
                          {K::favoriteUrls, QVariantList{"https://b1.example/"}}};
  QVariantMap file{{K::settings, QVariantMap{{"BBBB", users}}}};
  for (int n = 0; n < 100; ++n) file.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("value %1").arg(n));
  QVariantMap expected = users;
  expected.insert(K::requireAuthentication, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.registerDefaults({{K::settings, QVariantMap{{"BBBB", QVariantMap{{K::homeUrl, "https://factory.example/"},
                                                                       {K::requireAuthentication, c.factoryLocked}}}}}});
    // A file being written stays so until the writer is told to finish.
    const vptest::QuickSettle quick(100ms, 600s);
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file, PlistFormat::Xml),
                                 vptest::InPlaceRewrite{1000, -1});
    d.reload();
    ASSERT_FALSE(d.knowsItsValues());

    const QVariantMap shown = toMap(getWebViewSetting(QStringLiteral("BBBB")));
    ASSERT_EQ(shown.value(K::requireAuthentication), QVariant(true));
    Sheet s({"BBBB", shown.value(K::homeUrl).toString(), true});
    // What the store answers of the home page meanwhile is the factory's:
    // the sheet shows none, and says why.
    EXPECT_EQ(s.prefs.homeField()->text().toStdString(), "");
    EXPECT_FALSE(s.prefs.homeField()->isEnabled());
    EXPECT_TRUE(vptest::saysItWaitsForThePreferences(s.prefs));
    QTest::mouseClick(s.prefs.secureSwitch(), Qt::LeftButton);
    QTest::mouseClick(s.prefs.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return !s.results.isEmpty(); }));
    EXPECT_EQ(s.results, QList<bool>{true});

    EXPECT_TRUE(writer.finish());
    ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
    ASSERT_TRUE(vptest::waitUntil([&] {
      return readPropertyListFile(d.filePath()).toMap().value(K::settings) == QVariantMap{{"BBBB", expected}};
    })) << describe(readPropertyListFile(d.filePath())).toStdString();
    EXPECT_EQ(getWebViewSetting(QStringLiteral("BBBB")), QVariant(expected));
  }
}

}  // namespace
