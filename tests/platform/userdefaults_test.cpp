#include "platform/AtomicWrite.h"
#include "platform/FileLock.h"
#include "platform/KeptChanges.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"
#include "platform/UserDefaults.h"

#include "HeldLock.h"
#include "HostileFiles.h"
#include "InPlaceWriter.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace vp;

namespace {
QString storePath() { return vptest::freshFolder("defaults") + "/Preferences.plist"; }

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The temporary files that saves of "Preferences.plist" make in `folder`.
QStringList temporaries(const QString& folder) {
  QStringList names = QDir(folder).entryList({".Preferences.plist.voidpane-??????"}, QDir::Files | QDir::Hidden | QDir::System);
  return names;
}

// A child of this test binary running the child tests `tests` on the store
// at `path`, with `what` in VP_DEFAULTS_CHILD_WHAT.
void startChild(QProcess& p, const QString& tests, const QString& path, const QString& what) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("VP_DEFAULTS_CHILD_PATH", path);
  env.insert("VP_DEFAULTS_CHILD_WHAT", what);
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QCoreApplication::applicationFilePath(), vptest::childTestArguments(tests));
}

// A child of this test binary saving the store at `path` over and over:
// forever, or `saves` times.
void startSaver(QProcess& p, const QString& path, int saves = 0) {
  startChild(p, "DISABLED_UserDefaultsChild.*", path, QString::number(saves));
}
// The preferences as another program writes them: large enough that a
// rewrite in place takes a while.
QVariantMap otherWritersVersion() {
  QVariantMap next;
  for (int n = 0; n < 200; ++n)
    next.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("the value of preference %1, as written elsewhere").arg(n));
  return next;
}
}  // namespace

// Run by the tests below as a second process.
TEST(DISABLED_UserDefaultsChild, Saves) {
  const QString path = qEnvironmentVariable("VP_DEFAULTS_CHILD_PATH");
  if (path.isEmpty()) GTEST_SKIP() << "only run as the child of the leftover tests";
  const int saves = qEnvironmentVariableIntValue("VP_DEFAULTS_CHILD_WHAT");
  UserDefaults d(path);
  // A few megabytes, so that a save takes a while.
  for (int i = 0; saves == 0 || i < saves; ++i) d.set("prefBig", QByteArray(saves ? 4096 : 3 << 20, char('a' + i % 26)));
}

// Run by UserDefaults.TwoProcessesOfOneFileLoseNoKey as one of two
// processes: sets 200 keys of its own, "<prefix>0".."<prefix>199", 10 ms
// apart, as a user changing settings does, and writes what still waits for
// the lock before it ends, as the application does at quit.
TEST(DISABLED_UserDefaultsSharingChild, SetsItsOwnKeys) {
  const QString path = qEnvironmentVariable("VP_DEFAULTS_CHILD_PATH");
  if (path.isEmpty()) GTEST_SKIP() << "only run as the child of UserDefaults.TwoProcessesOfOneFileLoseNoKey";
  const QString prefix = qEnvironmentVariable("VP_DEFAULTS_CHILD_WHAT");
  UserDefaults d(path);
  for (int i = 0; i < 200; ++i) {
    d.set(prefix + QString::number(i), i);
    vptest::spinFor(10);
  }
  EXPECT_TRUE(d.writeBeforeQuit());
}

TEST(UserDefaults, RegisteredDefaultsAreVisibleButNeverPersisted) {
  const QString path = storePath();
  {
    UserDefaults d(path);
    d.registerDefaults({{"prefA", QStringLiteral("factory")}});
    EXPECT_EQ(d.string("prefA").value_or(""), "factory");
    d.set("prefB", 3);
  }
  UserDefaults again(path);
  EXPECT_FALSE(again.object("prefA").isValid());
  EXPECT_EQ(again.integer("prefB"), 3);
}

TEST(UserDefaults, ValuesSurviveARestartAndOverrideRegistration) {
  const QString path = storePath();
  {
    UserDefaults d(path);
    d.registerDefaults({{"prefHome", QStringLiteral("a")}});
    d.set("prefHome", QStringLiteral("b"));
    d.set("prefMap", QVariantMap{{"AAAA", QVariantMap{{"x", 1}}}});
    d.set("prefList", QStringList{"x", "y"});
  }
  EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  UserDefaults d(path);
  d.registerDefaults({{"prefHome", QStringLiteral("a")}});
  EXPECT_EQ(d.string("prefHome").value_or(""), "b");
  EXPECT_EQ(d.dictionary("prefMap")->value("AAAA").toMap().value("x").toInt(), 1);
  EXPECT_EQ(d.stringArray("prefList").value_or(QStringList()), (QStringList{"x", "y"}));
  d.remove("prefHome");
  EXPECT_EQ(d.string("prefHome").value_or(""), "a");
}

TEST(UserDefaults, TypedGettersKeepTypesApart) {
  UserDefaults d(QString{});
  d.set("text", QStringLiteral("hello"));
  d.set("num", 2.5);
  d.set("data", QByteArray("xy"));
  EXPECT_FALSE(d.data("text").has_value());
  EXPECT_FALSE(d.dictionary("text").has_value());
  EXPECT_FALSE(d.array("num").has_value());
  EXPECT_FALSE(d.string("data").has_value());
  EXPECT_EQ(d.string("num").value_or(""), "2.5");
  EXPECT_EQ(d.doubleValue("num"), 2.5);
  EXPECT_EQ(d.integer("missing"), 0);
  EXPECT_FALSE(d.boolValue("missing"));
  EXPECT_FALSE(d.string("missing").has_value());
}

TEST(UserDefaults, OneChangeSignalAndNotificationPerWrite) {
  UserDefaults d(QString{});
  QSignalSpy spy(&d, &UserDefaults::changed);
  QStringList notified;
  ScopedObserver obs(UserDefaults::didChangeNotification,
                     [&](const Notification& n) { notified << n.userInfo.value("key").toString(); }, &d);
  d.set("a", 1);
  d.set("b", QStringLiteral("x"));
  d.remove("a");
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(1).at(0).toString(), "b");
  EXPECT_EQ(notified, (QStringList{"a", "b", "a"}));
}

// Every change of a value the store shows is announced, whoever made it: a
// default registered where nothing is stored, the file read again. What
// changes nothing visible is not.
TEST(UserDefaults, RegisteredDefaultsAndAReloadAnnounceWhatTheyChange) {
  const QString path = storePath();
  UserDefaults d(path);
  d.set("stored", 1);
  d.set("gone", 2);
  QStringList changed;
  QObject::connect(&d, &UserDefaults::changed, [&](const QString& key) { changed << key; });
  d.registerDefaults({{"stored", 5}, {"shown", true}});
  EXPECT_EQ(changed, QStringList{"shown"});
  d.registerDefaults({{"shown", true}});
  EXPECT_EQ(changed, QStringList{"shown"});

  changed.clear();
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"stored", 3}, {"new", 4}}));
  d.reload();
  changed.sort();
  EXPECT_EQ(changed, (QStringList{"gone", "new", "stored"}));
  EXPECT_EQ(d.integer("stored"), 3);
}

// Files met in the same second each get a name of their own, and each keeps
// the bytes it had. The store goes on from the last version of the file it
// knew (none at first), never from nothing once it knew one.
TEST(UserDefaults, CorruptFileIsMovedAsideAndTheStoreGoesOnFromTheLastVersionItKnew) {
  const vptest::QuickSettle quick;
  // Where no version is known yet (at first), as long as a torn one is.
  const vptest::KnownWithin bound(SettleTimes::standard().unreadableAfter);
  const QString path = storePath();
  QList<QByteArray> inputs = {QByteArray("garbage{"), QByteArray("<?xml version=\"1.0\"?><plist><array/></plist>")};
  for (const vptest::HostileFile& h : vptest::hostilePropertyLists()) inputs << h.bytes;
  // Readable, but it could never be saved again as XML.
  inputs << writePropertyList(QVariantMap{{"k", QString::fromLatin1("a\0b", 3)}}, PlistFormat::Binary);
  QVariantMap known;
  for (const QByteArray& junk : inputs) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(junk);
    f.close();
    // Left so for long: not a file still being written.
    ASSERT_TRUE(vptest::makeOld(path));
    vptest::CapturedOutput out;
    UserDefaults d(path);
    EXPECT_TRUE(d.knowsItsValues());
    EXPECT_EQ(d.persistentDomain(), known);
    ASSERT_EQ(out.lines().size(), known.isEmpty() ? 1 : 2) << out.lines().join('\n').toStdString();
    const QString line = out.lines().first();
    EXPECT_TRUE(line.contains("moved aside to ")) << line.toStdString();
    QFile kept(line.section("moved aside to ", 1).section(',', 0, 0));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << line.toStdString();
    EXPECT_TRUE(kept.readAll() == junk) << line.toStdString();
    // What it went on from is saved in the file's place.
    EXPECT_EQ(QFileInfo::exists(path), !known.isEmpty());
    d.set("prefA", 1);
    known.insert("prefA", 1);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    QFile::remove(path);
  }
  const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"Preferences.plist.corrupt-*"});
  EXPECT_EQ(aside.size(), inputs.size());
}

// A device, a FIFO or a huge file in the file's place: the store starts
// empty without reading it, moves it aside as it is, and saves again.
TEST(UserDefaults, WhatIsNotAFileIsMovedAsideUnread) {
  for (const vptest::HostilePlacement& h : vptest::hostilePlacements()) {
    const QString path = storePath();
    ASSERT_TRUE(h.place(path)) << h.name.toStdString();
    vptest::CapturedOutput out;
    UserDefaults d(path);
    EXPECT_TRUE(d.persistentDomain().isEmpty()) << h.name.toStdString();
    ASSERT_EQ(out.lines().size(), 1) << h.name.toStdString();
    const QString aside = out.lines().first().section("moved aside to ", 1).section(',', 0, 0);
    EXPECT_TRUE(h.same(aside)) << out.lines().first().toStdString();
    d.set("prefA", 1);
    EXPECT_EQ(UserDefaults(path).integer("prefA"), 1) << h.name.toStdString();
    QFile::remove(aside);
  }
}

