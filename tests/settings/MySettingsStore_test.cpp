#include "settings/MySettingsStore.h"

#include <cstdio>
#include <optional>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "support/TestSupport.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

using namespace vp;

namespace {

// Waits until every deferred block (posts and reloads) has run.
void settle() {
  ASSERT_TRUE(vptest::waitUntil([] { return MainQueue::pending() == 0; }));
}

// Counts the change announcements per posting holder.
struct PostCounter {
  QMap<QUuid, int> byHolder;
  QStringList keys;
  ScopedObserver observer{settingsDidChange, [this](const Notification& n) {
                            byHolder[n.userInfo.value(QStringLiteral("uuid")).toUuid()]++;
                            keys << n.userInfo.value(QStringLiteral("prefkey")).toString();
                          }};
  int total() const { return keys.size(); }
};

class SettingsHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"prefAccount1", "prefAccount2"}) UserDefaults::standard().remove(QLatin1String(key));
  }
  void TearDown() override { settle(); }
};

QByteArray storedJson(const QString& key) { return UserDefaults::standard().data(key).value_or(QByteArray()); }

// The user's profile under `key`: alice's account, location and server.
MyProfileSettings aliceProfile(const QString& key) {
  MyProfileSettings alice(key);
  alice.account = QStringLiteral("alice");
  alice.location = QStringLiteral("Lisbon");
  alice.uploadurlstring = QStringLiteral("http://alice.example/upload");
  return alice;
}

// The other account's login.
MyProfileSettings bobProfile() {
  MyProfileSettings bob(QStringLiteral("prefAccount2"));
  bob.account = QStringLiteral("bob");
  return bob;
}

}  // namespace

TEST_F(SettingsHolderTest, FactoryProfileAndItsStoredForm) {
  const MyProfileSettings p(QStringLiteral("prefAccount1"));
  EXPECT_EQ(p.prefkey, "prefAccount1");
  EXPECT_EQ(p.maxconcurrent, 8);
  EXPECT_EQ(p.maxretries, 3);
  EXPECT_EQ(p.urlReqeustTimeout, 66.0);
  EXPECT_FALSE(p.usehttps);
  EXPECT_FALSE(p.doforeverloop);
  EXPECT_FALSE(p.isPublic);
  EXPECT_TRUE(p.displayName.isEmpty() && p.account.isEmpty() && p.location.isEmpty());
  const QUrl upload(p.uploadurlstring);
  EXPECT_EQ(upload.scheme(), "http");
  EXPECT_EQ(upload.path(), "/upload");
  EXPECT_TRUE(p.sourceurl.isLocalFile());
  EXPECT_TRUE(p.sourceurl.toLocalFile().endsWith("/YourFolderName"));
  EXPECT_EQ(getDesktopFolderURL(), p.sourceurl);

  // Stored as data; the member names are the field names, the misspelt
  // time-out included; an empty folder is left out.
  p.saveToUserDefaults();
  const QJsonObject o = QJsonDocument::fromJson(storedJson("prefAccount1")).object();
  EXPECT_EQ(o.keys().size(), 12);
  EXPECT_EQ(o.value("urlReqeustTimeout").toDouble(), 66.0);
  EXPECT_EQ(o.value("sourceurl").toString(), p.sourceurl.toString());
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), p);

  MyProfileSettings noFolder = p;
  noFolder.sourceurl.clear();
  EXPECT_FALSE(QJsonDocument::fromJson(noFolder.toJson()).object().contains("sourceurl"));
  EXPECT_EQ(MyProfileSettings::fromJson(noFolder.toJson()), noFolder);
}

