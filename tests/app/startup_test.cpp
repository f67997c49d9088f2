#include "app/AppDelegate.h"
#include "app/VoidpaneApp.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "browser/WebViewSettings.h"
#include "platform/InPlaceWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vp;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A resources folder holding the given factory defaults (none when empty).
QString resourcesWith(const QString& name, const QByteArray& factoryDefaults) {
  const QString folder = vptest::freshFolder(name);
  if (!factoryDefaults.isNull()) writeFile(folder + "/FactoryDefaults.plist", factoryDefaults);
  Bundle::main().setResourcePathOverride(folder);
  return folder;
}

// A process as /proc/<pid>/stat gives it.
struct Process {
  qint64 pid = 0;
  qint64 parent = 0;
  QString name;
  QString state;
};

// Every process this one can see.
QList<Process> processes() {
  QList<Process> all;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(stat.readAll());
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const QStringList fields = text.mid(close + 2).split(' ');  // state, parent, ...
    all << Process{entry.toLongLong(), fields.value(1).toLongLong(), text.mid(open + 1, close - open - 1),
                   fields.value(0)};
  }
  return all;
}

// The process ids of the running children of `parent` named `name`.
QList<qint64> childrenNamed(qint64 parent, const QString& name) {
  QList<qint64> found;
  for (const Process& p : processes())
    if (p.name == name && p.parent == parent && p.state != QLatin1String("Z")) found << p.pid;
  return found;
}

// The processes descended from this one, by pid, with their names.
QMap<qint64, QString> descendants() {
  QMap<qint64, qint64> parentOf;
  QMap<qint64, QString> nameOf;
  for (const Process& p : processes()) {
    parentOf.insert(p.pid, p.parent);
    nameOf.insert(p.pid, p.name);
  }
  QMap<qint64, QString> found;
  for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
    qint64 up = it.value();
    for (int depth = 0; up > 1 && up != getpid() && depth < 64; ++depth) up = parentOf.value(up);
    if (up == getpid()) found.insert(it.key(), nameOf.value(it.key()));
  }
  return found;
}

// Ends every application and companion descended from this process (which
// is made their subreaper, so that relaunched ones are among them): each
// application is stopped first, so that it starts no companion, then the
// companions, which then relaunch nothing, then the applications.
void endDescendants() {
  for (int round = 0; round < 50; ++round) {
    QMap<qint64, QString> left = descendants();
    for (auto it = left.begin(); it != left.end();)
      it = it.value() == QLatin1String("voidpane") || it.value() == QLatin1String("watchdog") ? std::next(it) : left.erase(it);
    if (left.isEmpty()) return;
    for (const qint64 pid : left.keys(QStringLiteral("voidpane"))) ::kill(pid_t(pid), SIGSTOP);
    for (const qint64 pid : left.keys(QStringLiteral("watchdog"))) ::kill(pid_t(pid), SIGKILL);
    for (const qint64 pid : left.keys(QStringLiteral("voidpane"))) ::kill(pid_t(pid), SIGKILL);
    // Ours to reap once their parents have gone.
    vptest::waitUntil([&] {
      for (const qint64 pid : left.keys()) ::waitpid(pid_t(pid), nullptr, WNOHANG);
      return std::none_of(left.keyBegin(), left.keyEnd(), [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; });
    });
  }
}

int indexOf(const QStringList& lines, const QString& line, int from = 0) {
  for (int i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return -1;
}

}  // namespace

