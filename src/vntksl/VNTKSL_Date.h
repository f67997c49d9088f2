// Dates as text: Unicode (ICU) date patterns, localised styles, the time
// elapsed since a date in words, and the next date at a given hour.
// An invalid QTimeZone stands for the local time zone.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace vntksl {

// The date formatted with a Unicode date pattern, e.g. "yyyy-MM-dd HH:mm:ss.SSS",
// in the default locale and the given time zone. An invalid pattern gives
// what the formatter makes of it (possibly empty text).
QString stringWithUTSFormat(const QDateTime& date, const QString& pattern, const QTimeZone& zone = QTimeZone());

// The text parsed with a Unicode date pattern; nothing unless the whole text
// matches.
std::optional<QDateTime> dateWithUTSFormat(const QString& text, const QString& pattern,
                                           const QTimeZone& zone = QTimeZone());

// The time from `date` to `now` in words: "1 day, 1 hour, 1 minute",
// "45 seconds". Weeks, days, hours and minutes are listed when not zero;
// seconds only when no larger unit is; half a second gives empty text.
QString localizedElapsedTime(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

enum class DateStyle { None, Short, Medium, Long, Full };

// The localised text of the date with `style` for both its date and its time.
QString stringLocalizedWithStyle(const QDateTime& date, DateStyle style, const QTimeZone& zone = QTimeZone());
QString localizedStringWithStyleMedium(const QDateTime& date);

// The date at hour:minute:00 on the same calendar day as `date`, or on the
// next day (86400 s later) when `date` is not earlier than that.
// `calendarIdentifier` is a calendar name such as "gregorian".
QDateTime nextDateAtHour(const QDateTime& date, int hour, int minute, const QString& calendarIdentifier,
                         const QTimeZone& zone = QTimeZone());
QDateTime nextDateAtHour(const QDateTime& date, int hour, int minute);

}  // namespace vntksl