TEST_F(SettingsHolderTest, StrictDecoding) {
  const QJsonObject full = QJsonDocument::fromJson(MyProfileSettings("k").toJson()).object();
  struct Case {
    const char* what;
    std::function<void(QJsonObject&)> edit;
    bool loads;
  };
  const Case cases[] = {
      {"as written", [](QJsonObject&) {}, true},
      {"without sourceurl", [](QJsonObject& o) { o.remove("sourceurl"); }, true},
      {"sourceurl null", [](QJsonObject& o) { o["sourceurl"] = QJsonValue::Null; }, true},
      {"unknown member", [](QJsonObject& o) { o["colour"] = "red"; }, true},
      {"whole count written as 8.0", [](QJsonObject& o) { o["maxconcurrent"] = 8.0; }, true},
      {"integer time-out", [](QJsonObject& o) { o["urlReqeustTimeout"] = 60; }, true},
      {"without urlReqeustTimeout", [](QJsonObject& o) { o.remove("urlReqeustTimeout"); }, false},
      {"correctly spelt time-out only",
       [](QJsonObject& o) {
         o["urlRequestTimeout"] = o.take("urlReqeustTimeout");
       },
       false},
      {"without displayName", [](QJsonObject& o) { o.remove("displayName"); }, false},
      {"count as text", [](QJsonObject& o) { o["maxretries"] = "3"; }, false},
      {"fractional count", [](QJsonObject& o) { o["maxconcurrent"] = 8.5; }, false},
      {"Boolean as number", [](QJsonObject& o) { o["isPublic"] = 1; }, false},
      {"name as number", [](QJsonObject& o) { o["account"] = 7; }, false},
      {"time-out as text", [](QJsonObject& o) { o["urlReqeustTimeout"] = "66"; }, false},
      {"sourceurl as number", [](QJsonObject& o) { o["sourceurl"] = 3; }, false},
      {"sourceurl empty text", [](QJsonObject& o) { o["sourceurl"] = ""; }, false},
      {"member names are case-sensitive",
       [](QJsonObject& o) { o["DisplayName"] = o.take("displayName"); },
       false},
  };
  for (const Case& c : cases) {
    QJsonObject o = full;
    c.edit(o);
    EXPECT_EQ(MyProfileSettings::fromJson(QJsonDocument(o).toJson()).has_value(), c.loads) << c.what;
  }
  for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "{\"displayName\":"})
    EXPECT_FALSE(MyProfileSettings::fromJson(bad).has_value()) << bad;

  // A text value under the key is not data and so is absent.
  UserDefaults::standard().set("prefAccount1", QString::fromUtf8(MyProfileSettings("prefAccount1").toJson()));
  EXPECT_FALSE(MyProfileSettings::loadFromUserDefaults("prefAccount1").has_value());
}

// A stored profile reads back as the profile stored, whatever its folder's
// URL holds: stored as text and read, or set and saved, then loaded.
TEST_F(SettingsHolderTest, StoredFolderReadsBackAsStored) {
  const QJsonObject full = QJsonDocument::fromJson(MyProfileSettings("prefAccount1").toJson()).object();
  for (const char* text : {"file:///x#y#z", "file:///x#y%23z", "file:///x#y#%41", "file:///x?a#b#c",
                           "file:///a%20b/%C3%A9", "file:///x%2Fy#[", "https://h/p?q=1#f"}) {
    QJsonObject o = full;
    o["sourceurl"] = QString::fromLatin1(text);
    const auto read = MyProfileSettings::fromJson(QJsonDocument(o).toJson());
    ASSERT_TRUE(read.has_value()) << text;
    read->saveToUserDefaults();
    EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), read) << text;
    EXPECT_EQ(MyProfileSettings::fromJson(read->toJson()), read) << text;
  }
  for (const QUrl& folder : {QUrl::fromLocalFile("/home/me/Photos #1/a#b"), QUrl("file:///x#y#z"),
                             QUrl("file:///x#y%23z", QUrl::StrictMode)}) {
    MyProfileSettings p("prefAccount1");
    p.sourceurl = folder;
    p.saveToUserDefaults();
    EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), p) << folder.toString().toStdString();
  }
}

