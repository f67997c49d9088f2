// Pictures made by the tests: random pixels, which no encoder can shrink
// much, encoded by Qt's writers.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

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

}  // namespace vptest
