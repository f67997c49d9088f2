/*
 * Builds the inputs that the readers' tests feed in: malformed or exploding property lists, odd
 * things placed on disk, pictures whose headers claim huge sizes, and one large well-formed
 * dictionary. Binary lists go through binaryPlist(), which adds the offset table and trailer but
 * does not check the encoded objects, so a caller can make them refer to themselves or lie about
 * their length. Other bad files start as a good one and have a few bytes overwritten at positions
 * counted from a known layout. No state is shared: each function builds its result afresh.
 */
#include "HostileFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vptest {
namespace {

// Writes the low `size` bytes of `v`, highest first, and drops the bits above them. `size` must
// not exceed 8, or the shift would reach the width of `v`.
void putBigEndian(QByteArray& out, quint64 v, int size) {
  for (int i = size - 1; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xFF));
}

QByteArray ref(quint64 index, int refSize) {
  QByteArray b;
  putBigEndian(b, index, refSize);
  return b;
}

// Arrays of one element, each holding the next, `levels` deep.
QByteArray binaryNesting(int levels) {
  QList<QByteArray> objects;
  // Object i is an array (0xA1: one element) naming object i + 1. References take four bytes
  // because 100000 levels do not fit in two.
  for (int i = 0; i < levels; ++i) objects << QByteArray(1, char(0xA1)) + ref(quint64(i) + 1, 4);
  // The innermost element is the value false, which ends the chain.
  objects << QByteArray(1, char(0x08));
  return binaryPlist(objects, 4);
}

// Each level refers to the next twice, so a reader copying values holds
// 2^levels of them.
QByteArray referenceBomb(int levels) {
  QList<QByteArray> objects;
  // References are one byte here, so `levels` may not exceed 255. With 20 levels the file has 21
  // objects but unfolds to 2^20 strings.
  for (int i = 0; i < levels; ++i) objects << QByteArray(1, char(0xA2)) + ref(i + 1, 1) + ref(i + 1, 1);
  objects << QByteArray("\x51x", 2);
  return binaryPlist(objects);
}

QByteArray xmlDocument(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// As property-list writers begin a document, with the document type that
// makes the reader let undeclared entities pass.
QByteArray xmlDocumentWithType(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
         body + "</plist>\n";
}

}  // namespace

QByteArray binaryPlist(const QList<QByteArray>& objects, int refSize, quint64 top) {
  QByteArray out("bplist00");
  QList<quint64> offsets;
  for (const QByteArray& o : objects) {
    // Taken before the object is appended, so it is the position of the object's marker counted
    // from the start of the file.
    offsets << quint64(out.size());
    out += o;
  }
  const quint64 table = quint64(out.size());
  // The table follows the objects, so its own position is larger than any offset in it, and a
  // width that holds it holds them all. 100000 nested arrays of 5 bytes put the table at 500009,
  // which takes four bytes.
  const int offsetSize = table <= 0xFF ? 1 : table <= 0xFFFF ? 2 : 4;
  for (quint64 off : offsets) putBigEndian(out, off, offsetSize);
  // The trailer is 32 bytes: six zeros, the two widths, then count, top object and table position
  // of eight bytes each. hostilePropertyLists() patches these by their distance from the end.
  out.append(6, '\0');
  out.append(char(offsetSize));
  out.append(char(refSize));
  putBigEndian(out, quint64(objects.size()), 8);
  putBigEndian(out, top, 8);
  putBigEndian(out, table, 8);
  return out;
}

