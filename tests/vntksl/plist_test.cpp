/*
 * Converts dictionaries to Base64 or XML property list text and back, and reads JSON carried in
 * Base64. The good cases are round trips compared with the original dictionary. Bad input is
 * expected to give an empty result, and a LogCapture set up before the calls then shows whether
 * the reason was logged.
 */
#include "vntksl/VNTKSL_Data.h"
#include "vntksl/VNTKSL_Plist.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QPoint>
#include <QTimeZone>
#include <QUrl>

#include "platform/PropertyList.h"

using namespace vntksl;

TEST(Plist, CompatibleKinds) {
  const QVariant yes[] = {QByteArray("x"), QString("x"), 1, qint64(2), 1.5, true, QVariantMap(), QVariantList(),
                          QDateTime::currentDateTime()};
  // An invalid variant, a type foreign to property lists, and a URL, which is refused although its
  // text alone would pass.
  const QVariant no[] = {QVariant(), QVariant::fromValue(QPoint(1, 2)), QUrl("https://example.com")};
  for (const QVariant& v : yes) EXPECT_TRUE(isPropertyListCompatibleObject(v)) << v.typeName();
  for (const QVariant& v : no) EXPECT_FALSE(isPropertyListCompatibleObject(v)) << v.typeName();
}

TEST(Plist, Base64RoundTrip) {
  // One entry for each kind of value. The data begins with a zero byte, so its length is passed
  // explicitly; the date has no fraction of a second, which the XML form used below could not
  // carry.
  const QVariantMap dictionary{
      {"text", "héllo"},
      {"number", qint64(42)},
      {"real", 2.5},
      {"flag", true},
      {"date", QDateTime(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc())},
      {"data", QByteArray("\x00\x01\x02", 3)},
      {"list", QVariantList{"a", qint64(1)}},
      {"nested", QVariantMap{{"k", "v"}}},
  };
  const std::optional<QString> text = asBase64EncodedString(dictionary);
  ASSERT_TRUE(text.has_value());
  // This is the signature of the binary format, so the encoder must not have written XML.
  EXPECT_TRUE(decodedBase64IgnoringUnknownCharacters(*text)->startsWith("bplist00"));
  EXPECT_EQ(fromBase64EncodedString(*text), dictionary);

  // Breaks the text into lines of 20 characters, the last one maybe shorter; the reader has to
  // skip the line ends.
  QString wrapped;
  for (qsizetype i = 0; i < text->size(); i += 20) wrapped += text->mid(i, 20) + "\n";
  EXPECT_EQ(fromBase64EncodedString(wrapped), dictionary);

  // An XML property list in Base64 reads as well.
  const QByteArray xml = vp::writePropertyList(dictionary, vp::PlistFormat::Xml);
  EXPECT_EQ(fromBase64EncodedString(encodedBase64(xml)), dictionary);
}

TEST(Plist, Base64FailuresAreLoggedAndGiveNothing) {
  LogCapture log;
  EXPECT_EQ(fromBase64EncodedString(QVariant(42)), std::nullopt);
  // A sound property list, but with a list at its root where a dictionary is required.
  EXPECT_EQ(fromBase64EncodedString(encodedBase64(vp::writePropertyList(QVariantList{"a"}))), std::nullopt);
  EXPECT_TRUE(log.contains("expected dictionary but found QVariantList"));
  EXPECT_EQ(fromBase64EncodedString(QStringLiteral("bm90IGEgcGxpc3Q=")), std::nullopt);
  EXPECT_TRUE(log.contains("Error inside"));

  QString error;
  EXPECT_EQ(base64EncodedFromPropertyList({{"bad", QVariant::fromValue(QPoint(1, 1))}}, &error), std::nullopt);
  EXPECT_FALSE(error.isEmpty());
}

TEST(Plist, JSONInBase64) {
  const QString encoded = encodedBase64(QJsonDocument::fromVariant(QVariantMap{{"k", "v"}}).toJson());
  const QString url = "data:application/json;base64," + encoded;
  EXPECT_EQ(asJSONObjectFromBase64Encoding(url), QVariantMap({{"k", "v"}}));
  EXPECT_EQ(asJSONObjectFromBase64Encoding(encoded), QVariantMap({{"k", "v"}}));
  LogCapture log;
  // The lookup hands back its own input when the key is absent or the text can't be decoded, so
  // the two calls after this one expect their first argument.
  EXPECT_EQ(asJSONObjectValueForKey(url, "k"), "v");
  EXPECT_EQ(asJSONObjectValueForKey(url, "missing"), url);
  EXPECT_EQ(asJSONObjectValueForKey("not json at all", "k"), "not json at all");
  EXPECT_TRUE(log.contains("-> jsonInfo: "));
  EXPECT_TRUE(log.contains("ERROR decoding"));
}

TEST(Plist, XMLText) {
  const QVariantMap dictionary{{"name", "Ann"}, {"count", qint64(3)}};
  const std::optional<QString> text = stringWithPlistObject(dictionary);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->contains("<plist"));
  EXPECT_EQ(plistObject(*text), dictionary);
  LogCapture log;
  EXPECT_FALSE(plistObject("certainly not a property list").isValid());
  EXPECT_TRUE(log.contains("Error inside"));
  EXPECT_EQ(stringWithPlistObject(QVariant()), std::nullopt);
}