TEST(StartUp, RunsItsSequenceInOrderAndStoresTheCleanedBrowserSettings) {
  const QVariantMap entry{{"homeurl", "https://www.debian.org"}, {"requireauthentication", false}};
  const QVariantMap factory{
      {"prefWebViewSettings", QVariantMap{{"AAAA", entry}, {"UndefinedIdentifier", entry}}},
      {"prefDefaultWebViewSetting", entry}};
  resourcesWith("startup", writePropertyList(factory));
  UserDefaults::standard().remove("prefWebViewSettings");

  vptest::CapturedOutput out;
  VoidpaneApp app;
  const QStringList lines = out.lines();
  int at = 0;
  for (const QString& expected :
       {QStringLiteral("App initialized"), QStringLiteral("can do userdefaults registration here..."),
        QStringLiteral("CPAppDelegate.initializeDefaults()"), QStringLiteral("Factory Defaults:"),
        QStringLiteral("DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG "),
        QStringLiteral("settings = "), QStringLiteral("Inside Dictionary<String, Any>->prettystring().....")}) {
    const int found = indexOf(lines, expected, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << expected.toStdString();
    at = found + 1;
  }
  EXPECT_TRUE(lines.filter(QRegularExpression("^url to FactoryDefaults.plist => file://.*/FactoryDefaults.plist$"))
                  .size() == 1);

  const QVariantMap stored = UserDefaults::standard().persistentDomain().value("prefWebViewSettings").toMap();
  EXPECT_TRUE(stored.contains("AAAA"));
  EXPECT_FALSE(stored.contains("UndefinedIdentifier"));

  // The start-up observer reports later changes of its two keys.
  out.clear();
  UserDefaults::standard().set("prefHomeUrls", QVariantMap{{"BBBB", "https://b.example"}});
  EXPECT_TRUE(out.lines().contains(
      QStringLiteral("################# The key 'prefHomeUrls' changed to: Optional([\"BBBB\": \"https://b.example\"])")));
  UserDefaults::standard().remove("prefHomeUrls");
  EXPECT_TRUE(out.lines().contains(QStringLiteral("################# The key 'prefHomeUrls' changed to: nil")));
}

TEST(StartUp, UnusableFactoryDefaultsAreReportedAndStartUpGoesOn) {
  const struct {
    const char* name;
    QByteArray contents;  // null: no file
    bool complains;
  } cases[] = {
      {"missing", QByteArray(), false},
      {"malformed", QByteArray("<plist><dict><key>x</key>"), true},
      {"array", writePropertyList(QVariantList{1, 2}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resourcesWith(QString("bad-") + c.name, c.contents);
    vptest::CapturedOutput out;
    CPAppDelegate delegate;
    delegate.initializeDefaults();
    EXPECT_EQ(out.contains("Unaable to read factory defaults"), c.complains);
    EXPECT_FALSE(out.contains("Factory Defaults:"));
    EXPECT_EQ(out.contains("url to FactoryDefaults.plist => "), !c.contents.isNull());
  }
  vptest::CapturedOutput out;
  VoidpaneApp app;  // still starts
  EXPECT_TRUE(out.contains("DEBUG DEBUG"));
  EXPECT_NE(app.observableDefaults(), nullptr);
}

TEST(Sandbox, ReadsTheCodeSignatureResourceList) {
  const QString signedBundle = vptest::freshFolder("sandboxed.app");
  writeFile(signedBundle + "/Contents/_CodeSignature/CodeResources",
            "<plist><dict><key>com.apple.security.app-sandbox</key><true/></dict></plist>");
  const QString plainBundle = vptest::freshFolder("plain.app");
  writeFile(plainBundle + "/Contents/_CodeSignature/CodeResources", "<plist><dict/></plist>");
  const QString unsignedBundle = vptest::freshFolder("unsigned.app");

  EXPECT_TRUE(isAppRunningInSandbox(signedBundle));
  EXPECT_FALSE(isAppRunningInSandbox(plainBundle));
  vptest::CapturedOutput out;
  EXPECT_FALSE(isAppRunningInSandbox(unsignedBundle));
  EXPECT_TRUE(out.contains("Error reading entitlements file: "));
}

TEST(LaunchFinished, ReportsAndHidesTheWindowButtonsHalfASecondLater) {
  resourcesWith("launch", QByteArray());
  QWidget window;
  window.show();
  ASSERT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint) ||
              !window.windowFlags().testFlag(Qt::CustomizeWindowHint));
  vptest::CapturedOutput out;
  CPAppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_TRUE(out.lines().contains("CPAppDelegate.applicationDidFinishLaunching(_:)"));
  EXPECT_TRUE(out.lines().contains("App is NOT running in sandbox mode..."));
  EXPECT_TRUE(out.contains("windows.first = Optional(<QWidget: 0x"));
  EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
  ASSERT_TRUE(vptest::waitUntil([&] { return window.windowFlags().testFlag(Qt::CustomizeWindowHint); }));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.isVisible());
}

