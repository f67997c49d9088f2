// Shared by the upload benchmarks: a private home, a local upload server in
// a child process (so that the engine's own memory is measured alone), and
// photo files.
#pragma once

#include "UploadServers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <vector>

namespace bench {

// Every run's home lives below one parent folder. A run that was killed
// cannot remove its own; the next run removes those whose process is gone
// (the folder's name starts with the process id).
inline void removeHomesOfEndedRuns(const std::string& parent) {
  QDir dir(QString::fromStdString(parent));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const pid_t pid = pid_t(name.section(QLatin1Char('-'), 0, 0).toInt(&ok));
    if (!ok || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    QDir(dir.filePath(name)).removeRecursively();
  }
}

// A private home with its XDG folders, before any Qt object exists.
inline std::string makeHome() {
  const std::string parent = QDir::tempPath().toStdString() + "/voidpane-bench";
  mkdir(parent.c_str(), 0700);
  removeHomesOfEndedRuns(parent);
  std::string pattern = parent + "/" + std::to_string(getpid()) + "-XXXXXX";
  const char* dir = mkdtemp(pattern.data());
  if (!dir) std::exit(2);
  const std::string h = dir;
  for (const char* sub : {"/.config", "/.local/share", "/.cache", "/.local/state", "/Desktop", "/Documents"})
    QDir().mkpath(QString::fromStdString(h + sub));
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return h;
}

// When started as "<program> --serve PORT LOG FAULTPERCENT SEED", this
// process is the server: it answers uploads (with faults, when asked) and
// appends "<sha256> <status>\n" to LOG for every well-formed upload it read
// whole, until it is terminated.
inline void serveIfAsked(int argc, char** argv) {
  if (argc < 6 || std::string(argv[1]) != "--serve") return;
  const int port = std::atoi(argv[2]);
  const std::string log = argv[3];
  const int faultPercent = std::atoi(argv[4]);
  const unsigned seed = unsigned(std::atoi(argv[5]));
  uptest::RecordingServer server(port);
  if (server.port() != port) _exit(3);
  server.stallFor = std::chrono::milliseconds(3000);
  std::FILE* out = std::fopen(log.c_str(), "a");
  std::mutex m;
  auto rng = std::make_shared<std::mt19937>(seed);
  server.setStatusRule([&m, rng, faultPercent](const std::string&, int) {
    std::lock_guard lock(m);
    if (int((*rng)() % 100) >= faultPercent) return 200;
    switch ((*rng)() % 5) {
      case 0: return 500;
      case 1: return 404;
      case 2: return 302;
      case 3: return uptest::RecordingServer::kDrop;
      default: return uptest::RecordingServer::kStall;
    }
  });
  server.onReceived = [&m, out](const uptest::ReceivedPhoto& p, int status) {
    std::lock_guard lock(m);
    std::fprintf(out, "%s %d\n", p.sha256.c_str(), status);
    std::fflush(out);
  };
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  std::fclose(out);
  _exit(0);
}

class ServerProcess {
 public:
  ServerProcess(int port, std::string log, int faultPercent, unsigned seed)
      : port_(port), log_(std::move(log)), faults_(faultPercent), seed_(seed) {
    started_ = start();
  }
  // Whether the first start succeeded.
  bool started() const { return started_; }
  ~ServerProcess() { stop(); }
  // True once the server accepts connections (it is given 5 s).
  bool start() {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the benchmark, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(5);
      const std::string p = std::to_string(port_), f = std::to_string(faults_), s = std::to_string(seed_);
      execl("/proc/self/exe", "server", "--serve", p.c_str(), log_.c_str(), f.c_str(), s.c_str(), nullptr);
      _exit(4);
    }
    // Ready once it accepts a connection (bounded).
    for (int i = 0; i < 500; ++i) {
      httplib::Client c("127.0.0.1", port_);
      c.set_connection_timeout(0, 100000);
      if (c.Get("/ping")) return true;
      QThread::msleep(10);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

  // The processor time (user and system) the server has taken so far.
  double cpuSeconds() const {
    if (pid_ <= 0) return 0;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (!f) return 0;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Fields after the command name (which may hold spaces) start after ")".
    const char* p = std::strrchr(text, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }

  // The SHA-256 digests of the uploads the server has read whole and
  // answered with `status`, from its log's entry `from` on; `from` moves to
  // the end of the log.
  std::vector<std::string> loggedSince(size_t& from, int status) const {
    std::vector<std::string> out;
    std::FILE* f = std::fopen(log_.c_str(), "r");
    if (!f) return out;
    char sha[129];
    int s = 0;
    for (size_t entry = 0; std::fscanf(f, "%128s %d", sha, &s) == 2; ++entry)
      if (entry >= from) {
        from = entry + 1;
        if (s == status) out.emplace_back(sha);
      }
    std::fclose(f);
    return out;
  }

 private:
  int port_;
  std::string log_;
  int faults_;
  unsigned seed_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// The hexadecimal SHA-256 of a file's bytes (empty when it cannot be read),
// as the server logs it for a photo it received.
inline std::string fileSha256(const QString& path) {
  QFile f(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return {};
  return hash.result().toHex().toStdString();
}

// The digests of the files below `folder`, sorted.
inline std::vector<std::string> sortedFileDigests(const QString& folder) {
  std::vector<std::string> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out.push_back(fileSha256(it.next()));
  std::sort(out.begin(), out.end());
  return out;
}

// Of the photos whose digests are `expected` (sorted), how many the server
// received whole (`got`), and how many receptions were none of them or a
// photo received twice.
struct Reception {
  int whole = 0;
  int unexpected = 0;
};
inline Reception compareReceived(std::vector<std::string> got, const std::vector<std::string>& expected) {
  std::sort(got.begin(), got.end());
  std::vector<std::string> both;
  std::set_intersection(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(both));
  return {int(both.size()), int(got.size() - both.size())};
}

// Written a megabyte at a time, so that a large photo never sits whole in
// the writer's memory.
inline void writeRandomFile(const QString& path, qint64 size, quint32 seed) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QRandomGenerator gen(seed);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  QByteArray chunk(1024 * 1024, Qt::Uninitialized);
  for (qint64 left = size; left > 0;) {
    const qint64 n = std::min<qint64>(left, chunk.size());
    gen.fillRange(reinterpret_cast<quint32*>(chunk.data()), (n + 3) / 4);
    f.write(chunk.constData(), n);
    left -= n;
  }
}

// Processes events until `done` or the deadline; false on the deadline.
// Sleeps between events, so the waiting itself takes no processor time
// from the engine and the server.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // at least one event every 50 ms, so the deadline is seen
  wake.start(50);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Waits until no file below `folder` has been written, moved or touched for
// `quietSeconds` (the engine's quiet period): the engine sends no photo
// sooner, and a run measured from here starts where that wait ends.
inline void waitUntilQuiet(const QString& folder, double quietSeconds) {
  qint64 latestNs = 0;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    struct stat st {};
    if (::stat(QFile::encodeName(it.next()).constData(), &st) != 0) continue;
    for (const timespec& t : {st.st_mtim, st.st_ctim})
      latestNs = std::max(latestNs, qint64(t.tv_sec) * 1000000000 + t.tv_nsec);
  }
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const qint64 nowNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  const qint64 waitNs = latestNs + qint64(quietSeconds * 1e9) - nowNs;
  if (waitNs > 0) QThread::usleep(quint64(waitNs / 1000) + 20000);
}

// The longest time the GUI thread took to turn to an event: a helper
// thread posts one whenever the last was answered (at most every 5 ms) and
// times the answer. Made and read on the GUI thread.
class StallMeter {
 public:
  StallMeter() : helper_([this] { run(); }) {}
  ~StallMeter() { stop(); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;
  // Milliseconds; ends the measuring.
  double longestMs() {
    stop();
    return longestNs_ / 1e6;
  }

 private:
  void stop() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
  }
  void run() {
    std::unique_lock lock(m_);
    while (!stopping_) {
      const auto sent = std::chrono::steady_clock::now();
      answered_ = false;
      lock.unlock();
      QMetaObject::invokeMethod(
          &receiver_,
          [this] {
            {
              std::lock_guard l(m_);
              answered_ = true;
            }
            changed_.notify_all();
          },
          Qt::QueuedConnection);
      lock.lock();
      changed_.wait(lock, [this] { return answered_ || stopping_; });
      if (!answered_) break;  // stopped while waiting: no answer to time
      longestNs_ = std::max<qint64>(
          longestNs_, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - sent).count());
      changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping_; });
    }
  }

