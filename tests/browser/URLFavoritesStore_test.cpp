#include "browser/URLFavoritesStore.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tuple>

using namespace vp;

namespace {

// Two machines: each has its own user defaults; the cloud folder is shared.
struct Machine {
  explicit Machine(const QString& cloud, const QString& name)
      : kv(cloud), defaults(vptest::testHome() + "/" + name + ".plist"), store(kv, defaults) {}
  CloudKeyValueStore kv;
  UserDefaults defaults;
  URLFavoritesStore store;
};

QList<QUrl> urls(std::initializer_list<const char*> texts) {
  QList<QUrl> out;
  for (const char* t : texts) out << QUrl(t);
  return out;
}

TEST(URLFavoritesStoreTest, WritesBothStoresAndClears) {
  const QString cloud = vptest::freshFolder("cloud");
  Machine m(cloud, "a");
  EXPECT_TRUE(m.store.urls().isEmpty());
  EXPECT_FALSE(m.kv.object(URLFavoritesStore::key).isValid());  // nothing pushed at start

  m.store.setUrls(urls({"https://one.example/", "https://two.example/a?b=1"}));
  EXPECT_EQ(m.kv.object(URLFavoritesStore::key).toStringList(),
            (QStringList{"https://one.example/", "https://two.example/a?b=1"}));
  const auto data = m.defaults.data(URLFavoritesStore::key);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(QJsonDocument::fromJson(*data).toVariant(),
            QVariant(QVariantList{"https://one.example/", "https://two.example/a?b=1"}));

  // A restart reads the list back, also when the slashes are escaped.
  m.defaults.set(URLFavoritesStore::key, QByteArray(R"(["https:\/\/one.example\/"])"));
  URLFavoritesStore again(m.kv, m.defaults);
  EXPECT_EQ(again.urls(), urls({"https://one.example/"}));
  m.defaults.set(URLFavoritesStore::key, QByteArray("not json"));
  EXPECT_TRUE(URLFavoritesStore(m.kv, m.defaults).urls().isEmpty());

  m.store.clearAll();
  EXPECT_TRUE(m.store.urls().isEmpty());
  EXPECT_FALSE(m.kv.object(URLFavoritesStore::key).isValid());
  EXPECT_FALSE(m.defaults.persistentContains(URLFavoritesStore::key));
}

TEST(URLFavoritesStoreTest, ChangesFromAnotherMachineReplaceTheListWithoutEcho) {
  const QString cloud = vptest::freshFolder("cloud");
  Machine a(cloud, "a2");
  a.store.setUrls(urls({"https://kept.example/"}));

  // A second machine that starts with nothing leaves the cloud list alone.
  Machine b(cloud, "b2");
  vptest::spinFor(300);
  EXPECT_EQ(a.kv.object(URLFavoritesStore::key).toStringList(), QStringList{"https://kept.example/"});

  b.store.setUrls(urls({"https://b.example/", "https://c.example/"}));
  ASSERT_TRUE(vptest::waitUntil([&] { return a.store.urls().size() == 2; }));
  EXPECT_EQ(a.store.urls(), urls({"https://b.example/", "https://c.example/"}));
  const auto local = a.defaults.data(URLFavoritesStore::key);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(QJsonDocument::fromJson(*local).toVariant(), QVariant(QVariantList{"https://b.example/", "https://c.example/"}));
  // The import is not written back: b hears of no change made by a.
  int heardByB = 0;
  ScopedObserver onB(CloudKeyValueStore::didChangeExternallyNotification,
                     [&](const Notification&) { ++heardByB; }, &b.kv);
  vptest::spinFor(500);
  b.kv.synchronize();
  EXPECT_EQ(heardByB, 0);

  // A change of another key is not taken for the list.
  b.kv.set("other", "x");
  b.kv.synchronize();
  vptest::spinFor(300);
  EXPECT_EQ(a.store.urls().size(), 2);
}

// The store made while another program still rewrites the preferences in
// place reads no list then; it takes the file's once the preferences know
// their values, and every list a later version of the file brings. A list
// set meanwhile is written nowhere: what it added joins the file's list.
TEST(URLFavoritesStoreTest, MadeWhileThePreferencesAreWrittenItKeepsTheirList) {
  const QString prefs = vptest::freshFolder("prefs-written") + "/Preferences.plist";
  const auto file = [&](const char* json) {
    return QVariantMap{{URLFavoritesStore::key, QByteArray(json)}};
  };
  // A file being written stays so until the writer is told to finish.
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::seconds(600));
  vptest::InPlaceWriter writer(prefs, writePropertyList(file(R"(["https://a.example/","https://b.example/"])")),
                               vptest::InPlaceRewrite{1000, -1});
  CloudKeyValueStore kv(vptest::freshFolder("cloud-written"));
  kv.set(URLFavoritesStore::key, QStringList{"https://a.example/", "https://b.example/"});
  UserDefaults defaults(prefs);
  ASSERT_FALSE(defaults.knowsItsValues());
  URLFavoritesStore store(kv, defaults);
  EXPECT_TRUE(store.urls().isEmpty());

  store.setUrls(store.urls() + urls({"https://c.example/"}));
  EXPECT_EQ(store.urls(), urls({"https://c.example/"}));
  EXPECT_EQ(kv.object(URLFavoritesStore::key).toStringList(),
            (QStringList{"https://a.example/", "https://b.example/"}));
  EXPECT_FALSE(defaults.persistentContains(URLFavoritesStore::key));

  ASSERT_TRUE(writer.finish());
  const QStringList all{"https://a.example/", "https://b.example/", "https://c.example/"};
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return store.urls() == urls({"https://a.example/", "https://b.example/", "https://c.example/"}); }, 60000));
  EXPECT_EQ(kv.object(URLFavoritesStore::key).toStringList(), all);
  const auto local = defaults.data(URLFavoritesStore::key);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(QJsonDocument::fromJson(*local).toVariant().toStringList(), all);

  // Another program's version of the file.
  ASSERT_TRUE(vptest::writeStoreFile(prefs, file(R"(["https://d.example/"])")));
  ASSERT_TRUE(vptest::waitUntil([&] { return store.urls() == urls({"https://d.example/"}); }));
}

// Run as a second process by the test below: another machine that stores
// its own list in the shared cloud folder, then exits.
TEST(DISABLED_URLFavoritesStoreChild, StoresItsList) {
  const QString cloud = qEnvironmentVariable("VP_FAVOURITES_CHILD_CLOUD");
  if (cloud.isEmpty()) GTEST_SKIP() << "only run as the child of URLFavoritesStoreTest.AnotherProcess...";
  Machine other(cloud, "child");
  other.store.setUrls(urls({"https://child.example/", "https://child.example/two"}));
}

TEST(URLFavoritesStoreTest, AnotherProcessReplacesTheListAndNothingEchoesBack) {
  const QString cloud = vptest::freshFolder("cloud-processes");
  Machine a(cloud, "a3");
  a.store.setUrls(urls({"https://mine.example/"}));

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("VP_FAVOURITES_CHILD_CLOUD", cloud);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), vptest::childTestArguments(QStringLiteral("DISABLED_URLFavoritesStoreChild.*")));
  ASSERT_TRUE(child.waitForFinished(30000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  // Identity of the shared file as the child left it: any write, even of
  // the same list, replaces it.
  auto identity = [&] {
    struct stat st {};
    ::stat(QFile::encodeName(a.kv.filePath()).constData(), &st);
    return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
  };
  const auto written = identity();

  ASSERT_TRUE(vptest::waitUntil([&] { return a.store.urls().size() == 2; }));
  EXPECT_EQ(a.store.urls(), urls({"https://child.example/", "https://child.example/two"}));
  // The import stays local: the shared file is still what the child wrote.
  vptest::spinFor(500);
  EXPECT_EQ(identity(), written);
}

}  // namespace
