// Pictures made by the tests: photos whose quadrants have different colours,
// stored turned for an orientation flag that Exiv2 writes, and HEIC files.
#pragma once

#include "support/HeicFile.h"
#include "vntksl/ImageSource.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

namespace imagefixtures {

enum class Tone { Red, Green, Blue, Yellow, White, Black, Other };

inline Tone tone(QRgb c) {
  const int r = qRed(c), g = qGreen(c), b = qBlue(c);
  auto hi = [](int v) { return v > 170; };
  auto lo = [](int v) { return v < 90; };
  if (hi(r) && lo(g) && lo(b)) return Tone::Red;
  if (lo(r) && hi(g) && lo(b)) return Tone::Green;
  if (lo(r) && lo(g) && hi(b)) return Tone::Blue;
  if (hi(r) && hi(g) && lo(b)) return Tone::Yellow;
  if (hi(r) && hi(g) && hi(b)) return Tone::White;
  if (lo(r) && lo(g) && lo(b)) return Tone::Black;
  return Tone::Other;
}

inline const char* toneName(Tone t) {
  static const char* names[] = {"red", "green", "blue", "yellow", "white", "black", "other"};
  return names[int(t)];
}

// As it should look upright: red top left, green top right, blue bottom
// left, yellow bottom right.
inline QImage quadrants(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, width / 2, height / 2, QColor(230, 20, 20));
  p.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(20, 210, 20));
  p.fillRect(0, height / 2, width / 2, height - height / 2, QColor(20, 20, 230));
  p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(230, 220, 20));
  return image;
}

// The tones at the centres of the four quadrants of `image`, in the order
// top left, top right, bottom left, bottom right.
inline std::vector<Tone> quadrantTones(const QImage& image) {
  const int w = image.width(), h = image.height();
  return {tone(image.pixel(w / 4, h / 4)), tone(image.pixel(3 * w / 4, h / 4)), tone(image.pixel(w / 4, 3 * h / 4)),
          tone(image.pixel(3 * w / 4, 3 * h / 4))};
}

inline std::vector<Tone> uprightTones() { return {Tone::Red, Tone::Green, Tone::Blue, Tone::Yellow}; }

// The stored pixels whose display under `orientation` is `upright`.
inline QImage storedFor(const QImage& upright, int orientation) {
  static const int inverse[] = {1, 1, 2, 3, 4, 5, 8, 7, 6};
  return vntksl::imageWithOrientationApplied(upright, inverse[orientation]);
}

// Sets Exif entries (key, value text) on an existing file with Exiv2.
inline void setExif(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  for (const auto& [key, value] : entries) exif[key] = value;
  image->writeMetadata();
}

// A JPEG showing `upright` when its orientation flag (written by Exiv2;
// none for 0) is applied.
inline QString orientedJpeg(const QString& path, const QImage& upright, int orientation) {
  EXPECT_TRUE(storedFor(upright, orientation == 0 ? 1 : orientation).save(path, "jpeg", 95));
  if (orientation > 0) {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
    image->writeMetadata();
  }
  return path;
}

// A small JPEG whose frame header claims another size.
inline QByteArray jpegClaiming(quint16 width, quint16 height) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  quadrants(16, 16).save(&buffer, "jpeg");
  const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
  if (sof > 0)
    for (auto [at, v] : {std::pair{5, height}, std::pair{7, width}}) {
      jpeg[sof + at] = char(v >> 8);
      jpeg[sof + at + 1] = char(v & 0xff);
    }
  return jpeg;
}

// HEIC files with libheif's own quarter turn clockwise.
using vptest::heicFile;

}  // namespace imagefixtures
