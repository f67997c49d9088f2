// The one way diagnostic lines reach standard output: one line per call,
// flushed at once, safe from any thread. Tests capture the lines.
#pragma once

#include <QString>

#include <functional>

namespace vp {

void print(const QString& line);

// While a capture is installed, every printed line is also handed to it.
// Returns the previous capture.
using PrintCapture = std::function<void(const QString&)>;
PrintCapture setPrintCapture(PrintCapture capture);

}  // namespace vp