TEST(StartUp, MigratesTheLegacyBrowserKeysWithoutUnlockingABrowser) {
  const QVariantMap entry{{"homeurl", "https://www.debian.org"}, {"requireauthentication", false}};
  resourcesWith("migrate", writePropertyList(QVariantMap{{"prefWebViewSettings", QVariantMap{{"AAAA", entry}}},
                                                         {"prefDefaultWebViewSetting", entry}}));
  UserDefaults& d = UserDefaults::standard();
  d.set("prefWebViewSettings",
        QVariantMap{{"BBBB", QVariantMap{{"homeurl", "https://b"}, {"requireauthentication", true}}},
                    {"PPPP", QVariantMap{{"homeurl", "x"}}}});
  d.set("prefHomeUrls", QVariantMap{{"BBBB", "https://old-b"}, {"CCCC", "https://old-c"}});
  d.set("prefFavoriteUrls", QVariantMap{{"CCCC", QStringList{"https://fav"}}});

  VoidpaneApp app;
  const QVariantMap stored = d.persistentDomain().value("prefWebViewSettings").toMap();
  const QVariantMap b = stored.value("BBBB").toMap();
  const QVariantMap c = stored.value("CCCC").toMap();
  EXPECT_EQ(b.value("homeurl").toString(), QStringLiteral("https://old-b"));
  EXPECT_EQ(b.value("requireauthentication"), QVariant(true));  // a locked browser stays locked
  EXPECT_EQ(c.value("homeurl").toString(), QStringLiteral("https://old-c"));
  EXPECT_EQ(c.value("favoriteurls").toStringList(), QStringList{"https://fav"});
  EXPECT_EQ(c.value("requireauthentication"), QVariant(false));
  EXPECT_FALSE(stored.contains("PPPP"));
  EXPECT_FALSE(d.persistentContains("prefHomeUrls"));
  EXPECT_FALSE(d.persistentContains("prefFavoriteUrls"));
  EXPECT_TRUE(d.persistentContains("prefHomeUrlsOLD"));
}

