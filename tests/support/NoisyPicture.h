// Pictures made by the tests: random pixels, which no encoder can shrink
// much, encoded by Qt's writers.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace vptest
