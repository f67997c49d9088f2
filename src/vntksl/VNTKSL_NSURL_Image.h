// The pictures of image file URLs: upright at full size, cut out by a mask,
// upright thumbnails limited by a pixel dimension or a size, and background
// removal.
#pragma once

#include "vntksl/VNTKSL_VNImage.h"
#include "vntksl/Vision.h"

#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace vntksl {

// The file's image 0 with its orientation applied; null without one.
QImage asCGImage(const QUrl& url);
// asCGImage() kept where the mask, stretched over it, is light: the mask's
// grey level becomes the picture's coverage (white keeps, black clears).
QImage asCGImageWithMaskingImage(const QUrl& url, const std::optional<QImage>& mask);
// Upright thumbnails whose longer side is at most the maximum (no limit
// when none). A maximum that is not a finite number from 1 to 2^31 - 1
// gives null.
QImage thumbnailImageWithMaxPixelDimension(const QUrl& url, std::optional<double> maxPixelDimension);
QImage thumbnailImageWithMaxSize(const QUrl& url, const QSizeF& size);

// The error code of a URL whose picture cannot be read.
constexpr int cannotDecodeContentData = -1008;
// Background removal of the file's picture (see VNTKSL_VNImage.h): the
// request handler made for it. A file that is no readable picture gives
// none, logs the error and replies (null, false, NSURLErrorDomain -1008)
// at once.
vision::ImageRequestHandlerRef imageWithOptions(const QUrl& url, const QVariantMap& options,
                                                const RemovingBackgroundReply& reply);

}  // namespace vntksl
