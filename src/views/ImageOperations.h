// Image operations on plain pictures and files: writing JPEG or PNG files,
// Lanczos resizing, redrawing at a new size, centre crops to an aspect
// ratio, exporting a bundled picture as a PNG file, and background removal
// of an image file through the remover the composition layer registers.
#pragma once

#include "platform/DomainError.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace vp {

// The filter resized() uses, registered with ImageFilter by this layer.
inline const QString kLanczosScaleTransform = QStringLiteral("CILanczosScaleTransform");
inline const QString kCIInputScaleKey = QStringLiteral("inputScale");
inline const QString kCIInputAspectRatioKey = QStringLiteral("inputAspectRatio");
void registerImageOperationFilters();

// Throw DomainError when the file cannot be written; a failed write keeps
// what was at the URL.
void writeoutAsJPGFile(const QImage& image, const QUrl& url);
void writeoutAsPNGFile(const QImage& image, const QUrl& url);

// Lanczos scaled to `targetSize`; nothing for sizes that are not finite,
// under one pixel or too large to draw.
std::optional<QImage> resized(const QImage& image, const QSizeF& targetSize);
// Drawn whole into a new picture of the size, truncated to whole numbers.
QImage resizedTo(const QImage& image, const QSizeF& size);
QImage resize(const QImage& image, int w, int h);

// The picture of a local image file turned upright from its orientation
// flag; null when it cannot be read.
QImage uprightPicture(const QUrl& url);

// Centre crops of the upright picture of an image file. smartCropped turns
// the ratio to the picture's own orientation; cropped uses it as given.
std::optional<QImage> smartCropped(const QUrl& url, double ratio);
std::optional<QImage> cropped(const QUrl& url, double ratio);

class AssetExportError : public std::exception {
 public:
  enum class Kind { notFound, writeFailed, conversionFailed };
  static AssetExportError notFound(const QString& name);
  static AssetExportError writeFailed(const DomainError& underlying);
  static AssetExportError conversionFailed();

  Kind kind() const { return kind_; }
  const QString& name() const { return name_; }
  const DomainError& underlying() const { return underlying_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  AssetExportError(Kind kind, QString name, DomainError underlying);
  Kind kind_;
  QString name_;
  DomainError underlying_;
  QByteArray what_;
};

enum class StandardFolder { desktop, documents, applicationSupport, caches };

// Writes the bundled picture `name` as PNG into the folder, as `fileName`
// (".png" added unless it ends so in any case) or a new UUID name. Throws
// AssetExportError, or DomainError when the folder cannot be had. A file
// name that is not a plain name ("/" inside, "." or "..") is a writeFailed
// with EINVAL.
QUrl exportAssetImage(const QString& name, StandardFolder folder, const std::optional<QString>& fileName);

// The picture of the file with its background removed by the remover
// registered under "applyFilter1NoBG"; nothing (after a printed line) when
// the file is missing, unreadable, or no remover gives a picture.
using BackgroundRemover = std::function<std::optional<QImage>(const QImage&)>;
void registerBackgroundRemover(const QString& name, BackgroundRemover remover);
std::optional<QImage> applyImageFilter(const QUrl& url);

std::optional<QByteArray> pngData(const QImage& image);

}  // namespace vp
