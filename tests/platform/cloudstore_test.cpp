#include "platform/AtomicWrite.h"
#include "platform/CloudKeyValueStore.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include "HeldLock.h"
#include "HostileFiles.h"
#include "InPlaceWriter.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace vp;

// Run as a second process by the test below: writes one key to the shared
// folder and exits.
TEST(DISABLED_CloudStoreChild, WritesOneKey) {
  const QString dir = qEnvironmentVariable("VP_CLOUD_CHILD_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "only run as the child of CloudStore.TwoProcessesSeeEachOthersWrites";
  CloudKeyValueStore store(dir);
  store.set(qEnvironmentVariable("VP_CLOUD_CHILD_KEY"), QStringLiteral("from child"));
}

// Run as a second process by CloudStore.TemporariesOfKilledWritesGoAtTheNextWrite:
// writes a large value over and over until it is killed.
TEST(DISABLED_CloudStoreKilledChild, WritesUntilKilled) {
  const QString dir = qEnvironmentVariable("VP_CLOUD_CHILD_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "only run as the child of CloudStore.TemporariesOfKilledWritesGoAtTheNextWrite";
  CloudKeyValueStore store(dir);
  for (int i = 0;; ++i) store.set("big", QByteArray(3 << 20, char('a' + i % 26)));
}

// Run as a second process by CloudStore.AKillWhileChangesAreKeptLeavesNothingBehind:
// holds its store's lock as another process would and keeps a large change
// for the next start (where its parent looks for it) over and over until it
// is killed.
TEST(DISABLED_CloudStoreKeepingChild, KeepsUntilKilled) {
  const QString dir = qEnvironmentVariable("VP_CLOUD_CHILD_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "only run as the child of CloudStore.AKillWhileChangesAreKeptLeavesNothingBehind";
  qputenv("XDG_DATA_HOME", qgetenv("VP_CLOUD_PARENT_DATA_HOME"));
  CloudKeyValueStore store(dir);
  const FileLock held(store.filePath() + ".lock");
  for (int i = 0;; ++i) {
    store.set("big", QByteArray(3 << 20, char('a' + i % 26)));
    store.writeBeforeQuit(std::chrono::milliseconds(0));
  }
}

namespace {
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void runChild(const QString& dir, const QString& key) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("VP_CLOUD_CHILD_DIR", dir);
  env.insert("VP_CLOUD_CHILD_KEY", key);
  p.setProcessEnvironment(env);
  p.start(QCoreApplication::applicationFilePath(), vptest::childTestArguments(QStringLiteral("DISABLED_CloudStoreChild.*")));
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
}

// Runs the child tests `childTests` on `dir` and kills them while what
// they write leaves `leftovers`; the kill may still come after the rename,
// so again until some are left.
void killChildUntilItLeaves(const QString& dir, const QString& childTests,
                            const std::function<QStringList()>& leftovers) {
  for (int attempt = 0; attempt < 40 && leftovers().isEmpty(); ++attempt) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("VP_CLOUD_CHILD_DIR", dir);
    env.insert("VP_CLOUD_PARENT_DATA_HOME", qEnvironmentVariable("XDG_DATA_HOME"));
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), vptest::childTestArguments(childTests));
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(vptest::waitUntil([&] { return !leftovers().isEmpty(); }, 60000));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
  }
}

// One of the application's stores, as a process of its own (see
// store_quitter.cpp), its output and errors merged: the cloud store in
// `dir`, or the preferences in "<dir>/voidpane/Preferences.plist" (`dir`
// its config folder).
void startApplicationStore(QProcess& app, const QString& dir, const QStringList& arguments,
                           const QString& store = QStringLiteral("cloud")) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("VOIDPANE_CLOUD_DIR", dir);
  env.insert("XDG_CONFIG_HOME", dir);
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QStringLiteral(VP_STORE_QUITTER), QStringList{store} + arguments);
}

// Either store of one folder, through what both offer: the cloud store in
// `dir`, or the preferences in "<dir>/voidpane/Preferences.plist", where
// the application's store is when `dir` is its config folder.
class EitherStore {
 public:
  EitherStore(const QString& kind, const QString& dir) {
    if (kind == "cloud")
      cloud_.emplace(dir);
    else
      defaults_.emplace(filePath(kind, dir));
  }
  static QString filePath(const QString& kind, const QString& dir) {
    return kind == "cloud" ? dir + "/CloudKeyValues.plist" : dir + "/voidpane/Preferences.plist";
  }
  QString keptChangesPath() const { return cloud_ ? cloud_->keptChangesPath() : defaults_->keptChangesPath(); }
  QVariant object(const QString& key) const { return cloud_ ? cloud_->object(key) : defaults_->object(key); }
  void set(const QString& key, const QVariant& value) {
    if (cloud_)
      cloud_->set(key, value);
    else
      defaults_->set(key, value);
  }
  void remove(const QString& key) {
    if (cloud_)
      cloud_->remove(key);
    else
      defaults_->remove(key);
  }
  bool writeBeforeQuit(std::chrono::milliseconds bound) {
    return cloud_ ? cloud_->writeBeforeQuit(bound) : defaults_->writeBeforeQuit(bound);
  }
  bool keepBeforeExit() { return cloud_ ? cloud_->keepBeforeExit() : defaults_->keepBeforeExit(); }
  bool holdsItsFile() const { return cloud_ ? cloud_->holdsItsFile() : defaults_->holdsItsFile(); }
  QVariantMap values() const { return cloud_ ? cloud_->dictionaryRepresentation() : defaults_->persistentDomain(); }

 private:
  std::optional<CloudKeyValueStore> cloud_;
  std::optional<UserDefaults> defaults_;
};

// The kept-changes files of the store whose shared kept file is `kept`: that
// one, and those processes kept beside it while another held its lock.
QStringList keptFiles(const QString& kept) {
  const QFileInfo shared(kept);
  QStringList files = QDir(shared.absolutePath()).entryList({shared.completeBaseName() + "*"}, QDir::Files);
  files.removeIf([](const QString& name) { return name.endsWith(".lock"); });
  return files;
}
}  // namespace

TEST(CloudStore, TwoProcessesSeeEachOthersWritesButNotTheirOwn) {
  const QString dir = vptest::freshFolder("cloud");
  CloudKeyValueStore store(dir);
  QSignalSpy spy(&store, &CloudKeyValueStore::didChangeExternally);
  QStringList notified;
  ScopedObserver obs(CloudKeyValueStore::didChangeExternallyNotification, [&](const Notification& n) {
    notified << n.userInfo.value(CloudKeyValueStore::changedKeysKey).toStringList();
  }, &store);

  store.set("favoriteURLs", QStringList{"https://a.example/"});
  vptest::spinFor(300);
  EXPECT_EQ(spy.count(), 0);  // our own write is not announced

  runChild(dir, "myDictionaryStore");
  ASSERT_TRUE(vptest::waitUntil([&] { return spy.count() >= 1; }));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), int(CloudKeyValueStore::ServerChange));
  EXPECT_EQ(spy.at(0).at(1).toStringList(), QStringList{"myDictionaryStore"});
  EXPECT_EQ(notified, QStringList{"myDictionaryStore"});
  EXPECT_EQ(store.string("myDictionaryStore").value_or(""), "from child");
  // Both keys are kept: the child merged with our earlier write.
  EXPECT_EQ(store.array("favoriteURLs")->size(), 1);
  CloudKeyValueStore fresh(dir);
  EXPECT_EQ(fresh.allKeys(), (QStringList{"favoriteURLs", "myDictionaryStore"}));
}

TEST(CloudStore, HalfWrittenFileKeepsTheLastGoodValues) {
  const vptest::QuickSettle quick;
  const QString dir = vptest::freshFolder("cloud");
  CloudKeyValueStore store(dir);
  store.set("secureData", QByteArray("sealed"));
  vptest::CapturedOutput out;
  {
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("bplist00\x01");
  }
  // Left so for long: not a file still being written.
  ASSERT_TRUE(vptest::makeOld(store.filePath()));
  EXPECT_TRUE(store.synchronize());
  EXPECT_EQ(store.data("secureData").value_or(QByteArray()), QByteArray("sealed"));
  EXPECT_TRUE(out.contains("keeping the last good values"));
  // The half-written file is kept aside, and the file holds the good values again.
  EXPECT_TRUE(fileBytes(dir + "/CloudKeyValues.unreadable-1.plist") == QByteArray("bplist00\x01"));
  CloudKeyValueStore other(dir);
  EXPECT_EQ(other.data("secureData").value_or(QByteArray()), QByteArray("sealed"));
}

// A hostile file from the sync folder is refused, kept as a numbered copy
// when the store next writes, and replaced by a readable file only its owner
// can read. The store goes on from the last version of the file it knew
// (none at first), never from nothing once it knew one.
TEST(CloudStore, UnreadableFileIsKeptAsANumberedCopyBeforeItIsReplaced) {
  const vptest::QuickSettle quick;
  // Where no version is known yet (at first), as long as a torn one is.
  const vptest::KnownWithin bound(SettleTimes::standard().unreadableAfter);
  const QString dir = vptest::freshFolder("cloud");
  const auto hostile = vptest::hostilePropertyLists();
  for (int i = 0; i < hostile.size(); ++i) {
    const vptest::HostileFile& h = hostile[i];
    {
      QFile f(dir + "/CloudKeyValues.plist");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(h.bytes);
    }
    ASSERT_TRUE(vptest::makeOld(dir + "/CloudKeyValues.plist"));
    vptest::CapturedOutput out;
    CloudKeyValueStore store(dir);
    EXPECT_EQ(store.allKeys(), i == 0 ? QStringList() : QStringList{"favoriteURLs"}) << h.name.toStdString();
    EXPECT_TRUE(out.contains(i == 0 ? "starting from an empty store" : "going on from the last version"))
        << h.name.toStdString() << "\n" << out.lines().join('\n').toStdString();
    store.set("favoriteURLs", QStringList{"https://a.example/"});
    const QString copy = dir + QStringLiteral("/CloudKeyValues.unreadable-%1.plist").arg(i + 1);
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << h.name.toStdString();
    EXPECT_TRUE(kept.readAll() == h.bytes) << h.name.toStdString();
    EXPECT_EQ(kept.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                     QFileDevice::WriteUser), QFileDevice::Permissions()) << h.name.toStdString();
    CloudKeyValueStore again(dir);
    EXPECT_EQ(again.allKeys(), QStringList{"favoriteURLs"}) << h.name.toStdString();
    EXPECT_EQ(QFileInfo(store.filePath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                          QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions()) << h.name.toStdString();
  }
  EXPECT_EQ(QDir(dir).entryList({"CloudKeyValues.unreadable-*"}).size(), hostile.size());
}

