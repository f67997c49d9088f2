#include "platform/PropertyListStore.h"
#include "TestSupport.h"

#include "platform/AtomicWrite.h"
#include "platform/Print.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vptest {
extern std::string g_home;

struct CapturedOutput::State {
  mutable std::mutex mutex;
  QStringList lines;
  vp::PrintCapture previous;
};

// The state belongs to the capture: a line printed on another thread may
// still be handed to it after this object has gone.
CapturedOutput::CapturedOutput() {
  auto s = std::make_shared<State>();
  state_ = s.get();
  s->previous = vp::setPrintCapture([s](const QString& line) {
    std::lock_guard lock(s->mutex);
    s->lines << line;
  });
}

CapturedOutput::~CapturedOutput() {
  // The capture given back, and the state with it, ends here unless a line
  // is being handed to it.
  vp::setPrintCapture(std::move(state_->previous));
}

QStringList CapturedOutput::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool CapturedOutput::contains(const QString& fragment) const {
  for (const QString& l : lines())
    if (l.contains(fragment)) return true;
  return false;
}

void CapturedOutput::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void spinFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

QString testHome() { return QString::fromStdString(g_home); }

QString freshFolder(const QString& name) {
  static int counter = 0;
  const QString path = testHome() + QStringLiteral("/work/%1-%2").arg(name).arg(++counter);
  QDir(path).removeRecursively();
  QDir().mkpath(path);
  return path;
}

namespace {

// Removes the entry `name` of the folder `parent` and, for a folder,
// everything in it.
bool removeEntry(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {  // a folder its test locked
    ::fchmodat(parent, name, S_IRWXU, 0);
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  ::fchmod(fd, S_IRWXU);  // its entries can be removed by its owner
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The names first: what a listing answers for entries removed while it
  // runs is not defined.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  bool all = true;
  for (const std::string& n : names) all = removeEntry(::dirfd(dir), n.c_str()) && all;
  ::closedir(dir);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && all;
}

}  // namespace

bool makeOld(const QString& path) {
  const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), anHourAgo, AT_SYMLINK_NOFOLLOW) == 0 &&
         waitUntilQuiet(path);
}

bool writeStoreFile(const QString& path, const QVariantMap& values, vp::PlistFormat format) {
  try {
    vp::FileLock lock(vp::lockPathOf(path));
    if (!vp::writePropertyListFile(path, values, format)) return false;
    vp::noteWritten(lock, path);
    return true;
  } catch (const vp::DomainError&) {
    return false;
  }
}

void saveAsAnotherStore(const QString& path, const std::function<void(QVariantMap& version)>& change,
                        std::chrono::milliseconds beforeNote) {
  vp::FileLock lock(vp::lockPathOf(path));
  QVariantMap version = vp::readPropertyListFile(path).toMap();
  change(version);
  vp::writeFileAtomically(path, vp::writePropertyList(version, vp::PlistFormat::Xml), vp::AtomicWriteMode::Replace,
                          vp::AtomicWriteAccess::OwnerOnly);
  if (beforeNote.count() > 0) std::this_thread::sleep_for(beforeNote);
  vp::noteWritten(lock, path);
}

QString besideKeptChanges(const QString& keptPath, const QString& prefix) {
  const QFileInfo kept(keptPath);
  return kept.absolutePath() + '/' + prefix + kept.fileName();
}

bool knownVersionKeptWhileChanging(const QString& keptPath, const QString& key,
                                   const std::function<void(int n)>& change) {
  const QString known = besideKeptChanges(keptPath, QStringLiteral("known-"));
  QElapsedTimer clock;
  clock.start();
  bool kept = false;
  for (int n = 0; clock.elapsed() < 3000; ++n) {
    change(n);
    spinFor(300);
    kept = kept || vp::readPropertyListFile(known).toMap().contains(key);
  }
  return kept;
}

bool waitUntilQuiet(const QString& path) {
  const qint64 needed = vp::SettleTimes::standard().unreadableAfter.count() + 20;
  return waitUntil(
      [&] {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
        const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
        return vp::nowMs() - changed >= needed;
      },
      int(needed) + 30000);
}

