// 1,000 files through the engine with 20% random faults (error statuses,
// answers that break off, answers that never come) and a server restart in
// the middle. Afterwards the set of (relative path, SHA-256) over the
// source, done and failed folders must equal the starting set, and every
// file in done must have reached the server whole and been answered 200 at
// least once. Prints "0 lost" or the losses; a run that reached its deadline
// before every file ended proves nothing and fails.
#include "BenchResult.h"
#include "UploadBenchSupport.h"

#include "platform/UserDefaults.h"
#include "settings/MySettingsStore.h"
#include "uploader/WatcherModel.h"

#include <QApplication>
#include <QDirIterator>

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

std::map<QString, std::string> digests(const QString& root) {
  std::map<QString, std::string> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    out[p.mid(root.size() + 1)] = bench::fileSha256(p);
  }
  return out;
}

// Files under `root`, without reading them: the cheap check made while the
// engine runs (the hashes are compared once, at the end).
// This thread's processor time so far.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int countFiles(const QString& root) {
  int n = 0;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bench::serveIfAsked(argc, argv);
  const std::string home = bench::makeHome();
  QApplication app(argc, argv);
  const int port = uptest::closedPort();
  const std::string log = home + "/received.log";
  auto server = std::make_unique<bench::ServerProcess>(port, log, 20, 7);
  vpbench::check(server->started(), "the upload server started");

  const QString root = QString::fromStdString(home) + "/soak";
  const QString src = root + "/mySourceFolder", done = root + "/myDoneFolder", bad = root + "/myBadFolder";
  const int count = 1000;
  for (int i = 0; i < count; ++i)
    bench::writeRandomFile(src + QStringLiteral("/s%1/P_%2.jpg").arg(i % 7).arg(i), 20 * 1024 + i * 37, quint32(i + 11));
  const auto starting = digests(src);

  vp::MyProfileSettings p(QStringLiteral("prefAccount1"));
  p.uploadurlstring = QString::fromStdString(server->url());
  p.maxconcurrent = 8;
  p.maxretries = 2;
  p.urlReqeustTimeout = 1.0;
  p.sourceurl = QUrl::fromLocalFile(root + "/picked");
  p.saveToUserDefaults();

  // Measured from the end of the engine's quiet period for photos written
  // moments before.
  bench::waitUntilQuiet(src, vp::WatcherModel::quietPeriod);
  QElapsedTimer t;
  t.start();
  bool finished = false;
  double checkerCpu = 0;  // processor time the counting took while the engine ran
  {
    bench::QuietStdout quiet;
    vp::WatcherModel model;
    model.setRetryDelay(0.2);
    bool started = false;
    model.startProcess([&](std::optional<QUrl> u) { started = u.has_value(); });
    bench::runUntil([&] { return started; }, 10000);
    // Counted at most every 100 ms, so the checker takes next to no processor
    // time from the engine and its time-outs fire when they should.
    QElapsedTimer sinceCount;
    int endedCount = 0;
    auto ended = [&] {
      if (!sinceCount.isValid() || sinceCount.elapsed() >= 100) {
        const double before = threadCpuSeconds();
        endedCount = countFiles(done) + countFiles(bad);
        checkerCpu += threadCpuSeconds() - before;
        sinceCount.restart();
      }
      return endedCount;
    };
    // Restart the server once half of the files have ended.
    bench::runUntil([&] { return ended() >= count / 2; }, 20 * 60 * 1000);
    server->stop();
    bench::runUntil([] { return false; }, 1500);  // uploads meet a closed port
    // A server that stayed down would send the second half to the failed
    // folder, which loses nothing and shows nothing.
    vpbench::check(server->start(), "the upload server came back after its restart");
    finished = bench::runUntil(
        [&] { return ended() == count && model.activeUploads.empty() && model.snapshotURLs.empty(); },
        20 * 60 * 1000);
  }
  server.reset();
  const double seconds = t.elapsed() / 1000.0;

  std::map<QString, std::string> now;
  int duplicates = 0;
  for (const QString& folder : {src, done, bad})
    for (const auto& [rel, sha] : digests(folder))
      if (!now.emplace(rel, sha).second) ++duplicates;
  std::set<std::string> received;
  {
    std::ifstream in(log);
    std::string sha;
    int status;
    while (in >> sha >> status)
      if (status == 200) received.insert(sha);
  }
  int lost = 0, changed = 0, doneNeverReceived = 0;
  for (const auto& [rel, sha] : starting) {
    auto it = now.find(rel);
    if (it == now.end()) {
      ++lost;
      std::printf("lost: %s\n", qPrintable(rel));
    } else if (it->second != sha) {
      ++changed;
      std::printf("changed: %s\n", qPrintable(rel));
    }
  }
  for (const auto& [rel, sha] : digests(done))
    if (!received.count(sha)) {
      ++doneNeverReceived;
      std::printf("in done but never received whole and accepted: %s\n", qPrintable(rel));
    }
  std::printf("files: %d, done: %zu, failed: %zu, still in source: %zu, %.1f s%s\n", count, digests(done).size(),
              digests(bad).size(), digests(src).size(), seconds, finished ? "" : " (deadline reached)");
  std::printf("checker: %.2f s of processor time, %.1f %% of a core over the run\n", checkerCpu,
              100.0 * checkerCpu / seconds);
  std::printf("extra files: %d, duplicates: %d\n", int(now.size()) - int(starting.size()), duplicates);
  const bool whole =
      lost == 0 && changed == 0 && doneNeverReceived == 0 && duplicates == 0 && now.size() == starting.size();
  if (whole)
    std::printf("0 lost\n");
  else
    std::printf("%d lost, %d changed, %d in done never received\n", lost, changed, doneNeverReceived);
  vpbench::check(finished, "every file ended before the deadline");
  vpbench::check(whole, "no file lost, changed, duplicated or moved to done unreceived");
  vpbench::result("upload-soak", vpbench::figure(seconds, "s", 1), "0-lost", finished && whole);
  QDir(QString::fromStdString(home)).removeRecursively();
  return vpbench::finish();
}
