// The one way pictures are opened for decoding: Qt's readers with one
// allocation limit, on bytes checked first for what the readers' libraries
// would trust.
//
// - A file is read whole through the bounded reader: a FIFO, device or
//   folder is refused without waiting on it, and so is a file larger than
//   the decoding budget (its bytes are held while it is decoded).
// - Before a byte of a file is read, its header is read from the file
//   itself, and its bytes and the decoding the header claims are reserved
//   together in the shared budget (see readImageFile()).
// - A file larger than kMaxDecodedImageBytes is read only when it begins as
//   a picture and the pictures it holds (each directory and sub-directory
//   of a TIFF, each frame of a GIF, each picture of a HEIF file) need about
//   as much as the file holds: a file far larger than its pictures need is
//   refused unread.
// - libpng allocates the whole of a chunk as its header claims before it
//   reads a byte of it (Qt lifts libpng's own chunk limits), so a chunk may
//   claim no more than the file holds after it.
// - The size a header claims is checked before anything is decoded, whatever
//   size the caller then asks for: the decoders allocate for the whole
//   picture even when they hand over a smaller one, and libjpeg keeps the
//   coefficients of the whole picture for a progressive (or multi-scan) JPEG.
//   The limit grows with the file (see kMaxDecodedBytesPerFileByte), and
//   the file's bytes and its decoding together stay within the budget.
// - Decodings running at once share the budget: each waits for its share
//   (see DecodeBudget).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

class QIODevice;

namespace vp {

// The most decoding any picture may take, however small its file: its
// pixels at the bytes per pixel of the image Qt makes (at least 4), plus
// what its decoder holds besides (libjpeg's whole-picture buffer, libheif's
// canvas and frames). A file of a few hundred bytes may claim gigabytes.
inline constexpr qint64 kMaxDecodedImageBytes = qint64(512) << 20;
// A picture may take more, up to decodeBudgetBytes(), when its file holds at
// least one byte for each this many bytes decoding it takes. A camera's
// file holds one for every 10 to 200 (a smooth one, a few thousand): 60
// megapixels of HEIC, taking some 600 MB to decode, come in 10 MB or more.
// A header claiming pixels its file does not carry expands by far more: a
// few hundred bytes claiming 500 MB expand a million-fold.
// A file's bytes are those its picture is coded in, each counted once: the
// tiles of a HEIF grid that share their coded bytes add nothing.
inline constexpr qint64 kMaxDecodedBytesPerFileByte = 16384;

// The most one picture may take whatever its file, the file's bytes and its
// decoding together: a quarter of the machine's physical memory (read
// once), never less than kMaxDecodedImageBytes. No picture file larger is
// read.
qint64 decodeBudgetBytes();

// Memory shared by the decodings running at once: each reserves what it
// takes before it allocates and waits until that much is free, so that
// several large pictures decoded together take their turns instead of
// failing or taking the machine's memory. A thread that already holds a
// share is never made to wait (a decoding inside a decoding), and a share
// larger than the whole waits only until nothing else is held.
class DecodeBudget {
 public:
  explicit DecodeBudget(qint64 totalBytes);
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The process's budget, of decodeBudgetBytes().
  static DecodeBudget& shared();

  // A share, given back when the last copy of it ends.
  using Share = std::shared_ptr<void>;
  Share reserve(qint64 bytes);
  // The share is kept by an object from now on (bytes it holds), no longer
  // by the work of the thread that took it: that thread's later
  // reservations wait as any other's do.
  void keep(const Share& share);
  // Gives back what the share holds beyond `bytes` (a file's share once its
  // decoding is done, keeping its bytes).
  void shrink(const Share& share, qint64 bytes);

  qint64 totalBytes() const { return total_; }
  qint64 reservedBytes() const;
  // Decodings waiting for their share now.
  int waiting() const;

 private:
  struct Held;
  void release(Held* held);