QuickSettle::QuickSettle(std::chrono::milliseconds quiet, std::chrono::milliseconds unreadableAfter) {
  const vp::SettleTimes saved = vp::SettleTimes::standard();
  quiet_ = saved.quiet;
  unreadableAfter_ = saved.unreadableAfter;
  vp::SettleTimes quick;
  quick.quiet = quiet;
  quick.unreadableAfter = unreadableAfter;
  vp::SettleTimes::setStandard(quick);
}

QuickSettle::~QuickSettle() {
  vp::SettleTimes saved;
  saved.quiet = quiet_;
  saved.unreadableAfter = unreadableAfter_;
  vp::SettleTimes::setStandard(saved);
}

KnownWithin::KnownWithin(std::chrono::milliseconds bound) {
  vp::SettleTimes times = vp::SettleTimes::standard();
  saved_ = times.knownWithin;
  times.knownWithin = bound;
  vp::SettleTimes::setStandard(times);
}

KnownWithin::~KnownWithin() {
  vp::SettleTimes times = vp::SettleTimes::standard();
  times.knownWithin = saved_;
  vp::SettleTimes::setStandard(times);
}

bool removeTree(const std::string& path) { return removeEntry(AT_FDCWD, path.c_str()); }

QByteArray outputUntil(QProcess& process, const char* text) {
  QByteArray output;
  while (!output.contains(text) && process.waitForReadyRead(30000)) output += process.readAll();
  return output;
}

QStringList childTestArguments(const QString& filter) {
  return {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter};
}

namespace {

// Runs the current test again in a child of the test binary and records the
// child's failures as this test's. The bound only ends a child that hangs:
// decoding a camera-sized picture under the sanitisers took 160 s on a
// machine busier than twice its cores, so it is well above that.
void runCurrentTestInChild(const QProcessEnvironment& env, const QString& as, const std::function<void()>& modifier) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  if (modifier) child.setChildProcessModifier(modifier);
  const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
  child.start(QCoreApplication::applicationFilePath(), {filter});
  const bool finished = child.waitForFinished(600000);
  const QString output = QString::fromLocal8Bit(child.readAll());
  const std::string label = as.toStdString();
  EXPECT_TRUE(finished) << "the test " << label << " did not finish: " << child.errorString().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << label << ":\n" << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << label << ":\n" << output.toStdString();
  EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test."))) << label << ":\n" << output.toStdString();
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished();
  }
}

}  // namespace

bool rerunWithMemoryCap(qint64 bytes) {
  static const char* const kCapVariable = "VP_TEST_MEMORY_CAP";
  if (qEnvironmentVariableIsSet(kCapVariable)) {
    // The child: what it maps now, plus the budget.
    static std::once_flag once;
    std::call_once(once, [&] {
      QFile statm(QStringLiteral("/proc/self/statm"));
      const qint64 pages = statm.open(QIODevice::ReadOnly) ? statm.readAll().split(' ').value(0).toLongLong() : 0;
      rlimit limit{};
      ::getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + qEnvironmentVariableIntValue(kCapVariable) * (qint64(1) << 20));
      if (pages <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ADD_FAILURE() << "cannot cap the address space";
    });
    return false;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kCapVariable), QString::number(bytes >> 20));
  runCurrentTestInChild(env, QStringLiteral("with %1 MB more memory").arg(bytes >> 20), {});
  return true;
}

bool rerunUnprivileged() {
  if (::geteuid() != 0) return false;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) {
    ADD_FAILURE() << "there is no user \"nobody\" to run as";
    return true;
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The child's temporary folder, where its home goes: one it may write.
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/voidpane-unprivileged-XXXXXX";
  if (!mkdtemp(folder.data()) || ::chown(folder.c_str(), uid, gid) != 0) {
    ADD_FAILURE() << "cannot make a temporary folder for \"nobody\": " << std::strerror(errno);
    return true;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(folder));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(folder));
  env.remove(QStringLiteral("VP_TEST_SKIP_LOG"));  // a skip there fails here
  runCurrentTestInChild(env, QStringLiteral("as \"nobody\""), [uid, gid] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(126);
  });
  removeTree(folder);
  return true;
}

}  // namespace vptest