TEST_F(SettingsHolderTest, TwoHoldersOfOneKeyStayInStep) {
  PostCounter posts;
  SettingsManager<MyProfileSettings> a("prefAccount1");
  SettingsManager<MyProfileSettings> b("prefAccount1");
  SettingsManager<MyProfileSettings> other("prefAccount2");
  EXPECT_NE(a.instanceUUID(), b.instanceUUID());
  // Creating holders neither saves nor announces.
  EXPECT_FALSE(UserDefaults::standard().persistentContains("prefAccount1"));

  a.modify([](MyProfileSettings& s) { s.maxretries = 5; });
  // Saved at once, on the assigning thread.
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1")->maxretries, 5);
  ASSERT_TRUE(vptest::waitUntil([&] { return b.settings().maxretries == 5; }));
  settle();
  EXPECT_EQ(a.settings(), b.settings());
  EXPECT_EQ(posts.byHolder.value(a.instanceUUID()), 1);
  EXPECT_EQ(posts.byHolder.value(b.instanceUUID()), 1);
  EXPECT_EQ(posts.total(), 2);
  EXPECT_EQ(posts.keys, QStringList({"prefAccount1", "prefAccount1"}));
  // The holder of another key saw nothing it cares about.
  EXPECT_EQ(other.settings(), MyProfileSettings("prefAccount2"));
  EXPECT_FALSE(UserDefaults::standard().persistentContains("prefAccount2"));

  // A holder created later starts from the stored value.
  SettingsManager<MyProfileSettings> later("prefAccount1");
  EXPECT_EQ(later.settings().maxretries, 5);
}

TEST_F(SettingsHolderTest, EqualAssignmentTellsObserversButWritesNothing) {
  PostCounter posts;
  SettingsManager<MyProfileSettings> holder("prefAccount1");
  QSignalSpy about(&holder, &SettingsManagerBase::aboutToChange);
  QSignalSpy changed(&holder, &SettingsManagerBase::settingsChanged);
  QSignalSpy writes(&UserDefaults::standard(), &UserDefaults::changed);

  holder.setSettings(holder.settings());
  settle();
  EXPECT_EQ(about.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(writes.count(), 0);
  EXPECT_EQ(posts.total(), 0);
}

TEST_F(SettingsHolderTest, SubscribersSeeCurrentThenEveryAssignedValue) {
  SettingsManager<MyProfileSettings> holder("prefAccount1");
  QObject context;
  QList<qint64> seen;
  QList<qint64> heldWhileSeen;
  holder.subscribe(&context, [&](const MyProfileSettings& s) {
    seen << s.maxconcurrent;
    heldWhileSeen << holder.settings().maxconcurrent;
  });
  holder.modify([](MyProfileSettings& s) { s.maxconcurrent = 2; });
  holder.setSettings(holder.settings());
  EXPECT_EQ(seen, QList<qint64>({8, 2, 2}));
  // Delivered before the value is stored.
  EXPECT_EQ(heldWhileSeen, QList<qint64>({8, 8, 2}));
}

TEST_F(SettingsHolderTest, NotificationsForOtherKeysOwnUuidOrMalformedAreIgnored) {
  SettingsManager<MyProfileSettings> holder("prefAccount1");
  MyProfileSettings changed = holder.settings();
  changed.account = "someone";
  {
    // Behind the holder's back: a change the store does not announce.
    const QSignalBlocker quiet(&UserDefaults::standard());
    changed.saveToUserDefaults();
  }

  auto post = [](const QVariantMap& info) {
    NotificationCenter::defaultCenter().post(settingsDidChange, nullptr, info);
    settle();
  };
  const QVariant otherUuid = QVariant::fromValue(QUuid::createUuid());
  post({{"prefkey", "prefAccount2"}, {"uuid", otherUuid}});
  post({{"prefkey", "prefAccount1"}, {"uuid", QVariant::fromValue(holder.instanceUUID())}});
  post({{"prefkey", "prefAccount1"}});
  post({{"prefkey", "prefAccount1"}, {"uuid", otherUuid.toUuid().toString()}});
  post({{"prefkey", 1}, {"uuid", otherUuid}});
  post({});
  EXPECT_EQ(holder.settings().account, "");

  post({{"prefkey", "prefAccount1"}, {"uuid", otherUuid}});
  EXPECT_EQ(holder.settings().account, "someone");
}

// Whatever changes the key in the store, whoever made it (a removal of all
// the uploader's keys, a value another writer sets), reaches every holder of
// the key at once, before any notice: an edit made next goes on what is
// stored, never carrying back a profile no longer there.
TEST_F(SettingsHolderTest, EveryChangeOfTheKeyInTheStoreReachesEveryHolder) {
  UserDefaults& d = UserDefaults::standard();
  const QString key = QStringLiteral("prefAccount1");
  SettingsManager<MyProfileSettings> screen(key), engine(key);
  const MyProfileSettings alice = aliceProfile(key);
  screen.setSettings(alice);
  settle();
  ASSERT_EQ(engine.settings(), alice);

  QSignalSpy followed(&engine, &SettingsManagerBase::followedStore);
  d.remove(key);
  const MyProfileSettings factory(key);
  EXPECT_EQ(screen.settings(), factory);
  EXPECT_EQ(engine.settings(), factory);
  EXPECT_EQ(followed.count(), 1);
  settle();
  EXPECT_FALSE(d.persistentContains(key)) << storedJson(key).toStdString();

  engine.modify([](MyProfileSettings& p) { p.maxconcurrent = 9; });
  MyProfileSettings stepped = factory;
  stepped.maxconcurrent = 9;
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults(key), stepped);
  EXPECT_EQ(screen.settings(), stepped);

  MyProfileSettings bob(key);
  bob.account = QStringLiteral("bob");
  d.set(key, bob.toJson());
  EXPECT_EQ(screen.settings(), bob);
  EXPECT_EQ(engine.settings(), bob);
  settle();
  EXPECT_EQ(storedJson(key), bob.toJson());
}

