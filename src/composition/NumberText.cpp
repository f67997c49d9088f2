/*
 * Converts between numbers and text independently of the user's locale, so that a decimal comma
 * set on the system changes neither what is read nor what is written. The parsers accept a text
 * only when the conversion uses it up to its last character, and report refusal as an empty
 * optional.
 */
#include "composition/NumberText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace vp {
namespace {

locale_t cLocale() {
  // Created once on first use and kept for the life of the program.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

}  // namespace

std::optional<double> parseWholeDouble(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty() || bytes.contains('\0')) return std::nullopt;
  // strtod skips leading blanks by itself, so " 5" would pass without this test. A trailing blank
  // is caught by the end test below.
  if (std::isspace(static_cast<unsigned char>(bytes.front()))) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(bytes.constData(), &end, cLocale());
  // The first half refuses text without any number, the second leftovers such as "12px". Overflow
  // is not refused: "1e999" comes back as infinity.
  if (end == bytes.constData() || end != bytes.constData() + bytes.size()) return std::nullopt;
  return value;
}

std::optional<qint64> parseWholeInteger(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  // A character outside Latin-1 is either dropped, which the size shows, or replaced, which the
  // digit test refuses.
  if (text.size() != bytes.size() || bytes.isEmpty()) return std::nullopt;
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  const char* digits = begin;
  if (*digits == '+' || *digits == '-') ++digits;
  if (digits == end) return std::nullopt;
  // Checked before from_chars, so that "+-5" cannot pass once its plus sign has been skipped.
  for (const char* c = digits; c != end; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return std::nullopt;
  // from_chars takes a minus sign but not a plus sign.
  const char* from = *begin == '-' ? begin : digits;
  qint64 value = 0;
  const auto result = std::from_chars(from, end, value, 10);
  // A value out of range is refused, not clamped: 9223372036854775808 gives nothing, while
  // -9223372036854775808 is accepted.
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

QString shortestDoubleText(double value) {
  if (std::isnan(value)) return QStringLiteral("nan");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  const double magnitude = std::abs(value);
  // Plain decimals from 1e-4 up to 2^53, exponent form outside.
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0)) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    QString s = QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
    // Two-digit exponents with an explicit sign: 1e+16, 1e-05.
    const int e = s.indexOf(QLatin1Char('e'));
    QString mantissa = s.left(e);
    QString exponent = s.mid(e + 1);
    QChar sign = QLatin1Char('+');
    if (exponent.startsWith(QLatin1Char('-')) || exponent.startsWith(QLatin1Char('+'))) {
      sign = exponent.front();
      exponent.remove(0, 1);
    }
    if (exponent.size() < 2) exponent.prepend(QLatin1Char('0'));
    return mantissa + QLatin1Char('e') + sign + exponent;
  }
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  QString s = QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
  // Fixed form writes 800 as "800"; the suffix makes it "800.0". Zero comes this way too, as
  // "0.0".
  if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
  return s;
}

}  // namespace vp
