// High-quality shrinking: Lanczos-3 resampling, which keeps fine detail
// without the aliasing of bilinear smoothing when a picture is made much
// smaller.
#pragma once

#include <QImage>
#include <QSize>

namespace vp {

// The picture resampled to exactly `size` (each axis scaled on its own).
// Null for a null picture or an empty or oversized target.
QImage lanczosScaled(const QImage& image, const QSize& size);

}  // namespace vp
