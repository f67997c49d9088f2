// Reading numbers from attribute and field texts the same way everywhere:
// the whole text must be one number in the C locale.
#pragma once

#include <QString>

#include <optional>

namespace vp {

// A floating-point number when the whole text is one, as the C library reads
// it in the C locale (optional sign, digits, fraction, exponent; also "inf",
// "nan" and hexadecimal forms). An empty text, a leading or trailing blank or
// any other leftover character gives nothing.
std::optional<double> parseWholeDouble(const QString& text);

// A signed 64-bit whole number: an optional "+" or "-" and one or more
// decimal digits, nothing else, within range.
std::optional<qint64> parseWholeInteger(const QString& text);

// The shortest text that reads back to the same double, always with a
// fraction part or an exponent: 800.0, 300.8, 0.0, 1e+16, 1e-05 (exponent
// form below 1e-4 and from 2^53 up).
QString shortestDoubleText(double value);

}  // namespace vp
