// Lines for the system log (syslog), echoed on standard error, where a
// terminal or a test sees them. Safe from any thread.
#pragma once

#include <QString>

#include <functional>

namespace vp {

void systemLog(const QString& line);

// While a capture is installed, every system-log line is also handed to it.
// Returns the previous capture.
using SystemLogCapture = std::function<void(const QString&)>;
SystemLogCapture setSystemLogCapture(SystemLogCapture capture);

}  // namespace vp
