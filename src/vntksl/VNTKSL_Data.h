// Operations on data: digests, Base16 / Base64 text, a hex dump, and two
// readers that fold small XML documents into dictionaries.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vntksl {

// MD5, SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 of the whole data, as
// 16, 20, 28, 32, 48 and 64 bytes.
QByteArray digest16(const QByteArray& data);
QByteArray digest20(const QByteArray& data);
QByteArray digest28(const QByteArray& data);
QByteArray digest32(const QByteArray& data);
QByteArray digest48(const QByteArray& data);
QByteArray digest64(const QByteArray& data);
QByteArray digest(const QByteArray& data);  // SHA-256

// The same digests of a stream (from the device's position to its end) and
// of a file, read a large chunk at a time: memory stays the same whatever the
// size; a sequential device is read until it says no more will come, blocking
// the calling thread. Nothing when the device or file cannot be read to its end.
std::optional<QByteArray> digest16(QIODevice& device);
std::optional<QByteArray> digest20(QIODevice& device);
std::optional<QByteArray> digest28(QIODevice& device);
std::optional<QByteArray> digest32(QIODevice& device);
std::optional<QByteArray> digest48(QIODevice& device);
std::optional<QByteArray> digest64(QIODevice& device);
std::optional<QByteArray> digest(QIODevice& device);  // SHA-256
std::optional<QByteArray> fileDigest16(const QString& path);
std::optional<QByteArray> fileDigest20(const QString& path);
std::optional<QByteArray> fileDigest28(const QString& path);
std::optional<QByteArray> fileDigest32(const QString& path);
std::optional<QByteArray> fileDigest48(const QString& path);
std::optional<QByteArray> fileDigest64(const QString& path);
std::optional<QByteArray> fileDigest(const QString& path);  // SHA-256

// Base64 (standard alphabet, "=" padding) on one line.
QString encodedBase64(const QByteArray& data);
// Base64 decoding that skips every character outside the alphabet (line
// breaks, blanks, anything else); nothing when what is left cannot be
// Base64 (a single character after the last full group of four).
std::optional<QByteArray> decodedBase64IgnoringUnknownCharacters(QStringView text);
// Two upper-case hexadecimal digits per byte; nothing for empty data.
std::optional<QString> encodedBase16(const QByteArray& data);

// Rows of 16 bytes: a line feed, the offset ("%.8lx"), two spaces, the bytes
// ("%.2x " or three spaces past the end, one extra space after the eighth),
// " |", the printable bytes ("%" written as "%%", others as "."), "|".
// Empty data gives empty text.
QString hexDump(const QByteArray& data);

// The XML readers parse leniently (malformed markup is repaired where it
// can be), never touch the network, never load DTDs and never expand
// entities. A document that cannot be read is logged and gives nothing.
//
// One entry per child element of the root that holds exactly one text node:
// element name -> text (a later element of the same name wins). Comments
// and other nodes are logged and skipped.
std::optional<QVariantMap> asSimpleDictionaryFromXML(const QByteArray& xml);
// The whole tree: an element with one text child is {name: text}; with one
// element child, that child's conversion; with two or more children,
// {name: [conversions of the children]}, empty conversions left out and
// one-entry conversions at depth 3 or deeper replaced by their value.
std::optional<QVariantMap> asSimpleDictionaryFromTolvekXML(const QByteArray& xml);

}  // namespace vntksl