// A value that would take the store past what a reader takes (here one
// level too deep inside it) is refused on its own; kept in memory it would
// make every later save fail.
TEST(UserDefaults, AValueBeyondTheLimitsLeavesTheStoreSaving) {
  const QString path = storePath();
  UserDefaults d(path);
  QVariant deep = true;
  for (int i = 0; i < PlistLimits::maxDepth; ++i) deep = QVariantList{deep};
  vptest::CapturedOutput out;
  d.set("prefDeep", deep);
  EXPECT_FALSE(d.persistentContains("prefDeep"));
  EXPECT_TRUE(out.contains("not storing \"prefDeep\"")) << out.lines().join("\n").toStdString();
  d.set("prefA", 1);
  EXPECT_EQ(UserDefaults(path).integer("prefA"), 1);
}

// A file that cannot be moved aside (here its new name would be too long)
// is not reported as moved.
TEST(UserDefaults, AFailedMoveAsideIsReportedAsFailed) {
  const vptest::QuickSettle quick;
  const vptest::KnownWithin bound(SettleTimes::standard().unreadableAfter);
  const QString path = vptest::freshFolder("defaults-long") + "/" + QString(236, 'p') + ".plist";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage{");
  }
  ASSERT_TRUE(vptest::makeOld(path));
  vptest::CapturedOutput out;
  UserDefaults d(path);
  EXPECT_TRUE(d.persistentDomain().isEmpty());
  EXPECT_FALSE(out.contains("; moved aside to"));
  EXPECT_TRUE(out.contains("could not be moved aside")) << out.lines().join("\n").toStdString();
  EXPECT_TRUE(QFileInfo::exists(path));
}

// What the XML file cannot hold is refused when set, not silently lost at saving.
TEST(UserDefaults, ValuesTheFileCannotHoldAreNotStored) {
  const QString path = storePath();
  UserDefaults d(path);
  vptest::CapturedOutput out;
  d.set("prefNul", QString::fromLatin1("a\0b", 3));
  EXPECT_FALSE(d.object("prefNul").isValid());
  EXPECT_TRUE(out.contains("not storing \"prefNul\"")) << out.lines().join("\n").toStdString();
  d.set("prefDate", QDateTime(QDate(2100, 6, 1), QTime(0, 0), QTimeZone::utc()));
  UserDefaults again(path);
  EXPECT_EQ(again.object("prefDate").toDateTime(), QDateTime(QDate(2100, 6, 1), QTime(0, 0), QTimeZone::utc()));
}

// Twenty saves on a full disk: the file keeps every byte, one line says why,
// the values read back at once, and once there is room again the retry puts
// all of them in the file without another write.
TEST(UserDefaults, AFullDiskLosesNothing) {
  vptest::SmallDisk disk(vptest::freshFolder("defaults-disk"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/Preferences.plist";
  const auto key = [](int i) { return QStringLiteral("pref%1").arg(i); };
  UserDefaults d(path);
  for (int i = 0; i < 20; ++i) d.set(key(i), QString(400, QChar('a' + i)));
  const QByteArray before = fileBytes(path);
  ASSERT_GT(before.size(), 8000);

  disk.fill();
  vptest::CapturedOutput out;
  for (int i = 0; i < 20; ++i) d.set(key(i), QStringLiteral("changed %1").arg(i));
  EXPECT_TRUE(fileBytes(path) == before);
  // Nothing but the file, its lock and the filler: no temporary left.
  EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
            "filler Preferences.plist Preferences.plist.lock");
  EXPECT_EQ(out.lines().join('\n').toStdString(),
            ("UserDefaults: cannot write " + path + ": No space left on device; keeping the changes to save later")
                .toStdString());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(d.string(key(i)).value_or(""), QStringLiteral("changed %1").arg(i));

  disk.makeRoom();
  ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap().value(key(19)) == "changed 19"; },
                                15000));
  UserDefaults after(path);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(after.string(key(i)).value_or(""), QStringLiteral("changed %1").arg(i));
  EXPECT_EQ(out.lines().size(), 1);
}

// Saves killed half-way (kill -9 while the temporary file is being written)
// leave their temporary files; the next load removes them and nothing else.
TEST(UserDefaults, TemporariesOfKilledSavesGoAtTheNextLoad) {
  const QString folder = vptest::freshFolder("defaults-killed");
  const QString path = folder + "/Preferences.plist";
  {
    UserDefaults d(path);
    d.set("prefKept", 7);
  }
  // Killed while a temporary file of its own is there; the kill may still
  // come after the rename, so until one is left.
  for (int attempt = 0; attempt < 40 && temporaries(folder).isEmpty(); ++attempt) {
    QProcess saver;
    startSaver(saver, path);
    ASSERT_TRUE(saver.waitForStarted());
    ASSERT_TRUE(vptest::waitUntil([&] { return !temporaries(folder).isEmpty(); }, 60000));
    saver.kill();
    ASSERT_TRUE(saver.waitForFinished(30000));
  }
  ASSERT_GE(temporaries(folder).size(), 1);
  // Names of other files stay, however alike.
  const QStringList others = {".Preferences.plist.corrupt", ".Other.plist.abcdef", ".Preferences.plist.abcdefg",
                              "Preferences.plist.abcdef"};
  for (const QString& name : others) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  UserDefaults d(path);
  EXPECT_EQ(temporaries(folder), QStringList());
  for (const QString& name : others) EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
  EXPECT_EQ(d.integer("prefKept"), 7);
}

// A store loaded again and again while another process saves: the sweep
// never takes a file that a live save is still writing, so every save of
// the other process goes through.
TEST(UserDefaults, LoadsNeverTakeALiveSavesTemporaryFile) {
  const QString folder = vptest::freshFolder("defaults-live");
  const QString path = folder + "/Preferences.plist";
  QProcess saver;
  startSaver(saver, path, 100);
  ASSERT_TRUE(saver.waitForStarted());
  int loads = 0;
  while (!saver.waitForFinished(0)) {
    UserDefaults d(path);
    ++loads;
  }
  const QString output = QString::fromLocal8Bit(saver.readAll());
  EXPECT_EQ(saver.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(saver.exitCode(), 0) << output.toStdString();
  EXPECT_FALSE(output.contains("cannot write")) << output.toStdString();
  EXPECT_GT(loads, 0);
  EXPECT_EQ(UserDefaults(path).data("prefBig").value_or(QByteArray()).size(), 4096);
}

// A preferences file that is a link into a dotfiles folder stays a link:
// saves reach what it leads to. A link that leads nowhere is said once and
// left as it is; the values wait in memory.
TEST(UserDefaults, ALinkedFileIsSavedWhereTheLinkLeads) {
  const QString folder = vptest::freshFolder("defaults-linked");
  QDir().mkpath(folder + "/dotfiles");
  QDir().mkpath(folder + "/config");
  const QString path = folder + "/config/Preferences.plist";
  const QString target = folder + "/dotfiles/prefs.plist";
  ASSERT_EQ(::symlink("../dotfiles/prefs.plist", QFile::encodeName(path).constData()), 0);
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefOld", 1}}));
  {
    UserDefaults d(path);
    EXPECT_EQ(d.integer("prefOld"), 1);
    d.set("prefNew", 2);
    d.set("prefNew", 3);
  }
  EXPECT_TRUE(QFileInfo(path).isSymLink());
  EXPECT_EQ(readPropertyListFile(target), QVariant(QVariantMap({{"prefOld", 1}, {"prefNew", 3}})));
  EXPECT_EQ(temporaries(folder + "/dotfiles"), QStringList());

  struct Case {
    const char* name;
    const char* link;
    const char* why;
  };
  const Case cases[] = {{"missing folder", "../nowhere/prefs.plist", "No such file or directory"},
                        {"loop", "Preferences.plist", "Too many levels of symbolic links"}};
  for (const Case& c : cases) {
    QFile::remove(path);
    ASSERT_EQ(::symlink(c.link, QFile::encodeName(path).constData()), 0);
    vptest::CapturedOutput out;
    UserDefaults d(path);
    d.set("prefA", 1);
    d.set("prefB", 2);
    EXPECT_EQ(out.lines().join('\n').toStdString(),
              ("UserDefaults: cannot write " + path + ": " + c.why + "; keeping the changes to save later").toStdString())
        << c.name;
    char link[4096] = {};
    EXPECT_GT(::readlink(QFile::encodeName(path).constData(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, c.link);
    EXPECT_EQ(d.integer("prefB"), 2);
  }
}

// Setting what the store holds already, or removing what it does not hold,
// writes nothing: a start that changes nothing leaves the file untouched.
TEST(UserDefaults, AStartThatChangesNothingWritesNothing) {
  const vptest::QuickSettle quick;
  const QString path = storePath();
  const QVariantMap values{{"prefText", QStringLiteral("x")}, {"prefReal", 1.5}, {"prefInt", 2},
                           {"prefMap", QVariantMap{{"a", QVariantList{1, "b", true}}}}};
  {
    UserDefaults d(path);
    for (auto it = values.cbegin(); it != values.cend(); ++it) d.set(it.key(), it.value());
  }
  // An old time, so that any write shows.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
  ASSERT_TRUE(vptest::waitUntilQuiet(path));
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

  UserDefaults d(path);
  for (auto it = values.cbegin(); it != values.cend(); ++it) d.set(it.key(), it.value());
  d.remove("prefAbsent");
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // A value of another type is a change.
  d.set("prefInt", 2.0);
  EXPECT_EQ(readPropertyListFile(path).toMap().value("prefInt").typeId(), QMetaType::Double);
}

// A binary file holding a value that the XML file cannot (text with NUL):
// that value costs its own key and no other. The file is kept aside as it
// was, and the other keys are saved again at once.
TEST(UserDefaults, AValueThatCannotBeSavedCostsOnlyItsOwnKey) {
  const vptest::QuickSettle quick;
  const QString path = storePath();
  const QByteArray binary =
      writePropertyList(QVariantMap{{"prefNul", QString::fromLatin1("a\0b", 3)}, {"prefA", 1}, {"prefB", "b"}},
                        PlistFormat::Binary);
  ASSERT_FALSE(binary.isEmpty());
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(binary);
  }
  ASSERT_TRUE(vptest::waitUntilQuiet(path));
  vptest::CapturedOutput out;
  UserDefaults d(path);
  EXPECT_EQ(d.persistentDomain(), (QVariantMap{{"prefA", 1}, {"prefB", "b"}}));
  ASSERT_EQ(out.lines().size(), 1);
  const QString line = out.lines().first();
  EXPECT_TRUE(line.contains("\"prefNul\"")) << line.toStdString();
  EXPECT_TRUE(line.contains("keeping the other keys")) << line.toStdString();
  EXPECT_EQ(fileBytes(line.section("moved aside to ", 1).section(',', 0, 0)), binary) << line.toStdString();
  EXPECT_EQ(UserDefaults(path).persistentDomain(), (QVariantMap{{"prefA", 1}, {"prefB", "b"}}));
}

// Changes made in one batch are saved together: the file is not touched
// until the batch ends, and then holds all of them.
TEST(UserDefaults, ChangesMadeTogetherAreSavedTogether) {
  const QString path = storePath();
  UserDefaults d(path);
  d.set("prefGone", 1);
  const QByteArray before = fileBytes(path);
  {
    const UserDefaults::Batch batch(d);
    {
      const UserDefaults::Batch inner(d);
      d.set("prefA", 1);
    }
    d.set("prefB", QStringLiteral("b"));
    d.remove("prefGone");
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(d.integer("prefA"), 1);
  }
  EXPECT_EQ(readPropertyListFile(path), QVariant(QVariantMap({{"prefA", 1}, {"prefB", "b"}})));
}

// Beside the file lie a user's backups and another program's temporary file
// (rsync names its own ".<name>.XXXXXX"): loads and saves leave them as they
// are, and remove only what a save of ours left.
TEST(UserDefaults, LoadsAndSavesRemoveOnlyTheirOwnLeftovers) {
  const QString folder = vptest::freshFolder("defaults-neighbours");
  const QString path = folder + "/Preferences.plist";
  const QStringList theirs = {".Preferences.plist.backup", ".Preferences.plist.v2copy", ".Preferences.plist.Ab3xYz"};
  const QString ours = folder + "/.Preferences.plist.voidpane-Ab3xYz";
  const auto place = [&](const QString& file) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QFileInfo(file).fileName().toUtf8());
  };
  for (const QString& name : theirs) place(folder + "/" + name);
  const auto check = [&](const char* step) {
    EXPECT_FALSE(QFileInfo::exists(ours)) << step;
    for (const QString& name : theirs) EXPECT_EQ(fileBytes(folder + "/" + name).toStdString(), name.toStdString()) << step;
  };
  place(ours);
  UserDefaults d(path);
  check("load");
  place(ours);
  d.set("prefA", 1);
  check("save");
  EXPECT_EQ(UserDefaults(path).integer("prefA"), 1);
}