// Processes writing at once each read, merge and write under the lock, and
// wait for it (off their main thread) as long as another holds it: no key
// is lost.
TEST(CloudStore, ConcurrentWritersLoseNoKey) {
  // On a tmpfs, so that the writers wait for each other, not for the disk.
  vptest::SmallDisk disk(vptest::freshFolder("cloud-writers"), 256 << 20);
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString dir = disk.path();
  constexpr int kWriters = 8, kKeys = 60;
  std::vector<std::unique_ptr<QProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral(VP_CLOUD_WRITER), {dir, QStringLiteral("w%1").arg(w), QString::number(kKeys)});
    writers.push_back(std::move(p));
  }
  for (auto& p : writers) {
    ASSERT_TRUE(p->waitForFinished(240000));
    EXPECT_EQ(p->exitCode(), 0);
    // Nothing but the line that says a writer waits for another.
    for (const QByteArray& line : p->readAll().split('\n')) {
      if (!line.isEmpty()) {
        EXPECT_TRUE(line.startsWith("CloudKeyValueStore: waiting for another process to let go of "))
            << line.toStdString();
      }
    }
  }
  CloudKeyValueStore store(dir);
  EXPECT_EQ(store.allKeys().size(), kWriters * kKeys);
  for (int w = 0; w < kWriters; ++w)
    for (int n = 0; n < kKeys; ++n)
      ASSERT_EQ(store.integer(QStringLiteral("w%1-%2").arg(w).arg(n)), n) << w << " " << n;
}

// Twenty writes on a full disk: the file keeps every byte, one line says
// why, the values (and the other keys) stay in memory through a
// synchronize(), and once there is room the retry writes them all.
// Another store's write seen between its rename and its note is that
// store's whole version, taken once its write is over, never waited for as
// a file some other program may still be writing. Each write here stops
// between the two for 300 ms.
TEST(CloudStore, AnotherStoresWriteSeenHalfWayIsNeverWaitedFor) {
  const QString dir = vptest::freshFolder("cloud-halfway");
  CloudKeyValueStore store(dir);
  const QString path = store.filePath();
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"old", 1}}));
  ASSERT_TRUE(vptest::waitUntil([&] { return store.integer("old") == 1; }));
  std::atomic<int> written{0};
  std::thread other([&] {
    for (int n = 1; n <= 4; ++n) {
      vptest::saveAsAnotherStore(path, [n](QVariantMap& version) { version.insert("other", n); },
                                 std::chrono::milliseconds(300));
      written = n;
    }
  });
  bool waited = false;
  const bool done = vptest::waitUntil([&] {
    waited = waited || !store.holdsItsFile();
    return written == 4 && store.integer("other") == 4;
  });
  other.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(waited) << "another store's write was waited for";
  EXPECT_EQ(store.integer("old"), 1);
}

TEST(CloudStore, AFullDiskLosesNothing) {
  vptest::SmallDisk disk(vptest::freshFolder("cloud-disk"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const auto key = [](int i) { return QStringLiteral("key%1").arg(i); };
  CloudKeyValueStore store(disk.path());
  for (int i = 0; i < 20; ++i) store.set(key(i), QByteArray(700, char('a' + i)));
  const QByteArray before = fileBytes(store.filePath());
  ASSERT_GT(before.size(), 14000);

  disk.fill();
  vptest::CapturedOutput out;
  for (int i = 0; i < 20; ++i) store.set(key(i), QStringLiteral("changed %1").arg(i));
  EXPECT_TRUE(store.synchronize());
  EXPECT_TRUE(fileBytes(store.filePath()) == before);
  EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
            "CloudKeyValues.plist CloudKeyValues.plist.lock filler");
  EXPECT_EQ(out.lines().join('\n').toStdString(), ("CloudKeyValueStore: cannot write " + store.filePath() +
                                                    ": No space left on device; keeping the changes to write later")
                                                       .toStdString());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(store.string(key(i)).value_or(""), QStringLiteral("changed %1").arg(i));
  EXPECT_EQ(CloudKeyValueStore(disk.path()).data(key(19)).value_or(""), QByteArray(700, char('a' + 19)));

  disk.makeRoom();
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return CloudKeyValueStore(disk.path()).string(key(19)).value_or("") == "changed 19"; }, 15000));
  CloudKeyValueStore after(disk.path());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(after.string(key(i)).value_or(""), QStringLiteral("changed %1").arg(i));
  EXPECT_EQ(out.lines().size(), 1);
}

// A device, a FIFO or a huge file as the cloud file: the store starts empty
// without reading it; its next write moves the thing aside as it is.
TEST(CloudStore, WhatIsNotAFileIsRefusedUnreadAndMovedAside) {
  for (const vptest::HostilePlacement& h : vptest::hostilePlacements()) {
    const QString dir = vptest::freshFolder("cloud-placed");
    ASSERT_TRUE(h.place(dir + "/CloudKeyValues.plist")) << h.name.toStdString();
    vptest::CapturedOutput out;
    CloudKeyValueStore store(dir);
    EXPECT_TRUE(store.allKeys().isEmpty()) << h.name.toStdString();
    EXPECT_TRUE(out.contains("starting from an empty store")) << h.name.toStdString();
    EXPECT_TRUE(store.synchronize());
    store.set("favoriteURLs", QStringList{"https://a.example/"});
    EXPECT_TRUE(h.same(dir + "/CloudKeyValues.unreadable-1.plist")) << out.lines().join("\n").toStdString();
    EXPECT_EQ(CloudKeyValueStore(dir).allKeys(), QStringList{"favoriteURLs"}) << h.name.toStdString();
    QFile::remove(dir + "/CloudKeyValues.unreadable-1.plist");
  }
}

// Writes killed half-way leave their temporary files in the sync folder
// (where a sync tool would carry them to other machines); the next write
// removes them, under the store's lock, and nothing else.
TEST(CloudStore, TemporariesOfKilledWritesGoAtTheNextWrite) {
  const QString dir = vptest::freshFolder("cloud-killed");
  const auto temporaries = [&] {
    return QDir(dir).entryList({".CloudKeyValues.plist.voidpane-??????"}, QDir::Files | QDir::Hidden | QDir::System);
  };
  killChildUntilItLeaves(dir, QStringLiteral("DISABLED_CloudStoreKilledChild.*"), temporaries);
  ASSERT_FALSE(temporaries().isEmpty());
  {
    QFile other(dir + "/.CloudKeyValues.plist.abcdefg");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  }

  CloudKeyValueStore store(dir);
  EXPECT_TRUE(store.set("small", 1));
  EXPECT_EQ(temporaries(), QStringList());
  EXPECT_TRUE(QFileInfo::exists(dir + "/.CloudKeyValues.plist.abcdefg"));
  EXPECT_EQ(CloudKeyValueStore(dir).integer("small"), 1);
}

// Two values that each fit but together would take the file past what a
// reader takes: the second is refused with one line, the first stays, and
// every later change is saved. A second store on the folder that has not
// seen the first value yet refuses its own the same way when it merges.
TEST(CloudStore, AValueThatWouldTakeTheFilePastTheLimitIsRefusedAndTheRestIsSaved) {
  // On a tmpfs: files this large are slow to write to a disk that a busy
  // machine keeps busy.
  vptest::SmallDisk disk(vptest::freshFolder("cloud-large"), qint64(512) << 20);
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString dir = disk.path();
  constexpr qsizetype kLarge = qsizetype(70) << 20;
  CloudKeyValueStore store(dir);
  CloudKeyValueStore other(dir);  // has not looked at the file since it was empty
  vptest::CapturedOutput out;
  EXPECT_TRUE(store.set("first", QByteArray(kLarge, 'a')));
  EXPECT_FALSE(store.set("second", QByteArray(kLarge, 'b')));
  EXPECT_FALSE(store.object("second").isValid());
  EXPECT_EQ(out.lines().size(), 1);
  EXPECT_TRUE(out.contains("CloudKeyValueStore: not storing \"second\"")) << out.lines().join('\n').toStdString();
  EXPECT_TRUE(store.set("small", 1));

  out.clear();
  EXPECT_FALSE(other.set("third", QByteArray(kLarge, 'c')));
  EXPECT_FALSE(other.object("third").isValid());
  EXPECT_TRUE(out.contains("CloudKeyValueStore: not storing \"third\"")) << out.lines().join('\n').toStdString();
  EXPECT_TRUE(other.set("also small", 2));

  CloudKeyValueStore after(dir);
  EXPECT_EQ(after.allKeys(), (QStringList{"also small", "first", "small"}));
  EXPECT_EQ(after.data("first").value_or(QByteArray()).size(), kLarge);
  EXPECT_EQ(after.integer("small"), 1);
  EXPECT_EQ(after.integer("also small"), 2);
}

// While another holds the lock, a change returns at once and the event loop
// keeps turning; one line says that the store waits, and the changes made
// meanwhile are written once the lock is free.
TEST(CloudStore, AHeldLockIsWaitedForWithoutBlockingTheCaller) {
  const QString dir = vptest::freshFolder("cloud-locked");
  CloudKeyValueStore store(dir);
  ASSERT_TRUE(store.set("before", 1));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);

  vptest::CapturedOutput out;
  vptest::HeldLock holder(store.filePath() + ".lock");
  EXPECT_FALSE(store.set("secureData", QStringLiteral("sealed")));
  EXPECT_FALSE(holder.released());
  EXPECT_EQ(store.string("secureData").value_or(""), "sealed");
  EXPECT_TRUE(store.synchronize());
  ASSERT_TRUE(vptest::waitUntil([&] { return ticks >= 5; }));
  EXPECT_FALSE(store.set("later", 2));
  EXPECT_FALSE(CloudKeyValueStore(dir).object("secureData").isValid());
  EXPECT_EQ(out.lines().join('\n').toStdString(),
            ("CloudKeyValueStore: waiting for another process to let go of " + store.filePath() +
             ".lock; the changes are written then")
                .toStdString());

  holder.letGo();
  ASSERT_TRUE(vptest::waitUntil([&] { return CloudKeyValueStore(dir).integer("later") == 2; }));
  CloudKeyValueStore after(dir);
  EXPECT_EQ(after.allKeys(), (QStringList{"before", "later", "secureData"}));
  EXPECT_EQ(after.string("secureData").value_or(""), "sealed");
  EXPECT_EQ(out.lines().size(), 1);
  EXPECT_TRUE(store.set("again", 3));
}

// Beside the file lie a user's backup and another program's temporary file
// (rsync names its own ".<name>.XXXXXX" while it delivers another machine's
// file): writes leave them as they are, and remove only what a write of ours
// left.
TEST(CloudStore, WritesRemoveOnlyTheirOwnLeftovers) {
  const QString dir = vptest::freshFolder("cloud-neighbours");
  const QStringList theirs = {".CloudKeyValues.plist.backup", ".CloudKeyValues.plist.Ab3xYz"};
  const QString ours = dir + "/.CloudKeyValues.plist.voidpane-Ab3xYz";
  const auto place = [&](const QString& file) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QFileInfo(file).fileName().toUtf8());
  };
  for (const QString& name : theirs) place(dir + "/" + name);
  for (const char* key : {"first", "second"}) {
    place(ours);
    CloudKeyValueStore store(dir);
    EXPECT_TRUE(store.set(key, 1));
    EXPECT_FALSE(QFileInfo::exists(ours)) << key;
    for (const QString& name : theirs) EXPECT_EQ(fileBytes(dir + "/" + name).toStdString(), name.toStdString()) << key;
  }
  EXPECT_EQ(CloudKeyValueStore(dir).allKeys(), (QStringList{"first", "second"}));
}

namespace {
// Another machine's version of a store that held `mine`: every value
// changed and one key more, long enough to take a while to write.
QVariantMap theirVersion(const QVariantMap& mine) {
  QVariantMap theirs = mine;
  for (auto it = theirs.begin(); it != theirs.end(); ++it) it.value() = it.value().toString() + " (changed elsewhere)";
  theirs.insert("fromElsewhere", QStringLiteral("new"));
  return theirs;
}
QVariantMap someValues() {
  QVariantMap values;
  for (int n = 0; n < 200; ++n) values.insert(QStringLiteral("key%1").arg(n), QStringLiteral("the value of key %1").arg(n));
  return values;
}
}  // namespace