QList<HostileFile> hostilePropertyLists() {
  // {"k": "v"}: a dictionary, its key and its value.
  const QByteArray small = binaryPlist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x51k", 2), QByteArray("\x51v", 2)});
  // `small` is 50 bytes: objects at 8, 11 and 13, the offset table at 15 and the trailer at 18.
  // The edits below rely on its offsets being one byte wide.
  QByteArray truncated = small;
  truncated.chop(1);
  QByteArray offsetPastEnd = small;
  // The first table entry, that of the dictionary, now says 240 in a file of 50 bytes.
  offsetPastEnd[offsetPastEnd.size() - 32 - 3] = char(0xF0);
  QByteArray countOverflow = small;
  // The object count becomes 2^64 - 1. Added to the table's position 15 in 64 bits, it wraps to
  // 14, so a bounds check written as a sum would pass.
  for (int i = 0; i < 8; ++i) countOverflow[countOverflow.size() - 24 + i] = char(0xFF);
  QByteArray tableInTrailer = small;
  // The table's position becomes 40, inside the file but past the trailer's start at 18.
  tableInTrailer[tableInTrailer.size() - 1] = char(tableInTrailer.size() - 10);
  // Literals holding NUL bytes are given with a length, since a plain conversion would stop at the
  // first NUL. Some are split in two ("\x52" "a") because a hex escape would otherwise take the
  // following letter as a digit.
  return {
      {"xml-nul-in-string", xmlDocument(QByteArray("<dict><key>k</key><string>a\0b</string></dict>", 46))},
      {"xml-nul-in-key", xmlDocument(QByteArray("<dict><key>a\0b</key><string>v</string></dict>", 45))},
      {"xml-nul-reference", xmlDocument("<dict><key>k</key><string>a&#0;b</string></dict>")},
      {"reference-bomb-20", referenceBomb(20)},
      {"reference-bomb-28", referenceBomb(28)},
      {"binary-nesting-100000", binaryNesting(100000)},
      {"xml-nesting-100000", xmlDocument(QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000))},
      {"binary-self-reference", binaryPlist({QByteArray("\xA1\x00", 2)})},
      {"truncated-trailer", truncated},
      {"offset-past-end", offsetPastEnd},
      {"object-count-overflow", countOverflow},
      {"offset-table-in-trailer", tableInTrailer},
      {"string-longer-than-file", binaryPlist({QByteArray("\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFFx", 11)})},
      {"xml-date-month-13", xmlDocument("<date>2024-13-01T00:00:00Z</date>")},
      {"xml-date-month-00", xmlDocument("<date>2024-00-10T00:00:00Z</date>")},
      {"binary-date-infinite", binaryPlist({QByteArray("\x33\x7F\xF0\0\0\0\0\0\0", 9)})},
      {"xml-malformed-entity", xmlDocumentWithType(QByteArray("<string>&am\0;</string>", 23))},
      {"xml-base64-padding-inside", xmlDocument("<data>AQ==AQ==</data>")},
      {"xml-base64-stray-character", xmlDocument("<data>A*Q=</data>")},
      {"xml-integer-beyond-128-bits", xmlDocument("<integer>170141183460469231731687303715884105728</integer>")},
      {"binary-ascii-string-high-byte", binaryPlist({QByteArray("\x52" "a\x80", 3)})},
      {"binary-utf16-lone-surrogate", binaryPlist({QByteArray("\x62\xD8\x3D\x00\x41", 5)})},
      {"binary-utf8-string-invalid", binaryPlist({QByteArray("\x73" "a\xC3\x28", 4)})},
      // {"k": "v"} with one bit of the dictionary's marker flipped: a set.
      {"binary-set", binaryPlist({QByteArray("\xC1\x01", 2), QByteArray("\x51k", 2), QByteArray("\x51v", 2)})},
  };
}