  QObject receiver_;
  std::mutex m_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool stopping_ = false;
  qint64 longestNs_ = 0;
  std::thread helper_;
};

inline long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Marks the stretch a profiler should cover: when VP_PERF_CONTROL names
// perf's control and acknowledgement FIFOs ("CTL:ACK", as given to
// `perf record -D -1 --control fifo:CTL,ACK`), sampling is enabled while an
// object lives and disabled again when it ends. Does nothing otherwise.
class PerfWindow {
 public:
  PerfWindow() { send("enable"); }
  ~PerfWindow() { send("disable"); }
  PerfWindow(const PerfWindow&) = delete;
  PerfWindow& operator=(const PerfWindow&) = delete;

 private:
  static void send(const char* command) {
    const char* spec = std::getenv("VP_PERF_CONTROL");
    if (!spec || !std::strchr(spec, ':')) return;
    const std::string all(spec);
    const std::string ctl = all.substr(0, all.find(':')), ack = all.substr(all.find(':') + 1);
    const int c = ::open(ctl.c_str(), O_WRONLY | O_CLOEXEC);
    if (c < 0) return;
    const std::string line = std::string(command) + "\n";
    const bool sent = ::write(c, line.data(), line.size()) == ssize_t(line.size());
    ::close(c);
    const int a = sent ? ::open(ack.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (a < 0) return;
    char reply[16];
    while (::read(a, reply, sizeof reply) < 0 && errno == EINTR) {
    }
    ::close(a);
  }
};

// Sends standard output to /dev/null while it lives (the engine's
// diagnostic lines), so that the figures stand alone.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    ::close(devnull);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

}  // namespace bench
