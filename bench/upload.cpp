// Throughput of the upload engine next to curl, against the same local
// server and over the same files: 400 files of 2 MB, 4,000 files of 50 KB
// and 200 camera photos of 5 to 20 MB with 8 bytes after their end marker
// (which the engine reads to their end to tell they are whole), at 8
// uploads at once. The server answers without Nagle's delay and
// curl sends no "Expect: 100-continue", so neither side waits on the other's
// timers. The server is warmed by one pass of curl over each set first;
// then each side sends the set five times, in alternating order (the engine's
// files are moved back after each of its passes), and the medians compare.
// Prints MB/s, files/s, the engine's time from its start, from the end of
// the waits the engine imposes before its pass (the 0.5 s after a folder's
// change, and the quiet period of photos written moments before, which each
// run lets pass first; the goal is measured from there: curl has no such
// waits) and from its first request (curl's time still holds its own start
// there), their ratios to curl, the server's processor time (its
// ceiling) and the engine's peak memory against its limits: for 4,000
// photos, and for one photo of 200 MB, each measured in a process of its own
// that runs nothing but the engine. Then the engine with the uploader screen
// shown (its list showing each photo's thumbnail) against the engine alone,
// three runs a side, over 400 camera photos of 3.3 MB and over 20 such
// photos among 150 tiny GIFs that claim just under the decoding limit, with
// the longest the GUI thread took to answer while the screen was shown
// ("upload screen" runs only these). Every pass must arrive whole.
#include "BenchResult.h"
#include "ChildProcess.h"
#include "UploadBenchSupport.h"

#include "platform/ImageDecoding.h"
#include "platform/UserDefaults.h"
#include "settings/MySettingsStore.h"
#include "uploader/TestUploaderView.h"
#include "uploader/WatcherModel.h"

#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Figures {
  double seconds = 0;
  double fromWaitEnd = 0;       // the engine's time after the waits that start a pass
  double fromFirstRequest = 0;  // the engine's time after its first request went out
  qint64 bytes = 0;
  int files = 0;       // files the client reported as sent
  int received = 0;    // of the files sent, those the server read whole and accepted
  int unexpected = 0;  // accepted uploads that were none of them, or one twice
  double serverCpu = 0;
  double stallMs = 0;  // the longest the GUI thread took to answer
  bool ok = true;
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

// With `shown`, the engine is the uploader screen's, the screen shown in a
// window of 1000 x 800.
Figures runEngine(const QString& root, const std::string& url, int files, qint64 bytes, bool shown = false) {
  vp::MyProfileSettings p(QStringLiteral("prefAccount1"));
  p.uploadurlstring = QString::fromStdString(url);
  p.maxconcurrent = 8;
  p.maxretries = 0;
  p.sourceurl = QUrl::fromLocalFile(root + "/picked");
  p.saveToUserDefaults();
  Figures f;
  f.bytes = bytes;
  f.files = files;
  // Photos moved back moments ago wait for the engine's quiet period
  // before they are sent: that wait is the engine's, not its throughput.
  bench::waitUntilQuiet(root + "/mySourceFolder", vp::WatcherModel::quietPeriod);
  bench::QuietStdout quiet;
  std::unique_ptr<vp::TestUploaderView> screen;
  std::unique_ptr<vp::WatcherModel> alone;
  if (shown) {
    screen = std::make_unique<vp::TestUploaderView>();
    screen->resize(1000, 800);
    screen->show();
  } else {
    alone = std::make_unique<vp::WatcherModel>();
  }
  vp::WatcherModel& model = shown ? *screen->model() : *alone;
  bool started = false;
  model.startProcess([&](std::optional<QUrl> u) { started = u.has_value(); });
  bench::runUntil([&] { return started; }, 10000);
  QElapsedTimer t;
  t.start();
  const QString done = root + "/myDoneFolder";
  // Ends when the pass is over: the engine's queues are empty and every
  // file is in the done folder. The snapshot hands its photos over as it
  // reads them, so the queues may run empty before it has read the last;
  // the done folder is listed only when they are (listing it on every turn
  // of the loop would slow the engine down by itself).
  bool seen = false;
  qint64 firstRequestMs = -1;
  // A pass starts when the folder's change has been quiet for 0.5 s (and
  // its photos for the quiet period): the engine then flips
  // `somethingchanged` and takes its snapshot. The last flip before the
  // pass is the end of the waits.
  qint64 waitEndMs = -1;
  vp::Cancellable waitEnded = model.somethingchanged.sink(
      [&](bool) {
        if (!seen) waitEndMs = t.elapsed();
      },
      false);
  std::optional<bench::PerfWindow> profiled(std::in_place);
  bench::StallMeter stalls;
  const bool ok = bench::runUntil(
      [&] {
        if (!model.snapshotURLs.empty()) seen = true;
        if (firstRequestMs < 0 && !model.activeUploads.empty()) firstRequestMs = t.elapsed();
        return seen && model.snapshotURLs.empty() && model.activeUploads.empty() && model.pendingUploads.empty() &&
               countFiles(done) == files;
      },
      30 * 60 * 1000);
  profiled.reset();
  f.stallMs = stalls.longestMs();
  f.seconds = t.elapsed() / 1000.0;
  f.fromWaitEnd = (t.elapsed() - std::max<qint64>(waitEndMs, 0)) / 1000.0;
  f.fromFirstRequest = (t.elapsed() - std::max<qint64>(firstRequestMs, 0)) / 1000.0;
  f.files = countFiles(done);
  f.ok = ok && f.files == files;
  return f;
}

