// Pictures made by the tests: random pixels, which no encoder can shrink
// much, encoded by Qt's writers.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QSize>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace vptest {

// A `width` x `height` picture of random pixels in `format` ("JPG", "PNG",
// ...) at `quality` (-1: the writer's default).
inline QByteArray noisyPicture(int width, int height, const char* format, int quality = -1) {
  QImage picture(width, height, QImage::Format_RGB32);
  QRandomGenerator gen(quint32(width * 7 + height));
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, gen.generate());
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, format, quality)) << format;
  return bytes;
}

// Writes at `path` a camera-sized JPEG of `width` x `height`, progressive
// when asked: a pattern of shades with a little noise, filled row by row so
// that 100 megapixels take a second or two. Answers whether it was written.
inline bool cameraJpeg(const QString& path, int width, int height, bool progressive) {
  QImage picture(width, height, QImage::Format_RGB32);
  if (picture.isNull()) return false;
  for (int y = 0; y < 16 && y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int shade = ((x / 8 + y / 8) & 127) + (x * 31 + y * 17) % 7;
      row[x] = qRgb(shade + 60, shade, 180 - shade);
    }
  }
  for (int y = 16; y < height; ++y)
    std::memcpy(picture.scanLine(y), picture.constScanLine(y % 16), size_t(picture.bytesPerLine()));
  QImageWriter writer(path, "jpeg");
  writer.setProgressiveScanWrite(progressive);
  writer.setQuality(80);
  return writer.write(picture);
}

// A picture of a TIFF written by sparseTiff(): its size and its bits per
// sample of RGB (8 or 16).
struct TiffPicture {
  QSize size;
  int bits = 16;
};

// Writes at `path` an uncompressed TIFF of black RGB `pictures`: each in a
// directory of the file's chain (its pages), or, `inSubDirectories`, the
// first in the file's first directory and the others in sub-directories it
// names (as a raw camera file keeps its whole picture behind a small
// preview). Headers and directories come first, then strips of zeros that
// the file system is not asked to store (the file is extended over them),
// so that hundreds of megabytes cost no disk. Answers whether it was
// written.
inline bool sparseTiff(const QString& path, const QList<TiffPicture>& pictures, bool inSubDirectories = false);

// The headers, directories and values of the TIFF sparseTiff() writes, and
// in `size` the size of the whole file: its strips follow them up to it.
// Empty when the file would be too large for a TIFF.
inline QByteArray uncompressedTiffHead(const QList<TiffPicture>& pictures, bool inSubDirectories, quint64* size) {
  constexpr quint32 kRowsPerStrip = 16;
  constexpr quint16 kShort = 3, kLong = 4;
  auto le = [](quint64 v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xff));
    return out;
  };
  auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
  };
  struct Layout {
    quint32 strips = 0, ifdAt = 0, bitsAt = 0, offsetsAt = 0, countsAt = 0, subsAt = 0, entries = 10;
    quint64 rowBytes = 0, dataAt = 0;
  };
  QList<Layout> layouts;
  const qsizetype subs = inSubDirectories ? pictures.size() - 1 : 0;
  quint64 at = 8;
  for (qsizetype i = 0; i < pictures.size(); ++i) {
    Layout l;
    l.strips = quint32((pictures[i].size.height() + kRowsPerStrip - 1) / kRowsPerStrip);
    l.rowBytes = quint64(pictures[i].size.width()) * 3 * (pictures[i].bits / 8);
    if (i == 0 && subs > 0) l.entries = 11;
    l.ifdAt = quint32(at);
    l.bitsAt = l.ifdAt + 2 + l.entries * 12 + 4;
    l.offsetsAt = l.bitsAt + 8;
    l.countsAt = l.offsetsAt + 4 * l.strips;
    l.subsAt = l.countsAt + 4 * l.strips;
    at = l.subsAt + (i == 0 && subs > 1 ? 4 * subs : 0);
    layouts.append(l);
  }
  for (qsizetype i = 0; i < layouts.size(); ++i) {
    layouts[i].dataAt = at;
    at += layouts[i].rowBytes * quint64(pictures[i].size.height());
  }
  if (at > 0xffffffffu) return {};
  *size = at;
  QByteArray head = QByteArray("II*\0", 4) + le(8, 4);
  for (qsizetype i = 0; i < pictures.size(); ++i) {
    const Layout& l = layouts[i];
    const QSize size = pictures[i].size;
    const quint32 next = !inSubDirectories && i + 1 < pictures.size() ? layouts[i + 1].ifdAt : 0;
    head += le(l.entries, 2) + entry(256, kLong, 1, quint32(size.width())) +
            entry(257, kLong, 1, quint32(size.height())) + entry(258, kShort, 3, l.bitsAt) +
            entry(259, kShort, 1, 1) +  // no compression
            entry(262, kShort, 1, 2) +  // RGB
            entry(273, kLong, l.strips, l.offsetsAt) + entry(277, kShort, 1, 3) +
            entry(278, kLong, 1, kRowsPerStrip) + entry(279, kLong, l.strips, l.countsAt) +
            entry(284, kShort, 1, 1);
    if (l.entries == 11) head += entry(330, kLong, quint32(subs), subs == 1 ? layouts[1].ifdAt : l.subsAt);
    head += le(next, 4);
    head += le(pictures[i].bits, 2) + le(pictures[i].bits, 2) + le(pictures[i].bits, 2) + le(0, 2);
    for (quint32 s = 0; s < l.strips; ++s) head += le(l.dataAt + quint64(s) * kRowsPerStrip * l.rowBytes, 4);
    for (quint32 s = 0; s < l.strips; ++s) {
      const quint64 rows = std::min<quint64>(kRowsPerStrip, quint64(size.height()) - quint64(s) * kRowsPerStrip);
      head += le(rows * l.rowBytes, 4);
    }
    if (i == 0 && subs > 1)
      for (qsizetype k = 1; k < pictures.size(); ++k) head += le(layouts[k].ifdAt, 4);
  }
  return head;
}

