#include "platform/PropertyList.h"

#include "HostileFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>

#include <limits>

using namespace vp;

namespace {
QDateTime utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, mi, s), QTimeZone::utc());
}

// Every type, with the edges each format must keep exactly. Only values XML
// can carry; text with NUL is added for the binary format.
QVariantMap sample() {
  return {
      {"text", QStringLiteral("h\u00e9llo <&> \U0001F600 \t")},
      {"empty", QString()},
      {"lines", QStringLiteral("\r\nCRLF\r\nand a lone CR\r")},
      {"data", QByteArray("\x00\x01\xff", 3)},
      {"nodata", QByteArray()},
      {"yes", true},
      {"no", false},
      {"int", qint64(-42)},
      {"min", std::numeric_limits<qint64>::min()},
      {"big", qint64(1) << 40},
      {"umax", std::numeric_limits<quint64>::max()},
      {"real", 66.0},
      {"tiny", 1e-300},
      {"inf", -std::numeric_limits<double>::infinity()},
      {"date", utc(2024, 2, 29, 12, 30, 5)},
      {"1900", utc(1900, 1, 1)},
      {"2100", utc(2100, 6, 1)},
      {"array", QVariantList{QStringLiteral("a"), qint64(1), QVariantList{}}},
      {"dict", QVariantMap{{"inner", QStringLiteral("x")}, {"", QVariantMap{}}}},
      {"uid", QVariant::fromValue(PlistUid{70000})},
  };
}

QVariantMap withNul() {
  QVariantMap m = sample();
  m.insert(QString::fromLatin1("k\0ey", 4), QString::fromLatin1("a\0b", 3));
  return m;
}

QVariant nested(int levels) {
  QVariant v = true;
  for (int i = 0; i < levels; ++i) v = QVariantList{v};
  return v;
}

// Equality with the types kept apart (QVariant compares 1 and true equal).
void expectSame(const QVariant& got, const QVariant& want, const QString& where) {
  ASSERT_EQ(got.typeId(), want.typeId()) << where.toStdString();
  if (isDictionary(want)) {
    const QVariantMap g = got.toMap(), w = want.toMap();
    ASSERT_EQ(g.keys(), w.keys()) << where.toStdString();
    for (auto it = w.cbegin(); it != w.cend(); ++it) expectSame(g.value(it.key()), it.value(), where + "/" + it.key());
  } else if (isArray(want)) {
    ASSERT_EQ(got.toList().size(), want.toList().size()) << where.toStdString();
    for (int i = 0; i < want.toList().size(); ++i) expectSame(got.toList()[i], want.toList()[i], where + "/" + QString::number(i));
  } else {
    EXPECT_TRUE(got == want) << where.toStdString() << ": " << describe(got).toStdString() << " vs " << describe(want).toStdString();
  }
}
}  // namespace

