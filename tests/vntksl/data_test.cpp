#include "vntksl/VNTKSL_Data.h"

#include "LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "platform/PropertyList.h"

using namespace vntksl;

TEST(Data, DigestsOfKnownVectors) {
  const QByteArray abc("abc");
  struct Case {
    QByteArray (*digest)(const QByteArray&);
    const char* hex;
  };
  const Case cases[] = {
      {digest16, "900150983cd24fb0d6963f7d28e17f72"},
      {digest20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {digest28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {digest32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {digest48,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {digest64,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442364"
       "3ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.digest(abc).toHex(), QByteArray(c.hex));
  EXPECT_EQ(digest16(QByteArray()).toHex(), "d41d8cd98f00b204e9800998ecf8427e");
}

// The stream and file forms agree with the in-memory ones across chunk
// boundaries, start at the device's position, and answer nothing for what
// cannot be read.
TEST(Data, DigestsOfStreamsAndFiles) {
  QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const QString path = vptest::freshFolder(QStringLiteral("digests")) + QStringLiteral("/data.bin");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
  }
  struct Case {
    QByteArray (*inMemory)(const QByteArray&);
    std::optional<QByteArray> (*stream)(QIODevice&);
    std::optional<QByteArray> (*file)(const QString&);
  };
  const Case cases[] = {{digest16, digest16, fileDigest16}, {digest20, digest20, fileDigest20},
                        {digest28, digest28, fileDigest28}, {digest32, digest32, fileDigest32},
                        {digest48, digest48, fileDigest48}, {digest64, digest64, fileDigest64},
                        {digest, digest, fileDigest}};
  for (const Case& c : cases) {
    const QByteArray expected = c.inMemory(data);
    EXPECT_EQ(c.file(path), expected);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.stream(file), expected);
    ASSERT_TRUE(file.seek(5));
    EXPECT_EQ(c.stream(file), c.inMemory(data.mid(5)));
  }
  EXPECT_EQ(fileDigest16(path + QStringLiteral(".missing")), std::nullopt);
  EXPECT_EQ(fileDigest16(QFileInfo(path).path()), std::nullopt);
  QFile writeOnly(path);
  ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly | QIODevice::Append));
  EXPECT_EQ(digest32(writeOnly), std::nullopt);
}

TEST(Data, Base16AndBase64) {
  EXPECT_EQ(encodedBase16(QByteArray::fromHex("00ab")), "00AB");
  EXPECT_EQ(encodedBase16(QByteArray()), std::nullopt);
  EXPECT_EQ(encodedBase64("abc"), "YWJj");

  // Every length of a group of four round-trips, also with foreign
  // characters (line breaks, blanks, punctuation) strewn in.
  for (int length = 0; length < 12; ++length) {
    QByteArray bytes;
    for (int i = 0; i < length; ++i) bytes.append(static_cast<char>(i * 37 + 200));
    const QString text = encodedBase64(bytes);
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(decodedBase64IgnoringUnknownCharacters(text), bytes);
    QString noisy;
    for (QChar c : text) noisy += QString(c) + QStringLiteral("\r\n *");
    EXPECT_EQ(decodedBase64IgnoringUnknownCharacters(noisy), bytes) << length;
  }
  EXPECT_EQ(decodedBase64IgnoringUnknownCharacters(u"YWJjZ"), std::nullopt);  // one stray character
}

TEST(Data, HexDump) {
  EXPECT_EQ(hexDump(QByteArray()), "");
  const QString blank = QStringLiteral("   ");
  EXPECT_EQ(hexDump(QByteArray("%")),
            "\n00000000  25 " + blank.repeated(7) + " " + blank.repeated(8) + " |%%|");
  EXPECT_EQ(hexDump(QByteArray("0123456789abcdef\x00\xff", 18)),
            "\n00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|"
            "\n00000010  00 ff " + blank.repeated(6) + " " + blank.repeated(8) + " |..|");
}

TEST(Data, SimpleDictionaryFromXML) {
  LogCapture log;
  const auto result = asSimpleDictionaryFromXML(
      "<root><!-- note --><name>Ann</name><age>5</age><empty/><nested><x>1</x></nested>"
      "<name>Bo</name>loose text<?pi x?></root>");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QVariantMap({{"name", "Bo"}, {"age", "5"}}));
  EXPECT_TRUE(log.contains("Found embedded comment (level:2, index:0):  note "));
  EXPECT_TRUE(log.contains("Found unexpected XML element kind:\n7"));
  EXPECT_TRUE(log.contains("Found unexpected XML element kind:\n5"));

  // Malformed markup is repaired where it can be.
  const auto repaired = asSimpleDictionaryFromXML("<root><a>1</a><b>2</root>");
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->value("a"), "1");

  // Not XML at all: logged, nothing.
  const int before = log.messages().size();
  EXPECT_EQ(asSimpleDictionaryFromXML("just text"), std::nullopt);
  EXPECT_EQ(asSimpleDictionaryFromXML(""), std::nullopt);
  EXPECT_EQ(log.messages().size(), before + 2);
}

TEST(Data, TreeFromXML) {
  const auto result = asSimpleDictionaryFromTolvekXML(
      "<root><a>1</a><b><c>2</c><d>3</d></b><e/><f><g>4</g></f><!-- skipped --></root>");
  ASSERT_TRUE(result.has_value());
  const QVariantMap expected{
      {"root", QVariantList{QVariantMap{{"a", "1"}}, QVariantMap{{"b", QVariantList{"2", "3"}}},
                            QVariantMap{{"g", "4"}}}}};
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(asSimpleDictionaryFromTolvekXML("<only>text</only>"), QVariantMap({{"only", "text"}}));
  EXPECT_EQ(asSimpleDictionaryFromTolvekXML("<<<"), std::nullopt);
}

TEST(Data, XMLReadersNeitherLoadNorExpandEntities) {
  const QString secretPath = vptest::freshFolder("xml") + "/secret.txt";
  QFile secret(secretPath);
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("TOP-SECRET");
  secret.close();
  const QByteArray xml = "<!DOCTYPE r [<!ENTITY file SYSTEM \"file://" + secretPath.toUtf8() +
                         "\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                         "<r><x>&file;</x><y>&b;</y><z>plain</z></r>";
  for (const auto& result : {asSimpleDictionaryFromXML(xml), asSimpleDictionaryFromTolvekXML(xml)}) {
    ASSERT_TRUE(result.has_value());
    const QString text = vp::describe(*result);
    EXPECT_FALSE(text.contains("TOP-SECRET")) << text.toStdString();
    EXPECT_FALSE(text.contains("aaaaaaaaaa")) << text.toStdString();
    EXPECT_TRUE(text.contains("plain"));
  }
}