QList<HostilePlacement> hostilePlacements() {
  // Static, so that the lambdas can use it without a capture; with one they would not convert to
  // the function pointers of HostilePlacement. The cast comes before the shift because 3 << 30
  // overflows an int.
  static constexpr off_t kSparseSize = off_t(3) << 30;
  return {
      {"link-to-dev-zero",
       [](const QString& path) { return ::symlink("/dev/zero", QFile::encodeName(path).constData()) == 0; },
       [](const QString& path) { return QFile::symLinkTarget(path) == QLatin1String("/dev/zero"); }},
      {"fifo", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
       [](const QString& path) {
         struct stat st {};
         // lstat() looks at the entry itself, so a link to a FIFO does not count as one, and
         // nothing is opened that could block.
         return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
       }},
      {"sparse-3-gb",
       [](const QString& path) {
         // O_TRUNC empties an existing file first, so the extension below leaves no old data in
         // it.
         const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
         if (fd < 0) return false;
         const bool ok = ::ftruncate(fd, kSparseSize) == 0;
         ::close(fd);
         return ok;
       },
       [](const QString& path) {
         struct stat st {};
         return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kSparseSize;
       }},
  };
}

// Encodes a real 16 x 16 picture and then overwrites only the size in its frame header. Both sizes
// are stored in 16 bits, so they must not exceed 65535. The result is empty when the picture
// cannot be encoded or no frame header is found.
QByteArray jpegClaimingSize(int width, int height, bool progressive) {
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(QColor(200, 40, 40));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(progressive);
  if (!writer.write(picture)) return {};
  // The frame header: marker, length, precision, then height and width.
  const qsizetype frame = jpeg.indexOf(QByteArray(progressive ? "\xff\xc2" : "\xff\xc0", 2));
  if (frame < 0) return {};
  // Two bytes of marker, two of length and one of precision put the height at 5 and the width at
  // 7.
  qToBigEndian(quint16(height), jpeg.data() + frame + 5);
  qToBigEndian(quint16(width), jpeg.data() + frame + 7);
  return jpeg;
}

// The result is 35 bytes whatever size is claimed, and each side must fit in 16 bits. The pixel
// data is three codes of three bits, 4 (clear), 0 (the colour) and 5 (end), packed from the lowest
// bit: 4 + (0 << 3) + (5 << 6) = 0x144, stored as 44 01.
QByteArray gifOfOnePixelOnAScreenOf(int width, int height) {
  QByteArray gif("GIF89a");
  // Low byte first, as GIF stores numbers: 15000 is 0x3A98 and becomes 98 3A.
  auto le16 = [&](int v) { gif.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  le16(width);
  le16(height);
  gif.append("\x80\x00\x00", 3);                 // a table of two colours
  gif.append("\x00\x00\x00\xff\xff\xff", 6);  // black, white
  gif.append(char(0x2c));                          // one image of 1 x 1 at 0, 0
  le16(0);
  le16(0);
  le16(1);
  le16(1);
  gif.append('\0');
  // LZW of two-bit codes: clear, colour 0, end; then the trailer.
  gif.append("\x02\x02\x44\x01\x00\x3b", 6);
  return gif;
}

// The JPEG's bytes are empty if jpegClaimingSize() fails, so a test should check them before
// taking a refusal as proof.
QList<HostileFile> hostilePictures() {
  return {{"progressive-60000x60000.jpg", jpegClaimingSize(60000, 60000, true)},
          {"screen-15000x15000.gif", gifOfOnePixelOnAScreenOf(15000, 15000)}};
}

QVariantMap largePreferences(int entries) {
  QVariantMap all;
  for (int i = 0; i < entries; ++i) {
    // Padding to eight digits makes the map's text order match the number order: pref00000002
    // comes before pref00000010. The blob's byte is `i` cut to a char, so it repeats every 256
    // entries, while name, count and ratio keep the entries distinct.
    all.insert(QStringLiteral("pref%1").arg(i, 8, 10, QLatin1Char('0')),
               QVariantMap{{"name", QStringLiteral("entry %1 ").arg(i).repeated(8)},
                           {"count", qint64(i)},
                           {"ratio", i / 7.0},
                           {"blob", QByteArray(96, char(i))},
                           {"list", QVariantList{true, QStringLiteral("x"), qint64(-i)}}});
  }
  return all;
}

}  // namespace vptest
