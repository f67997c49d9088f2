// Whether a photo has been written to its end, told by its own structure:
// small photos of each format, whole, cut short and with data after them.
#include "platform/PhotoCompleteness.h"

#include "NoisyPicture.h"
#include "TestSupport.h"

#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

using vp::PhotoCompleteness;

namespace {

QByteArray bytes2(int a, int b) {
  const char pair[2] = {char(a), char(b)};
  return QByteArray(pair, 2);
}
QByteArray be16(int v) { return bytes2(v >> 8, v); }
QByteArray be32(quint32 v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }
QByteArray le16(int v) { return bytes2(v, v >> 8); }
QByteArray le32(quint32 v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }

QByteArray jpegSegment(int marker, const QByteArray& payload) {
  return bytes2(0xFF, marker) + be16(int(payload.size()) + 2) + payload;
}

// A JPEG's markers around entropy-coded data that holds stuffed bytes and
// restart markers; its header carries an end marker inside a segment (as an
// embedded thumbnail does).
QByteArray jpeg() {
  QByteArray j("\xFF\xD8", 2);
  j += jpegSegment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  j += jpegSegment(0xE1, QByteArray("Exif\0\0\xFF\xD8\x01\x02\xFF\xD9", 12));
  j += jpegSegment(0xDB, QByteArray(65, '\x01'));
  j += jpegSegment(0xC0, QByteArray("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
  j += jpegSegment(0xC4, QByteArray(20, '\x02'));
  j += jpegSegment(0xDA, QByteArray("\x01\x01\0\0\x3F\0", 6));
  j += QByteArray("\x12\x34\xFF\x00\x56\xFF\xD0\x78\x9A\xBC", 10);
  j += jpegSegment(0xC4, QByteArray(8, '\x03'));  // a second scan's table, as progressive files have
  j += jpegSegment(0xDA, QByteArray("\x01\x01\0\0\x3F\0", 6));
  j += QByteArray("\xDE\xAD\xFF\x00\xBE\xEF", 6);
  j += QByteArray("\xFF\xD9", 2);
  return j;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
  return be32(quint32(data.size())) + QByteArray(type, 4) + data + QByteArray(4, '\0');
}

// The end chunk, with its check value (the same in every PNG).
QByteArray pngEnd() { return be32(0) + QByteArray("IEND\xAE\x42\x60\x82", 8); }

QByteArray png() {
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(13, '\x01')) +
         pngChunk("IDAT", QByteArray(40, '\x7F')) + pngChunk("IDAT", QByteArray(9, '\x3B')) + pngEnd();
}

// A GIF with a global colour table, an extension and one image whose data
// holds trailer bytes.
QByteArray gif() {
  QByteArray g("GIF89a", 6);
  g += le16(2) + le16(2) + QByteArray("\x80\0\0", 3) + QByteArray(6, '\x3B');  // 2 colours
  g += QByteArray("\x21\xF9\x04\x01\0\0\0\0", 8);
  g += QByteArray("\x2C\0\0\0\0\x02\0\x02\0\0", 10) + QByteArray("\x02\x03\x3B\x3B\x3B\x00", 6);
  g += QByteArray("\x3B", 1);
  return g;
}

QByteArray box(const char* type, const QByteArray& payload) {
  return be32(quint32(payload.size() + 8)) + QByteArray(type, 4) + payload;
}

// An ISO media image: its item's bytes lie in the data box that follows
// the metadata, and the location box names them by file offset.
QByteArray heif() {
  const QByteArray ftyp = box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
  const QByteArray data(300, '\x55');
  auto meta = [&](quint32 offset) {
    QByteArray iloc = QByteArray("\x01\0\0\0", 4) + QByteArray("\x44\x00", 2) + be16(1);  // v1, 4-byte fields
    iloc += be16(1) + be16(0) + be16(0) + be16(1) + be32(offset) + be32(quint32(data.size()));
    return box("meta", QByteArray(4, '\0') + box("hdlr", QByteArray(20, '\0')) + box("iloc", iloc));
  };
  const quint32 offset = quint32(ftyp.size() + meta(0).size() + 8);
  return ftyp + meta(offset) + box("mdat", data);
}

// A TIFF of one strip, its resolution stored outside its entry, and its
// directory at the end; little- or big-endian.
QByteArray tiff(bool little) {
  auto u16 = [&](int v) { return little ? le16(v) : be16(v); };
  auto u32 = [&](quint32 v) { return little ? le32(v) : be32(v); };
  const QByteArray strip(64, '\x11');
  const quint32 resolutionAt = 8 + quint32(strip.size());
  const quint32 ifdAt = resolutionAt + 8;
  QByteArray t = (little ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4)) + u32(ifdAt) + strip + u32(72) + u32(1);
  auto entry = [&](int tag, int type, quint32 count, quint32 value) {
    QByteArray v = type == 3 && count == 1 ? u16(int(value)) + QByteArray(2, '\0') : u32(value);
    return u16(tag) + u16(type) + u32(count) + v;
  };
  t += u16(5) + entry(256, 3, 1, 8) + entry(257, 3, 1, 8) + entry(273, 4, 1, 8) + entry(279, 4, 1, quint32(strip.size())) +
       entry(282, 5, 1, resolutionAt) + u32(0);
  return t;
}

// A TIFF laid out as a raw camera's: a small preview first, its
// directory naming as its sub-directory the full picture, whose strip is
// the last thing in the file.
QByteArray tiffWithSubDirectory() {
  auto entry = [](int tag, int type, quint32 count, quint32 value) {
    return le16(tag) + le16(type) + le32(count) + (type == 3 ? le16(int(value)) + le16(0) : le32(value));
  };
  const QByteArray preview(16, '\x22'), full(200, '\x33');
  const quint32 mainAt = 8, previewAt = mainAt + 2 + 12 * 5 + 4, subAt = previewAt + quint32(preview.size());
  const quint32 fullAt = subAt + 2 + 12 * 4 + 4;
  QByteArray t = QByteArray("II*\0", 4) + le32(mainAt);
  t += le16(5) + entry(256, 3, 1, 4) + entry(257, 3, 1, 4) + entry(273, 4, 1, previewAt) +
       entry(279, 4, 1, quint32(preview.size())) + entry(330, 13, 1, subAt) + le32(0);
  t += preview;
  t += le16(4) + entry(256, 3, 1, 10) + entry(257, 3, 1, 20) + entry(273, 4, 1, fullAt) +
       entry(279, 4, 1, quint32(full.size())) + le32(0);
  return t + full;
}

struct Whole {
  const char* name;
  QByteArray bytes;
};

std::vector<Whole> wholePhotos() {
  return {{"jpeg", jpeg()},           {"png", png()},         {"gif", gif()},
          {"heif", heif()},           {"tiff-le", tiff(true)}, {"tiff-be", tiff(false)}, {"tiff-sub", tiffWithSubDirectory()},
          {"jpeg-encoded", vptest::noisyPicture(400, 300, "JPG", 60)}, {"png-encoded", vptest::noisyPicture(96, 64, "PNG")}};
}

TEST(PhotoCompleteness, WholePhotosAreCompleteAndEveryShorterPrefixIsNot) {
  for (const Whole& w : wholePhotos()) {
    SCOPED_TRACE(w.name);
    ASSERT_GT(w.bytes.size(), 12);
    EXPECT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
    // Every length of the small ones; some two thousand of the encoded ones.
    const qsizetype step = std::max<qsizetype>(1, w.bytes.size() / 2000);
    for (qsizetype n = 12; n < w.bytes.size(); n += step)
      ASSERT_EQ(vp::judgePhotoBytes(w.bytes.left(n)), PhotoCompleteness::incomplete) << n << " of " << w.bytes.size();
  }
}

TEST(PhotoCompleteness, DataAfterTheEndLeavesAPhotoCompleteAndFilesAreJudgedLikeBytes) {
  // A maker's trailer, or the video of a motion photo, after the end.
  const QByteArray video = box("ftyp", QByteArray("mp42\0\0\0\0", 8)) + box("mdat", QByteArray(5000, '\xFF'));
  const QString folder = vptest::freshFolder(QStringLiteral("completeness"));
  for (const Whole& w : wholePhotos()) {
    SCOPED_TRACE(w.name);
    // In an ISO media file what follows is a box: one cut short is not
    // written to its end.
    const bool boxes = QByteArray(w.name) == "heif";
    for (const QByteArray& trailer : {video, QByteArray("\0\0\0\0", 4), QByteArray("\xFF\xD8\xFF", 3)})
      EXPECT_EQ(vp::judgePhotoBytes(w.bytes + trailer),
                boxes && trailer != video ? PhotoCompleteness::incomplete : PhotoCompleteness::complete);
    // The same through a file, whole and cut short, and past the reader's
    // window.
    for (const QByteArray& bytes :
         {w.bytes, w.bytes.left(w.bytes.size() - 1), w.bytes + QByteArray(40000, '\xFF'), w.bytes + video}) {
      QFile f(folder + QStringLiteral("/photo"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
      f.close();
      EXPECT_EQ(vp::judgePhotoFile(f.fileName()), vp::judgePhotoBytes(bytes));
    }
  }
  EXPECT_EQ(vp::judgePhotoBytes(jpeg() + video), PhotoCompleteness::complete);
  EXPECT_EQ(vp::judgePhotoFile(folder + QStringLiteral("/missing.jpg")), PhotoCompleteness::unknown);
}

TEST(PhotoCompleteness, StructuresThatPointPastTheEndAreIncompleteAndOthersUnknown) {
  QByteArray random(4000, Qt::Uninitialized);
  QRandomGenerator gen(11);
  for (auto& c : random) c = char(gen.bounded(256));
  QByteArray farIfd = tiff(true);
  farIfd.replace(4, 4, le32(1u << 30));
  QByteArray farStrip = tiff(true);
  farStrip.replace(farStrip.size() - 4 - 12 * 3 + 8, 4, le32(100000));  // the strip's offset
  QByteArray hugeChunk = png();
  hugeChunk.replace(33, 4, be32(0xFFFFFFF0u));  // the first data chunk's length
  QByteArray endUnchecked = png();
  endUnchecked.replace(endUnchecked.size() - 4, 4, QByteArray(4, '\0'));
  QByteArray badMarker = jpeg();
  badMarker[2] = 'x';
  // A TIFF as its library writes it: the header's pointer to the first
  // directory stays 0 until the directory is written, and space for a
  // directory may be there before its entries are.
  QByteArray notYetPointed = tiff(true);
  notYetPointed.replace(4, 4, le32(0));
  QByteArray noEntries = tiff(false);
  noEntries.replace(noEntries.size() - 4 - 12 * 5 - 2, 4 + 12 * 5 + 2, QByteArray(4 + 12 * 5 + 2, '\0'));
  const struct {
    const char* name;
    QByteArray bytes;
    PhotoCompleteness expected;
  } cases[] = {
      {"tiff directory past the end", farIfd, PhotoCompleteness::incomplete},
      {"tiff strip past the end", farStrip, PhotoCompleteness::incomplete},
      {"tiff whose header does not point at a directory yet", notYetPointed, PhotoCompleteness::incomplete},
      {"tiff directory of no entries", noEntries, PhotoCompleteness::incomplete},
      {"png length beyond any chunk", hugeChunk, PhotoCompleteness::unknown},
      {"png whose end chunk's check value is not written yet", endUnchecked, PhotoCompleteness::incomplete},
      {"jpeg without a marker where one belongs", badMarker, PhotoCompleteness::unknown},
      {"jpeg that is only its start", QByteArray("\xFF\xD8\xFF\xE0", 4), PhotoCompleteness::incomplete},
      {"gif with an unknown block", gif().left(gif().size() - 1) + "#", PhotoCompleteness::unknown},
      {"iso media without metadata", box("ftyp", "heic") + box("mdat", "x"), PhotoCompleteness::incomplete},
      {"random bytes", random, PhotoCompleteness::unknown},
      {"text", QByteArray("not a photo at all"), PhotoCompleteness::unknown},
      {"empty", QByteArray(), PhotoCompleteness::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(vp::judgePhotoBytes(c.bytes), c.expected) << c.name;
}

// Photos as real writers make them: Qt's own, and ImageMagick's for the
// formats Qt does not write.
std::vector<Whole> encodedPhotos(const QString& folder) {
  QImage picture(200, 150, QImage::Format_RGB32);
  QRandomGenerator gen(5);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, gen.generate());
  auto written = [&](const QString& name, const QImage& image, const char* format, auto&& setUp) {
    QImageWriter writer(folder + QLatin1Char('/') + name, format);
    setUp(writer);
    EXPECT_TRUE(writer.write(image)) << name.toStdString() << ": " << writer.errorString().toStdString();
    QFile f(writer.fileName());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  QImage withProfile = picture;
  withProfile.setColorSpace(QColorSpace::SRgb);
  std::vector<Whole> photos = {
      {"jpeg-icc", written("icc.jpg", withProfile, "jpeg", [](QImageWriter&) {})},
      {"jpeg-progressive", written("progressive.jpg", picture, "jpeg", [](QImageWriter& w) { w.setProgressiveScanWrite(true); })},
      {"png", written("picture.png", picture, "png", [](QImageWriter&) {})},
      {"tiff-lzw", written("lzw.tif", picture, "tiff", [](QImageWriter& w) { w.setCompression(1); })},
  };
  EXPECT_TRUE(photos[0].bytes.contains("ICC_PROFILE"));
  const QString source = folder + QStringLiteral("/picture.png");
  const struct {
    const char* name;
    QStringList options;
    QString target;
  } converted[] = {
      {"gif", {}, "picture.gif"},
      {"heic", {}, "picture.heic"},
      {"avif", {}, "picture.avif"},
      {"tiff-jpeg", {"-compress", "JPEG"}, "jpeg.tif"},
      {"bigtiff", {"-compress", "LZW"}, "TIFF64:big.tif"},
  };
  for (const auto& c : converted) {
    const QString target = folder + QLatin1Char('/') + c.target.section(QLatin1Char(':'), -1);
    const QString prefix = c.target.contains(QLatin1Char(':')) ? c.target.section(QLatin1Char(':'), 0, 0) + ':' : "";
    EXPECT_EQ(QProcess::execute(QStringLiteral("convert"), QStringList{source} + c.options + QStringList{prefix + target}), 0)
        << c.name;
    QFile f(target);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
    photos.push_back({c.name, f.readAll()});
  }
  return photos;
}

TEST(PhotoCompleteness, PhotosFilledWithZerosFromWhereTheirWriterIsAreIncomplete) {
  // Copy tools and download managers set a file aside at its full size and
  // fill it in order: real bytes up to a point, zeros after.
  for (const Whole& w : encodedPhotos(vptest::freshFolder(QStringLiteral("zeros")))) {
    SCOPED_TRACE(w.name);
    const qsizetype size = w.bytes.size();
    ASSERT_GT(size, 4000);
    EXPECT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
    std::vector<qsizetype> cuts = {16, 300, 3000, size / 4, size / 2, size * 3 / 4, size - 64};
    if (const qsizetype profile = w.bytes.indexOf("ICC_PROFILE"); profile > 0) cuts.push_back(profile + 100);
    for (const qsizetype cut : cuts) {
      const QByteArray zeroed = w.bytes.left(cut) + QByteArray(size - cut, '\0');
      EXPECT_EQ(vp::judgePhotoBytes(zeroed), PhotoCompleteness::incomplete) << "zeros after " << cut << " of " << size;
    }
  }
}

TEST(PhotoCompleteness, ZerosInsideWrittenDataAreNoSignOfAnUnfinishedPhoto) {
  // Zero bytes where a photo's own data holds them: pixels of a TIFF's
  // uncompressed strip, the payload of a PNG chunk, a GIF's colour table
  // and a JPEG's coded data.
  QByteArray tiffZeros = tiff(true);
  tiffZeros.replace(8, 64, QByteArray(64, '\0'));
  QByteArray pngZeros = png();
  pngZeros.replace(41, 40, QByteArray(40, '\0'));
  QByteArray gifZeros = gif();
  gifZeros.replace(13, 6, QByteArray(6, '\0'));
  const QByteArray jpegZeros = jpeg().replace(QByteArray("\x12\x34", 2), QByteArray(2, '\0'));
  for (const QByteArray& bytes : {tiffZeros, pngZeros, gifZeros, jpegZeros})
    EXPECT_EQ(vp::judgePhotoBytes(bytes), PhotoCompleteness::complete) << bytes.left(4).toHex().toStdString();
}

// Serves a file of `size` bytes: `head`, then `pattern` over and over; counts
// what is asked of it and refuses past `limit`.
struct HugeFile {
  qint64 size;
  QByteArray head, pattern;
  qint64 limit;
  qint64 asked = 0;
  bool refused = false;

  qint64 read(qint64 offset, char* into, qint64 length) {
    asked += length;
    if (asked > limit) {
      refused = true;
      return -1;
    }
    const qint64 n = std::min(length, size - offset);
    for (qint64 i = 0; i < n;) {
      const qint64 at = offset + i;
      const QByteArray& from = at < head.size() ? head : pattern;
      const qint64 within = at < head.size() ? at : (at - head.size()) % pattern.size();
      const qint64 run = std::min(n - i, qint64(from.size()) - within);
      std::memcpy(into + i, from.constData() + within, size_t(run));
      i += run;
    }
    return n;
  }
};

TEST(PhotoCompleteness, AHugeFileIsJudgedWithinAFixedAmountOfReading) {
  constexpr qint64 k16GB = qint64(16) << 30;
  const QByteArray head = png().left(33);  // the signature and the header chunk
  // On disk: a sparse file, its header and then nothing written.
  const QString path = vptest::freshFolder(QStringLiteral("huge")) + QStringLiteral("/sparse.png");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(head) == head.size());
    ASSERT_TRUE(f.resize(k16GB));
  }
  EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::incomplete);

  // The walk stops at the first chunk that has not been written.
  HugeFile zeros{k16GB, head, QByteArray(1, '\0'), qint64(1) << 30};
  EXPECT_EQ(vp::judgePhoto(k16GB, [&](qint64 o, char* p, qint64 n) { return zeros.read(o, p, n); }),
            PhotoCompleteness::incomplete);
  EXPECT_LT(zeros.asked, qint64(1) << 20);

  // Chunks that go on to the end are more than the walk will read: a
  // small part of the file, whatever its size, then unknown.
  HugeFile chunks{k16GB, head, pngChunk("tEXt", {}), qint64(1) << 30};
  EXPECT_EQ(vp::judgePhoto(k16GB, [&](qint64 o, char* p, qint64 n) { return chunks.read(o, p, n); }),
            PhotoCompleteness::unknown);
  EXPECT_FALSE(chunks.refused) << chunks.asked << " bytes read";
}

}  // namespace