// A sync tool rewriting the file in place (truncated, then written piece by
// piece) while the application starts, and the application setting a key of
// its own meanwhile. The start does not wait for the file, and the change
// waits in memory (one line says so); once the file is whole it holds the
// other version with the application's key, and nothing is moved aside.
TEST(UserDefaults, AFileRewrittenInPlaceDuringTheStartIsMergedOnceWhole) {
  struct Case {
    const char* name;
    vptest::InPlaceRewrite how;
  };
  const Case cases[] = {
      {"pieces 1 ms apart", {1000, 0, 1, 0}},
      {"three rewrites 300 ms apart", {1000, 0, 3, 300}},
      {"rewritten without end for 5 s", {1000, 5000, 1, 0}},
      {"a pause of 1 s half-way", {1000, 0, 1, 0, 1000}},
  };
  const QVariantMap next = otherWritersVersion();
  const QByteArray nextBytes = writePropertyList(next, PlistFormat::Xml);
  QVariantMap expected = next;
  expected.insert("prefOwn", QStringLiteral("set at the start"));
  for (const Case& c : cases) {
    const QString path = storePath();
    ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefOld", 1}}));
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(path, nextBytes, c.how);
    UserDefaults d(path);
    d.set("prefOwn", QStringLiteral("set at the start"));
    // Neither the start nor the change waited for the file.
    EXPECT_FALSE(d.holdsItsFile()) << c.name;
    EXPECT_FALSE(d.persistentContains("pref0")) << c.name;
    EXPECT_EQ(d.string("prefOwn").value_or(""), "set at the start") << c.name;
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return readPropertyListFile(path).toMap() == expected && d.persistentDomain() == expected; }, 30000))
        << c.name << "\n" << out.lines().join('\n').toStdString();
    EXPECT_TRUE(writer.finish()) << c.name;
    EXPECT_LE(out.lines().size(), 1) << c.name << "\n" << out.lines().join('\n').toStdString();
    for (const QString& line : out.lines()) EXPECT_TRUE(line.contains("is still being written")) << line.toStdString();
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"Preferences.plist.corrupt-*"}), QStringList()) << c.name;
  }
}

// The store waits for a file written by hand moments ago, and another store
// meanwhile saves the file again and again, more often than the wait looks
// at it (every 50 ms): each of those versions is whole (noted as written),
// so the wait ends on one of them while the other store is still saving,
// and the change made here is saved, not held until the other store stops;
// at a quit too, within the quit's few seconds. A wait that ends only once
// the other store pauses for 50 ms has not seen that; a round in which the
// other store did pause so long before it found the change in the file (a
// busy machine) tells nothing, and another is run.
TEST(UserDefaults, AWaitEndsOnAnotherStoresSaveWhileItKeepsSaving) {
  // On a tmpfs, so that the other store's saves come at its own pace, not
  // at a busy disk's.
  vptest::SmallDisk disk(vptest::freshFolder("defaults-saving"), 16 << 20);
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  struct Case {
    const char* name;
    bool atQuit;
  };
  int file = 0;
  for (const Case c : {Case{"while it runs", false}, Case{"at its quit", true}}) {
    SCOPED_TRACE(c.name);
    int round = 0;
    std::string seen;
    for (; round < 10; ++round) {
      const QString path = disk.path() + QStringLiteral("/file-%1.plist").arg(file++);
      ASSERT_TRUE(writePropertyListFile(path, QVariantMap{{"prefOld", 1}}));
      UserDefaults d(path);
      ASSERT_FALSE(d.holdsItsFile()) << "a file written by hand moments ago is waited for";
      d.set("prefOwn", QStringLiteral("set during the wait"));
      // Another store: every 10 ms, under the lock, its whole version
      // renamed in and noted, for at most 10 s; the longest pause between
      // two of its saves until it found the change made here is kept.
      std::atomic<bool> stop{false};
      std::atomic<bool> saving{true};
      std::atomic<qint64> longestPause{0};
      std::thread other([&] {
        QElapsedTimer clock;
        clock.start();
        qint64 last = -1;
        bool found = false;
        for (int n = 0; !stop && clock.elapsed() < 10000; ++n) {
          bool foundNow = false;
          vptest::saveAsAnotherStore(path, [&](QVariantMap& version) {
            foundNow = version.contains("prefOwn");
            version.insert("prefOther", n);
          });
          const qint64 now = clock.elapsed();
          if (last >= 0 && !found) longestPause = std::max<qint64>(longestPause, now - last);
          last = now;
          found = found || foundNow;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        saving = false;
      });
      const auto saved = [&] {
        return readPropertyListFile(path).toMap().value("prefOwn").toString() ==
               QStringLiteral("set during the wait");
      };
      bool savedMeanwhile = false;
      if (c.atQuit) {
        savedMeanwhile = d.writeBeforeQuit() && saving && saved();
      } else {
        vptest::waitUntil([&] { return !saving || saved(); }, 30000);
        savedMeanwhile = saving && saved();
      }
      const qint64 pause = longestPause;
      stop = true;
      other.join();
      seen += "round " + std::to_string(round) + ": " + (savedMeanwhile ? "saved" : "not saved") +
              " while the other store saved, after it paused for at most " + std::to_string(pause) + " ms\n";
      if (!c.atQuit) {
        EXPECT_TRUE(vptest::waitUntil([&] { return saved(); })) << seen;
        EXPECT_TRUE(d.holdsItsFile());
        EXPECT_EQ(d.integer("prefOld"), 1);
        EXPECT_TRUE(d.persistentContains("prefOther"));
      }
      if (savedMeanwhile && pause < 50) break;
    }
    EXPECT_LT(round, 10) << seen;
  }
}

// Another store's save seen between its rename and its note (a machine
// that holds it up there, or the watch firing at that moment): the version
// is that store's, whole, and is taken once its save is over, never waited
// for as a file some other program may still be writing. Each save here
// stops between the two for 300 ms; a store that waits (and at a quit would
// let the seconds run out while saves go on) fails.
TEST(UserDefaults, AnotherStoresSaveSeenHalfWayIsNeverWaitedFor) {
  const QString path = storePath();
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefOld", 1}}));
  UserDefaults d(path);
  ASSERT_TRUE(d.holdsItsFile());
  std::atomic<int> saved{0};
  std::thread other([&] {
    for (int n = 1; n <= 4; ++n) {
      vptest::saveAsAnotherStore(path, [n](QVariantMap& version) { version.insert("prefOther", n); },
                                 std::chrono::milliseconds(300));
      saved = n;
    }
  });
  bool waited = false;
  const bool done = vptest::waitUntil([&] {
    waited = waited || !d.holdsItsFile();
    return saved == 4 && d.integer("prefOther") == 4;
  });
  other.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(waited) << "another store's save was waited for";
  EXPECT_EQ(d.integer("prefOld"), 1);
}

// The application changes a setting while another program rewrites its
// Preferences.plist in place, and ends before that rewrite is over: a quit
// says that it waits for the file and gives up after a few seconds, an
// interrupt ends it at once. Either way the change is named in one line and
// kept, and the next start saves it into the other program's whole version.
TEST(UserDefaults, AChangeWaitingForTheFileAtTheEndIsKeptForTheNextStart) {
  // Never finishing a rewrite until the application has ended.
  struct Case {
    const char* name;
    bool interrupted;
    int churnMs;
  };
  const Case cases[] = {{"a quit", false, -1}, {"an interrupt", true, -1}};
  const QVariantMap next = otherWritersVersion();
  const QByteArray nextBytes = writePropertyList(next, PlistFormat::Xml);
  QVariantMap expected = next;
  expected.insert("prefOwn", QStringLiteral("set before the end"));
  for (const Case& c : cases) {
    const QString config = vptest::freshFolder("defaults-end");
    const QString path = config + "/voidpane/Preferences.plist";
    ASSERT_TRUE(QDir().mkpath(config + "/voidpane"));
    ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefOld", 1}}));
    vptest::InPlaceWriter writer(path, nextBytes, {1000, c.churnMs, 1, 0});
    QProcess app;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"defaults", "prefOwn", "set before the end"};
    if (c.interrupted) arguments << "--until-interrupted";
    app.start(QStringLiteral(VP_STORE_QUITTER), arguments);
    ASSERT_TRUE(app.waitForStarted()) << c.name;
    QByteArray output;
    if (c.interrupted) {
      output = vptest::outputUntil(app, "is still being written");
      ASSERT_TRUE(output.contains("is still being written")) << c.name << "\n" << output.toStdString();
      ASSERT_EQ(::kill(pid_t(app.processId()), SIGINT), 0);
    }
    ASSERT_TRUE(app.waitForFinished(30000)) << c.name;
    output += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << c.name;
    EXPECT_EQ(app.exitCode(), c.interrupted ? SIGINT : 0) << c.name;
    const QStringList lines = QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << c.name;
    EXPECT_EQ(lines.size(), c.interrupted ? 2 : 3) << c.name << "\n" << output.toStdString();
    if (!c.interrupted) {
      EXPECT_TRUE(lines.size() > 1 && lines[1].contains("before quitting")) << output.toStdString();
    }
    EXPECT_TRUE(lines.last().contains("could not write \"prefOwn\"")) << output.toStdString();
    const QString kept = lines.last().section(" kept in ", 1).section(" and written", 0, 0);
    EXPECT_TRUE(QFileInfo::exists(kept)) << c.name << "\n" << output.toStdString();
    EXPECT_TRUE(writer.running()) << c.name << ": the rewrite ended before the application did";

    ASSERT_TRUE(writer.finish()) << c.name;
    UserDefaults d(path);
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return readPropertyListFile(path).toMap() == expected && d.persistentDomain() == expected; }, 30000))
        << c.name;
    EXPECT_FALSE(QFileInfo::exists(kept)) << c.name;
  }
}