// A sync tool rewriting the file in place (truncated, then the other
// machine's version written piece by piece, with pauses) while changes are
// saved here, or while the store starts: no save holds the caller while the
// file is being written, the changes wait in memory and are merged once the
// file is whole. Both sides' values end in the file, and nothing is moved
// aside. A change written between two rewrites, and so lost by the next, is
// written again.
TEST(CloudStore, AFileRewrittenInPlaceLosesNothingOfEitherSide) {
  struct Case {
    const char* name;
    bool duringTheStart;
    vptest::InPlaceRewrite how;
  };
  const Case cases[] = {
      {"save, pieces 2 ms apart", false, {2000}},
      {"save, pieces 1 ms apart", false, {1000}},
      {"save, a pause of 0.3 s half-way", false, {1000, 0, 1, 0, 300}},
      {"save, a pause of 1 s half-way", false, {1000, 0, 1, 0, 1000}},
      {"save, rewritten without end for 5 s", false, {1000, 5000, 1, 0}},
      {"save, three rewrites 300 ms apart", false, {1000, 0, 3, 300, 300}},
      {"start, a pause of 0.3 s half-way", true, {1000, 0, 1, 0, 300}},
      {"start, a pause of 1 s half-way", true, {1000, 0, 1, 0, 1000}},
  };
  for (const Case& c : cases) {
    const QString dir = vptest::freshFolder("cloud-inplace");
    const QVariantMap before = someValues();
    ASSERT_TRUE(vptest::writeStoreFile(dir + "/CloudKeyValues.plist", before, PlistFormat::Binary));
    std::optional<CloudKeyValueStore> store;
    if (!c.duringTheStart) {
      store.emplace(dir);
      ASSERT_EQ(store->dictionaryRepresentation(), before) << c.name;
    }
    QVariantMap expected = theirVersion(before);
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(dir + "/CloudKeyValues.plist", writePropertyList(expected, PlistFormat::Binary), c.how);
    // The caller is never held while the file is written: a start holds
    // nothing of it yet, and a save while the writer is at it keeps the
    // change in memory (one that waited for the file would have written it).
    if (c.duringTheStart) {
      store.emplace(dir);
      EXPECT_FALSE(store->object("fromElsewhere").isValid()) << c.name;
    }
    int saves = 0, writtenWhileBeingWritten = 0;
    do {
      const bool wasRunning = writer.running();
      if (store->set("mine", QStringLiteral("save %1").arg(saves)) && wasRunning) ++writtenWhileBeingWritten;
      ++saves;
      vptest::spinFor(100);
    } while (writer.running());
    EXPECT_EQ(writtenWhileBeingWritten, 0) << c.name;
    EXPECT_TRUE(writer.finish()) << c.name;
    expected.insert("mine", QStringLiteral("save %1").arg(saves - 1));
    EXPECT_TRUE(vptest::waitUntil(
        [&] {
          return readPropertyListFile(store->filePath()).toMap() == expected &&
                 store->dictionaryRepresentation() == expected;
        },
        30000))
        << c.name << "\n" << out.lines().join('\n').toStdString();
    EXPECT_EQ(QDir(dir).entryList({"CloudKeyValues.unreadable-*"}), QStringList()) << c.name;
  }
}

// A torn file that no one goes on writing: a change waits while the file
// may still be being written, and only once it has stayed as it is for a
// good while is the file moved aside and the change written with the last
// good values.
TEST(CloudStore, ATornFileIsMovedAsideOnlyOnceItHasStayedSo) {
  const QString dir = vptest::freshFolder("cloud-torn");
  CloudKeyValueStore store(dir);
  ASSERT_TRUE(store.set("before", 1));
  const QByteArray whole = writePropertyList(someValues(), PlistFormat::Binary);
  QElapsedTimer since;
  {
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(whole.left(whole.size() / 2));
  }
  since.start();
  EXPECT_FALSE(store.set("mine", QStringLiteral("set here")));
  ASSERT_TRUE(vptest::waitUntil([&] { return !store.hasUnwrittenChanges(); }, 30000));
  EXPECT_GE(since.elapsed(), 9000);
  EXPECT_EQ(readPropertyListFile(store.filePath()).toMap(),
            (QVariantMap{{"before", 1}, {"mine", QStringLiteral("set here")}}));
  EXPECT_EQ(QDir(dir).entryList({"CloudKeyValues.unreadable-*"}).size(), 1);
}

// A sync tool writing the other machine's version over the file without
// truncating it (as rsync --inplace does) leaves a file that reads whole at
// every moment, half old and half new. Neither a running store nor one that
// starts half-way ever takes it so; both take the new version once it has
// been written.
TEST(CloudStore, AFileWrittenOverInPlaceIsNeverTakenHalfWay) {
  const auto version = [](const char* which) {
    QVariantMap values;
    for (int n = 0; n < 200; ++n) values.insert(QStringLiteral("key%1").arg(n, 3, 10, QChar('0')), QString::fromLatin1(which));
    return values;
  };
  const QVariantMap before = version("old value"), after = version("new value");
  // Neither all old nor all new.
  const auto mixed = [](const QVariantMap& values) {
    return values.values().contains(QStringLiteral("old value")) && values.values().contains(QStringLiteral("new value"));
  };
  const QString dir = vptest::freshFolder("cloud-overwritten");
  const QString path = dir + "/CloudKeyValues.plist";
  ASSERT_TRUE(vptest::writeStoreFile(path, before, PlistFormat::Xml));
  CloudKeyValueStore running(dir);
  ASSERT_EQ(running.dictionaryRepresentation(), before);
  vptest::InPlaceRewrite how;
  how.halfPauseMs = 1500;
  how.truncate = false;
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(after, PlistFormat::Xml), how);
  // Half-way, paused: the file reads whole, half old and half new.
  ASSERT_TRUE(mixed(readPropertyListFile(path).toMap()));
  CloudKeyValueStore started(dir);
  bool sawMix = false;
  while (writer.running()) {
    sawMix = sawMix || mixed(running.dictionaryRepresentation()) || mixed(started.dictionaryRepresentation());
    vptest::spinFor(20);
  }
  EXPECT_TRUE(writer.finish());
  EXPECT_FALSE(sawMix) << out.lines().join('\n').toStdString();
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return running.dictionaryRepresentation() == after && started.dictionaryRepresentation() == after; },
      30000));
  EXPECT_FALSE(mixed(running.dictionaryRepresentation()) || mixed(started.dictionaryRepresentation()));
  EXPECT_EQ(readPropertyListFile(path).toMap(), after);
}

// A sync tool that gives the file the other machine's modification time,
// a minute behind or ahead of this machine's clock: a torn file is still
// being written, waited for and merged once whole, never set aside.
TEST(CloudStore, AModificationTimeFromAnotherClockChangesNothing) {
  for (const int offset : {-60, 60}) {
    const QString dir = vptest::freshFolder("cloud-clock");
    const QVariantMap before = someValues();
    ASSERT_TRUE(vptest::writeStoreFile(dir + "/CloudKeyValues.plist", before, PlistFormat::Binary));
    CloudKeyValueStore store(dir);
    QVariantMap expected = theirVersion(before);
    vptest::InPlaceRewrite how;
    how.halfPauseMs = 3000;
    how.mtimeOffsetS = offset;
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(store.filePath(), writePropertyList(expected, PlistFormat::Binary), how);
    EXPECT_FALSE(store.set("mine", QStringLiteral("set here"))) << offset;
    EXPECT_TRUE(writer.finish()) << offset;
    expected.insert("mine", QStringLiteral("set here"));
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return readPropertyListFile(store.filePath()).toMap() == expected && !store.hasUnwrittenChanges(); },
        30000))
        << offset << "\n" << out.lines().join('\n').toStdString();
    EXPECT_EQ(QDir(dir).entryList({"CloudKeyValues.unreadable-*"}), QStringList()) << offset;
  }
}

// A file emptied and left so is unreadable, not a store whose values were
// all removed: the values stay, and the file holds them again.
TEST(CloudStore, AnEmptiedFileKeepsTheStoresValues) {
  const vptest::QuickSettle quick;
  const QString dir = vptest::freshFolder("cloud-emptied");
  CloudKeyValueStore store(dir);
  ASSERT_TRUE(store.set("secureData", QByteArray("sealed")));
  ASSERT_TRUE(store.set("favoriteURLs", QStringList{"https://a.example/"}));
  const QVariantMap values = store.dictionaryRepresentation();
  vptest::CapturedOutput out;
  ASSERT_TRUE(QFile::resize(store.filePath(), 0));
  ASSERT_TRUE(vptest::waitUntilQuiet(store.filePath()));
  store.synchronize();
  EXPECT_EQ(store.dictionaryRepresentation(), values);
  EXPECT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(store.filePath()).toMap() == values; }))
      << out.lines().join('\n').toStdString();
  EXPECT_EQ(CloudKeyValueStore(dir).dictionaryRepresentation(), values);
}

// A file that keeps changing for longer than a save waits for it: the
// change waits in memory, said once, and is written by itself once the file
// is quiet, merged with what the writer left.
TEST(CloudStore, AChangeRefusedWhileTheFileKeptChangingIsWrittenOnceItIsQuiet) {
  const QString dir = vptest::freshFolder("cloud-churn");
  const QVariantMap before = someValues();
  ASSERT_TRUE(vptest::writeStoreFile(dir + "/CloudKeyValues.plist", before, PlistFormat::Binary));
  CloudKeyValueStore store(dir);
  vptest::CapturedOutput out;
  QVariantMap expected = theirVersion(before);
  vptest::InPlaceWriter writer(store.filePath(), writePropertyList(expected, PlistFormat::Binary), {1000, 4000});
  EXPECT_FALSE(store.set("mine", QStringLiteral("set here")));
  EXPECT_EQ(store.string("mine").value_or(""), "set here");
  EXPECT_TRUE(store.hasUnwrittenChanges());
  EXPECT_TRUE(writer.finish());
  expected.insert("mine", QStringLiteral("set here"));
  ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(store.filePath()).toMap() == expected; }, 30000))
      << out.lines().join('\n').toStdString();
  EXPECT_FALSE(store.hasUnwrittenChanges());
  EXPECT_EQ(out.lines().filter("is still being written").size(), 1) << out.lines().join('\n').toStdString();
  EXPECT_EQ(QDir(dir).entryList({"CloudKeyValues.unreadable-*"}), QStringList());
}

