#include "platform/PropertyList.h"
#include "platform/BoundedRead.h"

#include "HostileFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>

#include <cstring>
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

// What other writers store and a reader must take, each kept exactly as
// read through writing it again in its own format: reals beyond the range of
// a double or without a sign of their own, integers of up to 128 bits, dates
// finer than a millisecond, a document declared as XML 1.1.
TEST(PropertyList, ReadsAndKeepsEveryValueOtherWritersStore) {
  auto xml = [](const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  };
  auto binary = [](const QByteArray& object) { return vptest::binaryPlist({object}); };
  auto big = [](qint64 high, quint64 low) { return QVariant::fromValue(PlistInteger128{high, low}); };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    QByteArray bytes;
    QVariant value;
  };
  const Case cases[] = {
      {xml("<real>1e400</real>"), inf},
      {xml("<real> -1E+400 </real>"), -inf},
      {xml("<real>1e-400</real>"), 0.0},
      {xml("<real>-nan</real>"), nan},
      {xml("<real>-0.0</real>"), -0.0},
      {xml("<real>-inf</real>"), -inf},
      {binary(QByteArray("\x23\x80\0\0\0\0\0\0\0", 9)), -0.0},
      {xml("<integer>18446744073709551615</integer>"), std::numeric_limits<quint64>::max()},
      {xml("<integer>18446744073709551616</integer>"), big(1, 0)},
      {xml("<integer>-9223372036854775809</integer>"), big(-1, 0x7FFFFFFFFFFFFFFFull)},
      {xml("<integer>170141183460469231731687303715884105727</integer>"), big(std::numeric_limits<qint64>::max(), ~0ull)},
      {xml("<integer>-170141183460469231731687303715884105728</integer>"), big(std::numeric_limits<qint64>::min(), 0)},
      {xml("<integer>0x100000000000000000</integer>"), big(16, 0)},
      {binary(QByteArray("\x14\xFF\xFF\xFF\xF0\0\0\0\0\0\0\0\0\0\0\0\0", 17)), big(-(qint64(1) << 36), 0)},
      {binary(QByteArray("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x05", 17)), qint64(5)},
      {binary(QByteArray("\x14\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB", 17)), qint64(-5)},
      // 123 microseconds after the reference date.
      {binary(QByteArray("\x33\x3F\x20\x1F\x31\xF4\x6E\xD2\x46", 9)), QVariant::fromValue(PlistDate{0.000123})},
      {"<?xml version='1.1' encoding=\"UTF-8\"?><plist version=\"1.0\"><string>x</string></plist>", QStringLiteral("x")},
      // Text stored as UTF-8, as some writers do.
      {binary(QByteArray("\x75\xEF\xBB\xBF\xC3\xA9", 6)), QStringLiteral("\uFEFF\u00e9")},
  };
  for (const Case& c : cases) {
    const std::string where = c.bytes.toStdString();
    QString error;
    const QVariant read = readPropertyList(c.bytes, &error);
    ASSERT_TRUE(read.isValid()) << where << ": " << error.toStdString();
    // The same type and the same bits (NaN is NaN, -0.0 is not 0.0).
    EXPECT_EQ(read.typeId(), c.value.typeId()) << where;
    EXPECT_EQ(writePropertyList(read, PlistFormat::Binary), writePropertyList(c.value, PlistFormat::Binary)) << where;
    const PlistFormat format = c.bytes.startsWith("bplist") ? PlistFormat::Binary : PlistFormat::Xml;
    const QVariant back = readPropertyList(writePropertyList(read, format, &error), &error);
    ASSERT_TRUE(back.isValid()) << where << ": " << error.toStdString();
    EXPECT_EQ(writePropertyList(back, PlistFormat::Binary), writePropertyList(c.value, PlistFormat::Binary)) << where;
  }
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