// Two processes of one file (two copies of the application with the same
// HOME) change settings of their own at the same time: each save merges
// with the file as the other left it, and neither loses a key.
TEST(UserDefaults, TwoProcessesOfOneFileLoseNoKey) {
  // On a tmpfs, so that the processes wait for each other, not for a disk
  // that a busy machine keeps busy.
  vptest::SmallDisk disk(vptest::freshFolder("defaults-sharing"), 64 << 20);
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/Preferences.plist";
  QProcess a, b;
  startChild(a, "DISABLED_UserDefaultsSharingChild.*", path, "a");
  startChild(b, "DISABLED_UserDefaultsSharingChild.*", path, "b");
  QVariantMap expected;
  for (int i = 0; i < 200; ++i)
    for (const char* prefix : {"a", "b"}) expected.insert(prefix + QString::number(i), i);
  for (QProcess* p : {&a, &b}) {
    ASSERT_TRUE(p->waitForFinished(600000));
    const QByteArray output = p->readAll();
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(p->exitCode(), 0) << output.toStdString();
  }
  // The keys that `values` lacks or holds otherwise.
  const auto lost = [&](const QVariantMap& values) {
    QStringList keys;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
      if (values.value(it.key()) != it.value()) keys << it.key();
    return keys.join(' ').toStdString();
  };
  EXPECT_EQ(lost(readPropertyListFile(path).toMap()), "");
  const UserDefaults fresh(path);
  EXPECT_EQ(fresh.persistentDomain().size(), expected.size());
  EXPECT_EQ(lost(fresh.persistentDomain()), "");
  EXPECT_FALSE(QFileInfo::exists(fresh.keptChangesPath()));
}

// Another writer leaves a version of the preferences while the application
// runs: it creates the file, rewrites it in place, or renames its own copy
// over it. The store takes that version by itself once it has settled, and
// announces each key it changed, as read from the file.
TEST(UserDefaults, AVersionAnotherWriterLeavesIsTakenAndAnnounced) {
  enum How { Created, RewrittenInPlace, RenamedOver };
  struct Case {
    const char* name;
    How how;
  };
  const Case cases[] = {{"created", Created}, {"rewritten in place", RewrittenInPlace}, {"renamed over", RenamedOver}};
  // Taken after a short quiet; a torn file is waited for as long as ever.
  const vptest::QuickSettle quick(std::chrono::milliseconds(300), vp::SettleTimes().unreadableAfter);
  for (const Case& c : cases) {
    const QString path = storePath();
    if (c.how != Created) {
      ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefOld", 1}, {"prefKept", 2}})) << c.name;
    }
    UserDefaults d(path);
    d.registerDefaults({{"prefLocked", false}});
    QStringList changed, inFile, notified;
    QObject::connect(&d, &UserDefaults::changed, [&](const QString& key) { changed << key; });
    QObject::connect(&d, &UserDefaults::changedInFile, [&](const QString& key) { inFile << key; });
    ScopedObserver obs(UserDefaults::didChangeNotification,
                       [&](const Notification& n) { notified << n.userInfo.value("key").toString(); }, &d);
    QVariantMap theirs{{"prefLocked", true}, {"prefKept", 2}, {"prefNew", QStringLiteral("from elsewhere")}};
    const QByteArray bytes = writePropertyList(theirs, PlistFormat::Xml);
    if (c.how == RewrittenInPlace) {
      vptest::InPlaceWriter writer(path, bytes, {1000, 0, 1, 0, 300});
      EXPECT_TRUE(writer.finish()) << c.name;
    } else {
      const QString other = QFileInfo(path).absolutePath() + "/.Preferences.plist.sync-copy";
      QFile f(other);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.name;
      ASSERT_EQ(f.write(bytes), bytes.size()) << c.name;
      f.close();
      ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0) << c.name;
    }
    EXPECT_TRUE(vptest::waitUntil([&] { return d.persistentDomain() == theirs; }, 30000)) << c.name;
    EXPECT_TRUE(d.boolValue("prefLocked")) << c.name;
    const QStringList keys =
        c.how == Created ? QStringList{"prefKept", "prefLocked", "prefNew"} : QStringList{"prefLocked", "prefNew", "prefOld"};
    EXPECT_TRUE(vptest::waitUntil([&] { return inFile.size() >= keys.size(); })) << c.name;
    EXPECT_EQ(inFile.join(' ').toStdString(), keys.join(' ').toStdString()) << c.name;
    EXPECT_EQ(changed.join(' ').toStdString(), keys.join(' ').toStdString()) << c.name;
    EXPECT_EQ(notified.join(' ').toStdString(), keys.join(' ').toStdString()) << c.name;
    // Taken, not written over: the file is as the other writer left it.
    EXPECT_EQ(readPropertyListFile(path).toMap(), theirs) << c.name;
  }
}

// A sync tool pauses in its rewrite for longer than a torn file is waited
// for: the store sets the file aside and saves what it holds. The tool
// then finishes the file it had open, aside now: the store merges it back,
// the user's values over the factory ones saved meanwhile and the change
// made here over both.
TEST(UserDefaults, AFileSetAsideWhoseWriterFinishesItIsMergedBack) {
  const vptest::QuickSettle quick;
  const QString path = storePath();
  {
    // A version known here: a torn file is set aside after the short wait.
    UserDefaults earlier(path);
    earlier.set("prefHome", QStringLiteral("user's old home"));
  }
  QVariantMap users{{"prefHome", QStringLiteral("user's home")}, {"prefLocked", true}};
  for (int n = 0; n < 100; ++n) users.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("user's value %1").arg(n));
  vptest::CapturedOutput out;
  // Paused half-way for far longer than the quick settle's 0.3 s.
  vptest::InPlaceWriter writer(path, writePropertyList(users, PlistFormat::Xml), {1000, 0, 1, 0, 4000});
  UserDefaults d(path);
  d.registerDefaults({{"prefHome", QStringLiteral("factory home")}, {"prefLocked", false}});
  // The start's factory values made stored ones, once the file is read.
  d.whenItHoldsItsFile(&d, [&] {
    d.set("prefHome", d.string("prefHome").value_or(""));
    d.set("prefLocked", d.boolValue("prefLocked"));
  });
  d.set("prefOwn", QStringLiteral("set here"));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }, 30000))
      << out.lines().join('\n').toStdString();
  EXPECT_TRUE(writer.running()) << "the pause ended before the file was set aside";
  QStringList inFile;
  QObject::connect(&d, &UserDefaults::changedInFile, [&](const QString& key) { inFile << key; });
  EXPECT_TRUE(writer.finish());
  QVariantMap expected = users;
  expected.insert("prefOwn", QStringLiteral("set here"));
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return d.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }, 30000))
      << out.lines().join('\n').toStdString();
  EXPECT_TRUE(inFile.contains("prefLocked"));
  EXPECT_TRUE(d.boolValue("prefLocked"));
}

// The file is set aside as torn while its writer has only paused, and is
// finished after the start. Once it is set aside the store goes on from the
// last version of the file it knew, and what waits for the store to know
// its values runs then; what the start derived meanwhile gives way to the
// finished file's values; and the lock the user turned off, having seen it
// read as locked, stays off although the factory value is off too.
TEST(UserDefaults, ASetAsideFileFinishedAfterTheStartWinsOverWhatTheStartDerived) {
  const vptest::QuickSettle quick;
  const QString path = storePath();
  {
    UserDefaults earlier(path);
    earlier.set("prefHome", QStringLiteral("user's old home"));
    earlier.set("prefKept", QStringLiteral("kept"));
  }
  QVariantMap users{{"prefHome", QStringLiteral("user's home")}, {"prefLocked", true}};
  for (int n = 0; n < 100; ++n) users.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("user's value %1").arg(n));
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(users, PlistFormat::Xml), {1000, 0, 1, 0, 4000});
  UserDefaults d(path);
  d.registerDefaults({{"prefHome", QStringLiteral("factory home")}, {"prefLocked", false}});
  d.whenItHoldsItsFile(&d, [&] {
    d.setDerived("prefHome", QStringLiteral("derived from the factory home"));
    d.setDerived("prefMigrated", QStringLiteral("derived"));
  });
  std::optional<QString> keptWhenKnown;
  d.whenItKnowsItsValues(&d, [&] { keptWhenKnown = d.string("prefKept").value_or(""); });
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }, 30000))
      << out.lines().join('\n').toStdString();
  ASSERT_TRUE(writer.running()) << "the pause ended before the file was set aside";
  EXPECT_TRUE(d.knowsItsValues());
  EXPECT_EQ(keptWhenKnown.value_or("(not run)").toStdString(), "kept");
  d.set("prefLocked", false, /*madeAgainst*/ true);
  EXPECT_TRUE(writer.finish());
  QVariantMap expected = users;
  expected.insert("prefLocked", false);
  expected.insert("prefMigrated", QStringLiteral("derived"));
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return d.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }, 30000))
      << describe(d.persistentDomain()).toStdString() << "\n" << out.lines().join('\n').toStdString();
  EXPECT_TRUE(d.knowsItsValues());
}