// The application quits while another process holds the lock and a change
// waits for it. One line says that the quit waits; a lock let go within the
// wait lets the change be written before the process ends. A lock still held
// then: the change is named in one line and kept, and the next start writes
// it.
TEST(CloudStore, AChangeWaitingAtQuitIsWrittenOrKeptForTheNextStart) {
  for (const bool letGoInTime : {true, false}) {
    const QString dir = vptest::freshFolder("cloud-quit");
    const QString path = dir + "/CloudKeyValues.plist";
    ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"before", 1}}, PlistFormat::Binary));
    vptest::HeldLock holder(path + ".lock");
    QProcess app;
    startApplicationStore(app, dir, {"note", "sealed"});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output = vptest::outputUntil(app, "before quitting");
    ASSERT_TRUE(output.contains("before quitting")) << output.toStdString();
    if (letGoInTime) holder.letGo();
    ASSERT_TRUE(app.waitForFinished(30000));
    output += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
    if (letGoInTime) {
      EXPECT_EQ(lines.size(), 2) << output.toStdString();
      EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"before", 1}, {"note", QStringLiteral("sealed")}}));
      continue;
    }
    ASSERT_EQ(lines.size(), 3) << output.toStdString();
    EXPECT_TRUE(lines.last().contains("could not write \"note\"")) << output.toStdString();
    const QString kept = lines.last().section(" kept in ", 1).section(" and written", 0, 0);
    EXPECT_TRUE(QFileInfo::exists(kept)) << output.toStdString();
    EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"before", 1}}));

    holder.letGo();
    ASSERT_TRUE(vptest::waitUntil([&] { return holder.released(); }));
    CloudKeyValueStore next(dir);
    EXPECT_EQ(next.string("note").value_or(""), "sealed");
    EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"before", 1}, {"note", QStringLiteral("sealed")}}));
    EXPECT_FALSE(QFileInfo::exists(kept));
  }
}

// An interrupt still ends the application at once, but a change waiting
// for the lock is kept first, named in one line, without the quit's wait;
// the next start writes it.
TEST(CloudStore, AnInterruptKeepsAWaitingChangeForTheNextStart) {
  const QString dir = vptest::freshFolder("cloud-interrupt");
  const QString path = dir + "/CloudKeyValues.plist";
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"before", 1}}, PlistFormat::Binary));
  vptest::HeldLock holder(path + ".lock");
  QProcess app;
  startApplicationStore(app, dir, {"note", "sealed", "--until-interrupted"});
  ASSERT_TRUE(app.waitForStarted());
  QByteArray output = vptest::outputUntil(app, "waiting for another process to let go of");
  ASSERT_TRUE(output.contains("waiting for another process to let go of")) << output.toStdString();
  ASSERT_EQ(::kill(pid_t(app.processId()), SIGINT), 0);
  ASSERT_TRUE(app.waitForFinished(30000));
  output += app.readAll();
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), SIGINT);
  const QStringList lines = QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << output.toStdString();
  EXPECT_TRUE(lines.last().contains("could not write \"note\"")) << output.toStdString();
  EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"before", 1}}));

  holder.letGo();
  ASSERT_TRUE(vptest::waitUntil([&] { return holder.released(); }));
  CloudKeyValueStore next(dir);
  EXPECT_FALSE(next.hasUnwrittenChanges());
  EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"before", 1}, {"note", QStringLiteral("sealed")}}));
  EXPECT_FALSE(QFileInfo::exists(next.keptChangesPath()));
}

// Processes that end while another holds the lock keep their changes for
// the next start in one file: each adds to what is there. A start that
// writes kept changes leaves in the file what another process kept
// meanwhile, for the start after it. Every kept change is written.
TEST(CloudStore, ChangesKeptByTwoProcessesAreAllWritten) {
  using namespace std::chrono_literals;
  const QString dir = vptest::freshFolder("cloud-kept");
  const QString path = dir + "/CloudKeyValues.plist";
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"before", 0}}, PlistFormat::Binary));
  vptest::HeldLock holder(path + ".lock");
  // Three processes running at once, each with a change waiting for the lock.
  auto first = std::make_unique<CloudKeyValueStore>(dir);
  auto second = std::make_unique<CloudKeyValueStore>(dir);
  auto third = std::make_unique<CloudKeyValueStore>(dir);
  const QString kept = first->keptChangesPath();
  EXPECT_FALSE(first->set("first", 1));
  EXPECT_FALSE(second->set("second", 2));
  EXPECT_FALSE(third->set("third", 3));
  EXPECT_FALSE(first->writeBeforeQuit(0ms));
  first.reset();
  EXPECT_FALSE(second->writeBeforeQuit(0ms));
  second.reset();

  // A start while the lock is still held takes both; the third process ends
  // before it has written them.
  CloudKeyValueStore next(dir);
  EXPECT_EQ(next.integer("first"), 1);
  EXPECT_EQ(next.integer("second"), 2);
  EXPECT_FALSE(third->writeBeforeQuit(0ms));
  third.reset();
  holder.letGo();
  ASSERT_TRUE(vptest::waitUntil([&] { return !next.hasUnwrittenChanges(); }));
  EXPECT_TRUE(QFileInfo::exists(kept));

  CloudKeyValueStore last(dir);
  ASSERT_TRUE(vptest::waitUntil([&] { return !last.hasUnwrittenChanges(); }));
  EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"before", 0}, {"first", 1}, {"second", 2}, {"third", 3}}));
  EXPECT_FALSE(QFileInfo::exists(kept));
}

// A process killed while it keeps its changes leaves a temporary file
// beside the kept ones; the next start removes it, and nothing of it stays.
TEST(CloudStore, AKillWhileChangesAreKeptLeavesNothingBehind) {
  const QString dir = vptest::freshFolder("cloud-kept-killed");
  const QFileInfo kept(CloudKeyValueStore(dir).keptChangesPath());
  const auto temporaries = [&] {
    return QDir(kept.absolutePath())
        .entryList({"." + kept.fileName() + ".voidpane-??????"}, QDir::Files | QDir::Hidden | QDir::System);
  };
  killChildUntilItLeaves(dir, QStringLiteral("DISABLED_CloudStoreKeepingChild.*"), temporaries);
  ASSERT_FALSE(temporaries().isEmpty());

  CloudKeyValueStore store(dir);
  EXPECT_EQ(temporaries().join(' ').toStdString(), "");
  EXPECT_FALSE(store.hasUnwrittenChanges());
  EXPECT_FALSE(QFileInfo::exists(kept.filePath()));
}

// A configured folder that is not there (a share not mounted yet) is not
// made in its place: what the application could not write there is kept;
// a start says once that it waits for the folder and writes the kept change
// once the folder is there.
TEST(CloudStore, AMissingFolderIsWaitedForAndNeverMade) {
  const QString dir = vptest::freshFolder("cloud-share") + "/share";
  QProcess app;
  startApplicationStore(app, dir, {"note", "sealed"});
  ASSERT_TRUE(app.waitForFinished(30000));
  const QByteArray output = app.readAll();
  EXPECT_FALSE(QFileInfo::exists(dir)) << output.toStdString();
  EXPECT_TRUE(output.contains("could not write \"note\"")) << output.toStdString();

  vptest::CapturedOutput out;
  CloudKeyValueStore store(dir);
  EXPECT_EQ(store.string("note").value_or(""), "sealed");
  EXPECT_FALSE(store.synchronize());
  EXPECT_TRUE(store.hasUnwrittenChanges());
  EXPECT_FALSE(QFileInfo::exists(dir));
  EXPECT_TRUE(QFileInfo::exists(store.keptChangesPath()));
  EXPECT_EQ(out.lines().size(), 1) << out.lines().join('\n').toStdString();
  EXPECT_TRUE(out.contains(dir)) << out.lines().join('\n').toStdString();

  ASSERT_TRUE(QDir().mkdir(dir));
  ASSERT_TRUE(vptest::waitUntil([&] { return !store.hasUnwrittenChanges(); }, 15000));
  EXPECT_EQ(readPropertyListFile(dir + "/CloudKeyValues.plist").toMap(), (QVariantMap{{"note", QStringLiteral("sealed")}}));
  EXPECT_FALSE(QFileInfo::exists(store.keptChangesPath()));
  EXPECT_EQ(out.lines().size(), 1) << out.lines().join('\n').toStdString();
}

// Changes kept under one name of a folder are written by a start under
// another name of it: with a trailing slash, or through a link.
TEST(CloudStore, ChangesKeptUnderOneNameOfAFolderAreFoundUnderAnother) {
  const QString base = vptest::freshFolder("cloud-names");
  const QString dir = base + "/cloud";
  ASSERT_TRUE(QDir().mkdir(dir));
  ASSERT_TRUE(QFile::link(dir, base + "/link"));
  const struct {
    const char* kept;
    const char* next;
  } names[] = {{"/cloud/", "/cloud"}, {"/link", "/cloud"}, {"/cloud", "/link/"}};
  int n = 0;
  for (const auto& name : names) {
    const QString key = QStringLiteral("key%1").arg(++n);
    {
      vptest::HeldLock holder(dir + "/CloudKeyValues.plist.lock");
      CloudKeyValueStore store(base + name.kept);
      EXPECT_FALSE(store.set(key, n));
      EXPECT_FALSE(store.writeBeforeQuit(std::chrono::milliseconds(0)));
    }
    // (The ended store's wait for the lock may still take it for a moment.)
    CloudKeyValueStore next(base + name.next);
    EXPECT_EQ(next.integer(key), n) << name.kept << " " << name.next;
    ASSERT_TRUE(vptest::waitUntil([&] { return !next.hasUnwrittenChanges(); })) << name.kept << " " << name.next;
    EXPECT_EQ(readPropertyListFile(dir + "/CloudKeyValues.plist").toMap().value(key), n) << name.kept << " " << name.next;
  }
}

// The application quits with a change waiting, for another process's lock
// or for a file another program is still rewriting in place, and is killed
// during the quit's wait, which one line announces, saying what it waits
// for. The change was kept before the wait began: the next start of a store
// on the file holds it and writes it, and the kept file goes once it is
// written.
TEST(CloudStore, AKillDuringTheQuitsWaitLosesNoChange) {
  struct Case {
    const char* store;
    bool lockHeld;  // else the file is being rewritten in place
    bool keptLockHeld;  // and another process keeps its changes meanwhile
    const char* waitSays;
  };
  const Case cases[] = {{"cloud", true, false, "for another process to let go of"},
                        {"cloud", false, false, "to write the waiting changes to"},
                        {"defaults", true, false, "to save the waiting changes to"},
                        {"defaults", false, false, "to read whole"},
                        {"cloud", true, true, "for another process to let go of"},
                        {"defaults", false, true, "to read whole"}};
  const QVariantMap before{{"before", 1}};
  const QVariantMap elsewhere = theirVersion(someValues());
  for (const Case& c : cases) {
    const std::string name = std::string(c.store) + (c.lockHeld ? ", lock held" : ", file rewritten") +
                             (c.keptLockHeld ? ", kept changes' lock held" : "");
    const QString dir = vptest::freshFolder("quit-killed");
    const QString path = EitherStore::filePath(c.store, dir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(vptest::writeStoreFile(path, before)) << name;
    std::optional<vptest::HeldLock> holder;
    std::optional<vptest::InPlaceWriter> writer;
    if (c.lockHeld)
      holder.emplace(path + ".lock");
    else
      writer.emplace(path, writePropertyList(elsewhere, PlistFormat::Xml), vptest::InPlaceRewrite{1000, -1, 1, 0});
    std::optional<vptest::HeldLock> keeping;
    if (c.keptLockHeld) keeping.emplace(EitherStore(c.store, dir).keptChangesPath() + ".lock", std::chrono::seconds(120));
    QProcess app;
    startApplicationStore(app, dir, {"note", "sealed"}, c.store);
    ASSERT_TRUE(app.waitForStarted()) << name;
    const QByteArray output = vptest::outputUntil(app, "before quitting");
    ASSERT_TRUE(output.contains("before quitting")) << name << "\n" << output.toStdString();
    app.kill();
    const QStringList waitLine = QString::fromLocal8Bit(output).split('\n').filter("before quitting");
    EXPECT_TRUE(waitLine.first().contains(c.waitSays)) << name << "\n" << output.toStdString();
    ASSERT_TRUE(app.waitForFinished(30000)) << name;
    EXPECT_EQ(app.exitStatus(), QProcess::CrashExit) << name;
    EXPECT_FALSE(readPropertyListFile(path).toMap().contains("note")) << name;

    if (holder) {
      holder->letGo();
      ASSERT_TRUE(vptest::waitUntil([&] { return holder->released(); })) << name;
    }
    if (writer) {
      ASSERT_TRUE(writer->finish()) << name;
    }
    if (keeping) {
      EXPECT_FALSE(keeping->released()) << name;
      keeping.reset();
    }
    QVariantMap expected = c.lockHeld ? before : elsewhere;
    expected.insert("note", QStringLiteral("sealed"));
    EitherStore next(c.store, dir);
    EXPECT_EQ(next.object("note").toString().toStdString(), "sealed") << name;
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return readPropertyListFile(path).toMap() == expected && keptFiles(next.keptChangesPath()).isEmpty(); },
        30000))
        << name << ": " << keptFiles(next.keptChangesPath()).join(' ').toStdString();
  }
}