TEST_F(SettingsHolderTest, UndecodableStoredProfileStaysUntilFirstChange) {
  QJsonObject old = QJsonDocument::fromJson(MyProfileSettings("prefAccount1").toJson()).object();
  old.remove("urlReqeustTimeout");
  const QByteArray oldData = QJsonDocument(old).toJson();
  UserDefaults::standard().set("prefAccount1", oldData);

  SettingsManager<MyProfileSettings> holder("prefAccount1");
  EXPECT_EQ(holder.settings(), MyProfileSettings("prefAccount1"));
  settle();
  EXPECT_EQ(storedJson("prefAccount1"), oldData);

  holder.modify([](MyProfileSettings& s) { s.location = "here"; });
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1")->location, "here");
}

TEST_F(SettingsHolderTest, ClearAndResetToFactoryDefaults) {
  const MyProfileSettings factory("prefAccount1");
  {
    // Already at the factory defaults: clearing leaves the key absent, silently.
    PostCounter posts;
    factory.saveToUserDefaults();
    SettingsManager<MyProfileSettings> holder("prefAccount1");
    holder.clearSettings();
    settle();
    EXPECT_FALSE(UserDefaults::standard().persistentContains("prefAccount1"));
    EXPECT_EQ(posts.total(), 0);
  }
  {
    // Changed: the factory defaults are stored again and announced once.
    PostCounter posts;
    SettingsManager<MyProfileSettings> holder("prefAccount1");
    holder.modify([](MyProfileSettings& s) { s.maxretries = 0; });
    settle();
    posts.keys.clear();
    holder.clearSettings();
    settle();
    EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), factory);
    EXPECT_EQ(posts.total(), 1);
  }
  {
    // Reset always writes the defaults, but announces only a change.
    UserDefaults::standard().remove("prefAccount1");
    PostCounter posts;
    SettingsManager<MyProfileSettings> holder("prefAccount1");
    QSignalSpy writes(&UserDefaults::standard(), &UserDefaults::changed);
    holder.resetToFactoryDefaults();
    settle();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(posts.total(), 0);
    EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), factory);
  }
}