  const qint64 total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  qint64 reserved_ = 0;
  // The shares each thread holds.
  std::unordered_map<std::thread::id, int> heldBy_;
  int waiting_ = 0;
};

// The most decoding the picture of a file of `encodedBytes` may take (see
// above).
qint64 decodeLimitFor(qint64 encodedBytes);

// Sets Qt's allocation limit for every image reader of the process to the
// budget (once); the application calls it before anything is decoded, and
// every reader here does too.
void applyImageDecodeLimits();

// A file holding more than this many bytes for each byte its picture takes
// decoded, beside kFileBytesBesidesPicture of other data (metadata, a
// preview, a trailing video), holds far more than its picture needs: no
// picture format codes its pixels in more than their decoded size (an
// uncompressed scan holds about as much, a compressed one far less).
inline constexpr qint64 kMaxFileBytesPerDecodedByte = 2;
inline constexpr qint64 kFileBytesBesidesPicture = qint64(64) << 20;

// The bytes of a picture file, and its share of the shared budget, reserved
// before the file was read: its bytes, and (for decoding) what its header
// claims decoding its picture takes.
struct ImageFileBytes {
  QByteArray bytes;
  DecodeBudget::Share share;
  // The decoding the share holds besides the bytes.
  qint64 decodingBytes = 0;
};
enum class ImageFileUse { Decoding, BytesOnly };

// The bytes of the picture file at `path` (see above), read once their
// share is free (the caller waits for it); nothing, and when given a
// message, when it is not a regular file, is larger than the budget, or is
// larger than kMaxDecodedImageBytes without beginning as a picture that
// needs it.
std::optional<ImageFileBytes> readImageFile(const QString& path, QString* error = nullptr,
                                            ImageFileUse use = ImageFileUse::Decoding);

// Whether the bytes from the device's position on may go to a reader. The
// position is left where it was.
bool imageBytesWithinLimits(QIODevice* device);

// What decoding a picture of `size` whose pixels take `bytesPerPixel` (at
// least 4 are counted) takes, with `extraBytes` more for its decoder;
// nothing when a side is past what any reader takes (65535).
std::optional<qint64> decodingBytes(QSize size, int bytesPerPixel, qint64 extraBytes);

// Whether a picture of `size` whose pixels take `bytesPerPixel`, with
// `extraBytes` more for its decoder, is within the limit for a picture coded
// in `encodedBytes`, its file's `fileBytes` (-1: `encodedBytes`) held beside
// it within the budget. An invalid size is (the reader's allocation limit
// still applies).
bool decodedSizeWithinLimits(QSize size, int bytesPerPixel, qint64 extraBytes, qint64 encodedBytes,
                             qint64 fileBytes = -1);

// A reader that may own the bytes it reads: they are let go after it, and
// so is its share of the decoding budget.
struct ImageReaderDeleter {
  std::shared_ptr<void> heldBytes;
  DecodeBudget::Share share;
  void operator()(QImageReader* reader) const { delete reader; }
};
using ImageReaderRef = std::unique_ptr<QImageReader, ImageReaderDeleter>;

// A reader on the device (or the file at `path`) with the limits applied,
// holding the share of the shared budget its header claims (waiting for it
// when others hold it); null when the bytes are refused or the header
// claims more than the limit. The device must outlive the reader; the
// file's bytes are the reader's own. A reader given a share already held
// for its decoding (`reserved`) keeps that one instead.
ImageReaderRef openImageReader(QIODevice* device, const QByteArray& format = {},
                               const DecodeBudget::Share& reserved = {});
ImageReaderRef openImageReader(const QString& path);

// A reader for what the header says (size, format, count of images) even
// when the picture is past the limit: it must not be asked for pixels.
ImageReaderRef openImageHeaderReader(QIODevice* device, const QByteArray& format = {});

// Pictures are read, decoded and waited for off the thread that shows the
// windows. Once the check is on (test programs turn it on), reading or
// decoding a picture, or asking the shared budget for a share, on that
// thread while a window is shown ends the process with a message naming
// what was done and the calls that led there.
void setWindowThreadPictureCheck(bool on);
// Ends the process as above when `what` is being done on the thread that
// shows the windows while one is shown and the check is on.
void checkPictureWorkOffWindowThread(const char* what);

// The pixel format the reader reads from the header, or nothing when it
// reports none or a value that is no format (a damaged header).
std::optional<QImage::Format> headerImageFormat(QImageReader& reader);

}  // namespace vp