// The order of a change made here against a version of the file is when
// that version began to be written as this process first saw it, never
// when it was finished: a removal and a set made at the moment the store
// first sees a torn file, or while that file is set aside, stand against
// it however it is finished later.
TEST(UserDefaults, AChangeMadeWhileAVersionIsBeingWrittenIsTheLaterOne) {
  const QVariantMap before{{"userKey", QStringLiteral("login")}, {"setKey", QStringLiteral("old")}};
  QVariantMap theirs = otherWritersVersion();
  theirs.insert("userKey", QStringLiteral("login"));
  theirs.insert("setKey", QStringLiteral("theirs"));
  QVariantMap expected = theirs;
  expected.remove("userKey");
  expected.insert("setKey", QStringLiteral("mine"));
  struct Case {
    const char* name;
    int rounds;
    int halfPauseMs;  // the writer's, half-way
    bool setAside;    // paused for longer than a torn file is waited for
  } cases[] = {
      {"finished in place", 10, 300, false},
      {"set aside, then finished", 1, 5000, true},
  };
  for (const Case& c : cases) {
    const vptest::QuickSettle quick(std::chrono::milliseconds(100),
                                    c.setAside ? std::chrono::milliseconds(1000) : SettleTimes().unreadableAfter);
    for (int round = 0; round < c.rounds; ++round) {
      const QString path = storePath();
      {
        UserDefaults earlier(path);
        for (auto it = before.cbegin(); it != before.cend(); ++it) earlier.set(it.key(), it.value());
      }
      vptest::CapturedOutput out;
      vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Xml), {1000, 0, 1, 0, c.halfPauseMs});
      UserDefaults d(path);
      // At once: in the same moment as the store first saw the torn file.
      d.remove("userKey");
      d.set("setKey", QStringLiteral("mine"));
      if (c.setAside) {
        ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); })) << c.name;
        ASSERT_TRUE(writer.running()) << c.name << ": the pause ended before the file was set aside";
        // Gone on from the last version it knew, with the changes made here.
        EXPECT_TRUE(d.knowsItsValues()) << c.name;
        EXPECT_EQ(d.persistentDomain(), (QVariantMap{{"setKey", QStringLiteral("mine")}})) << c.name;
      }
      EXPECT_TRUE(writer.finish()) << c.name;
      EXPECT_TRUE(vptest::waitUntil(
          [&] { return d.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }))
          << c.name << ", round " << round << ": " << describe(d.persistentDomain()).toStdString() << "\n"
          << out.lines().join('\n').toStdString();
      EXPECT_FALSE(out.contains("after it was changed here")) << c.name << "\n" << out.lines().join('\n').toStdString();
    }
  }
}

// A preferences file that cannot be read, with nothing writing it (emptied
// by a power loss, damaged): the store goes on from the last version of the
// file it knew, within the bound and once the file is plainly left so,
// saves that in its place, and a restart finds the user's values.
TEST(UserDefaults, AnUnreadableFileLeavesTheStoreGoingOnFromTheLastVersionItKnew) {
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::milliseconds(3000));
  const QVariantMap users{{"browserA", QVariantMap{{"locked", true}, {"home", QStringLiteral("file:///home/u/a")}}},
                          {"prefHome", QStringLiteral("user's home")}};
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {{"empty", QByteArray()}, {"damaged", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>br")}};
  for (const auto& c : cases) {
    const QString path = storePath();
    {
      UserDefaults earlier(path);
      for (auto it = users.cbegin(); it != users.cend(); ++it) earlier.set(it.key(), it.value());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    vptest::CapturedOutput out;
    UserDefaults d(path);
    d.registerDefaults({{"browserA", QVariantMap{{"locked", false}, {"home", QStringLiteral("https://factory")}}}});
    ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); })) << c.name;
    EXPECT_EQ(d.persistentDomain(), users) << c.name << ": " << describe(d.persistentDomain()).toStdString();
    EXPECT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap() == users; })) << c.name;
    EXPECT_TRUE(out.contains("going on from the last version")) << out.lines().join('\n').toStdString();
    UserDefaults restarted(path);
    EXPECT_TRUE(restarted.knowsItsValues()) << c.name;
    EXPECT_EQ(restarted.dictionary("browserA").value_or(QVariantMap()).value("locked"), QVariant(true)) << c.name;
  }
}

// A file that stays torn long after the start: the store goes on from the
// last version it knew once the bound has passed, and merges the file as
// another writer's version, made before the changes made here, once it is
// finished.
TEST(UserDefaults, AFileStillBeingWrittenAtTheBoundLeavesTheStoreGoingOnFromTheLastVersionItKnew) {
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::milliseconds(20000));
  const SettleTimes saved = SettleTimes::standard();
  SettleTimes bounded = saved;
  bounded.knownWithin = std::chrono::milliseconds(1000);
  SettleTimes::setStandard(bounded);
  const QString path = storePath();
  {
    UserDefaults earlier(path);
    earlier.set("prefHome", QStringLiteral("user's home"));
    earlier.set("prefLocked", true);
  }
  QVariantMap theirs = otherWritersVersion();
  theirs.insert("prefHome", QStringLiteral("user's home"));
  theirs.insert("prefLocked", true);
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Xml), {1000, -1, 1, 0, 0});
  UserDefaults d(path);
  EXPECT_FALSE(d.knowsItsValues());
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }));
  EXPECT_TRUE(writer.running());
  EXPECT_EQ(d.persistentDomain(), (QVariantMap{{"prefHome", QStringLiteral("user's home")}, {"prefLocked", true}}));
  d.set("prefLocked", false);
  writer.stopChurning();
  EXPECT_TRUE(writer.finish());
  QVariantMap expected = theirs;
  expected.insert("prefLocked", false);
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return d.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }))
      << describe(d.persistentDomain()).toStdString() << "\n" << out.lines().join('\n').toStdString();
  SettleTimes::setStandard(saved);
}

// Changes the user makes while the file is still being written (another
// program paused half-way through it) are later than that version, however
// it is finished: in place, or set aside and finished there; whether the
// store knows an earlier version of the file (one earlier run) or none (a
// first start); and whatever that earlier version held of the keys: a key
// set back to what it held, or removed where it held nothing, stays so.
TEST(UserDefaults, ChangesMadeWhileTheFileIsBeingWrittenStandWithOrWithoutAKnownVersion) {
  QVariantMap theirs = otherWritersVersion();
  theirs.insert("prefLogin", QStringLiteral("user"));
  theirs.insert("prefX", QStringLiteral("b"));
  theirs.insert("prefY", QStringLiteral("new"));
  QVariantMap expected = theirs;
  expected.remove("prefLogin");
  expected.remove("prefY");
  expected.insert("prefX", QStringLiteral("a"));
  const struct {
    const char* name;
    bool knownVersion;  // {prefLogin: user, prefX: a}, from an earlier run
    bool longPause;     // for longer than a torn file is waited for where a
                        // version is known: it is set aside then
  } cases[] = {
      {"no known version, finished in place", false, false},
      {"no known version, paused long, then finished in place", false, true},
      {"an older known version, set aside, then finished", true, true},
      {"an older known version, finished in place", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool setAside = c.longPause && c.knownVersion;
    const vptest::QuickSettle quick(std::chrono::milliseconds(100),
                                    c.longPause ? std::chrono::milliseconds(1000) : SettleTimes().unreadableAfter);
    const QString path = storePath();
    if (c.knownVersion) {
      UserDefaults earlier(path);
      earlier.set("prefLogin", QStringLiteral("user"));
      earlier.set("prefX", QStringLiteral("a"));
    }
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Xml),
                                 {1000, 0, 1, 0, c.longPause ? 4000 : 1000});
    UserDefaults d(path);
    ASSERT_FALSE(d.holdsItsFile());
    vptest::spinFor(100);
    d.remove("prefLogin");
    d.set("prefX", QStringLiteral("a"));
    d.remove("prefY");
    if (setAside) {
      ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }));
      ASSERT_TRUE(writer.running()) << "the pause ended before the file was set aside";
    }
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return d.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }))
        << "prefLogin " << d.string("prefLogin").value_or("(none)").toStdString() << ", prefX "
        << d.string("prefX").value_or("(none)").toStdString() << ", prefY "
        << d.string("prefY").value_or("(none)").toStdString() << "\n"
        << out.lines().join('\n').toStdString();
  }
}

// A file set aside while its writer had only paused is another writer's
// version until it is merged, also when the application ends before that
// writer finishes it, or before the finished file has lain still long
// enough to be taken: the next start merges it, the writer's change and
// removal over what the store held when it set the file aside, and the
// change made here since over both.
TEST(UserDefaults, AFileSetAsideAndFinishedAfterTheEndIsMergedAtTheNextStart) {
  QVariantMap theirs = otherWritersVersion();
  theirs.insert("prefK3", QStringLiteral("theirs"));
  QVariantMap expected = theirs;
  expected.insert("prefOwn", QStringLiteral("set after it was set aside"));
  const struct {
    const char* name;
    bool finishedBeforeTheEnd;  // but ended before the file was still for long
  } cases[] = {{"finished after the end", false}, {"finished just before the end", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A whole file is taken after 2 s still, a torn one set aside after 1 s.
    const vptest::QuickSettle quick(std::chrono::milliseconds(2000), std::chrono::milliseconds(1000));
    const QString path = storePath();
    {
      UserDefaults earlier(path);
      earlier.set("prefK3", QStringLiteral("old"));
      earlier.set("prefK4", QStringLiteral("removed elsewhere"));
    }
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Xml), {1000, 0, 1, 0, 4000});
    {
      UserDefaults d(path);
      ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }));
      ASSERT_TRUE(writer.running()) << "the pause ended before the file was set aside";
      d.set("prefOwn", QStringLiteral("set after it was set aside"));
      if (c.finishedBeforeTheEnd) {
        EXPECT_TRUE(writer.finish());
      }
      ASSERT_FALSE(out.contains("merging it back"));
    }
    EXPECT_TRUE(writer.finish());
    UserDefaults next(path);
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return next.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }))
        << "prefK3 " << next.string("prefK3").value_or("(none)").toStdString() << ", prefK4 "
        << next.string("prefK4").value_or("(none)").toStdString() << "\n"
        << out.lines().join('\n').toStdString();
    // Merged once: nothing is left noted for a later start to merge again.
    EXPECT_FALSE(QFileInfo::exists(vptest::besideKeptChanges(next.keptChangesPath(), "aside-")));
  }
}