TEST(PropertyList, EveryTypeSurvivesBothFormatsExactly) {
  struct Case {
    PlistFormat format;
    QVariantMap value;
  };
  for (const Case& c : {Case{PlistFormat::Xml, sample()}, Case{PlistFormat::Binary, withNul()}}) {
    QString error;
    const QByteArray bytes = writePropertyList(c.value, c.format, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    EXPECT_EQ(bytes.startsWith("bplist00"), c.format == PlistFormat::Binary);
    const QVariant back = readPropertyList(bytes, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    expectSame(back, c.value, c.format == PlistFormat::Binary ? "binary" : "xml");
  }
  // Binary dates keep milliseconds.
  const QDateTime precise = utc(1950, 3, 4, 5, 6, 7).addMSecs(891);
  EXPECT_EQ(readPropertyList(writePropertyList(QVariantList{precise}, PlistFormat::Binary)).toList().value(0), precise);
}

// Files written and read by another implementation, both ways: ours read by
// it and converted to the other format, then read by us again.
TEST(PropertyList, InterchangesWithPlistutil) {
  const QString tool = QStandardPaths::findExecutable("plistutil");
  if (tool.isEmpty()) GTEST_SKIP() << "plistutil (libplist-utils) is not installed";
  // Its dates are right from 1932 to 2069 only, and it cannot carry UIDs in XML.
  QVariantMap value = sample();
  value.remove("1900");
  value.remove("2100");
  value.remove("uid");
  // Its XML leaves carriage returns bare, so they read back as line feeds.
  value.remove("lines");
  const QString dir = vptest::freshFolder("plistutil");
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    const QString in = dir + "/in.plist", out = dir + "/out.plist";
    ASSERT_TRUE(writePropertyListFile(in, value, format));
    QProcess p;
    p.start(tool, {"-i", in, "-o", out, "-f", format == PlistFormat::Xml ? "bin" : "xml"});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QString error;
    const QVariant back = readPropertyListFile(out, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    expectSame(back, value, format == PlistFormat::Xml ? "via binary" : "via xml");
  }
}

TEST(PropertyList, HostileInputIsAnErrorNotACrash) {
  for (const vptest::HostileFile& h : vptest::hostilePropertyLists()) {
    QString error;
    EXPECT_FALSE(readPropertyList(h.bytes, &error).isValid()) << h.name.toStdString();
    EXPECT_FALSE(error.isEmpty()) << h.name.toStdString();
  }
  const QList<QByteArray> bad = {"", "not a plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                                 "<plist><integer>12x</integer></plist>", "<plist><dict><string>a</string></dict></plist>",
                                 "<plist><true/><true/></plist>", "<plist/>", QByteArray("bplist00\x01\x02", 10)};
  for (const QByteArray& b : bad) {
    QString error;
    EXPECT_FALSE(readPropertyList(b, &error).isValid()) << b.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
  QString error;
  EXPECT_FALSE(readPropertyListFile(QStringLiteral("/nonexistent/x.plist"), &error).isValid());
  EXPECT_TRUE(error.contains("cannot read"));
}

TEST(PropertyList, LimitsNameTheirCause) {
  struct Case {
    const char* name;
    const char* cause;
  };
  const Case cases[] = {
      {"reference-bomb-20", "more than 1000000 objects"},
      {"reference-bomb-28", "more than 1000000 objects"},
      {"binary-nesting-100000", "nested deeper than 512"},
      {"xml-nesting-100000", "nested deeper than 512"},
      {"binary-self-reference", "contains itself"},
  };
  const auto files = vptest::hostilePropertyLists();
  for (const Case& c : cases) {
    const auto it = std::find_if(files.cbegin(), files.cend(), [&](const auto& h) { return h.name == c.name; });
    ASSERT_NE(it, files.cend()) << c.name;
    QString error;
    readPropertyList(it->bytes, &error);
    EXPECT_TRUE(error.contains(c.cause)) << c.name << ": " << error.toStdString();
  }
  // The deepest nesting read is the deepest written, in both formats.
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    QString error;
    EXPECT_TRUE(readPropertyList(writePropertyList(nested(512), format, &error), &error).isValid()) << error.toStdString();
    EXPECT_TRUE(writePropertyList(nested(513), format, &error).isEmpty());
    EXPECT_TRUE(error.contains("nested deeper")) << error.toStdString();
  }
  // Many references to one large string expand past the byte limit.
  QByteArray array("\xAF\x11\x04\x00", 4);
  for (int i = 0; i < 1024; ++i) array += QByteArray("\x00\x01", 2);
  const QByteArray data = QByteArray("\x4F\x12\x00\x02\x00\x01", 6) + QByteArray(128 * 1024 + 1, 'x');
  const QList<QByteArray> objects{array, data};
  QString error;
  EXPECT_FALSE(readPropertyList(vptest::binaryPlist(objects, 2), &error).isValid());
  EXPECT_TRUE(error.contains("expands to more than")) << error.toStdString();
}

// A preferences file as large as users make them (about 40 MiB in XML):
// 70,000 entries, 1.05 million objects in the binary form once the keys are
// counted, 630,001 values. It reads back whole.
TEST(PropertyList, LargeHonestBinaryFileReadsBack) {
  const QVariantMap all = vptest::largePreferences(70000);
  QString error;
  const QByteArray bytes = writePropertyList(all, PlistFormat::Binary, &error);
  ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
  const QVariant back = readPropertyList(bytes, &error);
  ASSERT_TRUE(back.isValid()) << error.toStdString();
  EXPECT_TRUE(back == QVariant(all));
}

TEST(PropertyList, WritingRefusesWhatItCannotStore) {
  struct Case {
    QVariant value;
    PlistFormat format;
  };
  const Case cases[] = {
      {QVariantMap{{"k", QVariant()}}, PlistFormat::Xml},
      {QVariantMap{{"k", QVariant()}}, PlistFormat::Binary},
      {QVariantList{QVariant::fromValue(QSize(1, 2))}, PlistFormat::Binary},
      {QString::fromLatin1("a\0b", 3), PlistFormat::Xml},
      {QVariantMap{{QString("\x01"), 1}}, PlistFormat::Xml},
      {utc(12000, 1, 1), PlistFormat::Xml},
      // More than the readers take: never written, so never lost at the next read.
      {QVariantList(1'000'001, true), PlistFormat::Binary},
      {QVariantList(1'000'001, true), PlistFormat::Xml},
      {QVariantList(129, QByteArray(1 << 20, 'x')), PlistFormat::Binary},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_TRUE(writePropertyList(c.value, c.format, &error).isEmpty()) << describe(c.value).toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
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
      // Printed dictionaries (notifications' user info, preferences) hide an address's password.
      {QVariantMap{{"url", QStringLiteral("http://user:s3cret@host/up")}, {"link", QUrl("ftp://me:pw@h/x")}},
       "[\"link\": ftp://me:***@h/x, \"url\": \"http://user:***@host/up\"]"},
      {QStringLiteral("https://u:p@h/"), "https://u:***@h/"},
      {QStringLiteral("mail me@host: soon"), "mail me@host: soon"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.value).toStdString(), c.text);
  EXPECT_EQ(describeOptional(QStringLiteral("x")).toStdString(), "Optional(\"x\")");
  EXPECT_EQ(describeOptional(66.0).toStdString(), "Optional(66.0)");
  EXPECT_EQ(describeOptional(QVariant()).toStdString(), "nil");
}