TEST(StartUp, TheBuildCompletesInfoPlistWithItsNumberCompilerAndQtVersion) {
  QString error;
  const QVariantMap built = readPropertyListFile(QStringLiteral(VP_BUILT_INFO_PLIST), &error).toMap();
  ASSERT_FALSE(built.isEmpty()) << error.toStdString();
  const QVariantMap source = readPropertyListFile(QStringLiteral(VP_SOURCE_INFO_PLIST)).toMap();
  for (auto it = source.cbegin(); it != source.cend(); ++it) EXPECT_EQ(built.value(it.key()), it.value()) << it.key().toStdString();
#if defined(__GNUC__) && !defined(__clang__)
  EXPECT_EQ(built.value("DTXcode").toString(), QStringLiteral("GNU %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__));
#endif
  EXPECT_EQ(built.value("DTSDKName").toString(), QStringLiteral("Qt " QT_VERSION_STR));
  // The number of commits of this checkout (absent only outside a checkout).
  const QString number = built.value("CFBundleVersion").toString();
  if (built.contains("CFBundleVersion")) {
    bool ok = false;
    EXPECT_GT(number.toInt(&ok), 0) << number.toStdString();
    EXPECT_TRUE(ok);
  }
}

// A sync tool rewrites Preferences.plist in place while the application
// starts, pausing half-way. Meanwhile the start and the browsers read the
// factory values and write nothing; once the file reads whole the start
// cleans and migrates what the file holds; until then every browser reads as
// locked. Every browser keeps the user's
// home page, favourites and lock; older keys are migrated beside their
// backups.
TEST(StartUp, AStartWhileThePreferencesAreBeingWrittenKeepsTheUsersBrowserSettings) {
  const QStringList browsers{"AAAA", "BBBB", "CCCC", "DDDD"};
  const QVariantMap templ{{"homeurl", "https://template.example/"}, {"requireauthentication", false},
                          {"favoriteurls", QVariantList()}};
  QVariantMap factoryEntries{{"UndefinedIdentifier", templ}};
  QVariantMap users, homes, favourites;
  for (const QString& id : browsers) {
    factoryEntries.insert(id, templ);
    const QString home = "https://" + id.toLower() + ".user.example/";
    const QVariantList favs{home + "one", home + "two"};
    homes.insert(id, home);
    favourites.insert(id, favs);
    users.insert(id, QVariantMap{{"homeurl", home}, {"favoriteurls", favs}, {"requireauthentication", id == "AAAA"}});
  }
  QVariantMap withLeftovers = users;
  withLeftovers.insert("PPPP", templ);
  withLeftovers.insert("UndefinedIdentifier", templ);
  const QVariantMap locked{{"AAAA", QVariantMap{{"requireauthentication", true}}}};

  const struct {
    const char* layout;
    QVariantMap file;
    QVariantMap expected;
  } layouts[] = {
      {"current", {{"prefWebViewSettings", withLeftovers}}, {{"prefWebViewSettings", users}}},
      {"older",
       {{"prefWebViewSettings", locked}, {"prefHomeUrls", homes}, {"prefFavoriteUrls", favourites}},
       {{"prefWebViewSettings", users}, {"prefHomeUrlsOLD", homes}, {"prefFavoriteUrlsOLD", favourites}}},
  };
  const int pausesMs[] = {2000, 8000};
  resourcesWith("start-awaiting", writePropertyList(QVariantMap{
                                      {"prefWebViewSettings", factoryEntries}, {"prefDefaultWebViewSetting", templ}}));
  UserDefaults& d = UserDefaults::standard();
  const QString path = d.filePath();
  for (const auto& c : layouts) {
    for (const int pauseMs : pausesMs) {
      SCOPED_TRACE(QStringLiteral("%1 layout, a pause of %2 ms").arg(c.layout).arg(pauseMs).toStdString());
      vptest::CapturedOutput out;
      vptest::InPlaceWriter writer(path, writePropertyList(c.file, PlistFormat::Xml), {1000, 0, 1, 0, pauseMs});
      d.reload();
      ASSERT_FALSE(d.holdsItsFile());
      VoidpaneApp app;
      EXPECT_TRUE(out.lines().contains("settings = "));
      // A browser without an entry reads the template, as it would once stored.
      EXPECT_EQ(getWebViewSetting(QStringLiteral("generic"), QStringLiteral("homeurl")), templ.value("homeurl"));
      // Whether the user locked a browser is not known yet: it reads as locked.
      for (const QString& id : browsers)
        EXPECT_EQ(getWebViewSetting(id, QStringLiteral("requireauthentication")), QVariant(true)) << id.toStdString();

      ASSERT_TRUE(vptest::waitUntil([&] { return d.holdsItsFile() && out.contains("udpatedpref[PPPP] => ()"); },
                                    60000));
      EXPECT_TRUE(writer.finish());
      EXPECT_EQ(d.persistentDomain(), c.expected) << describe(d.persistentDomain()).toStdString();
      EXPECT_EQ(readPropertyListFile(path).toMap(), c.expected) << describe(readPropertyListFile(path)).toStdString();
    }
  }
}

// A sync tool pauses in its in-place rewrite of Preferences.plist for longer
// than the store waits for a torn file: the store sets the file aside and
// goes on from the last version of it that it knew, so every browser reads
// as locked as the user had it (never as the factory has it), and the start
// derives what it derives from that. Once the tool has finished the file,
// the store merges it back as another writer's version: every browser is
// still locked as the user had it, and what that version brought is kept.
TEST(StartUp, AFileSetAsideAtTheStartKeepsEveryLockAsTheUserHadIt) {
  const QStringList browsers{"AAAA", "BBBB", "CCCC", "DDDD"};
  const QVariantMap templ{{"homeurl", "https://template.example/"}, {"requireauthentication", false},
                          {"favoriteurls", QVariantList()}};
  QVariantMap factoryEntries{{"UndefinedIdentifier", templ}}, users;
  for (const QString& id : browsers) {
    factoryEntries.insert(id, templ);
    const QString home = "https://" + id.toLower() + ".user.example/";
    users.insert(id, QVariantMap{{"homeurl", home},
                                 {"favoriteurls", QVariantList{home + "one"}},
                                 {"requireauthentication", id == "AAAA"}});
  }
  QVariantMap withLeftovers = users;
  withLeftovers.insert("PPPP", templ);
  withLeftovers.insert("UndefinedIdentifier", templ);
  QVariantMap file{{"prefWebViewSettings", withLeftovers}}, expected{{"prefWebViewSettings", users}};
  for (int n = 0; n < 100; ++n) {
    file.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("value %1").arg(n));
    expected.insert(QStringLiteral("pref%1").arg(n), QStringLiteral("value %1").arg(n));
  }
  const struct {
    const char* name;
    QVariantMap factory;
  } layouts[] = {
      {"factory entries for every browser", {{"prefWebViewSettings", factoryEntries}, {"prefDefaultWebViewSetting", templ}}},
      // A browser's entry is made from the template when it is first read.
      {"a factory template only", {{"prefWebViewSettings", QVariantMap()}, {"prefDefaultWebViewSetting", templ}}},
  };
  UserDefaults& d = UserDefaults::standard();
  const QString path = d.filePath();
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    resourcesWith("start-set-aside", writePropertyList(layout.factory));
    const vptest::QuickSettle quick;
    // The version this store knew last: the user's settings.
    d.reload();
    d.set("prefWebViewSettings", users);
    vptest::CapturedOutput out;
    vptest::InPlaceWriter writer(path, writePropertyList(file, PlistFormat::Xml), {1000, 0, 1, 0, 5000});
    d.reload();
    ASSERT_FALSE(d.holdsItsFile());
    VoidpaneApp app;
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("moved aside to "); }, 30000));
    ASSERT_TRUE(writer.running()) << "the pause ended before the file was set aside";
    ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }));
    // The tab shell reads each browser's lock as it builds its tab.
    for (const QString& id : browsers)
      EXPECT_EQ(getWebViewSetting(id, QStringLiteral("requireauthentication")), QVariant(id == "AAAA"))
          << id.toStdString();

    EXPECT_TRUE(writer.finish());
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("merging it back"); }, 60000));
    for (const QString& key : expected.keys())
      if (key != "prefWebViewSettings")
        EXPECT_TRUE(vptest::waitUntil([&] { return d.persistentDomain().value(key) == expected.value(key); }))
            << key.toStdString();
    for (const QString& id : browsers)
      EXPECT_EQ(getWebViewSetting(id, QStringLiteral("requireauthentication")), QVariant(id == "AAAA"))
          << id.toStdString();
    EXPECT_TRUE(vptest::waitUntil([&] {
      const QVariantMap saved = readPropertyListFile(path).toMap().value("prefWebViewSettings").toMap();
      return std::all_of(browsers.cbegin(), browsers.cend(),
                         [&](const QString& id) { return saved.value(id) == users.value(id); });
    })) << describe(readPropertyListFile(path)).toStdString();
  }
}