TEST_F(SettingsHolderTest, HolderEndOfLifeAndAnnouncementAfterIt) {
  vptest::CapturedOutput out;
  PostCounter posts;
  {
    SettingsManager<MyProfileSettings> holder("prefAccount1");
    holder.modify([](MyProfileSettings& s) { s.displayName = "gone"; });
  }
  EXPECT_TRUE(out.contains("Inside SettingsManager<MyProfileSettings>->deinit ......."));
  settle();
  // The saved change is still announced to the other holders.
  EXPECT_EQ(posts.keys, QStringList({"prefAccount1"}));
}

TEST(SettingsStoreTest, ReadsItsThreePreferencesOnce) {
  UserDefaults::standard().set("prefTheme", QStringLiteral("dark"));
  SettingsStore& store = SettingsStore::shared();
  EXPECT_EQ(&store, &SettingsStore::shared());
  EXPECT_EQ(store.theme(), "dark");
  EXPECT_EQ(QUrl(store.serverURLString()).path(), "/api");
  EXPECT_FALSE(store.notificationsEnabled());
  UserDefaults::standard().set("prefTheme", QStringLiteral("light"));
  EXPECT_EQ(store.theme(), "dark");
}

TEST(ProfileDescriptionTest, ShowsEveryField) {
  MyProfileSettings p("prefAccount1");
  p.sourceurl.clear();
  EXPECT_EQ(describe(p),
            QString("MyProfileSettings(displayName: \"\", isPublic: false, account: \"\", location: \"\", "
                    "prefkey: \"prefAccount1\", uploadurlstring: \"%1\", usehttps: false, "
                    "doforeverloop: false, maxconcurrent: 8, maxretries: 3, sourceurl: nil, "
                    "urlReqeustTimeout: 66.0)")
                .arg(MyProfileSettings::defaultUploadURLString));
}

// The desktop folder is looked up, never made; without a home folder to
// hold it the lookup fails, says why, and a new profile has no source folder.
TEST(DesktopFolderTest, FoundWithoutBeingCreated) {
  const QByteArray home = qgetenv("HOME");
  struct RestoreHome {
    QByteArray home;
    ~RestoreHome() { qputenv("HOME", home); }
  } restore{home};
  const QString fresh = vptest::freshFolder(QStringLiteral("home without desktop"));
  qputenv("HOME", QFile::encodeName(fresh));
  const std::optional<QUrl> url = getDesktopFolderURL();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->toLocalFile(), fresh + "/Desktop/YourFolderName");
  ASSERT_FALSE(QFileInfo::exists(fresh + "/Desktop"));

  qunsetenv("HOME");
  vptest::CapturedOutput out;
  EXPECT_FALSE(getDesktopFolderURL().has_value());
  const QStringList said = out.lines().filter("Error getting desktop folder URL: ");
  ASSERT_EQ(said.size(), 1) << out.lines().join('\n').toStdString();
  EXPECT_GT(said.first().size(), QStringLiteral("Error getting desktop folder URL: ").size());
  EXPECT_TRUE(MyProfileSettings(QStringLiteral("prefAccount9")).sourceurl.isEmpty());
  EXPECT_FALSE(QFileInfo::exists("/Desktop/YourFolderName"));
}

// Observers of a typed store hear of every assignment of its value.
TEST(BaseSettingsStoreTest, ValueIsPublished) {
  BaseSettingsStore<QString> store(QStringLiteral("prefTheme"), QStringLiteral("light"));
  EXPECT_EQ(store.key, "prefTheme");
  EXPECT_EQ(store.defaultValue, "light");
  int told = 0;
  store.value.setWillChange([&] { ++told; });
  QStringList heard;
  Cancellable sub = store.value.sink([&](const QString& v) { heard << v; });
  store.value = QStringLiteral("dark");
  store.value = QStringLiteral("dark");
  EXPECT_EQ(heard, QStringList({"light", "dark", "dark"}));
  EXPECT_EQ(told, 2);
  EXPECT_EQ(store.value(), "dark");
  EXPECT_EQ(store.defaultValue, "light");
}

