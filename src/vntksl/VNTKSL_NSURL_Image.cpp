/*
 * Turns the URL of an image file into a picture by opening an image source and asking for image 0
 * as an upright thumbnail, where a limit of 0 means full size. Failures come back as null
 * pictures, so callers have to test for that. The masked form works on the plain one's result, and
 * the form with a size passes its longer side on as the pixel limit. Background removal instead
 * makes a request handler from the URL and passes it to the overload that takes a handler.
 */
#include "vntksl/VNTKSL_NSURL_Image.h"

#include "platform/BitmapContext.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Image.h"

#include <climits>
#include <cmath>

namespace vntksl {

QImage asCGImage(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  const ImageSourceRef source = ImageSource::fromFile(url.toLocalFile());
  if (!source || source->count() < 1) return {};
  return source->thumbnail(0, 0, true);
}

QImage asCGImageWithMaskingImage(const QUrl& url, const std::optional<QImage>& mask) {
  const QImage image = asCGImage(url);
  if (!mask || mask->isNull() || image.isNull()) return image;
  if (!vp::BitmapContext::isDrawableSize(QSizeF(image.size()))) return image;
  const QImage coverage =
      mask->convertToFormat(QImage::Format_Grayscale8).scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < out.height(); ++y) {
    uchar* row = out.scanLine(y);
    const uchar* keep = coverage.constScanLine(y);
    // The pixels are premultiplied, so colour and alpha shrink by the same factor. Adding 127
    // rounds to the nearest value: 200 under a mask of 128 gives 25727 / 255, which is 100.
    for (int x = 0; x < out.width(); ++x)
      for (int c = 0; c < 4; ++c) row[4 * x + c] = uchar((row[4 * x + c] * keep[x] + 127) / 255);
  }
  return out;
}

QImage thumbnailImageWithMaxPixelDimension(const QUrl& url, std::optional<double> maxPixelDimension) {
  int limit = 0;
  if (maxPixelDimension) {
    const double m = *maxPixelDimension;
    if (!std::isfinite(m) || m < 1 || m > INT_MAX) return {};
    // Cuts off the fraction, so 99.9 becomes 99 and stays below the maximum.
    limit = int(m);
  }
  const ImageSourceRef source = VNTKSL_Image::createCGImageSourceFromObject(url);
  if (!source || source->count() < 1) return {};
  return source->thumbnail(0, limit, true);
}

QImage thumbnailImageWithMaxSize(const QUrl& url, const QSizeF& size) {
  return thumbnailImageWithMaxPixelDimension(url, std::max(size.width(), size.height()));
}

vision::ImageRequestHandlerRef imageWithOptions(const QUrl& url, const QVariantMap& options,
                                                const RemovingBackgroundReply& reply) {
  vision::ImageRequestHandlerRef handler = vision::ImageRequestHandler::forURL(url);
  if (!handler) {
    const vp::DomainError error(
        vp::DomainError::urlDomain, cannotDecodeContentData,
        QStringLiteral("Failed to generate an image handler from %1 (is it an image in a supported format?)")
            .arg(url.toString()));
    Logger::setError(QStringLiteral("Error: ") + error.description());
    if (reply) reply(QImage(), false, error);
    return nullptr;
  }
  imageWithOptions(*handler, options, reply);
  return handler;
}

}  // namespace vntksl