// `voidpane | head -3`: the reader of the application's output goes away
// while it starts. It starts all the same, dropping what it cannot write,
// and a terminate still quits it normally.
TEST(StartUp, AnOutputClosedByItsReaderDoesNotEndTheApplication) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int writeEnd = fds[1];
  QProcess app;
  app.setChildProcessModifier([writeEnd] {
    dup2(writeEnd, STDOUT_FILENO);
    dup2(writeEnd, STDERR_FILENO);
  });
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // No session bus: the start goes on without one.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + vptest::freshFolder(QStringLiteral("nobus")) + QStringLiteral("/none"));
  app.setProcessEnvironment(env);
  QList<qint64> companion;
  // Nothing outlives the test: the companion first, so that it does not
  // start the application again.
  const auto cleanUp = qScopeGuard([&] {
    for (qint64 c : companion) ::kill(pid_t(c), SIGKILL);
    if (app.state() != QProcess::NotRunning) app.kill();
    app.waitForFinished();
  });
  app.start(QStringLiteral(VP_APP_EXECUTABLE), {});
  close(writeEnd);
  ASSERT_TRUE(app.waitForStarted(30000));
  const qint64 pid = app.processId();
  // The reader takes the first bytes and goes.
  char first[16];
  ASSERT_GT(read(fds[0], first, sizeof first), 0);
  close(fds[0]);

  // Started: its window is up and it has armed its companion.
  vptest::waitUntil(
      [&] {
        companion = childrenNamed(pid, QStringLiteral("watchdog"));
        return !companion.isEmpty() || app.state() == QProcess::NotRunning;
      },
      60000);
  ASSERT_EQ(app.state(), QProcess::Running) << "ended with status " << app.exitCode() << " ("
                                            << (app.exitStatus() == QProcess::CrashExit ? "signal" : "exit") << ")";
  ASSERT_FALSE(companion.isEmpty());

  ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
  EXPECT_TRUE(vptest::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  // The quit stopped the companion (no longer our child once we ended).
  EXPECT_TRUE(vptest::waitUntil([&] {
    return std::none_of(companion.cbegin(), companion.cend(), [](qint64 c) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(c));
      return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    });
  }));
}