// A kept-changes file that cannot be read (damaged, emptied, a folder in
// its place), met by a start or by the keeping at quit, is moved aside as
// it is, said in one line, and the keeping goes on: the change waiting for
// a lock another process holds is kept, and the next start writes it.
TEST(CloudStore, ADamagedKeptFileIsMovedAsideAndKeepingGoesOn) {
  struct Damage {
    const char* name;
    QByteArray bytes;  // of the file put in its place
    bool folder;       // a folder instead
  };
  const Damage damages[] = {
      {"garbage", QByteArray("bplist00\x01garbage{", 18), false}, {"0 bytes", QByteArray(), false}, {"a folder", {}, true}};
  for (const Damage& damage : damages) {
    for (const char* store : {"cloud", "defaults"}) {
      for (const bool metByTheStart : {true, false}) {
        const std::string name =
            std::string(damage.name) + ", " + store + (metByTheStart ? ", met by the start" : ", met by the quit");
        const QString dir = vptest::freshFolder("kept-damaged");
        const QString path = EitherStore::filePath(store, dir);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString kept = EitherStore(store, dir).keptChangesPath();
        const auto damageIt = [&] {
          ASSERT_TRUE(QDir().mkpath(QFileInfo(kept).absolutePath()));
          if (damage.folder) {
            ASSERT_TRUE(QDir().mkdir(kept));
            return;
          }
          QFile f(kept);
          ASSERT_TRUE(f.open(QIODevice::WriteOnly));
          ASSERT_EQ(f.write(damage.bytes), damage.bytes.size());
        };
        vptest::CapturedOutput out;
        {
          vptest::HeldLock holder(path + ".lock");
          if (metByTheStart) damageIt();
          EitherStore running(store, dir);
          if (!metByTheStart) damageIt();
          running.set("note", QStringLiteral("sealed"));
          EXPECT_FALSE(running.writeBeforeQuit(std::chrono::milliseconds(0))) << name;
        }
        const QString said = out.lines().join('\n');
        const QStringList aside = out.lines().filter("moved aside to ");
        ASSERT_EQ(aside.size(), 1) << name << "\n" << said.toStdString();
        EXPECT_TRUE(aside.first().contains(kept)) << name << "\n" << said.toStdString();
        const QFileInfo moved(aside.first().section("moved aside to ", 1));
        EXPECT_EQ(moved.isDir(), damage.folder) << name << "\n" << said.toStdString();
        if (!damage.folder) {
          EXPECT_TRUE(fileBytes(moved.filePath()) == damage.bytes) << name;
        }
        EXPECT_EQ(out.lines().filter(" kept in " + kept).size(), 1) << name << "\n" << said.toStdString();
        EXPECT_FALSE(said.contains("lost")) << name << "\n" << said.toStdString();
        EXPECT_TRUE(QFileInfo(kept).isFile()) << name;

        EitherStore next(store, dir);
        EXPECT_EQ(next.object("note").toString().toStdString(), "sealed") << name;
        EXPECT_TRUE(vptest::waitUntil([&] {
          return readPropertyListFile(path).toMap().value("note") == QStringLiteral("sealed") &&
                 !QFileInfo::exists(kept);
        })) << name;
      }
    }
  }
}

// A folder in the place of the last version of the file known here is
// moved aside as it is when the store keeps that version, said in one
// line, and the version is kept: a start that then finds the file
// unreadable goes on from it.
TEST(CloudStore, AFolderInThePlaceOfTheKnownVersionIsMovedAsideAndTheVersionKept) {
  const vptest::QuickSettle quick;
  for (const char* store : {"cloud", "defaults"}) {
    const QString dir = vptest::freshFolder("known-folder");
    const QString path = EitherStore::filePath(store, dir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QFileInfo kept(EitherStore(store, dir).keptChangesPath());
    const QString known = kept.absolutePath() + "/known-" + kept.completeBaseName() + ".plist";
    ASSERT_TRUE(QDir().mkpath(known + "/inside")) << store;
    vptest::CapturedOutput out;
    {
      EitherStore running(store, dir);
      running.set("note", QStringLiteral("sealed"));
    }
    const QString said = out.lines().join('\n');
    const QStringList aside = out.lines().filter("moved aside to ");
    EXPECT_EQ(aside.size(), 1) << store << "\n" << said.toStdString();
    for (const QString& line : aside) {
      EXPECT_TRUE(line.contains(known)) << store << "\n" << said.toStdString();
      EXPECT_TRUE(QFileInfo(line.section("moved aside to ", 1) + "/inside").isDir()) << store;
    }
    EXPECT_TRUE(QFileInfo(known).isFile()) << store << "\n" << said.toStdString();

    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << store;
    }
    ASSERT_TRUE(vptest::makeOld(path)) << store;
    EXPECT_EQ(EitherStore(store, dir).object("note").toString().toStdString(), "sealed") << store;
  }
}

// A change of ours is in the file; then another version arrives that sets
// the key back, changes it or removes it: from another process of this
// machine (renamed over, as the stores write) or from a sync tool
// rewriting the file in place. That is a change made there, after ours:
// it is taken, and stays taken when this store writes again.
TEST(CloudStore, AChangeMadeElsewhereAfterOursIsTaken) {
  struct Change {
    const char* name;
    std::optional<QString> before;  // what the key held when we changed it
    std::optional<QString> theirs;  // what the later version holds
  };
  const Change changes[] = {{"set back", QStringLiteral("old"), QStringLiteral("old")},
                            {"changed", QStringLiteral("old"), QStringLiteral("theirs")},
                            {"removed", QStringLiteral("old"), std::nullopt},
                            {"created here, removed there", std::nullopt, std::nullopt}};
  // Taken after a short quiet; a torn file is waited for as long as ever.
  const vptest::QuickSettle quick(std::chrono::milliseconds(300), SettleTimes().unreadableAfter);
  for (const char* store : {"cloud", "defaults"}) {
    for (const bool inPlace : {false, true}) {
      for (const Change& c : changes) {
        const std::string name = std::string(store) + (inPlace ? ", in place, " : ", renamed over, ") + c.name;
        const QString dir = vptest::freshFolder("later-elsewhere");
        const QString path = EitherStore::filePath(store, dir);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVariantMap start{{"other", 1}};
        if (c.before) start.insert("key", *c.before);
        ASSERT_TRUE(vptest::writeStoreFile(path, start)) << name;
        EitherStore s(store, dir);
        s.set("key", QStringLiteral("ours"));
        ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap().value("key") == "ours"; }))
            << name;
        QVariantMap theirs{{"other", 1}, {"marker", 2}};
        if (c.theirs) theirs.insert("key", *c.theirs);
        if (inPlace) {
          vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Xml), {1000, 0, 1, 0, 300});
          EXPECT_TRUE(writer.finish()) << name;
        } else {
          ASSERT_TRUE(vptest::writeStoreFile(path, theirs)) << name;
        }
        ASSERT_TRUE(vptest::waitUntil([&] { return s.object("marker").isValid(); }, 30000)) << name;
        // A later write of ours leaves their change as it is.
        s.set("later", 3);
        QVariantMap expected = theirs;
        expected.insert("later", 3);
        EXPECT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap() == expected; }, 30000))
            << name << ": " << describe(readPropertyListFile(path)).toStdString();
        EXPECT_EQ(s.object("key").toString().toStdString(), c.theirs.value_or("").toStdString()) << name;
        EXPECT_EQ(s.object("key").isValid(), c.theirs.has_value()) << name;
      }
    }
  }
}

// A change made while the file is still being written, kept at the end of
// the run. Kept before the file was read, its base is what the file holds
// at the next start: written there. Kept once the file was read (during the
// quit's wait), its base is the file's value: a removal made elsewhere
// after that stays.
TEST(CloudStore, AChangeMadeWhileTheFileIsAwaitedIsKeptAgainstTheFilesValue) {
  using namespace std::chrono_literals;
  const QVariantMap held{{"key", QStringLiteral("the file's")}, {"other", 1}};
  const vptest::QuickSettle quick(300ms, SettleTimes().unreadableAfter);
  for (const char* store : {"cloud", "defaults"}) {
    for (const bool readDuringTheQuit : {false, true}) {
      const std::string name = std::string(store) + (readDuringTheQuit ? ", read during the quit" : ", never read");
      const QString dir = vptest::freshFolder("kept-awaited");
      const QString path = EitherStore::filePath(store, dir);
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
      ASSERT_TRUE(vptest::writeStoreFile(path, held)) << name;
      QString kept;
      {
        // Rewriting the same values in place, for long or for a moment.
        vptest::InPlaceWriter writer(path, writePropertyList(held, PlistFormat::Xml),
                                     {1000, readDuringTheQuit ? 0 : -1, 1, 0});
        // Held, the lock keeps the change from being written once the file
        // is read.
        std::optional<vptest::HeldLock> holder;
        if (readDuringTheQuit) holder.emplace(path + ".lock");
        EitherStore s(store, dir);
        s.set("key", QStringLiteral("ours"));
        kept = s.keptChangesPath();
        if (readDuringTheQuit) {
          EXPECT_TRUE(writer.finish()) << name;
          EXPECT_FALSE(s.writeBeforeQuit(5000ms)) << name;
          EXPECT_EQ(s.object("other").toInt(), 1) << name << ": the file was not read during the quit's wait";
        } else {
          EXPECT_FALSE(s.writeBeforeQuit(0ms)) << name;
          EXPECT_TRUE(writer.running()) << name;
        }
      }
      ASSERT_TRUE(QFileInfo::exists(kept)) << name;
      QVariantMap expected = held;
      if (readDuringTheQuit) {
        // Removed elsewhere after the file was read here.
        expected.remove("key");
        ASSERT_TRUE(vptest::writeStoreFile(path, expected)) << name;
      } else {
        expected.insert("key", QStringLiteral("ours"));
      }
      EitherStore next(store, dir);
      EXPECT_TRUE(vptest::waitUntil(
          [&] { return readPropertyListFile(path).toMap() == expected && !QFileInfo::exists(kept); }, 30000))
          << name << ": " << describe(readPropertyListFile(path)).toStdString();
      EXPECT_EQ(next.object("key").isValid(), expected.contains("key")) << name;
    }
  }
}