// Two writers, one after the other, each pause half-way through the file
// for longer than a torn file is waited for, and the store sets aside each
// in turn: each is another writer's version until it is merged, the first
// as much as the second, while the store runs or at the next start.
TEST(UserDefaults, EveryFileSetAsideIsMergedBack) {
  const QVariantMap known{{"prefKnown", QStringLiteral("known")}};
  QVariantMap first = known, second = known, expected = known;
  first.insert("prefFirst", QStringLiteral("from the first writer"));
  second.insert("prefSecond", QStringLiteral("from the second writer"));
  expected.insert("prefFirst", QStringLiteral("from the first writer"));
  expected.insert("prefSecond", QStringLiteral("from the second writer"));
  const struct {
    const char* name;
    bool restart;  // the store ends before either writer finishes
  } cases[] = {{"while the store runs", false}, {"at the next start", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    const QString path = storePath();
    ASSERT_TRUE(vptest::writeStoreFile(path, known));
    vptest::CapturedOutput out;
    auto d = std::make_unique<UserDefaults>(path);
    ASSERT_EQ(d->persistentDomain(), known);
    vptest::InPlaceWriter firstWriter(path, writePropertyList(first, PlistFormat::Xml), {1000, 0, 1, 0, 8000});
    ASSERT_TRUE(vptest::waitUntil([&] { return out.lines().filter("moved aside to ").size() == 1; }));
    ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap() == known; }));
    vptest::InPlaceWriter secondWriter(path, writePropertyList(second, PlistFormat::Xml), {1000, 0, 1, 0, 4000});
    ASSERT_TRUE(vptest::waitUntil([&] { return out.lines().filter("moved aside to ").size() == 2; }));
    ASSERT_TRUE(firstWriter.running() && secondWriter.running()) << "a pause ended before both files were set aside";
    if (c.restart) d.reset();
    EXPECT_TRUE(firstWriter.finish());
    EXPECT_TRUE(secondWriter.finish());
    if (c.restart) d = std::make_unique<UserDefaults>(path);
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return d->persistentDomain() == expected && readPropertyListFile(path).toMap() == expected; }))
        << describe(d->persistentDomain()).toStdString() << "\n"
        << out.lines().join('\n').toStdString();
    EXPECT_TRUE(vptest::waitUntil(
        [&] { return !QFileInfo::exists(vptest::besideKeptChanges(d->keptChangesPath(), "aside-")); }))
        << "a merged file is still noted";
  }
}

// A change that could not be saved (another process held the file) and was
// kept at the quit, made before another writer began the file the store
// then set aside: once that file is finished after the restart, its value
// of the key is the later one and stands over the kept change.
TEST(UserDefaults, AKeptChangeMadeBeforeASetAsideFileBeganIsTheEarlierOne) {
  using namespace std::chrono_literals;
  const vptest::QuickSettle quick(100ms, 1000ms);
  const QString path = storePath();
  QVariantMap known = otherWritersVersion();
  known.insert("prefK", QStringLiteral("old"));
  QVariantMap theirs = known;
  theirs.insert("prefK", QStringLiteral("theirs"));
  ASSERT_TRUE(vptest::writeStoreFile(path, known));
  vptest::CapturedOutput out;
  std::optional<vptest::InPlaceWriter> writer;
  {
    UserDefaults d(path);
    ASSERT_EQ(d.string("prefK").value_or(QString()), "old");
    std::optional<vptest::HeldLock> holder(lockPathOf(path));
    d.set("prefK", QStringLiteral("ours"));
    writer.emplace(path, writePropertyList(theirs, PlistFormat::Xml), vptest::InPlaceRewrite{1000, 0, 1, 0, 6000});
    // Let go: the store's next try finds the file being written, and waits
    // for it; held again, the save after the set-aside cannot be done.
    holder.reset();
    ASSERT_TRUE(vptest::waitUntil([&] { return !d.holdsItsFile(); }));
    holder.emplace(lockPathOf(path));
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }));
    EXPECT_FALSE(d.writeBeforeQuit(300ms));
    ASSERT_TRUE(writer->running()) << "the pause ended before the store ended";
  }
  EXPECT_TRUE(writer->finish());
  // The version the first run held is back where the store reads it.
  ASSERT_TRUE(vptest::writeStoreFile(path, known));
  UserDefaults next(path);
  EXPECT_TRUE(vptest::waitUntil([&] { return out.contains("merging it back"); }));
  EXPECT_TRUE(vptest::waitUntil(
      [&] { return next.persistentDomain() == theirs && readPropertyListFile(path).toMap() == theirs; }))
      << "prefK " << next.string("prefK").value_or("(none)").toStdString() << "\n"
      << out.lines().join('\n').toStdString();
}

// Another writer renames a whole version in, the user changes a key before
// the store has taken it, and then the other writer rewrites that same file
// in place with its own value of the key: that rewrite began after the
// user's change and is the later one, whichever file it writes into.
TEST(UserDefaults, ARewriteInPlaceBegunAfterOurChangeIsTheLaterOne) {
  const QString path = storePath();
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefShared", QStringLiteral("base")}}));
  UserDefaults d(path);
  ASSERT_TRUE(d.holdsItsFile());
  QVariantMap renamedIn = otherWritersVersion();
  renamedIn.insert("prefShared", QStringLiteral("base"));
  const QString copy = QFileInfo(path).absolutePath() + "/.Preferences.plist.sync-copy";
  ASSERT_TRUE(writePropertyListFile(copy, renamedIn));
  ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
  vptest::spinFor(200);
  d.set("prefShared", QStringLiteral("ours"));
  ASSERT_FALSE(d.holdsItsFile()) << "the renamed-in version was taken before the change";
  vptest::spinFor(200);
  QVariantMap theirs = renamedIn;
  theirs.insert("prefShared", QStringLiteral("theirs"));
  vptest::InPlaceWriter writer(path, writePropertyList(theirs, PlistFormat::Xml), {1000, 0, 1, 0});
  EXPECT_TRUE(writer.finish());
  EXPECT_TRUE(vptest::waitUntil([&] { return d.holdsItsFile() && d.persistentDomain() == theirs; }))
      << d.string("prefShared").value_or("(none)").toStdString();
  EXPECT_EQ(readPropertyListFile(path).toMap().value("prefShared").toString().toStdString(), "theirs");
}

// A store saving more often than once a second (a slider being dragged)
// keeps the last version of its file it knew within a second of the first
// new one, not only once the saves pause: a start that cannot read the file
// goes on from it.
TEST(UserDefaults, TheLastKnownVersionIsKeptWhileTheStoreKeepsSaving) {
  UserDefaults d(storePath());
  EXPECT_TRUE(vptest::knownVersionKeptWhileChanging(d.keptChangesPath(), "prefSlider",
                                                    [&](int n) { d.set("prefSlider", n); }))
      << "not kept while the store saved every 300 ms";
}

// The application's store is never destroyed, and nothing keeps a version
// after the quit: the version the quit saves, once another process lets go
// of the file, is the last one known here when the quit is done.
TEST(UserDefaults, TheVersionTheQuitSavesIsKeptAsTheLastKnownOne) {
  using namespace std::chrono_literals;
  const QString path = storePath();
  UserDefaults d(path);
  d.set("prefAtQuit", 1);
  vptest::CapturedOutput out;
  {
    // Lets go by itself a second from now, within the quit's wait.
    vptest::HeldLock holder(lockPathOf(path), 1s);
    d.set("prefAtQuit", 2);
    EXPECT_TRUE(d.writeBeforeQuit(10000ms)) << out.lines().join('\n').toStdString();
  }
  ASSERT_EQ(readPropertyListFile(path).toMap().value("prefAtQuit"), 2);
  const auto bytes = [](const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
  };
  EXPECT_EQ(bytes(vptest::besideKeptChanges(d.keptChangesPath(), "known-")), bytes(path));
}

// The application's zoom screen keeps its placement as a JSON record. Another
// writer stores a placement while the user shifts the photo: the user's
// change is the later one and is saved whole, as a record the screen reads
// back, never a mix of the two.
TEST(UserDefaults, ARecordWrittenElsewhereWhileTheUserChangesItIsTakenWhole) {
  const QString path = storePath();
  const auto record = [](double x, double y) {
    return QByteArray(R"({"offsetSize":[)") + QByteArray::number(x) + ',' + QByteArray::number(y) +
           R"(],"zoomScale":2})";
  };
  UserDefaults d(path);
  d.set("prefZoomState", record(0, 0));
  ASSERT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap().contains("prefZoomState"); }));
  ASSERT_TRUE(vptest::writeStoreFile(path, QVariantMap{{"prefZoomState", record(10, 20)}}));
  // Ours is made after that version arrived, before the store looked at it.
  d.set("prefZoomState", record(100.5, 0));
  const QByteArray saved = readPropertyListFile(path).toMap().value("prefZoomState").toByteArray();
  EXPECT_EQ(saved.toStdString(), record(100.5, 0).toStdString());
  EXPECT_EQ(d.data("prefZoomState").value_or("").toStdString(), record(100.5, 0).toStdString());
}

namespace {
QByteArray profileJson(const QString& account, const QString& location, int maxConcurrent) {
  return QJsonDocument(QJsonObject{{"account", account}, {"location", location}, {"maxconcurrent", maxConcurrent}})
      .toJson(QJsonDocument::Compact);
}

QJsonObject jsonOf(const QVariant& data) { return QJsonDocument::fromJson(data.toByteArray()).object(); }

// How long this machine has seen the file at `path` lie unchanged.
qint64 stillForMs(const QString& path) { return nowMs() - FileVersion::of(path).changedAtMs(); }
}  // namespace