// Another writer stores the profile in a form of its own (indented JSON):
// the holder shows it, and its reload saves nothing: the file keeps the
// other writer's bytes, so a removal made there next is not undone by a
// change of ours.
TEST_F(SettingsHolderTest, AReloadShowsTheStoredProfileAndSavesNothing) {
  UserDefaults& store = UserDefaults::standard();
  SettingsManager<MyProfileSettings> holder(QStringLiteral("prefAccount1"));
  MyProfileSettings theirs(QStringLiteral("prefAccount1"));
  theirs.account = QStringLiteral("set elsewhere");
  const QByteArray theirBytes =
      QJsonDocument::fromJson(theirs.toJson()).toJson(QJsonDocument::Indented);
  ASSERT_NE(theirBytes, theirs.toJson());
  QVariantMap file = readPropertyListFile(store.filePath()).toMap();
  file.insert(QStringLiteral("prefAccount1"), theirBytes);
  ASSERT_TRUE(vptest::writeStoreFile(store.filePath(), file));
  ASSERT_TRUE(vptest::waitUntil([&] { return holder.settings() == theirs; }, 30000));
  settle();
  EXPECT_EQ(readPropertyListFile(store.filePath()).toMap().value("prefAccount1").toByteArray().toStdString(),
            theirBytes.toStdString());
  EXPECT_EQ(storedJson("prefAccount1").toStdString(), theirBytes.toStdString());
}

// The profile is one record. Another program replaces the preferences with
// another account on another server, and before the store takes that
// version the user changes only the account: the user's change is the later
// one and is taken whole, so the account never goes to the other version's
// server, location or name.
TEST_F(SettingsHolderTest, AProfileIsTakenWholeFromTheLaterChange) {
  UserDefaults& store = UserDefaults::standard();
  MyProfileSettings alice(QStringLiteral("prefAccount1"));
  alice.account = QStringLiteral("alice");
  alice.displayName = QStringLiteral("Alice");
  alice.location = QStringLiteral("Lisbon");
  alice.uploadurlstring = QStringLiteral("http://s1.example:9000/upload");
  SettingsManager<MyProfileSettings> holder(QStringLiteral("prefAccount1"));
  holder.setSettings(alice);
  settle();
  ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(store.filePath()).toMap().contains("prefAccount1"); }));

  MyProfileSettings bob(QStringLiteral("prefAccount1"));
  bob.account = QStringLiteral("bob");
  bob.displayName = QStringLiteral("Bob");
  bob.location = QStringLiteral("Oslo");
  bob.uploadurlstring = QStringLiteral("http://s2.example:9000/upload");
  QVariantMap file = store.persistentDomain();
  file.insert(QStringLiteral("prefAccount1"), bob.toJson());
  file.insert(QStringLiteral("prefWrittenElsewhere"), true);
  // Replaced as a sync tool does, not as a store: taken only once it has
  // lain still for a while.
  const QString next = store.filePath() + QStringLiteral(".incoming");
  QFile f(next);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(writePropertyList(file));
  f.close();
  ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(store.filePath()).constData()), 0);
  holder.modify([](MyProfileSettings& p) { p.account = QStringLiteral("dave"); });

  MyProfileSettings expected = alice;
  expected.account = QStringLiteral("dave");
  ASSERT_TRUE(vptest::waitUntil([&] {
    const QVariantMap saved = readPropertyListFile(store.filePath()).toMap();
    const auto profile = MyProfileSettings::fromJson(saved.value("prefAccount1").toByteArray());
    return saved.contains("prefWrittenElsewhere") && profile && *profile == expected;
  })) << readPropertyListFile(store.filePath()).toMap().value("prefAccount1").toByteArray().toStdString();
  EXPECT_TRUE(vptest::waitUntil([&] { return holder.settings() == expected; }));
  const auto loaded = MyProfileSettings::loadFromUserDefaults(QStringLiteral("prefAccount1"));
  EXPECT_TRUE(loaded && *loaded == expected);
}

