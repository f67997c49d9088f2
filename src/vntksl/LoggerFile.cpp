// Standard error copied into a log file: a pipe takes the place of fd 2, a
// reader thread hands what arrives to "Logger-Reading", which appends it to
// the file and moves the file aside when it is full.
#include "vntksl/Logger.h"

#include "platform/Bundle.h"
#include "platform/DomainError.h"
#include "platform/Folders.h"
#include "platform/PreExitHooks.h"
#include "vntksl/VNTKSL_AlertNotification.h"
#include "vntksl/VNTKSL_Dispatch.h"
#include "vntksl/VNTKSL_SystemInfo.h"
#include "vntksl/VNTKSL_URL.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vntksl {

// Lines handed to the writing queue so far (Logger.cpp).
quint64 loggedLineCount();

namespace {

// The operation and its blocks, as the lines name them: the pipe's reader
// and the first file; a write and a move aside; the file a move aside
// starts; the report at its top.
// (Plain texts: the reading queue may still log while the process exits.)
#define VP_SET_LOG_FILE "+[Logger setLogFile:]"
constexpr const char* kSetLogFile = VP_SET_LOG_FILE;
constexpr const char* kReading = VP_SET_LOG_FILE "_block_invoke";
constexpr const char* kWriting = VP_SET_LOG_FILE "_block_invoke_3";
constexpr const char* kReopening = VP_SET_LOG_FILE "_block_invoke_4";
constexpr const char* kReporting = VP_SET_LOG_FILE "_block_invoke_5";
#undef VP_SET_LOG_FILE

QString describe(const std::optional<QUrl>& url) {
  return url ? url->toString() : QStringLiteral("(null)");
}

QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// "an io error has occurred: <a POSIX error with `code` and `description`>".
QString ioError(int code, const QString& description) {
  return QStringLiteral("an io error has occurred: %1")
      .arg(vp::DomainError(vp::DomainError::posixDomain, code, description).description());
}

// The same for "<what> in <block>: <system text>".
QString ioError(int code, const QString& what, const char* block) {
  return ioError(code, QStringLiteral("%1 in %2: %3").arg(what, QLatin1String(block), systemText(code)));
}

// What the reading queue owns: the file being written and its bookkeeping.
struct Output {
  int fd = -1;
  QString path;
  qint64 nextCheck = Logger::logFileLimit;  // size from which the file is moved aside
  bool writeFailing = false;                // a run of failed writes has been reported
  qint64 dropped = 0;                       // bytes the file did not take before the exit's wait ended
};

Output& output() {
  static auto* o = new Output;
  return *o;
}

// One pipe standing in for standard error, with the thread that empties it.
struct Pipe {
  int readFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread reader;
  // Held from a read until its data is queued, so that an empty pipe means
  // everything written to it has been handed over.
  std::mutex handing;
};

std::mutex& pipeMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unique_ptr<Pipe>& currentPipe() {
  static auto* p = new std::unique_ptr<Pipe>;
  return *p;
}
int& originalStderr() {
  static int fd = -1;
  return fd;
}

// The exit's wait for the log file: until then a file that takes nothing
// (a FIFO whose reader does not read) is waited for as long as it takes;
// from the exit on, for at most Logger::exitWaitMs in all, and after that
// only what it takes at once is written. The event wakes a write that
// waits when the exit begins.
std::atomic<qint64> g_exitDeadlineMs{0};  // steady clock; 0 before the exit
int exitEvent() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

qint64 steadyMs() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void beginExitWait() {
  qint64 none = 0;
  if (!g_exitDeadlineMs.compare_exchange_strong(none, steadyMs() + Logger::exitWaitMs)) return;
  const uint64_t one = 1;
  if (exitEvent() < 0) return;
  while (::write(exitEvent(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Waits until `fd` takes more, or the exit's wait is over (false).
bool waitForRoom(int fd) {
  for (;;) {
    const qint64 deadline = g_exitDeadlineMs.load();
    int timeout = -1;
    if (deadline != 0) {
      const qint64 left = deadline - steadyMs();
      if (left <= 0) {
        pollfd now{fd, POLLOUT, 0};
        return ::poll(&now, 1, 0) == 1;
      }
      timeout = int(left);
    }
    // Before the exit, its beginning also ends the wait; after it, the
    // event stays set and only the time counts.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {exitEvent(), POLLIN, 0}};
    const int n = ::poll(fds, deadline == 0 && exitEvent() >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && fds[0].revents != 0) return true;
  }
}

// Writes `size` bytes to the log file; what is left unwritten when the
// exit's wait ends is `*unwritten` (and the answer true). False on a
// failure, with `*error`.
bool writeAll(int fd, const char* data, qint64 size, int* error, qint64* unwritten = nullptr) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (waitForRoom(fd)) continue;
        if (unwritten) *unwritten = size;
        return true;
      }
      *error = errno;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// Opening never waits: a file that would keep the open waiting (a FIFO
// without a reader) fails at once instead. Nor do its writes: one the file
// cannot take yet waits for room, and for no longer than the exit allows.
int openOutput(const QString& path, bool truncate) {
  return ::open(QFile::encodeName(path).constData(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0), 0644);
}

// Reading queue: the file is full. Rename it to "<name>.old.log" and start a
// new one with the system report; when the rename fails, keep appending to
// the same file and try again after another full file's worth.
void moveAside() {
  Output& out = output();
  if (out.fd >= 0) ::close(out.fd);
  out.fd = -1;
  const QFileInfo info(out.path);
  QString stem = info.fileName();
  if (!info.suffix().isEmpty()) stem.chop(info.suffix().size() + 1);
  const QString oldPath = info.dir().filePath(stem + QStringLiteral(".old.log"));
  if (::rename(QFile::encodeName(out.path).constData(), QFile::encodeName(oldPath).constData()) != 0) {
    const int code = errno;
    const QString location = QUrl::fromLocalFile(out.path).toString();
    Logger::setError(ioError(code, QStringLiteral("%1 Failed to move file %2 (%3)")
                                       .arg(QLatin1String(kWriting), location, systemText(code))));
    out.fd = openOutput(out.path, false);
    const qint64 size = fileSize(QUrl::fromLocalFile(out.path));
    out.nextCheck = qMax<qint64>(size, 0) + Logger::logFileLimit;
    if (out.fd < 0) Logger::setError(ioError(errno, QStringLiteral("make error (log path)"), kReopening));
    return;
  }
  const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
  if (!conformsToUTType(folder, QStringLiteral("public.folder"))) {
    errno = 0;
    if (!QDir().mkpath(info.absolutePath())) {
      // Something other than a folder in the way reads as such.
      const int code = errno == EEXIST ? ENOTDIR : (errno ? errno : EACCES);
      Logger::setError(
          vp::DomainError::fromErrno(code, QStringLiteral("Cannot create the folder %1").arg(info.absolutePath()))
              .description());
    }
  }
  out.nextCheck = Logger::logFileLimit;
  out.fd = openOutput(out.path, true);
  if (out.fd < 0) {
    Logger::setError(ioError(errno, QStringLiteral("make error (log path)"), kReopening));
    return;
  }
  const QByteArray report = VNTKSL_ProcessInfo::currentSystemInfo().toUtf8();
  int error = 0;
  qint64 unwritten = 0;
  if (!writeAll(out.fd, report.constData(), report.size(), &error, &unwritten))
    Logger::setError(ioError(error, QStringLiteral("write Error (log)"), kReporting));
  out.dropped += unwritten;
}

// Reading queue: appends `data`. The file is moved aside once it is full:
// at the end of the line that makes it full when that line ends in `data`
// (the old file then ends with a line feed), else right after `data`.
void append(QByteArray data) {
  Output& out = output();
  while (!data.isEmpty()) {
    const qint64 size = qMax<qint64>(fileSize(QUrl::fromLocalFile(out.path)), 0);
    const qint64 room = out.nextCheck - size;
    qint64 take = data.size();
    if (take >= room) {
      const qsizetype lineEnd = data.indexOf('\n', qMax<qint64>(room - 1, 0));
      if (lineEnd >= 0) take = lineEnd + 1;
    }
    int error = 0;
    qint64 unwritten = 0;
    const bool written =
        out.fd >= 0 ? writeAll(out.fd, data.constData(), take, &error, &unwritten) : (error = EBADF, false);
    if (!written) {
      // Reported once per run of failures: the report itself comes back
      // through the pipe into the same failing file.
      if (!out.writeFailing) Logger::setError(ioError(error, QStringLiteral("write Error (log)"), kWriting));
      out.writeFailing = true;
      return;
    }
    out.writeFailing = false;
    if (unwritten > 0) {  // the exit's wait is over: the rest is dropped
      out.dropped += data.size() - (take - unwritten);
      return;
    }
    data.remove(0, take);
    if (size + take >= out.nextCheck) moveAside();
  }
}

// Reader thread: hands every chunk to the reading queue; after a wake-up it
// empties the pipe and ends. It never writes to standard error itself.
void readPipe(Pipe* pipe) {
  const int readFd = pipe->readFd;
  const int wakeFd = pipe->wakeRead;
  char buffer[65536];
  bool stopping = false;
  for (;;) {
    if (!stopping) {
      pollfd fds[2] = {{readFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        stopping = true;
      } else if (fds[1].revents != 0) {
        stopping = true;
      }
    }
    ssize_t n = 0;
    {
      std::lock_guard lock(pipe->handing);
      n = ::read(readFd, buffer, sizeof buffer);
      if (n > 0) Logger::queueForReading()->async([data = QByteArray(buffer, n)] { append(data); });
    }
    if (n > 0) continue;
    if (n == 0) return;  // every writer has gone
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (stopping) return;
      continue;
    }
    const int code = errno;
    const QString description = QStringLiteral("Read Error in %1: %2").arg(QLatin1String(kReading), systemText(code));
    displayErrorAlert(vp::DomainError(vp::DomainError::posixDomain, code, description));
    return;
  }
}

// Wakes the reader of `pipe`, which empties it, and waits for it.
void finish(std::unique_ptr<Pipe> pipe) {
  if (!pipe) return;
  const char wake = 1;
  while (::write(pipe->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
  }
  if (pipe->reader.joinable()) pipe->reader.join();
  else readPipe(pipe.get());
  ::close(pipe->readFd);
  ::close(pipe->wakeRead);
  ::close(pipe->wakeWrite);
}

// At exit: every logged line reaches the pipe, standard error is given back,
// the pipe is emptied and its data written, as far as the file takes it
// within the exit's wait; what it did not take is said on standard error.
void finishAtExit() {
  std::unique_ptr<Pipe> pipe;
  {
    std::lock_guard lock(pipeMutex());
    pipe = std::move(currentPipe());
  }
  if (!pipe) return;
  beginExitWait();
  // Lines logged while the file is written (its errors) come round again:
  // repeat until a round logs nothing new.
  for (int round = 0; round < 4; ++round) {
    const quint64 before = loggedLineCount();
    Logger::flush();
    for (;;) {
      int waiting = 0;
      {
        std::lock_guard lock(pipe->handing);
        if (::ioctl(pipe->readFd, FIONREAD, &waiting) != 0) waiting = 0;
      }
      if (waiting == 0) break;
      pollfd idle{-1, 0, 0};
      ::poll(&idle, 0, 1);
    }
    Logger::queueForReading()->sync([] {});
    if (loggedLineCount() == before) break;
  }
  {
    std::lock_guard lock(pipeMutex());
    if (originalStderr() >= 0) ::dup2(originalStderr(), STDERR_FILENO);
  }
  finish(std::move(pipe));
  // Said from the reading queue: the exiting thread's own state (what a
  // line's time is formatted with) may be gone already.
  Logger::queueForReading()->sync([] {
    const qint64 dropped = std::exchange(output().dropped, 0);
    if (dropped > 0)
      Logger::setError(QStringLiteral("The log file %1 did not take the last %2 bytes of standard error within %3 s "
                                      "of the exit; they were dropped")
                           .arg(QUrl::fromLocalFile(output().path).toString())
                           .arg(dropped)
                           .arg(Logger::exitWaitMs / 1000.0));
  });
  Logger::flush();
}

}  // namespace

DispatchQueueRef Logger::queueForReading() {
  static const auto* queue = new DispatchQueueRef(dispatchQueueSerialWithDebugLabel(QStringLiteral("Logger-Reading")));
  return *queue;
}

std::optional<QUrl> Logger::defaultLogFileWithinSubdirectory(const QString& subdirectory) {
  const QString logs = vp::Folders::logs();
  if (logs.isEmpty() || !QDir().mkpath(logs)) return std::nullopt;
  QString path = logs;
  if (!subdirectory.isEmpty()) path += u'/' + subdirectory;
  QString name = QFileInfo(vp::Bundle::main().executablePath()).fileName();
  if (name.isEmpty()) name = QStringLiteral("voidpane");
  return QUrl::fromLocalFile(path + u'/' + name + QStringLiteral(".log"));
}

std::optional<QUrl> Logger::defaultLogFile() { return defaultLogFileWithinSubdirectory(QString()); }

std::optional<QUrl> Logger::logFile() {
  std::optional<QUrl> location;
  queueForReading()->sync([&] {
    if (!output().path.isEmpty()) location = QUrl::fromLocalFile(output().path);
  });
  return location;
}

void Logger::setLogFile(const std::optional<QUrl>& requested) {
  setError(QStringLiteral("%1 %2").arg(QLatin1String(kSetLogFile), describe(requested)));
  int fds[2];
  int wake[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    setError(QStringLiteral("Error making pipes"));
    return;
  }
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    setError(QStringLiteral("Error making pipes"));
    return;
  }
  auto closeAll = [&] {
    for (int fd : {fds[0], fds[1], wake[0], wake[1]}) ::close(fd);
  };
  std::optional<QUrl> location = requested;
  if (!location || !location->isLocalFile()) {
    location = defaultLogFile();
    setError(QStringLiteral("%1 %2").arg(QLatin1String(kSetLogFile), describe(location)));
  }
  if (!location) {
    setError(QStringLiteral("Failed to pass (or make) a URL %1: (%2)")
                 .arg(QLatin1String(kSetLogFile), describe(location)));
    closeAll();
    return;
  }
  // A file that cannot be opened (at once) is refused: standard error stays
  // where it goes.
  const QString path = location->toLocalFile();
  const int fd = openOutput(path, false);
  if (fd < 0) {
    setError(ioError(errno, QStringLiteral("make error (log path)"), kReading));
    closeAll();
    return;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

  static std::once_flag atExit;
  std::call_once(atExit, [] {
    // What the drain at exit uses is made first, so it is destroyed after.
    queueForWriting();
    queueForReading();
    exitEvent();
    vp::Bundle::main().infoDictionary();
    VNTKSL_SystemInfo::hardwareInfo();
    conformsToUTType(QUrl::fromLocalFile(QDir::rootPath()), QStringLiteral("public.folder"));
    std::atexit(finishAtExit);
    // Runs after the logger's own hook, which was added with its queue. An
    // end at once leaves what is still on its way to the file: the file may
    // be one that takes nothing.
    vp::addPreExitHook([](vp::PreExit how) {
      if (how == vp::PreExit::MayWait) finishAtExit();
    });
  });

  std::unique_ptr<Pipe> previous;
  Pipe* pipe = nullptr;
  {
    std::lock_guard lock(pipeMutex());
    flush();
    std::fflush(stderr);
    if (originalStderr() < 0) originalStderr() = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    previous = std::move(currentPipe());
    currentPipe() = std::make_unique<Pipe>();
    pipe = currentPipe().get();
    pipe->readFd = fds[0];
    pipe->wakeRead = wake[0];
    pipe->wakeWrite = wake[1];
  }
  // What was written to the previous pipe still goes to the previous file;
  // what is written to the new one waits in it until the new file is open.
  finish(std::move(previous));
  queueForReading()->async([path, fd] {
    Output& out = output();
    if (out.fd >= 0) ::close(out.fd);
    out = Output{};
    out.path = path;
    out.fd = fd;
  });
  std::lock_guard lock(pipeMutex());
  if (currentPipe().get() == pipe) pipe->reader = std::thread(readPipe, pipe);
}

}  // namespace vntksl
