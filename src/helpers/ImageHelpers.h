// Default input paths, loading and drawing images and styled text into a
// painter, and thumbnails.
//
// The picture operations read and decode the file on the caller's thread,
// waiting there for their share of the decoding budget: screens call them
// from a worker (runPictureWork(), views/ShownPictures.h), never from the
// window's thread.
#pragma once

#include "platform/AttributedString.h"
#include "platform/BitmapContext.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

namespace vp {

// "<desktop>/<name>". With `mustExist`, only when a file is there, else
// (with `bundleFallback`) the bundle resource of that name; nothing when
// neither holds it. Without `mustExist` the path is returned unchecked.
std::optional<QString> formFullDefaultPath(const QString& name, bool mustExist, bool bundleFallback);

// Draws the image file scaled to fill `rect` exactly. A file that is no image
// prints "unable to open URL??"; one that cannot be decoded prints "unable to
// get cgimage from iamge"; either way nothing is drawn.
void drawInto(const QUrl& imageURL, QPainter& painter, const QRectF& rect);

// Lays the text out in `textRect`: lines start at its top edge and wrap at
// its width; lines that do not fit its height are not drawn. The painter's
// state is left as it was.
void drawInto(const AttributedString& text, QPainter& painter, const QRectF& textRect);

// Draws the text with the library's image object into `rect` of the
// bitmap context (y upwards), shrinking its font until it fits.
void drawIntoVNT(const QString& text, const BitmapContextRef& context, const QRectF& rect,
                 const std::optional<TextAttributes>& attributes = std::nullopt);

// A thumbnail of an image file (JPEG, PNG, GIF, BMP, TIFF, HEIC, …), upright
// whatever its orientation flag says, its longer side at most `maxDimension`
// pixels (smaller images keep their size). Null for a missing file, a
// non-file URL or anything that does not decode. `scale` is not used.
QImage thumbnail(const QUrl& url, double maxDimension, std::optional<double> scale = std::nullopt);

// The image in the file, upright; null (with a printed line) when none.
QImage getImageFromPath(const QString& path);

// Creates the folder with its parents; true when something is there.
bool createDirectoryIfNeeded(const QString& path);

}  // namespace vp