// Another program is still rewriting the preferences when the holders start:
// they show the factory profile. Edits made through them meanwhile (a step
// of a stepper, a picked folder, in order) are applied to the user's
// profile once the store has read it, and nothing is saved before. They
// belong to the store: every holder of the key shows them, and one made
// through a holder whose screen is closed before the store knows its
// values is applied all the same.
TEST_F(SettingsHolderTest, EditsMadeWhileTheStoreWaitsGoOnTheUsersProfile) {
  UserDefaults& d = UserDefaults::standard();
  const QString key = QStringLiteral("prefAccount1");
  const MyProfileSettings alice = aliceProfile(key);
  const MyProfileSettings bob = bobProfile();
  QVariantMap file = d.persistentDomain();
  file.insert(key, alice.toJson());
  file.insert(bob.prefkey, bob.toJson());
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file), {1000, -1, 1, 0, 0});
  d.reload();
  ASSERT_FALSE(d.knowsItsValues());

  auto screen = std::make_unique<SettingsManager<MyProfileSettings>>(key);
  SettingsManager<MyProfileSettings> engine(key), second(bob.prefkey);
  EXPECT_EQ(screen->settings(), MyProfileSettings(key));
  // The login of the other account deleted: whatever the file holds.
  second.clearSettings();
  const QUrl folder = QUrl::fromLocalFile(vptest::freshFolder(QStringLiteral("picked")));
  engine.modify([](MyProfileSettings& p) { p.maxconcurrent = 10; });
  engine.modify([](MyProfileSettings& p) { p.maxconcurrent = 9; });
  screen->modify([&](MyProfileSettings& p) { p.sourceurl = folder; });
  EXPECT_EQ(engine.settings().maxconcurrent, 9);
  EXPECT_EQ(screen->settings().maxconcurrent, 9);
  EXPECT_EQ(screen->settings().sourceurl, folder);
  EXPECT_EQ(engine.settings().sourceurl, folder);
  // The screen is closed before the store knows its values.
  screen.reset();
  SettingsManager<MyProfileSettings> reopened(key);
  EXPECT_EQ(reopened.settings(), engine.settings());
  settle();
  EXPECT_FALSE(d.persistentContains(key)) << storedJson(key).toStdString();
  ASSERT_FALSE(d.knowsItsValues()) << "the wait ended before the edits were looked at";

  writer.stopChurning();
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
  EXPECT_TRUE(writer.finish());
  MyProfileSettings expected = alice;
  expected.maxconcurrent = 9;
  expected.sourceurl = folder;
  ASSERT_TRUE(vptest::waitUntil([&] {
    const auto saved = MyProfileSettings::fromJson(readPropertyListFile(d.filePath()).toMap().value(key).toByteArray());
    return saved && *saved == expected;
  })) << readPropertyListFile(d.filePath()).toMap().value(key).toByteArray().toStdString();
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults(key), expected);
  EXPECT_TRUE(vptest::waitUntil([&] { return reopened.settings() == expected && engine.settings() == expected; }));
  EXPECT_EQ(second.settings(), MyProfileSettings(bob.prefkey));
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults(bob.prefkey).value_or(MyProfileSettings(bob.prefkey)),
            MyProfileSettings(bob.prefkey));
}

