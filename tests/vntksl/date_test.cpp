#include "vntksl/VNTKSL_Date.h"

#include <gtest/gtest.h>

using namespace vntksl;

TEST(Date, PatternsInTheGivenTimeZone) {
  const QDateTime instant = QDateTime::fromString("2026-01-02T03:04:05.678Z", Qt::ISODateWithMs);
  ASSERT_TRUE(instant.isValid());
  const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss.SSS");
  EXPECT_EQ(stringWithUTSFormat(instant, pattern, QTimeZone::utc()), "2026-01-02 03:04:05.678");
  EXPECT_EQ(stringWithUTSFormat(instant, pattern, QTimeZone("Asia/Tokyo")), "2026-01-02 12:04:05.678");
  EXPECT_EQ(stringWithUTSFormat(instant, QStringLiteral("EEEE d MMMM"), QTimeZone::utc()), "Friday 2 January");
  // Without a zone: the local time, with three digits of milliseconds.
  EXPECT_EQ(stringWithUTSFormat(instant, pattern), instant.toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz"));
}

TEST(Date, ParsingNeedsTheWholeText) {
  const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm");
  const auto parsed = dateWithUTSFormat("2026-12-14 09:30", pattern, QTimeZone::utc());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->toUTC(), QDateTime(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc()));
  EXPECT_FALSE(dateWithUTSFormat("2026-12-14 09:30 and more", pattern).has_value());
  EXPECT_FALSE(dateWithUTSFormat("yesterday", pattern).has_value());
}

TEST(Date, ElapsedTimeInWords) {
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    qint64 msAgo;
    const char* expected;
  };
  const Case cases[] = {
      {90061000, "1 day, 1 hour, 1 minute"},
      {45000, "45 seconds"},
      {1000, "1 second"},
      {500, ""},
      {604830000, "1 week"},  // seconds only when no larger unit appears
      {2 * 604800000LL + 3 * 3600000LL, "2 weeks, 3 hours"},
      {-120000, "-2 minutes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(localizedElapsedTime(now.addMSecs(-c.msAgo), now), QString::fromUtf8(c.expected)) << c.msAgo;
}

TEST(Date, NextDateAtHourAndMinute) {
  const QTimeZone berlin("Europe/Berlin");
  auto at = [&](int day, int h, int m, int s = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(h, m, s), berlin);
  };
  struct Case {
    QDateTime from;
    int hour, minute;
    QDateTime expected;
  };
  const Case cases[] = {
      {at(10, 10, 0), 9, 30, at(11, 9, 30)},     // already past: tomorrow
      {at(10, 9, 0), 9, 30, at(10, 9, 30)},      // still ahead: today
      {at(10, 9, 30), 9, 30, at(11, 9, 30)},     // exactly then: tomorrow
      {at(10, 9, 29, 59), 9, 30, at(10, 9, 30)},
      // 02:30 does not exist on the night the clocks go forward: 03:30.
      {at(29, 1, 0), 2, 30, at(29, 3, 30)},
  };
  for (const Case& c : cases) {
    const QDateTime next = nextDateAtHour(c.from, c.hour, c.minute, QStringLiteral("gregorian"), berlin);
    EXPECT_EQ(next.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch())
        << c.from.toString(Qt::ISODate).toStdString() << " -> " << next.toString(Qt::ISODate).toStdString();
  }
  const QDateTime local = QDateTime::currentDateTime();
  const QDateTime next = nextDateAtHour(local, 6, 15);
  EXPECT_GT(next, local);
  EXPECT_LE(local.secsTo(next), 86400 + 3600);
  EXPECT_EQ(next.toLocalTime().time().minute(), 15);
}

TEST(Date, LocalisedStyles) {
  const QDateTime instant(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc());
  const QString medium = stringLocalizedWithStyle(instant, DateStyle::Medium, QTimeZone::utc());
  EXPECT_TRUE(medium.contains("2026")) << medium.toStdString();
  EXPECT_TRUE(medium.contains("9:30") || medium.contains("09:30")) << medium.toStdString();
  EXPECT_GT(stringLocalizedWithStyle(instant, DateStyle::Full, QTimeZone::utc()).size(), medium.size());
  EXPECT_EQ(stringLocalizedWithStyle(instant, DateStyle::None), "");
  EXPECT_FALSE(localizedStringWithStyleMedium(instant).isEmpty());
}