// A first start (no version of the file known here) while another program
// rewrites the file in place and pauses half-way for longer than a torn
// file is waited for where a version is known: the file is the user's
// values still arriving, never set aside as unreadable, and the store does
// not know its values until it is finished and read.
TEST(UserDefaults, AFirstStartWaitsForAFileStillBeingWrittenPastTheTornFileWait) {
  using namespace std::chrono_literals;
  const vptest::QuickSettle quick(100ms, 1000ms);
  const QString path = storePath();
  QVariantMap users = otherWritersVersion();
  users.insert("prefLogin", QStringLiteral("alice"));
  vptest::CapturedOutput out;
  vptest::InPlaceWriter writer(path, writePropertyList(users, PlistFormat::Xml), {1000, 0, 1, 0, 5000});
  UserDefaults d(path);
  d.registerDefaults({{"prefLogin", QString()}});
  ASSERT_FALSE(d.knowsItsValues());
  ASSERT_TRUE(vptest::waitUntil([&] { return !writer.running() || stillForMs(path) > 2000; }));
  ASSERT_TRUE(writer.running()) << "the pause ended before the torn file had lain still for long";
  EXPECT_FALSE(d.knowsItsValues());
  EXPECT_FALSE(out.contains("moved aside")) << out.lines().join('\n').toStdString();
  d.set("prefOwn", QStringLiteral("set here"));
  EXPECT_TRUE(writer.finish());
  QVariantMap expected = users;
  expected.insert("prefOwn", QStringLiteral("set here"));
  EXPECT_TRUE(vptest::waitUntil([&] {
    return d.knowsItsValues() && d.persistentDomain() == expected && readPropertyListFile(path).toMap() == expected;
  })) << "prefLogin " << d.string("prefLogin").value_or("(none)").toStdString() << "\n"
      << out.lines().join('\n').toStdString();
}

// A first start whose file is still being written when the bound has
// passed: the store goes on from nothing. What the user changes then, on
// values the store did not know (a record shown with its factory values, a
// login removed where nothing was shown), is applied to the user's version
// once it turns up, finished in place or set aside (torn and still for the
// whole bound) and finished there, as the edit it is: the record keeps the
// user's fields and takes only the one changed; the login goes.
TEST(UserDefaults, EditsMadeAfterAFirstStartWentOnFromNothingGoOnTheUsersVersion) {
  using namespace std::chrono_literals;
  const QByteArray factory = profileJson(QString(), QString(), 8);
  QVariantMap users = otherWritersVersion();
  users.insert("prefProfile", profileJson("alice", "Lisbon", 8));
  users.insert("prefLogin", QStringLiteral("alice"));
  QVariantMap expected = users;
  expected.remove("prefLogin");
  expected.remove("prefProfile");
  const struct {
    const char* name;
    bool setAside;
  } cases[] = {{"finished in place", false}, {"set aside, then finished", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vptest::QuickSettle quick(100ms, 1000ms);
    const vptest::KnownWithin bound(1000ms);
    const QString path = storePath();
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(path, writePropertyList(users, PlistFormat::Xml),
                                 {1000, c.setAside ? 0 : -1, 1, 0, c.setAside ? 5000 : 0});
    UserDefaults d(path);
    ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues() && (!c.setAside || out.contains("moved aside to ")); }))
        << out.lines().join('\n').toStdString();
    ASSERT_TRUE(writer.running()) << "the writer ended before the store went on from nothing";
    EXPECT_FALSE(d.persistentContains("prefProfile"));
    d.set("prefProfile", profileJson(QString(), QString(), 10), factory);
    d.remove("prefLogin");
    writer.stopChurning();
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(vptest::waitUntil([&] {
      const QVariantMap held = d.persistentDomain(), saved = readPropertyListFile(path).toMap();
      QVariantMap rest = held, restSaved = saved;
      rest.remove("prefProfile");
      restSaved.remove("prefProfile");
      const QJsonObject profile = jsonOf(profileJson("alice", "Lisbon", 10));
      return rest == expected && restSaved == expected && jsonOf(held.value("prefProfile")) == profile &&
             jsonOf(saved.value("prefProfile")) == profile;
    })) << "prefProfile " << d.data("prefProfile").value_or("(none)").toStdString() << ", prefLogin "
        << d.string("prefLogin").value_or("(none)").toStdString() << "\n"
        << out.lines().join('\n').toStdString();
  }
}

