// Background removal on an image request handler: the cut-out foreground or
// its mask, handed to a reply.
//
// Options (absent keys take the defaults):
//   "wantMask"  (bool, false)  the foreground's mask (is-mask true) instead of
//                              the cut-out picture
//   "wantCrop"  (bool, false)  the cut-out cropped to the foreground's extent
//   "mainQueue" (bool, false)  successful replies later on the main queue
//                              instead of at once on the calling thread
//   "className" (text, "")     the request class by name; empty means
//                              "VNGenerateForegroundInstanceMaskRequest"
//   "quality"   (uint, 0)      the quality level of requests that have one
//
// The reply runs once per observation: (picture, is-mask, none) on success,
// (null, false, error) on failure. A picture in which nothing is found gives
// no observation, and so no reply. Errors are logged as "Error: <error>" and
// always replied at once on the calling thread.
#pragma once

#include "platform/DomainError.h"
#include "vntksl/Vision.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vntksl {

using RemovingBackgroundReply =
    std::function<void(const QImage& image, bool isMask, const std::optional<vp::DomainError>& error)>;

// The error of a request class name that is not known.
inline const QString noRequestMessage = QStringLiteral("Failed to generate an image function request");
// The domain and message of an observation that gives no picture.
inline const QString bufferErrorDomain = QStringLiteral("VideoToolboxErrorDomain");
inline const QString bufferErrorMessage = QStringLiteral("Failed to generate image from buffer");

void imageWithOptions(const vision::ImageRequestHandler& handler, const QVariantMap& options,
                      const RemovingBackgroundReply& reply);

}  // namespace vntksl
