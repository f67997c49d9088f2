// Throughput of the upload engine next to curl, against the same local
// server and over the same files: 400 files of 2 MB and 4,000 files of
// 50 KB at 8 uploads at once. Prints MB/s, files/s, the ratio to curl and
// the engine's peak memory.
#include "BenchResult.h"
#include "UploadBenchSupport.h"

#include "platform/UserDefaults.h"
#include "settings/MySettingsStore.h"
#include "uploader/WatcherModel.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTextStream>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Figures {
  double seconds = 0;
  qint64 bytes = 0;
  int files = 0;
};

int countFiles(const QString& dir) {
  int n = 0;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

Figures runEngine(const QString& root, const std::string& url, int files, qint64 bytes) {
  vp::MyProfileSettings p(QStringLiteral("prefAccount1"));
  p.uploadurlstring = QString::fromStdString(url);
  p.maxconcurrent = 8;
  p.maxretries = 0;
  p.sourceurl = QUrl::fromLocalFile(root + "/picked");
  p.saveToUserDefaults();
  Figures f{0, bytes, files};
  bench::QuietStdout quiet;
  vp::WatcherModel model;
  bool started = false;
  model.startProcess([&](std::optional<QUrl> u) { started = u.has_value(); });
  bench::runUntil([&] { return started; }, 10000);
  QElapsedTimer t;
  t.start();
  const QString done = root + "/myDoneFolder";
  // Ends when the pass is over (listing the done folder on every turn of
  // the loop would slow the engine down by itself).
  bool seen = false;
  const bool ok = bench::runUntil(
      [&] {
        if (!model.snapshotURLs.empty()) seen = true;
        return seen && model.snapshotURLs.empty() && model.activeUploads.empty() && model.pendingUploads.empty();
      },
      30 * 60 * 1000);
  f.seconds = t.elapsed() / 1000.0;
  if (!ok || countFiles(done) != files) f.files = countFiles(done);
  return f;
}

Figures runCurl(const QString& folder, const std::string& url, const QString& cfgPath) {
  QFile cfg(cfgPath);
  cfg.open(QIODevice::WriteOnly);
  QTextStream s(&cfg);
  Figures f;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  bool first = true;
  while (it.hasNext()) {
    const QString path = it.next();
    if (!first) s << "next\n";
    first = false;
    s << "url = \"" << QString::fromStdString(url) << "\"\n";
    s << "form = \"imgfile=@" << path << "\"\n";
    s << "output = \"/dev/null\"\n";
    f.bytes += QFileInfo(path).size();
    ++f.files;
  }
  cfg.close();
  ::sync();
  QElapsedTimer t;
  t.start();
  QProcess curl;
  curl.setStandardOutputFile(QProcess::nullDevice());
  curl.setStandardErrorFile(QProcess::nullDevice());
  curl.start(QStringLiteral("curl"), {"--silent", "--parallel", "--parallel-max", "8", "--config", cfgPath});
  curl.waitForFinished(-1);
  f.seconds = t.elapsed() / 1000.0;
  return f;
}

void report(const char* what, const Figures& engine, const Figures& curl) {
  const double mb = 1024.0 * 1024.0;
  const double eMBs = engine.bytes / mb / engine.seconds, cMBs = curl.bytes / mb / curl.seconds;
  std::printf("%s\n", what);
  std::printf("  engine: %d files, %.2f s, %.1f MB/s, %.1f files/s\n", engine.files, engine.seconds, eMBs,
              engine.files / engine.seconds);
  std::printf("  curl:   %d files, %.2f s, %.1f MB/s, %.1f files/s\n", curl.files, curl.seconds, cMBs,
              curl.files / curl.seconds);
  std::printf("  engine / curl: %.2fx\n", curl.seconds / engine.seconds);
  std::fflush(stdout);
}

// The closing lines: the engine's time over curl's, per set.
struct Closing {
  std::string name;
  Figures engine, curl;
};

}  // namespace

int main(int argc, char** argv) {
  bench::serveIfAsked(argc, argv);
  const std::string home = bench::makeHome();
  QApplication app(argc, argv);
  const int port = uptest::closedPort();
  bench::ServerProcess server(port, home + "/received.log", 0, 1);

  struct Set {
    const char* name;
    int count;
    qint64 size;
  };
  std::vector<Set> sets = {{"400 files of 2 MB", 400, 2 * 1024 * 1024}, {"4000 files of 50 KB", 4000, 50 * 1024}};
  // "upload COUNT KIB" measures one set of COUNT files of KIB KiB.
  std::string custom;
  if (argc == 3) {
    custom = std::string(argv[1]) + " files of " + argv[2] + " KB";
    sets = {{custom.c_str(), std::atoi(argv[1]), qint64(std::atoi(argv[2])) * 1024}};
  }
  int index = 0;
  std::vector<Closing> closing;
  for (const Set& set : sets) {
    const QString root = QString::fromStdString(home) + QStringLiteral("/set%1").arg(++index);
    const QString src = root + "/mySourceFolder";
    for (int i = 0; i < set.count; ++i)
      bench::writeRandomFile(src + QStringLiteral("/d%1/IMG_%2.jpg").arg(i % 10).arg(i), set.size, quint32(i + 1));
    // Both runs start with the files on disk, not with the kernel still
    // writing them out behind the engine's back.
    ::sync();
    const Figures engine = runEngine(root, server.url(), set.count, qint64(set.count) * set.size);
    const Figures curl = runCurl(root + "/myDoneFolder", server.url(), root + "/curl.cfg");
    report(set.name, engine, curl);
    closing.push_back({"upload-" + std::to_string(set.count) + "x" + std::to_string(set.size / 1024) + "KiB", engine, curl});
  }
  std::printf("engine peak RSS: %.1f MB\n", bench::peakRssKiB() / 1024.0);
  for (const Closing& c : closing)
    vpbench::result(c.name, vpbench::figure(c.engine.seconds, "s"), vpbench::figure(c.curl.seconds, "s"),
                    c.engine.seconds / c.curl.seconds, "<=1.0");
  server.stop();
  QDir(QString::fromStdString(home)).removeRecursively();
  return 0;
}