// Files Python's plistlib writes, every type in both formats from a fixed
// seed: each is read and written again in its own format, and plistlib reads
// back what it wrote, value for value.
TEST(PropertyList, InterchangesWithPlistlib) {
  const QString dir = vptest::freshFolder("plistlib");
  auto python = [](const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral(VP_PLIST_DIFFERENTIAL)} + arguments);
    const bool finished = p.waitForFinished(300000);
    return std::make_pair(finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                          QString::fromUtf8(p.readAll()) + p.errorString());
  };
  const auto generated = python({"generate", dir, "40", "250"});
  ASSERT_EQ(generated.first, 0) << generated.second.toStdString();
  const QStringList files = QDir(dir).entryList({"*.plist"});
  ASSERT_EQ(files.size(), 500);
  for (const QString& name : files) {
    const QString path = dir + "/" + name;
    QString error;
    const QVariant value = readPropertyListFile(path, &error);
    EXPECT_TRUE(value.isValid()) << error.toStdString();
    if (!value.isValid()) continue;
    const PlistFormat format = name.endsWith(".binary.plist") ? PlistFormat::Binary : PlistFormat::Xml;
    EXPECT_TRUE(writePropertyListFile(path + ".out", value, format, &error)) << name.toStdString() << ": " << error.toStdString();
  }
  const auto compared = python({"compare", dir});
  EXPECT_EQ(compared.first, 0) << compared.second.toStdString();
}

// A date keeps its exact value in the binary form. XML dates hold whole
// seconds: a date is written as the second it falls in, never the next one
// (so the last moments of 9999 are still 9999), as plistlib writes them.
TEST(PropertyList, DatesWriteBackAsTheyWereRead) {
  auto date = [](double seconds) {
    QByteArray object(1, char(0x33));
    quint64 bits;
    std::memcpy(&bits, &seconds, 8);
    for (int i = 7; i >= 0; --i) object.append(char(bits >> (8 * i)));
    return object;
  };
  // Seconds from 2001-01-01 00:00:00 UTC to 9999-12-31 23:59:59.
  const double lastSecond = 252423993599.0;
  struct Case {
    double seconds;
    const char* xml;
  };
  const Case cases[] = {
      {12.9996, "2001-01-01T00:00:12Z"},
      {59.999, "2001-01-01T00:00:59Z"},
      {0.123, "2001-01-01T00:00:00Z"},
      {-0.0004, "2000-12-31T23:59:59Z"},
      {-0.5, "2000-12-31T23:59:59Z"},
      {lastSecond + 0.9996, "9999-12-31T23:59:59Z"},
      // Truncated as stored: plistlib, which first rounds to microseconds,
      // would write the next second here.
      {12.9999999, "2001-01-01T00:00:12Z"},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = vptest::binaryPlist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x54when", 5), date(c.seconds)});
    const std::string where = std::to_string(c.seconds);
    QString error;
    const QVariant read = readPropertyList(bytes, &error);
    ASSERT_TRUE(read.isValid()) << where << ": " << error.toStdString();
    EXPECT_TRUE(writePropertyList(read, PlistFormat::Binary).contains(date(c.seconds))) << where;
    const QByteArray xml = writePropertyList(read, PlistFormat::Xml, &error);
    ASSERT_FALSE(xml.isEmpty()) << where << ": " << error.toStdString();
    EXPECT_TRUE(xml.contains(QByteArray("<date>") + c.xml + "</date>")) << where << ": " << xml.toStdString();
    EXPECT_EQ(writePropertyList(readPropertyList(xml), PlistFormat::Xml), xml) << where;
  }
}

