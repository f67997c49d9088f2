// The one way diagnostic lines reach standard output: one line per call,
// flushed at once, safe from any thread. Tests capture the lines.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <functional>

namespace vp {

void print(const QString& line);

// Writes `line` and a line feed to `stream` (stdout or stderr) and flushes
// it, whole lines in the order written from any thread: how print(), the
// system log's echo and the library's logger reach their output. While the
// process ends at once (endingAtOnce(), PreExitHooks.h) nothing waits on the
// output: the line goes past the stream's buffer and lock, as far as the
// output takes it at once, and the rest is dropped.
void writeLine(std::FILE* stream, const QByteArray& line);
// True when the output of `stream` takes more without waiting.
bool takesAtOnce(std::FILE* stream);

// A URL as printed lines and logs show it: a password it carries shows as
// "***". Text that is not a URL with a password is returned unchanged.
QString printableURL(const QUrl& url, QUrl::FormattingOptions options = QUrl::PrettyDecoded);
QString printableURL(const QString& text);

// "true" or "false", as printed lines show a flag.
QString boolText(bool value);

// While a capture is installed, every printed line is also handed to it.
// Returns the previous capture.
using PrintCapture = std::function<void(const QString&)>;
PrintCapture setPrintCapture(PrintCapture capture);

}  // namespace vp