// Whether `pid` still ignores the interrupt.
bool ignoresInterrupts(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("SigIgn:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// An interrupt ends the application at every moment of its start, however
// it was started: before its companion is armed as the signal does by
// default, and from then on at once with status 2, after which the
// companion starts it again. Sent right after the start, as the start prints
// its lines, and once the companion is armed.
TEST(StartUp, AnInterruptEndsTheApplicationAtEveryMomentOfItsStart) {
  // The companion and what it starts again outlive the application: they
  // become this process's, to be seen and ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto done = qScopeGuard([] {
    endDescendants();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  });
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + vptest::freshFolder(QStringLiteral("nobus")) + QStringLiteral("/none"));
  enum class Started { Plainly, AsABackgroundJob, WithInterruptsHeld };
  const struct {
    const char* name;
    Started how;
  } starts[] = {
      {"started plainly", Started::Plainly},
      // A shell without job control starts a background job with the
      // interrupt ignored: one sent before the program's first own step is
      // dropped by the system, so the first moment is that step.
      {"started as a background job", Started::AsABackgroundJob},
      // Held (blocked) as well as ignored: one sent at once waits for the
      // program to take it.
      {"started with interrupts held", Started::WithInterruptsHeld},
  };
  int earlyEnds = 0, armedEnds = 0;
  for (const auto& start : starts) {
    bool armedMomentSent = false;
    // Moment 0 is the start itself; n > 0 is line n of its output (1, 2, 4,
    // ...), until the companion is armed. Once the program has taken its
    // first step, how it was started makes no difference: the later moments
    // are a plain start's.
    for (int moment = 0; !armedMomentSent && (moment == 0 || start.how == Started::Plainly);
         moment = moment ? moment * 2 : 1) {
      SCOPED_TRACE(QStringLiteral("%1, an interrupt at line %2 of the start").arg(start.name).arg(moment).toStdString());
      QProcess app;
      app.setProcessChannelMode(QProcess::MergedChannels);
      app.setProcessEnvironment(env);
      if (start.how != Started::Plainly) {
        const bool hold = start.how == Started::WithInterruptsHeld;
        app.setChildProcessModifier([hold] {
          signal(SIGINT, SIG_IGN);
          if (!hold) return;
          sigset_t interrupt;
          sigemptyset(&interrupt);
          sigaddset(&interrupt, SIGINT);
          sigprocmask(SIG_BLOCK, &interrupt, nullptr);
        });
      }
      app.start(QStringLiteral(VP_APP_EXECUTABLE), {});
      ASSERT_TRUE(app.waitForStarted(30000));
      const qint64 pid = app.processId();
      int lines = 0;
      bool armed = false;
      ASSERT_TRUE(vptest::waitUntil(
          [&] {
            lines += int(app.readAll().count('\n'));
            armed = !childrenNamed(pid, QStringLiteral("watchdog")).isEmpty();
            const bool reached = moment == 0 ? start.how != Started::AsABackgroundJob || !ignoresInterrupts(pid)
                                             : lines >= moment || armed;
            return reached || app.state() == QProcess::NotRunning;
          },
          60000));
      ASSERT_EQ(app.state(), QProcess::Running) << "ended by itself, status " << app.exitCode();
      // Once the companion runs, one round more, then the moments are done.
      armedMomentSent = armed;
      ASSERT_EQ(::kill(pid_t(pid), SIGINT), 0);
      ASSERT_TRUE(vptest::waitUntil(
          [&] {
            app.readAll();
            return app.state() == QProcess::NotRunning;
          },
          30000))
          << "still running after an interrupt";
      if (app.exitStatus() == QProcess::CrashExit) {
        ++earlyEnds;
      } else {
        ++armedEnds;
        EXPECT_EQ(app.exitCode(), SIGINT);
        // The companion starts it again, marked as relaunched.
        EXPECT_TRUE(vptest::waitUntil(
            [] {
              const QMap<qint64, QString> now = descendants();
              return std::any_of(now.keyBegin(), now.keyEnd(), [&](qint64 p) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p));
                return now.value(p) == QLatin1String("voidpane") && cmdline.open(QIODevice::ReadOnly) &&
                       cmdline.readAll().split('\0').contains("--autorelaunched");
              });
            },
            30000));
      }
      endDescendants();
    }
  }
  // Both sides of the arming were met.
  EXPECT_GT(earlyEnds, 0);
  EXPECT_GT(armedEnds, 0);
}