// A value that cannot be written is named in the error, with where it is,
// so that whoever writes many values can tell which one failed.
TEST(PropertyList, WritingErrorsNameTheValueAndWhereItIs) {
  struct Case {
    QVariant value;
    PlistFormat format;
    QStringList mentions;
  };
  const QDateTime farFuture = QDateTime(QDate(12000, 1, 1), QTime(0, 0), QTimeZone::utc());
  const Case cases[] = {
      {QVariantMap{{"keep", 1}, {"outer", QVariantMap{{"when", farFuture}}}}, PlistFormat::Xml,
       {"12000-01-01 00:00:00", "\"outer\"/\"when\""}},
      {QVariantMap{{"list", QVariantList{1, 2, QString::fromLatin1("a\0b", 3)}}}, PlistFormat::Xml,
       {"\"list\"/[2]"}},
      {QVariantMap{{"k", QVariantList{QVariant()}}}, PlistFormat::Binary, {"missing value", "\"k\"/[0]"}},
      {QVariantList{QVariant::fromValue(QSize(1, 2))}, PlistFormat::Xml, {"QSize", "[0]"}},
      {QVariant::fromValue(QSize(1, 2)), PlistFormat::Binary, {"QSize", "the top level"}},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_TRUE(writePropertyList(c.value, c.format, &error).isEmpty()) << describe(c.value).toStdString();
    for (const QString& m : c.mentions) EXPECT_TRUE(error.contains(m)) << error.toStdString() << " lacks " << m.toStdString();
  }
}