// With `closeEach`, curl sends every file on a connection of its own, as the
// engine does ("Connection: close"): the cost of that wire format alone.
Figures runCurl(const QString& folder, const std::string& url, const QString& cfgPath, bool closeEach = false) {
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
    s << "header = \"Expect:\"\n";
    if (closeEach) s << "header = \"Connection: close\"\n";
    s << "output = \"/dev/null\"\n";
    s << "write-out = \"%{http_code}\\n\"\n";
    f.bytes += QFileInfo(path).size();
    ++f.files;
  }
  cfg.close();
  ::sync();
  QElapsedTimer t;
  t.start();
  QProcess curl;
  const QString statuses = cfgPath + ".status";
  curl.setStandardOutputFile(statuses);
  curl.setStandardErrorFile(QProcess::nullDevice());
  curl.start(QStringLiteral("curl"), {"--silent", "--parallel", "--parallel-max", "8", "--config", cfgPath});
  curl.waitForFinished(-1);
  f.seconds = t.elapsed() / 1000.0;
  f.fromWaitEnd = f.fromFirstRequest = f.seconds;
  // Every transfer must have been answered 200.
  QFile out(statuses);
  out.open(QIODevice::ReadOnly);
  int answered = 0;
  for (const QByteArray& line : out.readAll().split('\n'))
    if (line.trimmed() == "200") ++answered;
  f.ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 && answered == f.files;
  if (!f.ok)
    std::printf("  curl: exit %d, %d of %d answered 200\n", curl.exitCode(), answered, f.files);
  f.files = answered;
  return f;
}

// The peak resident memory of this process's own image, in KiB. The
// kernel's figure for a child (wait4, getrusage) also holds the parent's
// peak at the fork, which is not the child's.
long ownPeakKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return bench::peakRssKiB();
}

// "--memory URL ROOT COUNT KIB": writes COUNT photos of KIB KiB under ROOT,
// sends them with the engine to URL, prints "peak-kib <its peak memory>" and
// exits 0 when all arrived.
void memoryRunIfAsked(int argc, char** argv) {
  if (argc != 6 || std::string(argv[1]) != "--memory") return;
  unsetenv("VP_PERF_CONTROL");  // a profile covers the timed runs only
  QApplication app(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[3]);
  const int count = std::atoi(argv[4]);
  const qint64 size = qint64(std::atoi(argv[5])) * 1024;
  for (int i = 0; i < count; ++i)
    bench::writeRandomFile(root + QStringLiteral("/mySourceFolder/d%1/IMG_%2.jpg").arg(i % 10).arg(i), size,
                           quint32(i + 1));
  ::sync();
  const Figures f = runEngine(root, argv[2], count, count * size);
  std::printf("peak-kib %ld\n", ownPeakKiB());
  std::fflush(stdout);
  std::exit(f.ok ? 0 : 1);
}

