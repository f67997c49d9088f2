#include "vntksl/VNTKSL_Date.h"

#include "vntksl/VNTKSL_Dispatch.h"
#include "vntksl/IcuText.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace vntksl {

namespace {

std::unique_ptr<icu::TimeZone> icuZone(const QTimeZone& zone) {
  if (!zone.isValid()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(zone.id()))));
}

// A formatter per thread and pattern: made once, never shared between threads.
icu::SimpleDateFormat* patternFormatter(const QString& pattern, const QTimeZone& zone) {
  struct Cached {
    QString pattern;
    QByteArray zone;
    std::string locale;
    std::unique_ptr<icu::SimpleDateFormat> formatter;
  };
  thread_local Cached cached;
  const std::string locale = icu::Locale::getDefault().getName();
  const QByteArray zoneId = zone.isValid() ? zone.id() : QByteArray();
  if (cached.formatter && cached.pattern == pattern && cached.zone == zoneId && cached.locale == locale)
    return cached.formatter.get();
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return nullptr;
  formatter->adoptTimeZone(icuZone(zone).release());
  cached = Cached{pattern, zoneId, locale, std::move(formatter)};
  return cached.formatter.get();
}

UDate toUDate(const QDateTime& date) { return static_cast<UDate>(date.toMSecsSinceEpoch()); }

QDateTime fromUDate(UDate value, const QTimeZone& zone) {
  const auto ms = static_cast<qint64>(std::floor(value));
  return zone.isValid() ? QDateTime::fromMSecsSinceEpoch(ms, zone) : QDateTime::fromMSecsSinceEpoch(ms);
}

}  // namespace

QString stringWithUTSFormat(const QDateTime& date, const QString& pattern, const QTimeZone& zone) {
  if (!date.isValid()) return QString();
  icu::SimpleDateFormat* formatter = patternFormatter(pattern, zone);
  if (!formatter) return QString();
  icu::UnicodeString text;
  formatter->format(toUDate(date), text);
  return fromIcu(text);
}

std::optional<QDateTime> dateWithUTSFormat(const QString& text, const QString& pattern, const QTimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(toIcu(pattern), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return std::nullopt;
  formatter.adoptTimeZone(icuZone(zone).release());
  formatter.setLenient(false);
  const icu::UnicodeString source = toIcu(text);
  icu::ParsePosition position(0);
  const UDate value = formatter.parse(source, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) return std::nullopt;
  return fromUDate(value, zone);
}

QString localizedElapsedTime(const QDateTime& date, const QDateTime& now) {
  double remaining = static_cast<double>(date.msecsTo(now)) / 1000.0;
  QString text;
  auto append = [&text](qint64 count, const char* unit) {
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
  };
  struct Unit {
    const char* name;
    double seconds;
    qint64 (*count)(double);
  };
  static const Unit units[] = {
      {"week", 604800.0, weeksFromTimeInterval},
      {"day", 86400.0, daysFromTimeInterval},
      {"hour", 3600.0, hoursFromTimeInterval},
      {"minute", 60.0, minutesFromTimeInterval},
  };
  for (const Unit& unit : units) {
    const qint64 count = unit.count(remaining);
    if (count == 0) continue;
    append(count, unit.name);
    remaining -= static_cast<double>(count) * unit.seconds;
  }
  if (text.isEmpty()) {
    const auto seconds = static_cast<qint64>(remaining);
    if (seconds != 0) append(seconds, "second");
  }
  return text;
}

QString stringLocalizedWithStyle(const QDateTime& date, DateStyle style, const QTimeZone& zone) {
  if (!date.isValid()) return QString();
  icu::DateFormat::EStyle icuStyle = icu::DateFormat::kNone;
  switch (style) {
    case DateStyle::None: icuStyle = icu::DateFormat::kNone; break;
    case DateStyle::Short: icuStyle = icu::DateFormat::kShort; break;
    case DateStyle::Medium: icuStyle = icu::DateFormat::kMedium; break;
    case DateStyle::Long: icuStyle = icu::DateFormat::kLong; break;
    case DateStyle::Full: icuStyle = icu::DateFormat::kFull; break;
  }
  if (icuStyle == icu::DateFormat::kNone) return QString();
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icuStyle, icuStyle, icu::Locale::getDefault()));
  if (!formatter) return QString();
  formatter->adoptTimeZone(icuZone(zone).release());
  icu::UnicodeString text;
  formatter->format(toUDate(date), text);
  return fromIcu(text);
}

QString localizedStringWithStyleMedium(const QDateTime& date) {
  return stringLocalizedWithStyle(date, DateStyle::Medium);
}

QDateTime nextDateAtHour(const QDateTime& date, int hour, int minute, const QString& calendarIdentifier,
                         const QTimeZone& zone) {
  if (!date.isValid()) return QDateTime();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::getDefault();
  locale.setKeywordValue("calendar", calendarIdentifier.toUtf8().constData(), status);
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icuZone(zone).release(), locale, status));
  if (U_FAILURE(status) || !calendar) return QDateTime();
  // A wall time that a clock change skips moves forward by the gap, keeping
  // its minutes (02:30 becomes 03:30).
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  calendar->setTime(toUDate(date), status);
  calendar->set(UCAL_HOUR_OF_DAY, hour);
  calendar->set(UCAL_MINUTE, minute);
  calendar->set(UCAL_SECOND, 0);
  calendar->set(UCAL_MILLISECOND, 0);
  UDate target = calendar->getTime(status);
  if (U_FAILURE(status)) return QDateTime();
  if (!(toUDate(date) < target)) target += 86400000.0;
  return fromUDate(target, zone);
}

QDateTime nextDateAtHour(const QDateTime& date, int hour, int minute) {
  return nextDateAtHour(date, hour, minute, QStringLiteral("gregorian"));
}

}  // namespace vntksl
