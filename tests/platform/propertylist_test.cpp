#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace vp;

namespace {
QVariantMap sample() {
  return {
      {"text", QStringLiteral("héllo <&>")},
      {"data", QByteArray("\x00\x01\xff", 3)},
      {"yes", true},
      {"no", false},
      {"int", qint64(-42)},
      {"big", qint64(1) << 40},
      {"real", 66.0},
      {"date", QDateTime(QDate(2024, 2, 29), QTime(12, 30, 5), QTimeZone::utc())},
      {"array", QVariantList{QStringLiteral("a"), qint64(1), QVariantList{}}},
      {"dict", QVariantMap{{"inner", QStringLiteral("x")}}},
  };
}
}  // namespace

TEST(PropertyList, RoundTripsEveryTypeInBothFormats) {
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    QString error;
    const QByteArray bytes = writePropertyList(sample(), format, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    const QVariant back = readPropertyList(bytes, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    const QVariantMap m = back.toMap();
    const QVariantMap want = sample();
    ASSERT_EQ(m.keys(), want.keys());
    for (const QString& k : want.keys()) {
      if (k == QLatin1String("date"))
        EXPECT_EQ(m[k].toDateTime(), want[k].toDateTime());
      else
        EXPECT_EQ(describe(m[k]), describe(want[k])) << k.toStdString();
      EXPECT_EQ(m[k].typeId() == QMetaType::Bool, want[k].typeId() == QMetaType::Bool) << k.toStdString();
    }
  }
}

TEST(PropertyList, BadInputIsAnErrorNotACrash) {
  const QList<QByteArray> bad = {"", "not a plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                                 QByteArray("bplist00\x01\x02", 10)};
  for (const QByteArray& b : bad) {
    QString error;
    EXPECT_FALSE(readPropertyList(b, &error).isValid());
    EXPECT_FALSE(error.isEmpty());
  }
  QString error;
  EXPECT_FALSE(readPropertyListFile(QStringLiteral("/nonexistent/x.plist"), &error).isValid());
  EXPECT_TRUE(error.contains("cannot read"));
  EXPECT_TRUE(writePropertyList(QVariantMap{{"k", QVariant()}}, PlistFormat::Xml, &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

TEST(PropertyList, DescribeMatchesTheDefaultTextForm) {
  struct Case {
    QVariant value;
    const char* text;
  };
  const Case cases[] = {
      {QStringLiteral("plain"), "plain"},
      {66.0, "66.0"},
      {0.25, "0.25"},
      {qint64(8), "8"},
      {true, "true"},
      {QVariantList{QStringLiteral("a"), 1, 2.5}, "[\"a\", 1, 2.5]"},
      {QVariantList{}, "[]"},
      {QVariantMap{}, "[:]"},
      {QVariantMap{{"key", QStringLiteral("v")}, {"n", 3.0}}, "[\"key\": \"v\", \"n\": 3.0]"},
      {QByteArray("abc"), "3 bytes"},
      {QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()), "2001-01-01 00:00:00 +0000"},
      {QVariant(), "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.value).toStdString(), c.text);
  EXPECT_EQ(describeOptional(QStringLiteral("x")).toStdString(), "Optional(\"x\")");
  EXPECT_EQ(describeOptional(66.0).toStdString(), "Optional(66.0)");
  EXPECT_EQ(describeOptional(QVariant()).toStdString(), "nil");
}