// The peak resident memory of a process that sends COUNT photos of KIB KiB
// with the engine, in MiB; negative when not all of them arrived, each
// whole and once, at the server.
double enginePeakMiB(const std::string& home, const bench::ServerProcess& server, size_t& logEntry, int count,
                     qint64 kib) {
  const QString root = QString::fromStdString(home) + QStringLiteral("/memory-%1x%2").arg(count).arg(kib);
  const vpbench::Run run = vpbench::runChild({QCoreApplication::applicationFilePath(), QStringLiteral("--memory"),
                                              QString::fromStdString(server.url()), root, QString::number(count),
                                              QString::number(kib)});
  // The engine moved what it sent to its done folder, unchanged.
  const std::vector<std::string> sent = bench::sortedFileDigests(root + QStringLiteral("/myDoneFolder"));
  const bench::Reception got = bench::compareReceived(server.loggedSince(logEntry, 200), sent);
  QDir(root).removeRecursively();
  long peak = -1;
  for (const QByteArray& line : run.output.split('\n'))
    if (line.startsWith("peak-kib ")) peak = line.mid(9).trimmed().toLong();
  const bool arrived = int(sent.size()) == count && got.whole == count && got.unexpected == 0;
  return run.succeeded() && arrived && peak > 0 ? peak / 1024.0 : -1;
}

// Moves the files the engine put in `done` back to where they were in `src`,
// for its next pass; false when one cannot be moved.
bool moveBack(const QString& done, const QString& src) {
  QDirIterator it(done, QDir::Files, QDirIterator::Subdirectories);
  bool ok = true;
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = src + path.mid(done.size());
    QDir().mkpath(QFileInfo(target).absolutePath());
    ok = QFile::rename(path, target) && ok;
  }
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The runs of one side over one set.
struct Runs {
  std::vector<Figures> runs;
  double seconds() const { return medianOf(&Figures::seconds); }
  double fromWaitEnd() const { return medianOf(&Figures::fromWaitEnd); }
  double fromFirstRequest() const { return medianOf(&Figures::fromFirstRequest); }
  double serverCpu() const { return medianOf(&Figures::serverCpu); }
  // Every run sent every file and the server received each whole.
  bool whole(int count) const {
    for (const Figures& f : runs)
      if (!f.ok || f.files != count || f.received != count || f.unexpected != 0) return false;
    return !runs.empty();
  }
  double medianOf(double Figures::*field) const {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(f.*field);
    return median(v);
  }
};

void report(const char* what, int count, qint64 bytes, const Runs& engine, const Runs& curl, const Figures& curlClosing) {
  const double mb = 1024.0 * 1024.0;
  std::printf("%s (medians of %zu runs a side, alternating which goes first)\n", what, engine.runs.size());
  std::printf("  engine: %.2f s (%.2f s after its waits, %.2f s from its first request), %.1f MB/s, %.1f files/s, "
              "server CPU %.2f s\n",
              engine.seconds(), engine.fromWaitEnd(), engine.fromFirstRequest(), bytes / mb / engine.seconds(),
              count / engine.seconds(), engine.serverCpu());
  std::printf("  curl:   %.2f s, %.1f MB/s, %.1f files/s, server CPU %.2f s\n", curl.seconds(),
              bytes / mb / curl.seconds(), count / curl.seconds(), curl.serverCpu());
  std::printf("  runs (engine after the wait / curl):");
  for (size_t i = 0; i < engine.runs.size() && i < curl.runs.size(); ++i)
    std::printf(" %.2f/%.2f", engine.runs[i].fromWaitEnd, curl.runs[i].seconds);
  std::printf(" s\n");
  std::printf("  curl, one connection per file (once): %d of %d received whole, %.2f s, %.1f files/s\n",
              curlClosing.received, count, curlClosing.seconds, count / curlClosing.seconds);
  std::printf("  engine / curl: %.2fx after the wait (the goal); %.2fx from the engine's start; %.2fx from the engine's "
              "first request against curl's whole run, its start included\n",
              engine.fromWaitEnd() / curl.seconds(), engine.seconds() / curl.seconds(),
              engine.fromFirstRequest() / curl.seconds());
  // The server's ceiling: the rate it could take if it had one core to
  // itself and did nothing but this (a lower bound on what it can reach).
  if (curl.serverCpu() > 0)
    std::printf("  server alone: %.1f MB/s per core of its own\n", bytes / mb / curl.serverCpu());
  std::fflush(stdout);
}

