// The one place where the DNS-SD classes log: every message goes out at the
// library logger's error level, which is always written.
#pragma once

#include "vntksl/Logger.h"

#include <QString>

namespace vntksl::dnssd {

inline void log(const QString& message) { Logger::setError(message); }

}  // namespace vntksl::dnssd