// A key removed while the file is still being written, before the store
// holds it: the removal is a change like any other, and the file's value
// does not come back once it reads whole.
TEST(CloudStore, AKeyRemovedWhileTheFileIsAwaitedStaysRemoved) {
  const QVariantMap held{{"key", QStringLiteral("the file's")}, {"other", 1}};
  for (const char* store : {"cloud", "defaults"}) {
    const QString dir = vptest::freshFolder("removed-awaited");
    const QString path = EitherStore::filePath(store, dir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(vptest::writeStoreFile(path, held)) << store;
    vptest::InPlaceWriter writer(path, writePropertyList(held, PlistFormat::Xml), {1000, 0, 1, 0, 1000});
    EitherStore s(store, dir);
    ASSERT_FALSE(s.object("key").isValid()) << store << ": the file was read at the start";
    s.remove("key");
    EXPECT_TRUE(writer.finish()) << store;
    const QVariantMap expected{{"other", 1}};
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return readPropertyListFile(path).toMap() == expected && s.object("other").isValid(); }, 30000))
        << store << ": " << describe(readPropertyListFile(path)).toStdString();
    EXPECT_FALSE(s.object("key").isValid()) << store;
  }
}

// A run that never read its file (torn all along) keeps its change at the
// quit, without the value it was made against. Another writer changes or
// removes the key after that quit: the kept change is the earlier one and
// undoes neither. Against the version that was being written, it stands.
TEST(CloudStore, AChangeKeptWithoutItsBaseNeverUndoesALaterChangeMadeElsewhere) {
  using namespace std::chrono_literals;
  const QVariantMap held{{"key", QStringLiteral("the file's")}, {"other", 1}};
  struct Case {
    const char* name;
    std::optional<QString> ours;    // kept at the quit; nothing: removed
    bool laterElsewhere;            // then changed elsewhere
    std::optional<QString> theirs;  // to this; nothing: removed
  } cases[] = {
      {"set here, changed there later", QStringLiteral("ours"), true, QStringLiteral("theirs")},
      {"set here, removed there later", QStringLiteral("ours"), true, std::nullopt},
      {"removed here", std::nullopt, false, std::nullopt},
  };
  for (const char* store : {"cloud", "defaults"}) {
    for (const Case& c : cases) {
      const std::string name = std::string(store) + ", " + c.name;
      const QString dir = vptest::freshFolder("kept-unseen");
      const QString path = EitherStore::filePath(store, dir);
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
      ASSERT_TRUE(vptest::writeStoreFile(path, held)) << name;
      QString kept;
      {
        // Rewritten in place until the run has ended.
        vptest::InPlaceWriter writer(path, writePropertyList(held, PlistFormat::Xml), {1000, -1, 1, 0});
        EitherStore s(store, dir);
        if (c.ours)
          s.set("key", *c.ours);
        else
          s.remove("key");
        EXPECT_FALSE(s.writeBeforeQuit(0ms)) << name;
        EXPECT_TRUE(writer.running()) << name;
        kept = s.keptChangesPath();
      }
      ASSERT_TRUE(QFileInfo::exists(kept)) << name;
      QVariantMap expected = held;
      if (c.laterElsewhere) {
        expected.insert("marker", 2);
        if (c.theirs)
          expected.insert("key", *c.theirs);
        else
          expected.remove("key");
        ASSERT_TRUE(vptest::writeStoreFile(path, expected)) << name;
      } else if (c.ours) {
        expected.insert("key", *c.ours);
      } else {
        expected.remove("key");
      }
      EitherStore next(store, dir);
      EXPECT_TRUE(vptest::waitUntil(
          [&] { return readPropertyListFile(path).toMap() == expected && !QFileInfo::exists(kept); }, 30000))
          << name << ": " << describe(readPropertyListFile(path)).toStdString();
      EXPECT_EQ(next.object("key").toString().toStdString(), expected.value("key").toString().toStdString()) << name;
    }
  }
}

// Another process holds the lock of the kept changes' file (keeping its
// own) while a store starts: the start does not wait for it, and the change
// kept at the last quit is taken and written once the lock is let go.
TEST(CloudStore, AStartNeverWaitsForTheKeptChangesLock) {
  using namespace std::chrono_literals;
  for (const char* store : {"cloud", "defaults"}) {
    const QString dir = vptest::freshFolder("kept-lock");
    const QString path = EitherStore::filePath(store, dir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"before", 1}})) << store;
    QString kept;
    {
      vptest::HeldLock holder(path + ".lock");
      EitherStore running(store, dir);
      running.set("note", QStringLiteral("sealed"));
      EXPECT_FALSE(running.writeBeforeQuit(0ms)) << store;
      kept = running.keptChangesPath();
    }
    ASSERT_TRUE(QFileInfo::exists(kept)) << store;
    vptest::HeldLock keeping(kept + ".lock");
    EitherStore next(store, dir);
    EXPECT_FALSE(keeping.released()) << store << ": the start waited for the kept changes' lock";
    keeping.letGo();
    EXPECT_TRUE(vptest::waitUntil([&] {
      return readPropertyListFile(path).toMap() == QVariantMap{{"before", 1}, {"note", QStringLiteral("sealed")}} &&
             !QFileInfo::exists(kept);
    })) << store;
    EXPECT_EQ(next.object("note").toString().toStdString(), "sealed") << store;
  }
}

// Nor does a quit wait for that lock: what it cannot write waits beside
// the kept changes, and the next start takes both, what another process
// kept before and what this one kept beside them.
TEST(CloudStore, AQuitNeverWaitsForTheKeptChangesLock) {
  using namespace std::chrono_literals;
  for (const char* store : {"cloud", "defaults"}) {
    for (const bool fileLockHeld : {false, true}) {
      const std::string name = std::string(store) + (fileLockHeld ? ", the file's lock held too" : "");
      const QString dir = vptest::freshFolder("quit-kept-lock");
      const QString path = EitherStore::filePath(store, dir);
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
      ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"before", 1}})) << name;
      QString kept;
      {
        vptest::HeldLock holder(path + ".lock");
        EitherStore earlier(store, dir);
        earlier.set("earlier", 1);
        EXPECT_FALSE(earlier.writeBeforeQuit(0ms)) << name;
        kept = earlier.keptChangesPath();
      }
      ASSERT_TRUE(QFileInfo::exists(kept)) << name;
      std::optional<vptest::HeldLock> fileHolder;
      if (fileLockHeld) fileHolder.emplace(path + ".lock", 120s);
      std::optional<vptest::HeldLock> keeping(std::in_place, kept + ".lock", 120s);
      QProcess app;
      startApplicationStore(app, dir, {"note", "sealed"}, store);
      ASSERT_TRUE(app.waitForFinished(90000)) << name << ": the quit waited for the kept changes' lock";
      const QByteArray output = app.readAll();
      EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << name;
      EXPECT_FALSE(keeping->released()) << name;
      QVariantMap written{{"before", 1}};
      if (!fileLockHeld) written.insert("note", QStringLiteral("sealed"));
      EXPECT_EQ(readPropertyListFile(path).toMap(), written) << name << "\n" << output.toStdString();
      EXPECT_EQ(output.contains("could not write \"note\""), fileLockHeld) << name << "\n" << output.toStdString();

      keeping.reset();
      fileHolder.reset();
      EitherStore next(store, dir);
      const QVariantMap all{{"before", 1}, {"earlier", 1}, {"note", QStringLiteral("sealed")}};
      EXPECT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap() == all && keptFiles(kept).isEmpty(); },
                                    30000))
          << name << ": " << keptFiles(kept).join(' ').toStdString() << "\n" << output.toStdString();
      EXPECT_EQ(next.object("earlier").toInt(), 1) << name;
      EXPECT_EQ(next.object("note").toString().toStdString(), "sealed") << name;
    }
  }
}

// A sync tool pauses in its rewrite for longer than a torn file is waited
// for: the store moves the file aside and writes what it holds. The tool
// then finishes the file it had open, aside now: it is merged back, with
// the change made here.
TEST(CloudStore, AFileMovedAsideWhoseWriterFinishesItIsMergedBack) {
  const vptest::QuickSettle quick;
  const QString dir = vptest::freshFolder("cloud-finished-aside");
  const QString path = dir + "/CloudKeyValues.plist";
  const QVariantMap before = someValues();
  ASSERT_TRUE(vptest::writeStoreFile(path, before, PlistFormat::Binary));
  CloudKeyValueStore store(dir);
  QVariantMap expected = theirVersion(before);
  vptest::CapturedOutput out;
  // Paused half-way for far longer than the quick settle's 0.3 s.
  vptest::InPlaceWriter writer(path, writePropertyList(expected, PlistFormat::Binary), {1000, 0, 1, 0, 4000});
  store.set("mine", QStringLiteral("set here"));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved unreadable"); }, 30000))
      << out.lines().join('\n').toStdString();
  EXPECT_TRUE(writer.running()) << "the pause ended before the file was moved aside";
  EXPECT_TRUE(writer.finish());
  expected.insert("mine", QStringLiteral("set here"));
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return readPropertyListFile(path).toMap() == expected && store.dictionaryRepresentation() == expected; },
      30000))
      << out.lines().join('\n').toStdString();
}

// A file torn from the start (another writer stopped half-way) and left so
// while a change waits for it: the quit's wait finds it unreadable and sets
// it aside. What takes its place is the last version of the file known here
// with the change over it, never the change alone, and a restart keeps
// that; the file set aside stays, another writer's version.
TEST(CloudStore, AFileTornAllAlongAndSetAsideAtTheQuitGivesWayToTheLastKnownVersionWithOurChange) {
  using namespace std::chrono_literals;
  const QString dir = vptest::freshFolder("cloud-torn-quit");
  const QString path = dir + "/CloudKeyValues.plist";
  const QVariantMap known{{"kc1", 1}, {"kc2", QStringLiteral("before")}, {"kc3", 3}, {"kc4", 4}};
  ASSERT_TRUE(vptest::writeStoreFile(path, known, PlistFormat::Binary));
  {
    CloudKeyValueStore earlier(dir);
    ASSERT_EQ(earlier.dictionaryRepresentation(), known);
  }
  const QByteArray torn = writePropertyList(theirVersion(known), PlistFormat::Binary).left(24);
  // The store's own wait for the file, started now, takes a minute to call
  // it unreadable: the quit's look below, with shorter times, finds it so
  // first.
  const vptest::QuickSettle atTheStart(5000ms, 60000ms);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(torn), torn.size());
  }
  QVariantMap expected = known;
  expected.insert("kc2", QStringLiteral("ours"));
  vptest::CapturedOutput out;
  {
    CloudKeyValueStore store(dir);
    ASSERT_FALSE(store.holdsItsFile());
    EXPECT_FALSE(store.set("kc2", QStringLiteral("ours")));
    {
      const vptest::QuickSettle atTheQuit(100ms, 300ms);
      EXPECT_TRUE(store.writeBeforeQuit(5000ms)) << out.lines().join('\n').toStdString();
    }
    EXPECT_EQ(readPropertyListFile(path).toMap(), expected) << out.lines().join('\n').toStdString();
    EXPECT_EQ(store.dictionaryRepresentation(), expected);
    EXPECT_EQ(fileBytes(dir + "/CloudKeyValues.unreadable-1.plist"), torn);
  }
  EXPECT_EQ(CloudKeyValueStore(dir).dictionaryRepresentation(), expected);
  // The version known here is the one written: a start that finds the file
  // unreadable goes on from it.
  const vptest::QuickSettle quick;
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  }
  ASSERT_TRUE(vptest::makeOld(path));
  EXPECT_EQ(CloudKeyValueStore(dir).dictionaryRepresentation(), expected);
}

