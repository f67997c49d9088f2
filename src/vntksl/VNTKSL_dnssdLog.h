// The one place where the DNS-SD classes log: every message goes out at the
// library logger's error level, which is always written.
#pragma once

#include <QString>

namespace vntksl::dnssd {

void log(const QString& message);

}  // namespace vntksl::dnssd
