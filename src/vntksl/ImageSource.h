// Encoded pictures read from a file or from bytes: how many images they
// hold, each image's properties (the platform's key texts: "PixelWidth",
// "PixelHeight", "Orientation", "{TIFF}", "{Exif}", "{GPS}", …), its pixels in
// the stored orientation, and upright thumbnails.
//
// Pixels come from Qt's image readers (JPEG, PNG, GIF, BMP, TIFF, …) and from
// libheif for HEIC/HEIF; libheif applies its own rotation and mirroring, so
// HEIC images report orientation 1. Properties and XMP come from Exiv2 (for
// HEIC, from the Exif block libheif hands over). No image is decoded when
// its header says it would need more than the limit for its file
// (vp::decodeLimitFor()).
#pragma once

#include "platform/ImageDecoding.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace Exiv2 {
class XmpData;
}

namespace vntksl {

class ImageSource;
using ImageSourceRef = std::shared_ptr<ImageSource>;

class ImageSource {
 public:
  // None when the file cannot be read or holds no picture Qt or libheif
  // recognises.
  static ImageSourceRef fromFile(const QString& path);
  static ImageSourceRef fromData(const QByteArray& data);
  ~ImageSource();

  // The file it was made from (empty for bytes) and its encoded bytes.
  QString path() const;
  QByteArray data() const;
  // "jpeg", "png", "tiff", "heif", … .
  QByteArray format() const;
  bool isHeif() const;

  int count() const;
  // The pixel size in the stored orientation, from the header; invalid for
  // an index out of range.
  QSize pixelSize(int index) const;
  // Empty for an index out of range.
  QVariantMap properties(int index) const;
  // The orientation value (1 to 8) of image 0's properties; 1 without one.
  int orientation() const;
  // Pixels in the stored orientation; null (with a logged line) when the
  // image cannot be decoded or is over the limit.
  QImage image(int index) const;
  // The image with its orientation applied (when asked) and its longer side
  // at most `maxPixelSize` (0: any size). Always decoded from the pixels,
  // never from an embedded thumbnail.
  QImage thumbnail(int index, int maxPixelSize, bool applyOrientation) const;

  // The XMP packet of the file as Exiv2 read it (empty when none).
  const Exiv2::XmpData& xmpData() const;

 private:
  struct Private;
  explicit ImageSource(std::unique_ptr<Private> d);
  std::unique_ptr<Private> d_;
};

// The picture turned upright from the stored orientation value (1 to 8;
// others leave it unchanged).
QImage imageWithOrientationApplied(const QImage& image, int orientation);

// Sets the decode limits once and routes Exiv2's warnings to the logger at
// debug level; every reader here calls it, others may too.
void initializeImageDecoding();

}  // namespace vntksl