// A file torn at the start and then removed while the store waits for it:
// the store goes on from the last version of the file known here with the
// change made meanwhile over it, never writes the change alone.
TEST(CloudStore, AFileGoneWhileItWasAwaitedGivesWayToTheLastKnownVersionWithOurChange) {
  using namespace std::chrono_literals;
  const QString dir = vptest::freshFolder("cloud-gone-awaited");
  const QString path = dir + "/CloudKeyValues.plist";
  const QVariantMap known{{"kc1", 1}, {"kc2", QStringLiteral("before")}};
  ASSERT_TRUE(vptest::writeStoreFile(path, known, PlistFormat::Binary));
  {
    CloudKeyValueStore earlier(dir);
    ASSERT_EQ(earlier.dictionaryRepresentation(), known);
  }
  const vptest::QuickSettle quick(100ms, 60000ms);
  {
    const QByteArray torn = writePropertyList(theirVersion(known), PlistFormat::Binary).left(24);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(torn), torn.size());
  }
  vptest::CapturedOutput out;
  CloudKeyValueStore store(dir);
  ASSERT_FALSE(store.holdsItsFile());
  EXPECT_FALSE(store.set("kc2", QStringLiteral("ours")));
  ASSERT_TRUE(QFile::remove(path));
  QVariantMap expected = known;
  expected.insert("kc2", QStringLiteral("ours"));
  EXPECT_TRUE(vptest::waitUntil([&] { return store.holdsItsFile() && QFileInfo::exists(path); }))
      << out.lines().join('\n').toStdString();
  EXPECT_EQ(readPropertyListFile(path).toMap(), expected) << out.lines().join('\n').toStdString();
  EXPECT_EQ(store.dictionaryRepresentation(), expected);
}

// The store ends while a file it moved aside is still being finished by its
// writer: the file is another writer's version until it is merged, and the
// next start merges it once it is finished, with the change made here.
TEST(CloudStore, AFileMovedAsideAndFinishedAfterTheEndIsMergedAtTheNextStart) {
  // A whole file is taken after 2 s still, a torn one moved aside after 1 s.
  const vptest::QuickSettle quick(std::chrono::milliseconds(2000), std::chrono::milliseconds(1000));
  const QString dir = vptest::freshFolder("cloud-finished-after");
  const QString path = dir + "/CloudKeyValues.plist";
  const QVariantMap before = someValues();
  ASSERT_TRUE(vptest::writeStoreFile(path, before, PlistFormat::Binary));
  {
    // A version known here: a torn file is moved aside after the short wait.
    CloudKeyValueStore earlier(dir);
  }
  QVariantMap expected = theirVersion(before);
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(expected, PlistFormat::Binary), {1000, 0, 1, 0, 4000});
  {
    CloudKeyValueStore store(dir);
    store.set("mine", QStringLiteral("set here"));
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved unreadable"); }))
        << out.lines().join('\n').toStdString();
    ASSERT_TRUE(writer.running()) << "the pause ended before the file was moved aside";
    ASSERT_FALSE(out.contains("merging it back"));
  }
  EXPECT_TRUE(writer.finish());
  expected.insert("mine", QStringLiteral("set here"));
  CloudKeyValueStore next(dir);
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return readPropertyListFile(path).toMap() == expected && next.dictionaryRepresentation() == expected; }))
      << out.lines().join('\n').toStdString();
}

// Two writers, one after the other, each pause half-way through the file
// for longer than a torn file is waited for, and the store moves each aside
// in turn: each is another writer's version until it is merged, the first
// as much as the second, while the store runs or at the next start.
TEST(CloudStore, EveryFileMovedAsideIsMergedBack) {
  const QVariantMap known = someValues();
  QVariantMap first = known, second = known, expected = known;
  first.insert("first", QStringLiteral("from the first writer"));
  second.insert("second", QStringLiteral("from the second writer"));
  expected.insert("first", QStringLiteral("from the first writer"));
  expected.insert("second", QStringLiteral("from the second writer"));
  const struct {
    const char* name;
    bool restart;  // the store ends before either writer finishes
  } cases[] = {{"while the store runs", false}, {"at the next start", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    const QString dir = vptest::freshFolder("cloud-two-aside");
    const QString path = dir + "/CloudKeyValues.plist";
    ASSERT_TRUE(vptest::writeStoreFile(path, known, PlistFormat::Binary));
    vptest::CapturedOutput out;
    auto store = std::make_unique<CloudKeyValueStore>(dir);
    ASSERT_EQ(store->dictionaryRepresentation(), known);
    // Each is moved aside by the write of a change made while it is torn.
    vptest::InPlaceWriter firstWriter(path, writePropertyList(first, PlistFormat::Binary), {1000, 0, 1, 0, 8000});
    store->set("mine", 1);
    ASSERT_TRUE(vptest::waitUntil([&] { return out.lines().filter("moved unreadable").size() == 1; }));
    ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap().value("mine") == 1; }));
    vptest::InPlaceWriter secondWriter(path, writePropertyList(second, PlistFormat::Binary), {1000, 0, 1, 0, 4000});
    store->set("mine", 2);
    ASSERT_TRUE(vptest::waitUntil([&] { return out.lines().filter("moved unreadable").size() == 2; }));
    ASSERT_TRUE(firstWriter.running() && secondWriter.running()) << "a pause ended before both files were moved aside";
    if (c.restart) store.reset();
    EXPECT_TRUE(firstWriter.finish());
    EXPECT_TRUE(secondWriter.finish());
    if (c.restart) store = std::make_unique<CloudKeyValueStore>(dir);
    QVariantMap withOurs = expected;
    withOurs.insert("mine", 2);
    EXPECT_TRUE(vptest::waitUntil([&] {
      return store->dictionaryRepresentation() == withOurs && readPropertyListFile(path).toMap() == withOurs;
    })) << describe(store->dictionaryRepresentation()).toStdString()
        << "\n"
        << out.lines().join('\n').toStdString();
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return !QFileInfo::exists(vptest::besideKeptChanges(store->keptChangesPath(), "aside-")); }))
        << "a merged file is still noted";
  }
}

// An unreadable file the store moved aside itself, whose place it could
// not fill then (a full disk): the file missing afterwards is the store's
// own doing, not another writer's removal of every key. Once there is room
// the store's values are written with the change, none lost.
TEST(CloudStore, AFileMovedAsideWhenTheDiskIsFullIsNotTakenAsEveryKeyRemoved) {
  using namespace std::chrono_literals;
  const vptest::QuickSettle quick(100ms, 300ms);
  vptest::SmallDisk disk(vptest::freshFolder("cloud-aside-full"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/CloudKeyValues.plist";
  const QVariantMap known = someValues();
  ASSERT_TRUE(vptest::writeStoreFile(path, known, PlistFormat::Binary));
  vptest::CapturedOutput out;
  CloudKeyValueStore store(disk.path());
  ASSERT_EQ(store.dictionaryRepresentation(), known);
  {
    const QByteArray torn = writePropertyList(known, PlistFormat::Binary).left(24);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(torn), torn.size());
  }
  disk.fill();
  EXPECT_FALSE(store.set("mine", QStringLiteral("set here")));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("No space left on device"); }))
      << out.lines().join('\n').toStdString();
  ASSERT_TRUE(out.contains("moved unreadable"));
  disk.makeRoom();
  QVariantMap expected = known;
  expected.insert("mine", QStringLiteral("set here"));
  EXPECT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(path) && !store.hasUnwrittenChanges(); }, 15000))
      << out.lines().join('\n').toStdString();
  EXPECT_EQ(readPropertyListFile(path).toMap(), expected) << out.lines().join('\n').toStdString();
  EXPECT_EQ(store.dictionaryRepresentation(), expected);
}

// A change that could not be written (a full disk) and was kept at the
// quit, made before another writer began the file the store then moved
// aside: once that file is finished after the restart, its value of the
// key is the later one and stands over the kept change.
TEST(CloudStore, AKeptChangeMadeBeforeAFileMovedAsideBeganIsTheEarlierOne) {
  using namespace std::chrono_literals;
  const vptest::QuickSettle quick(100ms, 1000ms);
  vptest::SmallDisk disk(vptest::freshFolder("cloud-kept-before-aside"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/CloudKeyValues.plist";
  QVariantMap known = someValues();
  known.insert("k", QStringLiteral("old"));
  QVariantMap theirs = known;
  theirs.insert("k", QStringLiteral("theirs"));
  ASSERT_TRUE(vptest::writeStoreFile(path, known, PlistFormat::Binary));
  vptest::CapturedOutput out;
  std::optional<vptest::InPlaceWriter> writer;
  {
    CloudKeyValueStore store(disk.path());
    ASSERT_EQ(store.dictionaryRepresentation(), known);
    disk.fill();
    EXPECT_FALSE(store.set("k", QStringLiteral("ours")));
    // Room for the other writer's first half only.
    disk.makeRoom();
    writer.emplace(path, writePropertyList(theirs, PlistFormat::Binary), vptest::InPlaceRewrite{1000, 0, 1, 0, 6000});
    disk.fill();
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved unreadable"); }))
        << out.lines().join('\n').toStdString();
    EXPECT_FALSE(store.writeBeforeQuit(300ms));
    ASSERT_TRUE(writer->running()) << "the pause ended before the store ended";
  }
  disk.makeRoom();
  EXPECT_TRUE(writer->finish());
  // The version the first run held is back where the store reads it.
  ASSERT_TRUE(vptest::writeStoreFile(path, known, PlistFormat::Binary));
  CloudKeyValueStore next(disk.path());
  EXPECT_TRUE(vptest::waitUntil([&] { return out.contains("merging it back"); }));
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return next.dictionaryRepresentation() == theirs && readPropertyListFile(path).toMap() == theirs; }))
      << "k " << next.string("k").value_or("(none)").toStdString() << "\n"
      << out.lines().join('\n').toStdString();
}

// The store moved an unreadable file aside and could not write its own in
// its place (a full disk), and the application ended: at the next start,
// with room again, the missing file is not an empty store. The store goes
// on from the last version known here and writes it in place with the
// change kept at the end.
TEST(CloudStore, AFileMovedAsideOnAFullDiskIsNotAnEmptyStoreAtTheNextStart) {
  using namespace std::chrono_literals;
  const vptest::QuickSettle quick(100ms, 300ms);
  vptest::SmallDisk disk(vptest::freshFolder("cloud-aside-full-restart"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/CloudKeyValues.plist";
  const QVariantMap known = someValues();
  vptest::CapturedOutput out;
  {
    CloudKeyValueStore earlier(disk.path());
    for (auto it = known.cbegin(); it != known.cend(); ++it) ASSERT_TRUE(earlier.set(it.key(), it.value()));
    const QByteArray torn = writePropertyList(known, PlistFormat::Binary).left(24);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(torn), torn.size());
    f.close();
    disk.fill();
    EXPECT_FALSE(earlier.set("mine", QStringLiteral("set here")));
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("No space left on device"); }))
        << out.lines().join('\n').toStdString();
    ASSERT_TRUE(out.contains("moved unreadable"));
    EXPECT_FALSE(earlier.keepBeforeExit());
  }
  ASSERT_FALSE(QFileInfo::exists(path));
  disk.makeRoom();
  QVariantMap expected = known;
  expected.insert("mine", QStringLiteral("set here"));
  CloudKeyValueStore next(disk.path());
  EXPECT_EQ(next.dictionaryRepresentation(), expected) << out.lines().join('\n').toStdString();
  EXPECT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap() == expected; }))
      << out.lines().join('\n').toStdString();
}

