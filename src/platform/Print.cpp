#include "platform/Print.h"

#include "platform/PreExitHooks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include <poll.h>
#include <unistd.h>

namespace vp {
namespace {
// Never destroyed: lines may be written while the process exits.
std::mutex& streamMutex(std::FILE* stream) {
  static auto* out = new std::mutex;
  static auto* err = new std::mutex;
  return stream == stdout ? *out : *err;
}
std::mutex& captureMutex() {
  static auto* m = new std::mutex;
  return *m;
}
PrintCapture& capture() {
  static auto* c = new PrintCapture;
  return *c;
}

bool takesAtOnce(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// Writes what `fd` takes without waiting, in pieces a pipe with room for
// one more takes whole; drops the rest.
void writeWhatIsTaken(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (!takesAtOnce(fd)) return;
    const ssize_t n = ::write(fd, data, size < PIPE_BUF ? size : PIPE_BUF);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}
}  // namespace

bool takesAtOnce(std::FILE* stream) { return takesAtOnce(fileno(stream)); }

void writeLine(std::FILE* stream, const QByteArray& line) {
  // One write with its line feed: standard error has no buffer, and other
  // writers to it (a raw write, a child process) come between two.
  const QByteArray bytes = QByteArray(line).append('\n');
  if (endingAtOnce()) {
    // Never held while waiting, unlike the stream's own lock.
    static auto* atOnce = new std::mutex;
    std::lock_guard lock(*atOnce);
    writeWhatIsTaken(fileno(stream), bytes.constData(), size_t(bytes.size()));
    return;
  }
  std::lock_guard lock(streamMutex(stream));
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

void print(const QString& line) {
  writeLine(stdout, line.toUtf8());
  PrintCapture hook;
  {
    std::lock_guard lock(captureMutex());
    hook = capture();
  }
  if (hook) hook(line);
}

PrintCapture setPrintCapture(PrintCapture c) {
  std::lock_guard lock(captureMutex());
  PrintCapture old = std::move(capture());
  capture() = std::move(c);
  return old;
}

}  // namespace vp

namespace vp {

QString printableURL(const QUrl& url, QUrl::FormattingOptions options) {
  if (url.password().isEmpty()) return url.toString(options);
  QUrl masked(url);
  masked.setPassword(QStringLiteral("***"));
  return masked.toString(options);
}

QString printableURL(const QString& text) {
  if (!text.contains(QLatin1Char('@'))) return text;  // no user information, nothing to hide
  const QUrl url(text);
  return url.password().isEmpty() ? text : printableURL(url);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace vp
