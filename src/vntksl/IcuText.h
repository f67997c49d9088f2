// Conversions between QString and ICU text (both UTF-16).
#pragma once

#include <QString>

#include <unicode/unistr.h>

namespace vntksl {

inline icu::UnicodeString toIcu(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

inline QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace vntksl
