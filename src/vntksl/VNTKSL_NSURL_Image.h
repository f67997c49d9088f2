// The pictures of image file URLs: upright at full size, cut out by a mask,
// and upright thumbnails limited by a pixel dimension or a size.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QUrl>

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

}  // namespace vntksl
