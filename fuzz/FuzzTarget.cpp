#include "FuzzTarget.h"

#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"

#include <QDir>
#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace vpfuzz {
namespace {
std::vector<Target>& registry() {
  static std::vector<Target> all;
  return all;
}
}  // namespace

bool registerTarget(const char* name, Entry entry) {
  registry().push_back({name, entry});
  return true;
}

const std::vector<Target>& targets() { return registry(); }

void check(bool condition, const char* what, const QString& detail) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, qPrintable(detail));
  std::abort();
}

bool samePlist(const QVariant& a, const QVariant& b) {
  return vp::writePropertyList(a, vp::PlistFormat::Binary) == vp::writePropertyList(b, vp::PlistFormat::Binary);
}

QString scratchFolder(const char* name) {
  static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/voidpane-fuzz-XXXXXX"));
  const QString folder = root.path() + QLatin1Char('/') + QLatin1String(name);
  QDir().mkpath(folder);
  return folder;
}

void emptyFolder(const QString& folder) {
  QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (entry.isDir() && !entry.isSymLink())
      QDir(entry.absoluteFilePath()).removeRecursively();
    else
      QFile::remove(entry.absoluteFilePath());
  }
}

void writeSettledFile(const QString& path, const QByteArray& bytes) {
  {
    QFile f(path);
    check(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), "the input is written");
  }
  const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  check(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), anHourAgo, 0) == 0, "the input is dated back");
  // The stores judge a file by how long it has lain still by this machine's
  // clock, which no one can date back: the input is judged as if it had
  // lain still for long, at once, also by a store that knows no version of
  // its file yet.
  vp::SettleTimes::setStandard(
      {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
}

}  // namespace vpfuzz

#ifdef VP_LIBFUZZER
// The fuzzer runs the harness in a process of its own: an offscreen
// application, and home and XDG folders of its own so nothing of the user's
// is read or written.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/voidpane-fuzz-home-XXXXXX"));
  qputenv("HOME", QFile::encodeName(home.path()));
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString folder = home.path() + QLatin1Char('/') + QLatin1String(var);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(var, QFile::encodeName(folder));
  }
  qputenv("VOIDPANE_CLOUD_DIR", QFile::encodeName(home.path() + QStringLiteral("/cloud")));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int appArgc = 1;
  static char* appArgv[] = {(*argv)[0], nullptr};
  static QApplication app(appArgc, appArgv);
  return 0;
}
#endif
