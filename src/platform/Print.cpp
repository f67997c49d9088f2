#include "platform/Print.h"

#include <cstdio>
#include <mutex>

namespace vp {
namespace {
std::mutex& printMutex() {
  static std::mutex m;
  return m;
}
PrintCapture& capture() {
  static PrintCapture c;
  return c;
}
}  // namespace

void print(const QString& line) {
  PrintCapture hook;
  {
    std::lock_guard lock(printMutex());
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    hook = capture();
  }
  if (hook) hook(line);
}

PrintCapture setPrintCapture(PrintCapture c) {
  std::lock_guard lock(printMutex());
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