// A torn file the store set aside when it could not save its own in its
// place (a full disk), or a link at the file's name that leads nowhere: at
// the next start the missing file is not an empty store. The store goes on
// from the last version known here (the user's lock stays on), and saves
// it in place once there is room, with a change made meanwhile.
TEST(UserDefaults, AFileSetAsideOnAFullDiskOrADanglingLinkIsNotAnEmptyStore) {
  using namespace std::chrono_literals;
  const QVariantMap users{{"prefLocked", true}, {"prefHome", QStringLiteral("user's home")}};
  const struct {
    const char* name;
    bool link;
  } cases[] = {{"set aside on a full disk", false}, {"a link that leads nowhere", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vptest::QuickSettle quick(100ms, 300ms);
    vptest::SmallDisk disk(vptest::freshFolder("defaults-aside-full"));
    ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
    const QString path = disk.path() + "/Preferences.plist";
    const QString target = disk.path() + "/dotfiles/Preferences.plist";
    if (c.link) {
      ASSERT_TRUE(QDir().mkpath(disk.path() + "/dotfiles"));
      ASSERT_TRUE(QFile::link(target, path));
    }
    {
      UserDefaults earlier(path);
      for (auto it = users.cbegin(); it != users.cend(); ++it) earlier.set(it.key(), it.value());
    }
    vptest::CapturedOutput out;
    if (c.link) {
      ASSERT_TRUE(QFile::remove(target));
    } else {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(writePropertyList(users, PlistFormat::Xml).left(40));
      f.close();
      ASSERT_TRUE(vptest::waitUntilQuiet(path));
      disk.fill();
      {
        UserDefaults d(path);
        ASSERT_TRUE(out.contains("moved aside to ")) << out.lines().join('\n').toStdString();
        EXPECT_TRUE(d.boolValue("prefLocked"));
      }
      ASSERT_FALSE(QFileInfo::exists(path));
      disk.makeRoom();
    }
    QVariantMap expected = users;
    expected.insert("prefOwn", QStringLiteral("set at the next start"));
    UserDefaults next(path);
    EXPECT_TRUE(next.knowsItsValues());
    EXPECT_TRUE(next.boolValue("prefLocked")) << out.lines().join('\n').toStdString();
    next.set("prefOwn", QStringLiteral("set at the next start"));
    EXPECT_TRUE(vptest::waitUntil([&] { return readPropertyListFile(path).toMap() == expected; }))
        << describe(readPropertyListFile(path)).toStdString() << "\n" << out.lines().join('\n').toStdString();
    EXPECT_EQ(next.persistentDomain(), expected);
    if (c.link) {
      EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link was replaced";
    }
  }
}

// Changes kept at an interrupt while the file was being written, the file
// then gone; at the next start a sync tool has put back the version the
// store knew, or a newer one that leaves those keys as they were there: the
// change stands and the removed key stays removed. A newer version that
// changed the key itself is the later change and wins.
TEST(UserDefaults, AKeptChangeStandsAgainstAnOlderVersionPutBack) {
  using namespace std::chrono_literals;
  const QVariantMap known{{"prefX", QStringLiteral("a")}, {"prefRemoved", QStringLiteral("old")}, {"prefOther", 1}};
  QVariantMap newer = known;
  newer.insert("prefOther", 2);
  QVariantMap changedThere = known;
  changedThere.insert("prefX", QStringLiteral("theirs"));
  const struct {
    const char* name;
    QVariantMap putBack;
    QVariantMap expected;
  } cases[] = {
      {"the known version", known, {{"prefX", QStringLiteral("mine")}, {"prefOther", 1}}},
      {"a newer one leaving the keys", newer, {{"prefX", QStringLiteral("mine")}, {"prefOther", 2}}},
      {"a newer one changing the key", changedThere, {{"prefX", QStringLiteral("theirs")}, {"prefOther", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vptest::QuickSettle quick(100ms);
    const QString path = storePath();
    {
      UserDefaults earlier(path);
      for (auto it = known.cbegin(); it != known.cend(); ++it) earlier.set(it.key(), it.value());
    }
    vptest::CapturedOutput out;
    {
      vptest::InPlaceWriter writer(path, writePropertyList(otherWritersVersion(), PlistFormat::Xml), {1000, -1, 1, 0, 0});
      UserDefaults d(path);
      ASSERT_FALSE(d.holdsItsFile());
      d.set("prefX", QStringLiteral("mine"));
      d.remove("prefRemoved");
      EXPECT_FALSE(d.keepBeforeExit());
      EXPECT_TRUE(writer.finish());
    }
    // The sync tool's copy, made while the file was still there (another
    // file, never one that reuses its number), renamed in once it is gone.
    const QString copy = QFileInfo(path).absolutePath() + "/.Preferences.plist.sync";
    ASSERT_TRUE(writePropertyListFile(copy, c.putBack, PlistFormat::Xml));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
    UserDefaults next(path);
    EXPECT_TRUE(vptest::waitUntil([&] {
      return next.persistentDomain() == c.expected && readPropertyListFile(path).toMap() == c.expected;
    })) << describe(next.persistentDomain()).toStdString() << "\n" << out.lines().join('\n').toStdString();
  }
}

namespace {

// What nobody declared is one value: where both sides changed it, the later
// change is taken whole, whatever it holds, and it reads back as its writer
// wrote it.
TEST(MergeOwnChanges, AValueNotDeclaredIsTakenWholeFromTheLaterChange) {
  const auto service = [](const char* name, const char* host, int port, QStringList addresses) {
    QJsonObject o{{"id", "6A1E2C3D-0000-4000-8000-00000000000" + QString(name)},
                  {"serviceType", "_voidpane._tcp"},
                  {"hostName", host},
                  {"port", port},
                  {"addresses", QJsonArray::fromStringList(addresses)}};
    return QVariant(QJsonDocument(o).toJson(QJsonDocument::Compact));
  };
  const auto pair = [](double a, double b) { return QVariant(QVariantList{a, b}); };
  const QVariantMap point{{"x", 1}, {"y", 2}};
  struct Case {
    const char* name;
    QVariant base, ours, theirs;
  } cases[] = {
      {"a JSON record with a pair", QByteArray(R"({"offsetSize":[0,0],"zoomScale":2})"),
       QByteArray(R"({"offsetSize":[100.5,0],"zoomScale":2})"), QByteArray(R"({"offsetSize":[10,20],"zoomScale":3})")},
      {"a saved service", service("A", "a.local", 1, {"10.0.0.1"}), service("C", "c.local", 3, {"10.0.0.3"}),
       service("B", "b.local", 2, {"10.0.0.2", "fe80::2"})},
      {"a pair", pair(0, 0), pair(100.5, 0), pair(10, 20)},
      {"a record", point, QVariantMap{{"x", 5}, {"y", 2}}, QVariantMap{{"x", 1}, {"y", 7}, {"z", 1}}},
      {"a record set here, another there", QVariant(), point, QVariantMap{{"x", 9}}},
  };
  for (const Case& c : cases) {
    for (const bool oursLater : {true, false}) {
      OwnChanges changes;
      const qint64 seenBefore = nextStoreEvent();
      recordChange(changes, "value", c.base.isValid() ? std::optional<QVariant>(c.base) : std::nullopt, c.ours);
      const qint64 theirsAt = oursLater ? seenBefore : nextStoreEvent();
      const QVariantMap merged = mergeOwnChanges({{"value", c.theirs}}, changes, theirsAt);
      const QVariant& expected = oursLater ? c.ours : c.theirs;
      EXPECT_TRUE(sameValue(merged.value("value"), expected))
          << c.name << (oursLater ? ", ours later: " : ", theirs later: ")
          << describe(merged.value("value")).toStdString();
    }
  }
}

// A list declared a collection of separate items (favourites), kept as a
// list or as a JSON list in data. Both sides changed it, ours later: each
// side's additions and removals stand, theirs first; a later change of
// theirs is taken whole.
TEST(MergeOwnChanges, AListChangedOnBothSidesKeepsWhatEachSideChanged) {
  static const MergeShapeDeclaration asList("favouritesList", MergeShape::items());
  static const MergeShapeDeclaration asJson("favouritesJson", MergeShape::items());
  const auto list = [](std::initializer_list<const char*> items) {
    QVariantList out;
    for (const char* item : items) out << QString::fromUtf8(item);
    return QVariant(out);
  };
  const auto json = [](const QVariant& list) {
    if (!list.isValid()) return QVariant();
    return QVariant(QJsonDocument(QJsonArray::fromVariantList(list.toList())).toJson(QJsonDocument::Compact));
  };
  struct Case {
    const char* name;
    QVariant base, ours, theirs;
    bool oursLater;
    QVariant merged;
  } cases[] = {
      {"added here and there", list({"f1", "f2"}), list({"f1", "f2", "new"}), list({"u1", "u2"}), true,
       list({"u1", "u2", "new"})},
      {"taken out here", list({"a", "b", "c"}), list({"a", "c"}), list({"a", "b", "c", "d"}), true,
       list({"a", "c", "d"})},
      {"added on both sides", list({"a"}), list({"a", "x"}), list({"a", "x", "y"}), true, list({"a", "x", "y"})},
      {"no list before", QVariant(), list({"x"}), list({"y"}), true, list({"y", "x"})},
      {"theirs later", list({"f1"}), list({"f1", "new"}), list({"u1"}), false, list({"u1"})},
  };
  for (const Case& c : cases) {
    for (const bool asData : {false, true}) {
      const QString key = asData ? "favouritesJson" : "favouritesList";
      const auto kept = [&](const QVariant& v) { return asData ? json(v) : v; };
      OwnChanges changes;
      const qint64 seenBefore = nextStoreEvent();
      recordChange(changes, key, c.base.isValid() ? std::optional<QVariant>(kept(c.base)) : std::nullopt, kept(c.ours));
      const qint64 theirsAt = c.oursLater ? seenBefore : nextStoreEvent();
      const QVariantMap merged = mergeOwnChanges({{key, kept(c.theirs)}}, changes, theirsAt);
      EXPECT_TRUE(sameValue(merged.value(key), kept(c.merged)))
          << c.name << (asData ? " (JSON)" : "") << ": " << describe(merged.value(key)).toStdString();
    }
  }
}

// A dictionary declared to merge by fields (the browsers' settings: one
// entry per browser, each by its fields, whose favourites merge by items),
// ours the later change: the fields each side changed stand; a field not
// declared is one value, however it is made.
TEST(MergeOwnChanges, ADictionaryDeclaredByFieldsKeepsTheFieldsEachSideChanged) {
  static const MergeShapeDeclaration browsers(
      "browserSettings",
      MergeShape::fields({}, MergeShape::fields({{"favoriteurls", MergeShape::items()}})));
  const QVariantMap base{
      {"A", QVariantMap{{"homeurl", "h0"}, {"favoriteurls", QVariantList{"f1"}}, {"size", QVariantList{0, 0}}}},
      {"B", QVariantMap{{"homeurl", "b0"}}}};
  const QVariantMap ours{
      {"A", QVariantMap{{"homeurl", "h0"}, {"favoriteurls", QVariantList{"f1", "new"}}, {"size", QVariantList{5, 0}}}},
      {"B", QVariantMap{{"homeurl", "b1"}}}};
  const QVariantMap theirs{
      {"A", QVariantMap{{"homeurl", "u"}, {"favoriteurls", QVariantList{"u1"}}, {"size", QVariantList{0, 7}}}},
      {"B", QVariantMap{{"homeurl", "b0"}, {"requireauthentication", true}}},
      {"C", QVariantMap{{"homeurl", "c"}}}};
  const QVariantMap merged{
      {"A", QVariantMap{{"homeurl", "u"}, {"favoriteurls", QVariantList{"u1", "new"}}, {"size", QVariantList{5, 0}}}},
      {"B", QVariantMap{{"homeurl", "b1"}, {"requireauthentication", true}}},
      {"C", QVariantMap{{"homeurl", "c"}}}};
  OwnChanges changes;
  const qint64 theirsAt = nextStoreEvent();
  recordChange(changes, "browserSettings", QVariant(base), QVariant(ours));
  const QVariantMap result = mergeOwnChanges({{"browserSettings", theirs}}, changes, theirsAt);
  EXPECT_TRUE(sameValue(result.value("browserSettings"), merged))
      << describe(result.value("browserSettings")).toStdString();
}

}  // namespace

// The files a store keeps beside its kept changes are its own: a link at
// one's name (to a file of the user's) is replaced, never written through,
// and anything else that is not a file there (a folder) is moved aside with
// one line; either way what is kept there is found again.
TEST(KeptChanges, ItsOwnFilesReplaceALinkAndMoveAsideWhatIsNotAFile) {
  enum Own { Changes, Known, Aside };
  for (const Own own : {Changes, Known, Aside}) {
    for (const bool link : {true, false}) {
      const std::string name = std::string(own == Changes ? "the kept changes"
                                           : own == Known ? "the known version"
                                                          : "the notes of set-asides") +
                               (link ? ", a link" : ", a folder");
      const QString path = storePath();
      const QVariantMap held{{"prefK", QStringLiteral("base")}};
      ASSERT_TRUE(vptest::writeStoreFile(path, held));
      const QString users = vptest::freshFolder("users-own") + "/notes.txt";
      {
        QFile f(users);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("the user's own\n") > 0);
      }
      const QString torn = QFileInfo(path).absolutePath() + "/Preferences.plist.corrupt-1";
      {
        QFile f(torn);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("<?xml") > 0);
      }
      KeptChanges kept("UserDefaults", path, "UnwrittenPreferences", path);
      const QString at = own == Changes ? kept.path() : own == Known ? kept.knownVersionPath() : kept.setAsidePath();
      ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
      if (link)
        ASSERT_EQ(::symlink(QFile::encodeName(users).constData(), QFile::encodeName(at).constData()), 0) << name;
      else
        ASSERT_TRUE(QDir().mkpath(at + "/inside")) << name;
      vptest::CapturedOutput out;
      switch (own) {
        case Changes: {
          OwnChange change;
          change.value = QStringLiteral("ours");
          change.base = QStringLiteral("base");
          kept.keep(OwnChanges{{"prefK", change}});
          break;
        }
        case Known:
          kept.rememberVersion(writePropertyList(held, PlistFormat::Xml));
          kept.keepRememberedVersion();
          break;
        case Aside: {
          KeptChanges::SetAside note;
          note.path = torn;
          note.version = FileVersion::of(torn);
          note.base = held;
          note.arrivedAt = nextStoreEvent();
          kept.noteSetAside(note);
          break;
        }
      }
      const QString said = out.lines().join('\n');
      EXPECT_EQ(fileBytes(users), "the user's own\n") << name << "\n" << said.toStdString();
      struct stat st {};
      EXPECT_TRUE(::lstat(QFile::encodeName(at).constData(), &st) == 0 && S_ISREG(st.st_mode))
          << name << "\n" << said.toStdString();
      if (!link) {
        const QStringList aside = out.lines().filter("moved aside to ");
        ASSERT_EQ(aside.size(), 1) << name << "\n" << said.toStdString();
        EXPECT_TRUE(aside[0].contains(at)) << name << "\n" << said.toStdString();
        EXPECT_TRUE(QFileInfo(aside[0].section("moved aside to ", 1) + "/inside").isDir()) << name;
      }
      KeptChanges again("UserDefaults", path, "UnwrittenPreferences", path);
      switch (own) {
        case Changes:
          EXPECT_TRUE(sameValue(again.take().value("prefK").value, std::optional<QVariant>(QStringLiteral("ours"))))
              << name;
          break;
        case Known:
          EXPECT_EQ(again.lastKnownVersion().value_or(QVariantMap()), held) << name;
          break;
        case Aside:
          again.readSetAsides();
          ASSERT_EQ(again.setAsidesNoted().size(), 1u) << name;
          EXPECT_EQ(again.setAsidesNoted().front().path, torn) << name;
          break;
      }
    }
  }
}