// A camera's photo of about `bytes`: a JPEG of 4000 x 3000 whose grain is
// the finest that compresses to about that size.
QByteArray cameraJpeg(qint64 bytes) {
  QImage image(4000, 3000, QImage::Format_RGB32);
  QByteArray best;
  for (int grain : {4, 8, 16, 32, 64, 128}) {
    QRandomGenerator gen(7);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int n = int(gen.bounded(grain));
        line[x] = qRgb((x / 16 + n) & 255, (y / 12 + n) & 255, ((x + y) / 28 + n) & 255);
      }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    if (best.isEmpty() || std::abs(jpeg.size() - bytes) < std::abs(best.size() - bytes)) best = jpeg;
    if (jpeg.size() >= bytes) break;
  }
  return best;
}

// A GIF of one pixel whose logical screen, which every frame is decoded
// into, claims just under the decoding limit; its comment makes each file
// one of its own.
QByteArray claimingGif(int index) {
  const int width = 16383, height = int(vp::kMaxDecodedImageBytes / 4 / width);
  QByteArray gif("GIF89a");
  for (int v : {width, height}) gif.append(char(v & 0xff)).append(char(v >> 8));
  gif.append("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);  // two colours
  const QByteArray note = QByteArray::number(index);
  gif.append("\x21\xfe", 2).append(char(note.size())).append(note).append('\0');
  gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
  gif.append("\x02\x02\x44\x01\x00\x3b", 6);
  return gif;
}

// The engine with the uploader screen shown against the engine alone, over
// the same photos (each listed with its thumbnail while it is sent), in
// alternating order, and the longest the GUI thread took to answer while
// the screen was shown.
struct ScreenSet {
  const char* name;
  const char* key;
  int photos;   // camera JPEGs of 3.3 MB
  int claims;   // tiny GIFs claiming just under the decoding limit
};

void screenAgainstAlone(const std::string& home, const bench::ServerProcess& server, size_t& logEntry,
                        const ScreenSet& set) {
  const QString root = QString::fromStdString(home) + QStringLiteral("/screen-") + set.key;
  const QString src = root + "/mySourceFolder", done = root + "/myDoneFolder";
  const QByteArray photo = cameraJpeg(3300 * 1024);
  qint64 bytes = 0;
  int count = 0;
  auto write = [&](const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size()) bytes += data.size();
    ++count;
  };
  for (int i = 0; i < set.photos; ++i)  // the bytes after its end make each photo its own
    write(src + QStringLiteral("/d%1/IMG_%2.jpg").arg(i % 10).arg(i), photo + QByteArray::number(i).rightJustified(8, '0'));
  for (int i = 0; i < set.claims; ++i) write(src + QStringLiteral("/d%1/claim_%2.gif").arg(i % 10).arg(i), claimingGif(i));
  ::sync();
  const std::vector<std::string> expected = bench::sortedFileDigests(src);
  server.loggedSince(logEntry, 200);
  auto received = [&](Figures f) {
    const bench::Reception got = bench::compareReceived(server.loggedSince(logEntry, 200), expected);
    f.received = got.whole;
    f.unexpected = got.unexpected;
    return f;
  };
  Runs alone, shown;
  bool movedBack = true;
  for (int run = 0; run < 3; ++run) {
    for (int side = 0; side < 2; ++side) {
      const bool withScreen = (run + side) % 2 == 1;
      (withScreen ? shown : alone).runs.push_back(received(runEngine(root, server.url(), count, bytes, withScreen)));
      movedBack = moveBack(done, src) && movedBack;
    }
  }
  double longestStall = 0, longestStallAlone = 0;
  for (const Figures& f : shown.runs) longestStall = std::max(longestStall, f.stallMs);
  for (const Figures& f : alone.runs) longestStallAlone = std::max(longestStallAlone, f.stallMs);
  std::printf("%s, %d files, %.1f MB (medians of %zu runs a side, alternating which goes first)\n", set.name, count,
              bytes / 1048576.0, shown.runs.size());
  std::printf("  engine with the screen shown: %.2f s after its waits; alone: %.2f s; ratio %.2fx\n",
              shown.fromWaitEnd(), alone.fromWaitEnd(), shown.fromWaitEnd() / alone.fromWaitEnd());
  std::printf("  runs (shown / alone):");
  for (size_t i = 0; i < shown.runs.size() && i < alone.runs.size(); ++i)
    std::printf(" %.2f/%.2f", shown.runs[i].fromWaitEnd, alone.runs[i].fromWaitEnd);
  std::printf(" s\n  longest GUI-thread stall: %.1f ms with the screen shown, %.1f ms alone\n", longestStall,
              longestStallAlone);
  std::fflush(stdout);
  vpbench::check(movedBack, std::string(set.name) + ": the engine's files were moved back after each pass");
  vpbench::check(shown.whole(count), std::string(set.name) + ": every pass with the screen shown arrived whole");
  vpbench::check(alone.whole(count), std::string(set.name) + ": every pass of the engine alone arrived whole");
  const std::string name = std::string("upload-screen-") + set.key;
  vpbench::result(name, vpbench::figure(shown.fromWaitEnd(), "s"), vpbench::figure(alone.fromWaitEnd(), "s"),
                  shown.fromWaitEnd() / alone.fromWaitEnd(), "<=1.2");
  vpbench::result(name + "-longest-stall", vpbench::figure(longestStall, "ms", 1), "<=100ms", longestStall <= 100);
  QDir(root).removeRecursively();
}

}  // namespace

