// The one way diagnostic lines reach standard output: one line per call,
// flushed at once, safe from any thread. Tests capture the lines.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace vp {

void print(const QString& line);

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