inline bool sparseTiff(const QString& path, const QList<TiffPicture>& pictures, bool inSubDirectories) {
  quint64 at = 0;
  const QByteArray head = uncompressedTiffHead(pictures, inSubDirectories, &at);
  if (head.isEmpty()) return false;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(head) != head.size()) return false;
  file.flush();
  return ::ftruncate(file.handle(), off_t(at)) == 0;
}

// Writes at `path` an uncompressed TIFF of `width` x `height` pixels of 16
// bits per sample of RGB, black, its strips holes (see sparseTiff()).
inline bool sparseScanTiff(const QString& path, int width, int height) {
  return sparseTiff(path, {{QSize(width, height), 16}});
}

// A `width` x `height` picture of random pixels as an uncompressed TIFF,
// 8 bits a sample of RGB, its directory first (laid out as sparseTiff()
// does), as scanners and some editors write it.
inline QByteArray noisyTiff(int width, int height) {
  quint64 size = 0;
  QByteArray bytes = uncompressedTiffHead({{QSize(width, height), 8}}, false, &size);
  QRandomGenerator gen(quint32(width * 5 + height));
  while (quint64(bytes.size()) < size) bytes.append(char(gen.bounded(256)));
  return bytes;
}

// Writes at `path`, as a sparse copy (cp --sparse=always) leaves it, a star
// field: an uncompressed picture, a 24-bit BMP or a TIFF laid out as
// sparseTiff() does (`tiff`), black but for a star at the start of every
// other block of the file system's, so that each block of black between
// two stars is a hole: `holes` of them at least. Its bytes, as read, go
// to `bytes` when given. Answers whether it was written.
inline bool sparseStarField(const QString& path, bool tiff, int holes, QByteArray* bytes = nullptr) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  struct stat st {};
  if (::fstat(file.handle(), &st) != 0) return false;
  const qint64 block = std::max<qint64>(st.st_blksize, 4096);
  constexpr int kWidth = 1024, kRow = kWidth * 3;
  QByteArray head;
  qint64 size = 0;
  for (int height = 16;; height += 16) {
    if (tiff) {
      quint64 whole = 0;
      head = uncompressedTiffHead({{QSize(kWidth, height), 8}}, false, &whole);
      size = qint64(whole);
    } else {
      auto le = [](quint32 v, int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i) out.append(char((v >> (8 * i)) & 0xff));
        return out;
      };
      const quint32 pixels = quint32(kRow * height);
      head = QByteArray("BM", 2) + le(54 + pixels, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(kWidth, 4) +
             le(quint32(height), 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(pixels, 4) + le(2835, 4) + le(2835, 4) +
             le(0, 4) + le(0, 4);
      size = 54 + qint64(pixels);
    }
    const qint64 firstStar = (head.size() + block - 1) / block * block;
    if (firstStar + 2 * block * holes + block <= size) break;
  }
  if (file.write(head) != head.size() || !file.flush() || ::ftruncate(file.handle(), off_t(size)) != 0) return false;
  const qint64 firstStar = (head.size() + block - 1) / block * block;
  const QByteArray star("\xFF\xF0\xE0", 3);
  for (qint64 at = firstStar; at + star.size() <= size; at += 2 * block)
    if (::pwrite(file.handle(), star.constData(), size_t(star.size()), off_t(at)) != star.size()) return false;
  file.close();
  if (bytes && (!file.open(QIODevice::ReadOnly) || (*bytes = file.readAll()).size() != size)) return false;
  return true;
}

}  // namespace vptest
