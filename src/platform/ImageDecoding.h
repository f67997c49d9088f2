// The one way pictures are opened for decoding: Qt's readers with one
// allocation limit, on bytes checked first for what the readers' libraries
// would trust.
//
// - A file is read whole through the bounded reader: a FIFO, device or
//   folder is refused without waiting on it, and so is a file larger than
//   kMaxEncodedImageBytes.
// - libpng allocates the whole of a chunk as its header claims before it
//   reads a byte of it (Qt lifts libpng's own chunk limits), so a chunk may
//   claim no more than the file holds after it.
// - The size a header claims is checked before anything is decoded, whatever
//   size the caller then asks for: the decoders allocate for the whole
//   picture even when they hand over a smaller one, and libjpeg keeps the
//   coefficients of the whole picture for a progressive (or multi-scan) JPEG.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;

namespace vp {

// The most decoding one picture may need: its pixels at the bytes per pixel
// of the image Qt makes (at least 4), plus libjpeg's whole-picture buffer.
// 134 million pixels: a 108-megapixel phone photo is within it. Decoding is
// also what takes the time (a GIF or PNG is decoded whole even for a
// thumbnail), so the limit bounds that too.
inline constexpr qint64 kMaxDecodedImageBytes = qint64(512) << 20;
// The largest picture file that is read.
inline constexpr qint64 kMaxEncodedImageBytes = qint64(512) << 20;

// Sets Qt's allocation limit for every image reader of the process (once).
void applyImageDecodeLimits();

// The bytes of the picture file at `path` (see above); nothing, and when
// given a message, when it is not a regular file or too large.
std::optional<QByteArray> readImageFile(const QString& path, QString* error = nullptr);

// Whether the bytes from the device's position on may go to a reader. The
// position is left where it was.
bool imageBytesWithinLimits(QIODevice* device);

// Whether a picture of `size` whose pixels take `bytesPerPixel` (at least 4
// are counted), with `extraBytes` more for its decoder, is within the limit.
// An invalid size is (the reader's allocation limit still applies).
bool decodedSizeWithinLimits(QSize size, int bytesPerPixel = 4, qint64 extraBytes = 0);

// A reader that may own the bytes it reads: they are let go after it.
struct ImageReaderDeleter {
  std::shared_ptr<void> heldBytes;
  void operator()(QImageReader* reader) const { delete reader; }
};
using ImageReaderRef = std::unique_ptr<QImageReader, ImageReaderDeleter>;

// A reader on the device (or the file at `path`) with the limits applied;
// null when the bytes are refused or the header claims more than the limit.
// The device must outlive the reader; the file's bytes are the reader's own.
ImageReaderRef openImageReader(QIODevice* device, const QByteArray& format = {});
ImageReaderRef openImageReader(const QString& path);

// A reader for what the header says (size, format, count of images) even
// when the picture is past the limit: it must not be asked for pixels.
ImageReaderRef openImageHeaderReader(QIODevice* device, const QByteArray& format = {});

// The pixel format the reader reads from the header, or nothing when it
// reports none or a value that is no format (a damaged header).
std::optional<QImage::Format> headerImageFormat(QImageReader& reader);

}  // namespace vp