// Objects that a binary file shares (each level of arrays and dictionaries
// refers to the next one many times) stay shared when written in binary:
// the file written is about as small as the one read and reads back the
// same.
// XML has no references: there they are written out in full wherever used.
TEST(PropertyList, SharedObjectsStayShared) {
  auto ref = [](int i) { return QByteArray(1, char(i)); };
  // Five levels of arrays, each of 14 references to the next: 537,824 values.
  QList<QByteArray> arrays;
  for (int i = 0; i < 5; ++i) arrays << QByteArray(1, char(0xAE)) + ref(i + 1).repeated(14);
  arrays << QByteArray(1, char(0x09));
  // Seven levels of dictionaries of seven keys, every value the next level.
  QList<QByteArray> dictionaries;
  QByteArray keys;
  for (int k = 0; k < 7; ++k) keys += ref(8 + k);
  for (int i = 0; i < 7; ++i) dictionaries << QByteArray(1, char(0xD7)) + keys + ref(i + 1).repeated(7);
  dictionaries << QByteArray("\x52hi", 3);
  for (int k = 0; k < 7; ++k) dictionaries << QByteArray("\x51") + char('a' + k);
  struct Case {
    QList<QByteArray> objects;
    QByteArray leaf;
    qsizetype leaves;
  };
  for (const Case& c : {Case{arrays, "<true/>", 537824}, Case{dictionaries, "<string>hi</string>", 823543}}) {
    const QByteArray bytes = vptest::binaryPlist(c.objects);
    ASSERT_LE(bytes.size(), 200);
    QString error;
    const QVariant value = readPropertyList(bytes, &error);
    ASSERT_TRUE(value.isValid()) << error.toStdString();
    const QByteArray written = writePropertyList(value, PlistFormat::Binary, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    // As small, but for numbers and Booleans, which are written once for
    // each array or dictionary that holds them.
    EXPECT_LE(written.size(), 2 * bytes.size());
    const QVariant back = readPropertyList(written, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    EXPECT_EQ(writePropertyList(back, PlistFormat::Binary), written);
    const QByteArray xml = writePropertyList(value, PlistFormat::Xml, &error);
    ASSERT_FALSE(xml.isEmpty()) << error.toStdString();
    EXPECT_EQ(xml.count(c.leaf), c.leaves);
  }
  // The XML text of shared objects, met at several depths, is the text of
  // the same value without sharing.
  const QVariantList leaf{QStringLiteral("x"), 1, QVariantMap{{"k", 2.5}}};
  const QVariantMap inner{{"a", leaf}, {"b", leaf}, {"c", QVariantList{leaf, QVariantList{leaf}}}};
  const QVariant shared = QVariantList{inner, leaf, inner, QVariantMap{{"d", inner}}, leaf};
  QString error;
  const QByteArray xml = writePropertyList(shared, PlistFormat::Xml, &error);
  ASSERT_FALSE(xml.isEmpty()) << error.toStdString();
  const QVariant unshared = readPropertyList(xml, &error);
  EXPECT_TRUE(unshared == shared) << error.toStdString();
  EXPECT_EQ(writePropertyList(unshared, PlistFormat::Xml), xml);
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

// Only a regular file is read, and only when it is within the size limit:
// a device or a FIFO is refused without waiting on it, and a large file
// before any of it is read. A link to a property list still reads.
TEST(PropertyList, FilesThatAreNotPropertyListsAreRefusedUnread) {
  const QString dir = vptest::freshFolder("placed");
  for (const vptest::HostilePlacement& h : vptest::hostilePlacements()) {
    const QString path = dir + "/" + h.name + ".plist";
    ASSERT_TRUE(h.place(path)) << h.name.toStdString();
    QString error;
    EXPECT_FALSE(readPropertyListFile(path, &error).isValid()) << h.name.toStdString();
    EXPECT_TRUE(error.startsWith("cannot read " + path)) << error.toStdString();
  }
  const QString real = dir + "/real.plist", link = dir + "/link.plist";
  ASSERT_TRUE(writePropertyListFile(real, QVariantMap{{"k", true}}));
  ASSERT_TRUE(QFile::link(real, link));
  EXPECT_EQ(readPropertyListFile(link), QVariant(QVariantMap{{"k", true}}));
}

TEST(PropertyList, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    const char* cause;
  };
  const Case cases[] = {
      {"xml-malformed-entity", "malformed entity reference"},
      {"xml-base64-padding-inside", "not valid Base64"},
      {"xml-base64-stray-character", "not Base64"},
      {"xml-integer-beyond-128-bits", "at most 128 bits"},
      {"binary-ascii-string-high-byte", "byte above 127"},
      {"binary-utf16-lone-surrogate", "lone surrogate"},
      {"reference-bomb-20", "more than 1000000 objects"},
      {"reference-bomb-28", "more than 1000000 objects"},
      {"binary-nesting-100000", "nested deeper than 512"},
      {"xml-nesting-100000", "nested deeper than 512"},
      {"binary-self-reference", "contains itself"},
      {"binary-utf8-string-invalid", "not valid UTF-8"},
      {"binary-set", "holds a set"},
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

namespace {
QString tornPath;
int tornRewrites = 0;
int tornRewritesLeft = 0;
// Another writer rewriting the file in place right while it is read: each
// time a longer version.
void rewriteInPlace(int) {
  if (tornRewritesLeft == 0) return;
  --tornRewritesLeft;
  ++tornRewrites;
  QFile f(tornPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(writePropertyList(QVariantMap{{"version", tornRewrites}, {"pad", QString(tornRewrites, 'x')}}));
}
}  // namespace

// A file that changed under its read is read again, so that a reader gets
// the version the writer finished, never the mix of two; one that keeps
// changing is refused as such (and is then nobody's to move aside).
TEST(PropertyList, AFileChangedWhileReadIsReadAgain) {
  tornPath = vptest::freshFolder("torn") + "/CloudKeyValues.plist";
  ASSERT_TRUE(writePropertyListFile(tornPath, QVariantMap{{"version", 0}}));
  boundedReadPassHook = rewriteInPlace;
  struct Unhook {
    ~Unhook() { boundedReadPassHook = nullptr; }
  } unhook;
  tornRewrites = 0;
  tornRewritesLeft = 1;
  const std::optional<QByteArray> read = readPropertyListBytes(tornPath);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(readPropertyList(*read).toMap().value("version").toInt(), 1);

  tornRewritesLeft = 1000;
  QString error;
  int number = 0;
  EXPECT_FALSE(readPropertyListBytes(tornPath, &error, &number).has_value());
  EXPECT_EQ(number, EAGAIN);
  EXPECT_TRUE(error.contains("kept changing")) << error.toStdString();
}