int main(int argc, char** argv) {
  bench::serveIfAsked(argc, argv);
  memoryRunIfAsked(argc, argv);
  const std::string home = bench::makeHome();
  QApplication app(argc, argv);
  const int port = uptest::closedPort();
  bench::ServerProcess server(port, home + "/received.log", 0, 1);
  vpbench::check(server.started(), "the upload server started");
  size_t logEntry = 0;  // the server's log entries read so far

  struct Set {
    const char* name;
    int count;
    qint64 size;  // 0: camera photos of 5 to 20 MB, each with 8 bytes after its end marker
    const char* key = nullptr;
  };
  std::vector<Set> sets = {{"400 files of 2 MB", 400, 2 * 1024 * 1024},
                           {"4000 files of 50 KB", 4000, 50 * 1024},
                           {"200 photos of 5 to 20 MB with data after their end marker", 200, 0, "200x5-20MB-after-end"}};
  // "upload COUNT KIB" measures one set of COUNT files of KIB KiB.
  std::string custom;
  const bool screenOnly = argc == 2 && std::string(argv[1]) == "screen";
  if (argc == 3) {
    custom = std::string(argv[1]) + " files of " + argv[2] + " KB";
    sets = {{custom.c_str(), std::atoi(argv[1]), qint64(std::atoi(argv[2])) * 1024}};
  }
  if (screenOnly) {
    custom = "screen";
    sets.clear();
  }
  constexpr int kRuns = 5;
  int index = 0;
  for (const Set& set : sets) {
    const QString root = QString::fromStdString(home) + QStringLiteral("/set%1").arg(++index);
    const QString src = root + "/mySourceFolder", done = root + "/myDoneFolder";
    qint64 bytes = qint64(set.count) * set.size;
    if (set.size > 0) {
      for (int i = 0; i < set.count; ++i)
        bench::writeRandomFile(src + QStringLiteral("/d%1/IMG_%2.jpg").arg(i % 10).arg(i), set.size, quint32(i + 1));
    } else {
      // Whole photos whose structure is read to its end before they are
      // sent: the bytes after the end marker leave them whole (a maker's
      // trailer) and make each one its own.
      const QByteArray photos[] = {cameraJpeg(5 * 1024 * 1024), cameraJpeg(20 * 1024 * 1024)};
      bytes = 0;
      for (int i = 0; i < set.count; ++i) {
        const QByteArray data = photos[i % 2] + QByteArray::number(i).rightJustified(8, '0');
        const QString path = src + QStringLiteral("/d%1/IMG_%2.jpg").arg(i % 10).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size()) bytes += data.size();
      }
    }
    // Both runs start with the files on disk, not with the kernel still
    // writing them out behind the engine's back.
    ::sync();
    const std::vector<std::string> expected = bench::sortedFileDigests(src);
    server.loggedSince(logEntry, 200);
    double cpu = server.cpuSeconds();
    // Each side's count of files the server received whole (their bytes'
    // digests are those of the files), and the server's processor time,
    // over that side's run alone.
    auto measured = [&](Figures f) {
      const bench::Reception got = bench::compareReceived(server.loggedSince(logEntry, 200), expected);
      const double nowCpu = server.cpuSeconds();
      f.received = got.whole;
      f.unexpected = got.unexpected;
      f.serverCpu = nowCpu - cpu;
      cpu = nowCpu;
      return f;
    };
    // The server's first pass over a set costs it more (its memory grows):
    // curl makes that pass, untimed.
    const Figures warm = measured(runCurl(src, server.url(), root + "/curl.cfg"));
    vpbench::check(warm.ok && warm.received == set.count && warm.unexpected == 0,
                   std::string(set.name) + ": the warming pass arrived whole");
    Runs engine, curl;
    bool movedBack = true;
    for (int run = 0; run < kRuns; ++run) {
      for (int side = 0; side < 2; ++side) {
        if ((run + side) % 2 == 0) {
          engine.runs.push_back(measured(runEngine(root, server.url(), set.count, bytes)));
          movedBack = moveBack(done, src) && movedBack;
        } else {
          curl.runs.push_back(measured(runCurl(src, server.url(), root + "/curl.cfg")));
        }
      }
    }
    const Figures curlClosing = measured(runCurl(src, server.url(), root + "/curl-close.cfg", true));
    report(set.name, set.count, bytes, engine, curl, curlClosing);
    vpbench::check(movedBack, std::string(set.name) + ": the engine's files were moved back after each pass");
    vpbench::check(engine.whole(set.count), std::string(set.name) + ": every engine pass arrived whole");
    vpbench::check(curl.whole(set.count), std::string(set.name) + ": every curl pass arrived whole");
    vpbench::check(curlClosing.ok && curlClosing.received == set.count && curlClosing.unexpected == 0,
                   std::string(set.name) + ": curl's pass with one connection per file arrived whole");
    const std::string name = set.key ? std::string("upload-") + set.key
                                     : "upload-" + std::to_string(set.count) + "x" + std::to_string(set.size / 1024) + "KiB";
    vpbench::result(name, vpbench::figure(engine.seconds(), "s"), vpbench::figure(curl.seconds(), "s"),
                    engine.seconds() / curl.seconds(), "-");
    vpbench::result(name + "-after-the-wait", vpbench::figure(engine.fromWaitEnd(), "s"),
                    vpbench::figure(curl.seconds(), "s"), engine.fromWaitEnd() / curl.seconds(), "<=1.0");
    // curl's side is its whole run, its start-up included.
    vpbench::result(name + "-from-first-request", vpbench::figure(engine.fromFirstRequest(), "s"),
                    vpbench::figure(curl.seconds(), "s"), engine.fromFirstRequest() / curl.seconds(), "-");
    QDir(root).removeRecursively();
  }
  // "upload screen" measures only the screen against the engine alone.
  if (custom.empty() || screenOnly) {
    for (const ScreenSet& set : {ScreenSet{"Camera photos", "400x3.3MB", 400, 0},
                                 ScreenSet{"Photos among pictures claiming the decoding limit", "20-among-150-claims", 20, 150}})
      screenAgainstAlone(home, server, logEntry, set);
  }
  std::printf("engine peak RSS (this process, all runs): %.1f MB\n", bench::peakRssKiB() / 1024.0);
  // Memory, each in a process of its own: many photos, and one large one.
  // These are limits of their own, with no anchor.
  if (custom.empty()) {
    struct Memory {
      const char* name;
      int count;
      qint64 kib;
      double limitMiB;
    };
    for (const Memory& m : {Memory{"upload-memory-4000x50KiB", 4000, 50, 80},
                            Memory{"upload-memory-1x200MiB", 1, 200 * 1024, 100}}) {
      const double peak = enginePeakMiB(home, server, logEntry, m.count, m.kib);
      std::printf("%s: engine peak RSS %.1f MiB (limit %.0f MiB)%s\n", m.name, peak, m.limitMiB,
                  peak < 0 ? ", NOT ALL FILES ARRIVED" : "");
      vpbench::check(peak >= 0, std::string(m.name) + ": every file arrived");
      vpbench::result(m.name, vpbench::figure(peak, "MiB", 1), "<=" + vpbench::figure(m.limitMiB, "MiB", 0),
                      peak >= 0 && peak <= m.limitMiB);
    }
  }
  server.stop();
  QDir(QString::fromStdString(home)).removeRecursively();
  return vpbench::finish();
}
