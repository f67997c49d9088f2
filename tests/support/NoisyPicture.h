// Pictures made by the tests: random pixels, which no encoder can shrink
// much, encoded by Qt's writers.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

// Writes at `path` an uncompressed TIFF of `width` x `height` pixels of 16
// bits per sample of RGB, black: its header and directory, then strips of
// zeros that the file system is not asked to store (the file is extended
// over them), so that a scan of hundreds of megabytes costs no disk.
// Answers whether it was written.
inline bool sparseScanTiff(const QString& path, int width, int height) {
  constexpr int kRowsPerStrip = 16;
  const quint32 strips = quint32((height + kRowsPerStrip - 1) / kRowsPerStrip);
  const quint64 rowBytes = quint64(width) * 6;
  auto le = [](quint64 v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xff));
    return out;
  };
  constexpr int kEntries = 10;
  const quint32 ifdAt = 8, valuesAt = ifdAt + 2 + kEntries * 12 + 4;
  const quint32 bitsAt = valuesAt, offsetsAt = bitsAt + 8, countsAt = offsetsAt + 4 * strips;
  const quint64 dataAt = countsAt + 4 * strips;
  const quint64 end = dataAt + rowBytes * quint64(height);
  if (end > 0xffffffffu) return false;
  auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
  };
  constexpr quint16 kShort = 3, kLong = 4;
  QByteArray head = QByteArray("II*\0", 4) + le(ifdAt, 4) + le(kEntries, 2) + entry(256, kLong, 1, quint32(width)) +
                    entry(257, kLong, 1, quint32(height)) + entry(258, kShort, 3, bitsAt) +
                    entry(259, kShort, 1, 1) +  // no compression
                    entry(262, kShort, 1, 2) +  // RGB
                    entry(273, kLong, strips, offsetsAt) + entry(277, kShort, 1, 3) +
                    entry(278, kLong, 1, kRowsPerStrip) + entry(279, kLong, strips, countsAt) +
                    entry(284, kShort, 1, 1) + le(0, 4);
  head += le(16, 2) + le(16, 2) + le(16, 2) + le(0, 2);
  for (quint32 i = 0; i < strips; ++i) head += le(dataAt + quint64(i) * kRowsPerStrip * rowBytes, 4);
  for (quint32 i = 0; i < strips; ++i) {
    const quint64 rows = std::min<quint64>(kRowsPerStrip, quint64(height) - quint64(i) * kRowsPerStrip);
    head += le(rows * rowBytes, 4);
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(head) != head.size()) return false;
  file.flush();
  return ::ftruncate(file.handle(), off_t(end)) == 0;
}

}  // namespace vptest