// A first start (no version of the preferences known here) while another
// program rewrites them in place: paused half-way for longer than a torn
// file is waited for, or still writing when the store's bound has passed
// and it went on from nothing. The paused file is the user's profile still
// arriving: the store waits on, and the holders hold the edits. What the
// user changes once the store went on from nothing (a stepper, the login
// of another account deleted) is applied to the user's profile when it
// turns up, never a factory record in its place.
TEST_F(SettingsHolderTest, AFirstStartKeepsTheUsersProfileWhileItsFileIsStillBeingWritten) {
  using namespace std::chrono_literals;
  UserDefaults& d = UserDefaults::standard();
  const QString key = QStringLiteral("prefAccount1");
  const MyProfileSettings alice = aliceProfile(key);
  const MyProfileSettings bob = bobProfile();
  const struct {
    const char* name;
    bool pastTheBound;  // else paused past the torn-file wait, within the bound
  } cases[] = {{"paused past the torn-file wait", false}, {"still written at the bound", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vptest::QuickSettle quick(100ms, 1000ms);
    std::optional<vptest::KnownWithin> bound;
    if (c.pastTheBound) bound.emplace(1000ms);
    settle();
    QVariantMap file = d.persistentDomain();
    file.insert(key, alice.toJson());
    file.insert(bob.prefkey, bob.toJson());
    // Nothing known here: the version the store holds kept, then removed.
    d.set(QStringLiteral("prefHolderTestRun"), c.name);
    const QString known = vptest::besideKeptChanges(d.keptChangesPath(), QStringLiteral("known-"));
    ASSERT_TRUE(vptest::waitUntil([&] {
      QFile k(known), f(d.filePath());
      return k.open(QIODevice::ReadOnly) && f.open(QIODevice::ReadOnly) && k.readAll() == f.readAll();
    }));
    ASSERT_TRUE(QFile::remove(known));
    vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file),
                                 {1000, c.pastTheBound ? -1 : 0, 1, 0, c.pastTheBound ? 0 : 5000});
    d.reload();
    ASSERT_FALSE(d.knowsItsValues());
    SettingsManager<MyProfileSettings> screen(key), second(bob.prefkey);
    if (c.pastTheBound) {
      ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }));
    } else {
      ASSERT_TRUE(vptest::waitUntil([&] {
        return !writer.running() || nowMs() - FileVersion::of(d.filePath()).changedAtMs() > 2000;
      }));
      EXPECT_FALSE(d.knowsItsValues()) << "the store went on from nothing while the file was still being written";
    }
    ASSERT_TRUE(writer.running()) << "the writer ended too soon";
    EXPECT_EQ(screen.settings(), MyProfileSettings(key));
    screen.modify([](MyProfileSettings& p) { p.maxconcurrent = 9; });
    second.clearSettings();
    writer.stopChurning();
    EXPECT_TRUE(writer.finish());
    MyProfileSettings expected = alice;
    expected.maxconcurrent = 9;
    EXPECT_TRUE(vptest::waitUntil([&] {
      const auto stored = MyProfileSettings::fromJson(readPropertyListFile(d.filePath()).toMap().value(key).toByteArray());
      return d.knowsItsValues() && stored && *stored == expected && screen.settings() == expected;
    })) << readPropertyListFile(d.filePath()).toMap().value(key).toByteArray().toStdString();
    EXPECT_FALSE(readPropertyListFile(d.filePath()).toMap().contains(bob.prefkey));
    EXPECT_EQ(second.settings(), MyProfileSettings(bob.prefkey));
  }
}

// A holder asked to save while its store does not know its values (a
// screen that did not wait) stops the test programs, naming the key.
TEST_F(SettingsHolderTest, ASaveWhileTheStoreWaitsStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // A whole file that changed a moment ago and that no store wrote is
        // waited for until it has lain still.
        UserDefaults& d = UserDefaults::standard();
        QFile f(d.filePath());
        if (f.open(QIODevice::WriteOnly)) f.write(writePropertyList(QVariantMap{{"prefOther", true}}));
        f.close();
        d.reload();
        if (d.knowsItsValues()) std::abort();  // no wait: the death says nothing of the key
        SettingsManager<MyProfileSettings> holder(QStringLiteral("prefAccount1"));
        holder.saveAgain();
      },
      "\"prefAccount1\" while the store does not know its values");
}