// A first start (no version of the file known here) while a sync tool
// rewrites the file in place and pauses half-way for longer than a torn
// file is waited for where a version is known: the file is never moved
// aside as unreadable; a change made meanwhile waits and is merged into it
// once it is finished.
TEST(CloudStore, AFirstStartWaitsForAFileStillBeingWrittenPastTheTornFileWait) {
  using namespace std::chrono_literals;
  const vptest::QuickSettle quick(100ms, 1000ms);
  const QString dir = vptest::freshFolder("cloud-first-start-torn");
  const QString path = dir + "/CloudKeyValues.plist";
  const QVariantMap theirs = someValues();
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Binary), {1000, 0, 1, 0, 5000});
  CloudKeyValueStore store(dir);
  ASSERT_FALSE(store.holdsItsFile());
  EXPECT_FALSE(store.set("mine", 1));
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return !writer.running() || nowMs() - FileVersion::of(path).changedAtMs() > 2000; }));
  ASSERT_TRUE(writer.running()) << "the pause ended before the torn file had lain still for long";
  EXPECT_FALSE(out.contains("moved unreadable")) << out.lines().join('\n').toStdString();
  EXPECT_FALSE(store.holdsItsFile());
  store.set("mine", 2);
  EXPECT_TRUE(writer.finish());
  QVariantMap expected = theirs;
  expected.insert("mine", 2);
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return store.dictionaryRepresentation() == expected && readPropertyListFile(path).toMap() == expected; }))
      << out.lines().join('\n').toStdString();
}

// Changes made while the file is still being written (a sync tool paused
// half-way through it for longer than a torn file is waited for) are later
// than that version, however the last version known here held the keys: a
// key set back to what it held there, or removed where it held nothing,
// stays so once the file moved aside is finished and merged back.
TEST(CloudStore, ChangesMadeWhileTheFileIsBeingWrittenStandOverTheKnownVersion) {
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
  const QString dir = vptest::freshFolder("cloud-known-older");
  const QString path = dir + "/CloudKeyValues.plist";
  {
    CloudKeyValueStore earlier(dir);
    earlier.set("x", QStringLiteral("a"));
  }
  QVariantMap theirs = someValues();
  theirs.insert("x", QStringLiteral("b"));
  theirs.insert("y", QStringLiteral("new"));
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Binary), {1000, 0, 1, 0, 4000});
  CloudKeyValueStore store(dir);
  ASSERT_FALSE(store.holdsItsFile());
  store.set("x", QStringLiteral("a"));
  store.remove("y");
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved unreadable"); }))
      << out.lines().join('\n').toStdString();
  ASSERT_TRUE(writer.running()) << "the pause ended before the file was moved aside";
  EXPECT_TRUE(writer.finish());
  QVariantMap expected = theirs;
  expected.insert("x", QStringLiteral("a"));
  expected.remove("y");
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return readPropertyListFile(path).toMap() == expected && store.dictionaryRepresentation() == expected; }))
      << "x " << store.dictionaryRepresentation().value("x").toString().toStdString() << ", y "
      << store.dictionaryRepresentation().value("y", "(none)").toString().toStdString() << "\n"
      << out.lines().join('\n').toStdString();
}

// Another writer renames a whole version in, a change is made here before
// the store has taken it, and the other writer then rewrites that same file
// in place with its own value of the key: that rewrite began after our
// change and is the later one.
TEST(CloudStore, ARewriteInPlaceBegunAfterOurChangeIsTheLaterOne) {
  const QString dir = vptest::freshFolder("cloud-rewritten-after");
  const QString path = dir + "/CloudKeyValues.plist";
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"shared", QStringLiteral("base")}}, PlistFormat::Binary));
  CloudKeyValueStore store(dir);
  ASSERT_TRUE(store.holdsItsFile());
  QVariantMap renamedIn = someValues();
  renamedIn.insert("shared", QStringLiteral("base"));
  const QString copy = dir + "/.CloudKeyValues.plist.sync-copy";
  ASSERT_TRUE(writePropertyListFile(copy, renamedIn, PlistFormat::Binary));
  ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
  vptest::spinFor(200);
  store.set("shared", QStringLiteral("ours"));
  ASSERT_FALSE(store.holdsItsFile()) << "the renamed-in version was taken before the change";
  vptest::spinFor(200);
  QVariantMap theirs = renamedIn;
  theirs.insert("shared", QStringLiteral("theirs"));
  vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Binary), {1000, 0, 1, 0});
  EXPECT_TRUE(writer.finish());
  EXPECT_TRUE(vptest::waitUntil([&] { return store.holdsItsFile() && store.dictionaryRepresentation() == theirs; }))
      << store.dictionaryRepresentation().value("shared").toString().toStdString();
  EXPECT_EQ(readPropertyListFile(path).toMap().value("shared").toString().toStdString(), "theirs");
}

// The application's store is never destroyed, and nothing keeps a version
// after the quit: the version the quit writes, once another process lets go
// of the file, is the last one known here when the quit is done.
TEST(CloudStore, TheVersionTheQuitWritesIsKeptAsTheLastKnownOne) {
  using namespace std::chrono_literals;
  CloudKeyValueStore store(vptest::freshFolder("cloud-quit-known"));
  ASSERT_TRUE(store.set("atQuit", 1));
  vptest::CapturedOutput out;
  {
    // Lets go by itself a second from now, within the quit's wait.
    vptest::HeldLock holder(store.filePath() + ".lock", 1s);
    EXPECT_FALSE(store.set("atQuit", 2));
    EXPECT_TRUE(store.writeBeforeQuit(10000ms)) << out.lines().join('\n').toStdString();
  }
  ASSERT_EQ(readPropertyListFile(store.filePath()).toMap().value("atQuit"), 2);
  EXPECT_EQ(fileBytes(vptest::besideKeptChanges(store.keptChangesPath(), "known-")), fileBytes(store.filePath()));
}

// A store writing more often than once a second keeps the last version of
// its file it knew within a second of the first new one, not only once the
// writes pause.
TEST(CloudStore, TheLastKnownVersionIsKeptWhileTheStoreKeepsWriting) {
  CloudKeyValueStore store(vptest::freshFolder("cloud-known"));
  EXPECT_TRUE(vptest::knownVersionKeptWhileChanging(store.keptChangesPath(), "slider",
                                                    [&](int n) { store.set("slider", n); }))
      << "not kept while the store wrote every 300 ms";
}

namespace {
// Another program's version of a store's file, renamed in whole over it, as
// a sync tool leaves it.
void renameIn(const QString& path, const QVariantMap& values) {
  const QString copy = QFileInfo(path).absolutePath() + "/.sync-copy";
  ASSERT_TRUE(writePropertyListFile(copy, values, PlistFormat::Binary));
  ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
}
}  // namespace

// Another writer renames its version in, the user changes a key before the
// store has taken it, and the application ends before that version has lain
// still: at an interrupt, as at a quit that cannot wait for it, the change
// is kept as the later one against that version, and stays so at the next
// start. A version that replaces that one after the end (renamed over it,
// or written in place) is the later one.
TEST(CloudStore, AChangeKeptAtTheEndStaysLaterThanTheVersionItWasMadeOn) {
  using namespace std::chrono_literals;
  enum After { Nothing, RenamedOver, WrittenInPlace };
  const struct Case {
    const char* store;
    bool interrupted;
    After after;
  } cases[] = {
      {"defaults", true, Nothing},        {"defaults", false, Nothing}, {"cloud", true, Nothing},
      {"cloud", false, Nothing},          {"defaults", true, RenamedOver}, {"cloud", true, RenamedOver},
      {"defaults", true, WrittenInPlace}, {"cloud", true, WrittenInPlace},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.store) + (c.interrupted ? ", an interrupt" : ", a quit") +
                             (c.after == RenamedOver      ? ", then renamed over"
                              : c.after == WrittenInPlace ? ", then written in place"
                                                          : "");
    const QString dir = vptest::freshFolder("kept-later");
    const QString path = EitherStore::filePath(c.store, dir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"k5", QStringLiteral("base")}}, PlistFormat::Binary));
    QVariantMap theirs = someValues();
    theirs.insert("k5", QStringLiteral("theirs"));
    vptest::CapturedOutput out;
    {
      // The version renamed in never lies still long enough while it runs.
      const vptest::QuickSettle slow(60s, 60s);
      EitherStore store(c.store, dir);
      ASSERT_EQ(store.object("k5").toString(), "base") << name;
      renameIn(path, theirs);
      store.set("k5", QStringLiteral("ours"));
      ASSERT_FALSE(store.holdsItsFile()) << name << ": the renamed-in version was taken before the change";
      if (c.interrupted)
        EXPECT_FALSE(store.keepBeforeExit()) << name;
      else
        EXPECT_FALSE(store.writeBeforeQuit(300ms)) << name;
    }
    QVariantMap expected = theirs;
    expected.insert("k5", QStringLiteral("ours"));
    if (c.after != Nothing) {
      theirs.insert("k5", QStringLiteral("theirs, later"));
      expected = theirs;
      if (c.after == RenamedOver) {
        renameIn(path, theirs);
      } else {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name;
        ASSERT_TRUE(f.write(writePropertyList(theirs, PlistFormat::Binary)) > 0) << name;
      }
    }
    const vptest::QuickSettle quick;
    EitherStore next(c.store, dir);
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return next.values() == expected && readPropertyListFile(path).toMap() == expected; }))
        << name << ": k5 is " << next.object("k5").toString().toStdString() << "\n"
        << out.lines().join('\n').toStdString();
  }
}

namespace {
// What the hook below renames in, and over which file.
QString renameInAt;
QVariantMap renameInVersion;
bool renamedIn = false;
}  // namespace

// Another program renames its version in after the store looked at its file
// for a write and before the store's own rename: that version is merged,
// never replaced unseen.
TEST(CloudStore, AVersionRenamedInAsTheStoreWritesIsMergedNotReplaced) {
  const vptest::QuickSettle quick;
  for (const char* kind : {"defaults", "cloud"}) {
    const QString dir = vptest::freshFolder("renamed-at-write");
    const QString path = EitherStore::filePath(kind, dir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"shared", QStringLiteral("base")}}, PlistFormat::Binary));
    EitherStore store(kind, dir);
    ASSERT_TRUE(store.holdsItsFile()) << kind;
    QVariantMap theirs = someValues();
    theirs.insert("shared", QStringLiteral("base"));
    renameInAt = path;
    renameInVersion = theirs;
    renamedIn = false;
    atomicWriteBeforeRenameHook = [](const QString& target) {
      if (renamedIn || target != renameInAt) return;
      renamedIn = true;
      renameIn(renameInAt, renameInVersion);
    };
    store.set("own", QStringLiteral("ours"));
    atomicWriteBeforeRenameHook = nullptr;
    ASSERT_TRUE(renamedIn) << kind;
    QVariantMap expected = theirs;
    expected.insert("own", QStringLiteral("ours"));
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return store.values() == expected && readPropertyListFile(path).toMap() == expected; }))
        << kind << ": the file holds " << readPropertyListFile(path).toMap().size() << " keys";
  }
}
