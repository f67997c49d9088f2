/*
 * Opens encoded pictures and hands out their header sizes, properties, XMP and pixels. fromFile()
 * reads the bytes and passes them to fromData(), which sends HEIF data to libheif and the rest to
 * Qt's readers and keeps just the bytes, format and sizes. Metadata is read once, on the first
 * call that needs it, and pixels are decoded anew for each image() or thumbnail() call. Both of
 * these go through Private::decode(), which checks the size limits before it opens a decoder.
 * Memory is counted in shares of a common decoding budget, and the share reserved with a file
 * serves its first decoding.
 */
#include "vntksl/ImageSource.h"

#include "vntksl/HeifLayout.h"
#include "vntksl/Logger.h"

#include "platform/ImageDecoding.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace vntksl {

namespace {

// Exiv2's parsers for video containers have no place in reading an image's
// properties, and some of them loop for a very long time on a few crafted
// bytes (a "ftyp" box is taken for a QuickTime movie).
// The types are Exiv2::ImageType::riff, mkv, qtime and asf, declared in
// video headers that do not build on their own.
bool isVideoContainer(int type) {
  constexpr int riff = 20, mkv = 21, qtime = 22, asf = 24;
  return type == riff || type == mkv || type == qtime || type == asf;
}

// A function-local static is built on first use, so the mutex exists whenever Exiv2 first calls
// xmpLock().
std::mutex& xmpToolkitMutex() {
  static std::mutex mutex;
  return mutex;
}

// Exiv2 calls this with true before and false after its use of the XMP toolkit, so the lock is
// held between two calls and no lock guard can be used.
void xmpLock(void*, bool lock) {
  if (lock)
    xmpToolkitMutex().lock();
  else
    xmpToolkitMutex().unlock();
}

// A null text counts as empty, and blank lines are dropped, so the log gets no bare prefixes.
void exivLogHandler(int, const char* text) {
  QString line = QString::fromUtf8(text ? text : "").trimmed();
  if (!line.isEmpty()) Logger::setDebug(QStringLiteral("Exiv2: ") + line);
}

// Looks at the first box alone: bytes 4 to 7 must read "ftyp" and bytes 8 to 11, the major brand,
// must be in the list. Data with another major brand goes to Qt's readers, whatever compatible
// brands it names after that.
bool isHeifData(const QByteArray& data) {
  if (data.size() < 12 || data.mid(4, 4) != "ftyp") return false;
  const QByteArray brand = data.mid(8, 4);
  static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};
  for (const char* b : brands)
    if (brand == b) return true;
  return false;
}

using HeifContext = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using HeifHandle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;

// A context that has read the file; none for a file that cannot be read or
// lists more items than any camera writes, which libheif is never given.
HeifContext openHeif(const QByteArray& data) {
  // The deleter is set even on the empty pointer, so each return gives the caller something it can
  // test and drop without knowing how far the opening got.
  HeifContext context(nullptr, heif_context_free);
  if (heifItemCount(data) > kMaxHeifItems) return context;
  context.reset(heif_context_alloc());
  if (!context) return context;
  heif_context_set_maximum_image_size_limit(context.get(), 65535);
  // The context points into the caller's bytes instead of copying them, so `data` must stay alive
  // and unchanged as long as the context is in use.
  if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr).code !=
      heif_error_Ok)
    context.reset();
  return context;
}

// Top-level image IDs, the primary first.
QList<heif_item_id> heifImageIds(heif_context* context) {
  // The order here fixes the image index used everywhere else. With top-level IDs 3, 5, 7 and
  // primary 5 the result is 5, 3, 7, so index 0 is the primary. Without a readable primary the
  // list keeps libheif's order.
  QList<heif_item_id> ids;
  const int n = heif_context_get_number_of_top_level_images(context);
  if (n <= 0) return ids;
  std::vector<heif_item_id> all(static_cast<size_t>(n));
  heif_context_get_list_of_top_level_image_IDs(context, all.data(), n);
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(context, &primary).code == heif_error_Ok) ids.append(primary);
  for (heif_item_id id : all)
    if (!ids.contains(id)) ids.append(id);
  return ids;
}

// A failed lookup gives an empty handle, for which the deleter is not called; callers test it
// before use.
HeifHandle heifHandle(heif_context* context, heif_item_id id) {
  heif_image_handle* handle = nullptr;
  if (heif_context_get_image_handle(context, id, &handle).code != heif_error_Ok) handle = nullptr;
  return HeifHandle(handle, heif_image_handle_release);
}

// Turns one Exif entry into a plain value: text, a number, or a list of numbers when the count is
// not 1. An invalid QVariant means the entry is to be left out. Lists stop at 64 elements, so a
// huge count cannot build a huge list.
QVariant exifValue(const Exiv2::Exifdatum& datum) {
  const Exiv2::Value& value = datum.value();
  // Tested before the type switch because Exiv2 gives a comment value the type `undefined`; below,
  // one of more than 16 bytes would be dropped as a binary block.
  if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&value))
    return QString::fromStdString(comment->comment()).trimmed();
  const long n = value.count();
  switch (value.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::comment:
      return QString::fromStdString(value.toString()).trimmed();
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      auto number = [&](long i) -> QVariant {
        const Exiv2::Rational r = value.toRational(i);
        // A zero denominator gives no number. For a single value that drops the entry: 1/200
        // becomes 0.005, but 0/0 is left out.
        return r.second == 0 ? QVariant() : QVariant(double(r.first) / double(r.second));
      };
      if (n == 1) return number(0);
      QVariantList list;
      // In a list an undefined fraction becomes 0 and keeps its place, so coordinates of 41/1,
      // 30/1, 0/0 still have the three parts gpsDegrees() needs.
      for (long i = 0; i < n && i < 64; ++i) list << number(i).toDouble();
      return list;
    }
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
      if (n == 1) {
        const float f = value.toFloat(0);
        return std::isfinite(f) ? QVariant(double(f)) : QVariant();
      }
      QVariantList list;
      for (long i = 0; i < n && i < 64; ++i) list << double(value.toFloat(i));
      return list;
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::undefined: {
      // Short undefined values stay as byte numbers, so the four characters "0230" give 48, 50,
      // 51, 48. Longer ones are treated as binary blocks and left out.
      if (value.typeId() == Exiv2::undefined && n > 16) return {};
      if (n == 1) return qlonglong(value.toLong(0));
      QVariantList list;
      for (long i = 0; i < n && i < 64; ++i) list << qlonglong(value.toLong(i));
      return list;
    }
    default:
      return {};
  }
}

// Degrees, minutes and seconds as one decimal number of degrees.
QVariant gpsDegrees(const QVariant& v) {
  // 48, 51, 30 gives 48 + 0.85 + 0.00833, about 48.8583. A value without exactly three parts is
  // returned as it came. The result carries no sign for south or west; that stays in the separate
  // LatitudeRef and LongitudeRef entries.
  const QVariantList parts = v.toList();
  if (parts.size() != 3) return v;
  const double d = parts[0].toDouble() + parts[1].toDouble() / 60.0 + parts[2].toDouble() / 3600.0;
  return std::isfinite(d) ? QVariant(d) : QVariant();
}

// Sorts the entries into three dictionaries by Exiv2 group; entries of other groups, such as the
// embedded thumbnail's, are skipped. A dictionary is added just when it has entries, so a missing
// key means nothing was found.
void addExif(const Exiv2::ExifData& exif, QVariantMap& properties) {
  QVariantMap tiff, exifDict, gps;
  for (const Exiv2::Exifdatum& datum : exif) {
    const std::string group = datum.groupName();
    QVariantMap* target = nullptr;
    QString name = QString::fromStdString(datum.tagName());
    if (group == "Image")
      target = &tiff;
    else if (group == "Photo")
      target = &exifDict;
    else if (group == "GPSInfo") {
      target = &gps;
      // The dictionary already says GPS, so "GPSLatitude" is stored as "Latitude". The coordinate
      // names compared further down rely on this shortening.
      if (name.startsWith(QLatin1String("GPS"))) name = name.mid(3);
    }
    // Exiv2 names a tag it does not know by its hexadecimal number; such entries would mean
    // nothing to a reader of the properties.
    if (!target || name.startsWith(QLatin1String("0x"))) continue;
    QVariant v;
    try {
      v = exifValue(datum);
    } catch (const std::exception&) {
      continue;  // one unreadable entry does not cost the others
    }
    if (!v.isValid()) continue;
    if (target == &gps && (name == QLatin1String("Latitude") || name == QLatin1String("Longitude") ||
                           name == QLatin1String("DestLatitude") || name == QLatin1String("DestLongitude")))
      v = gpsDegrees(v);
    target->insert(name, v);
  }
  if (!tiff.isEmpty()) properties.insert(QStringLiteral("{TIFF}"), tiff);
  if (!exifDict.isEmpty()) properties.insert(QStringLiteral("{Exif}"), exifDict);
  if (!gps.isEmpty()) properties.insert(QStringLiteral("{GPS}"), gps);
  // Copied to the top level unchecked. readMetadata() later removes a value outside 1 to 8 from
  // there, while the one in {TIFF} stays as the file has it.
  const QVariant orientation = tiff.value(QStringLiteral("Orientation"));
  if (orientation.isValid()) properties.insert(QStringLiteral("Orientation"), orientation);
}

}  // namespace

// Callers that arrive together wait until the first has finished, so none goes on with half of the
// setup. Later calls return at once.
void initializeImageDecoding() {
  static std::once_flag once;
  std::call_once(once, [] {
    vp::applyImageDecodeLimits();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(exivLogHandler);
    std::lock_guard lock(xmpToolkitMutex());
    Exiv2::XmpParser::initialize(xmpLock, nullptr);
  });
}

// Values 5 to 8 swap the sides: a stored 4000 x 3000 picture with orientation 6 comes out as 3000
// x 4000.
QImage imageWithOrientationApplied(const QImage& image, int orientation) {
  if (image.isNull()) return image;
  switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.transformed(QTransform().rotate(180));
    case 4: return image.mirrored(false, true);
    // The turn comes first, then the mirroring. For a picture of height h, the quarter turn moves
    // pixel (x, y) to (h-1-y, x) and the mirroring moves that to (y, x), a plain transposition.
    // Swapping the two steps would give the result of orientation 7.
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
  }
}

// fromData() fills the bytes, format, sizes and IDs before anyone else sees the object, and
// fromFile() adds the path and the share. After that only the metadata, under its once flag, and
// the budget fields change, so const calls can share the rest without a lock.
struct ImageSource::Private {
  QString path;
  // The metadata reader and each decoding read from these bytes again, and HEIF contexts point
  // straight into them.
  QByteArray data;
  // The share of the decoding budget reserved for a file's bytes and its
  // first decoding before it was read, and what it holds for that decoding
  // until a decoding takes it.
  vp::DecodeBudget::Share held;
  // Atomic and mutable because decode() is const and may run on several threads, of which just one
  // may take the reservation.
  mutable std::atomic<qint64> heldDecoding{0};
  QByteArray format;
  bool heif = false;
  int count = 0;
  // Indexed like the images, but it may be shorter than `count`, so it is read with value(), which
  // gives an invalid size past the end.
  QList<QSize> sizes;
  // In the same order as `sizes` and passed in that order to heifDecodings(); index 0 is the
  // primary image.
  QList<heif_item_id> heifIds;
  // What libheif builds for each image, which may be more than its size.
  QList<HeifDecoding> heifDecodings;

  // Guards `firstProperties` and `xmp`: both are written in readMetadata() and read only after
  // call_once has returned.
  std::once_flag metadataOnce;
  QVariantMap firstProperties;
  Exiv2::XmpData xmp;

  void readMetadata();
  QImage decode(int index, QSize scaled) const;
  // The share a decoding taking `bytes` holds: the file's own for the
  // first decoding, when it covers it (`bytes` 0: what a reader claims from
  // the header, which that share was reserved for); else one of its own
  // (none for a reader, which reserves its own).
  vp::DecodeBudget::Share shareFor(qint64 bytes) const {
    // The exchange gives the reservation to one caller and zero to those after it. With 48 MB
    // held, a first request for 40 MB gets the file's share; a first request for 60 MB still uses
    // up the reservation but reserves its own 60.
    const qint64 covered = held ? heldDecoding.exchange(0) : 0;
    if (covered > 0 && bytes <= covered) return held;
    return bytes > 0 ? vp::DecodeBudget::shared().reserve(bytes) : nullptr;
  }
  // Once a decoding is done the file's share keeps only the bytes held.
  void decoded() const {
    // Zero means some decoding has taken the reservation. A decoding refused before it asked for a
    // share leaves the amount in place for the next one.
    if (held && heldDecoding == 0) vp::DecodeBudget::shared().shrink(held, data.size());
  }
};

// Builds the properties of image 0 in a fixed order: size and defaults, then Exif, then what the
// header says of alpha and gray, and last the check of the orientation. Damaged metadata ends the
// Exif step with a debug line, and the entries already gathered stay.
void ImageSource::Private::readMetadata() {
  QVariantMap properties;
  // A header that gives no size leaves the entries out.
  const QSize size = sizes.value(0);
  if (size.isValid()) {
    properties.insert(QStringLiteral("PixelWidth"), size.width());
    properties.insert(QStringLiteral("PixelHeight"), size.height());
  }
  properties.insert(QStringLiteral("Depth"), 8);
  properties.insert(QStringLiteral("ColorModel"), QStringLiteral("RGB"));
  try {
    if (heif) {
      HeifContext context = openHeif(data);
      HeifHandle handle = context && !heifIds.isEmpty() ? heifHandle(context.get(), heifIds[0])
                                                        : HeifHandle(nullptr, heif_image_handle_release);
      if (handle) {
        if (heif_image_handle_has_alpha_channel(handle.get())) properties.insert(QStringLiteral("HasAlpha"), true);
        heif_item_id exifId = 0;
        // There is room for one ID, so the first Exif block is used even when the picture lists
        // more.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifId, 1) == 1) {
          const size_t length = heif_image_handle_get_metadata_size(handle.get(), exifId);
          QByteArray block(qsizetype(length), Qt::Uninitialized);
          // The next step reads a four-byte offset, so a block needs more than those four bytes to
          // hold anything. The upper bound of 64 MiB also keeps the length within the 32 bits the
          // Exif parser takes.
          if (length > 4 && length < (size_t(64) << 20) &&
              heif_image_handle_get_metadata(handle.get(), exifId, block.data()).code == heif_error_Ok) {
            const auto* bytes = reinterpret_cast<const uchar*>(block.constData());
            // The block begins with a big-endian offset, counted from just after itself, to the
            // TIFF header. An offset of 6, which steps over an "Exif" marker and two zero bytes,
            // gives a skip of 10.
            const size_t skip = 4 + (size_t(bytes[0]) << 24 | size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3]);
            // Without this test an offset past the end would make `length - skip` wrap around to a
            // huge number.
            if (skip < length) {
              Exiv2::ExifData exif;
              Exiv2::ExifParser::decode(exif, bytes + skip, uint32_t(length - skip));
              addExif(exif, properties);
            }
          }
        }
      }
      // libheif has already turned the pixels upright.
      properties.insert(QStringLiteral("Orientation"), 1);
      // The Exif block still carries the camera's value. Both copies must say 1, or a reader of
      // {TIFF} would turn the upright pixels a second time.
      QVariantMap tiff = properties.value(QStringLiteral("{TIFF}")).toMap();
      if (tiff.contains(QStringLiteral("Orientation"))) {
        tiff.insert(QStringLiteral("Orientation"), 1);
        properties.insert(QStringLiteral("{TIFF}"), tiff);
      }
    } else {
      auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
      // The type has to be tested before readMetadata(), which is the call that runs the
      // container's parser.
      if (image.get() && !isVideoContainer(image->imageType())) {
        image->readMetadata();
        // The one place where `xmp` is filled, so for HEIF data it stays empty.
        xmp = image->xmpData();
        addExif(image->exifData(), properties);
      }
    }
  } catch (const std::exception& e) {
    Logger::setDebug(QStringLiteral("Exiv2: unreadable metadata (%1) in %2")
                         .arg(QString::fromUtf8(e.what()), path.isEmpty() ? QStringLiteral("data") : path));
  } catch (...) {
    Logger::setDebug(QStringLiteral("Exiv2: unreadable metadata in ") + (path.isEmpty() ? QStringLiteral("data") : path));
  }
  if (!heif) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const auto reader = vp::openImageHeaderReader(&buffer, format);
    if (const auto f = reader ? vp::headerImageFormat(*reader) : std::nullopt) {
      // A one-pixel image of the header's format answers whether that format has alpha, without
      // decoding the picture.
      if (QImage(1, 1, *f).hasAlphaChannel()) properties.insert(QStringLiteral("HasAlpha"), true);
      if (*f == QImage::Format_Grayscale8 || *f == QImage::Format_Grayscale16 || *f == QImage::Format_Mono ||
          *f == QImage::Format_MonoLSB)
        properties.insert(QStringLiteral("ColorModel"), QStringLiteral("Gray"));
    }
  }
  // A missing entry reads as 0 and is out of range too, so afterwards a top-level Orientation is
  // present only with a value from 1 to 8.
  const int o = properties.value(QStringLiteral("Orientation")).toInt();
  if (o < 1 || o > 8) properties.remove(QStringLiteral("Orientation"));
  firstProperties = properties;
}

// Decodes one image in its stored orientation, at full size when `scaled` is invalid. Failures
// return a null image. The callers have already checked the index against `count`.
QImage ImageSource::Private::decode(int index, QSize scaled) const {
  vp::checkPictureWorkOffWindowThread("Decoding a picture");
  // Declared before the share, context and reader, so it is destroyed after them on every return
  // path, and the file's share shrinks once they are gone.
  struct AfterDecoding {
    const Private* d;
    ~AfterDecoding() { d->decoded(); }
  } after{this};
  const QString name = path.isEmpty() ? QStringLiteral("image data") : path;
  const HeifDecoding built = heif ? heifDecodings.value(index) : HeifDecoding{sizes.value(index), 0, {}};
  if (!built.fault.isEmpty()) {
    Logger::setError(QStringLiteral("image %1 of %2 is damaged: %3").arg(index).arg(name, built.fault));
    return {};
  }
  // A HEIF picture carries the bytes it is coded in, each counted once:
  // tiles that share theirs add nothing.
  const qint64 coded = heif ? built.codedBytes : data.size();
  // Runs before a decoder is opened, on sizes known from the headers alone. The 4 matches the
  // bytes a pixel takes in the RGBA picture made below, so 4000 x 3000 comes to 48,000,000 bytes
  // before any extra.
  if (!vp::decodedSizeWithinLimits(built.output, 4, built.extraBytes, coded, data.size())) {
    Logger::setError(QStringLiteral("image %1 of %2 is too large to decode (%3 x %4)")
                         .arg(index)
                         .arg(name)
                         .arg(built.output.width())
                         .arg(built.output.height()));
    return {};
  }
  if (heif) {
    // libheif's canvas, frames and picture, held until the smaller copy is
    // made.
    const vp::DecodeBudget::Share share = shareFor(vp::decodingBytes(built.output, 4, built.extraBytes).value_or(0));
    HeifContext context = openHeif(data);
    if (!context || index >= heifIds.size()) return {};
    HeifHandle handle = heifHandle(context.get(), heifIds[index]);
    if (!handle) return {};
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
      Logger::setError(QStringLiteral("unable to decode HEIF image ") + name);
      return {};
    }
    // Takes ownership at once, so the early returns below release libheif's image.
    std::unique_ptr<heif_image, void (*)(const heif_image*)> guard(decoded, heif_image_release);
    int stride = 0;
    uint8_t* pixels = heif_image_get_plane(decoded, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(decoded, heif_channel_interleaved);
    const int h = heif_image_get_height(decoded, heif_channel_interleaved);
    // Rows may be padded, so `stride` can exceed w * 4 and is passed on to QImage. A shorter one
    // would make QImage read past the end of a row.
    if (!pixels || w <= 0 || h <= 0 || stride < w * 4) return {};
    // No full-size copy: a smaller picture is made straight from libheif's
    // pixels, and the full-size one keeps libheif's buffer as its own.
    if (scaled.isValid() && scaled != QSize(w, h))
      return QImage(pixels, w, h, stride, QImage::Format_RGBA8888)
          .scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Ownership moves from the guard to the QImage, whose cleanup releases libheif's image with
    // the last copy sharing it. A wanted size equal to w x h comes here too, because scaled()
    // would then hand back a wrapper around pixels the guard is about to free.
    return QImage(
        pixels, w, h, stride, QImage::Format_RGBA8888,
        [](void* image) { heif_image_release(static_cast<const heif_image*>(image)); }, guard.release());
  }
  // QBuffer needs a non-const array and this method is const; opened read-only, the copy never
  // detaches.
  QByteArray bytes = data;  // shares the buffer
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  const auto opened = vp::openImageReader(&buffer, format, shareFor(0));
  if (!opened) {
    Logger::setError(QStringLiteral("image %1 of %2 is too large to decode").arg(index).arg(name));
    return {};
  }
  QImageReader& reader = *opened;
  // Pixels must stay as stored: thumbnail() applies the orientation itself, and a reader that did
  // so too would turn them twice.
  reader.setAutoTransform(false);
  // Not every format can jump. Then the images before the wanted one are read and thrown away: for
  // index 3 that is 0, 1 and 2, and the read below returns image 3.
  if (index > 0 && !reader.jumpToImage(index)) {
    for (int i = 0; i < index; ++i)
      if (reader.read().isNull()) return {};
  }
  if (scaled.isValid()) {
    // Has to be set before read(), so that the reader can deliver the smaller picture itself.
    reader.setScaledSize(scaled);
    reader.setQuality(75);
  }
  QImage image = reader.read();
  if (image.isNull())
    Logger::setError(QStringLiteral("unable to decode image %1 of %2: %3").arg(index).arg(name, reader.errorString()));
  return image;
}

ImageSource::ImageSource(std::unique_ptr<Private> d) : d_(std::move(d)) {}
// Defined here because the unique_ptr needs the complete Private to destroy it, and the header
// only declares that type.
ImageSource::~ImageSource() = default;

// Returns null for an empty path, an unreadable file or data fromData() refuses. In the last case
// the budget share is given up with `file` on return.
ImageSourceRef ImageSource::fromFile(const QString& path) {
  if (path.isEmpty()) return nullptr;
  QString why;
  std::optional<vp::ImageFileBytes> file = vp::readImageFile(path, &why);
  if (!file) {
    Logger::setError(why);
    return nullptr;
  }
  ImageSourceRef source = fromData(file->bytes);
  if (source) {
    // Nobody else holds the source yet, so these fields are set without a lock. Until they are, it
    // behaves like one made from bytes.
    source->d_->path = path;
    source->d_->held = std::move(file->share);
    source->d_->heldDecoding = file->decodingBytes;
  }
  return source;
}

// Recognises the data and reads its headers; no pixels are decoded. Null means empty, refused or
// unrecognised data.
ImageSourceRef ImageSource::fromData(const QByteArray& data) {
  vp::checkPictureWorkOffWindowThread("Reading a picture");
  initializeImageDecoding();
  if (data.isEmpty()) return nullptr;
  auto d = std::make_unique<Private>();
  d->data = data;
  if (isHeifData(data)) {
    // openHeif() makes the same test but refuses silently; counting here first lets the log say
    // why.
    if (const qint64 items = heifItemCount(data); items > kMaxHeifItems) {
      Logger::setError(QStringLiteral("HEIF data refused: it lists %1 items, more than the %2 a picture has")
                           .arg(items)
                           .arg(kMaxHeifItems));
      return nullptr;
    }
    HeifContext context = openHeif(data);
    if (!context) return nullptr;
    d->heif = true;
    d->format = "heif";
    d->heifIds = heifImageIds(context.get());
    for (heif_item_id id : d->heifIds) {
      HeifHandle handle = heifHandle(context.get(), id);
      // An image without a handle still gets an entry, an invalid size, so that sizes and IDs keep
      // the same index.
      d->sizes.append(handle ? QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))
                             : QSize());
    }
    d->heifDecodings = heifDecodings(data, d->heifIds);
    d->count = int(d->heifIds.size());
    if (d->count == 0) return nullptr;
  } else {
    QBuffer buffer(&d->data);
    buffer.open(QIODevice::ReadOnly);
    const auto reader = vp::openImageHeaderReader(&buffer);
    if (!reader) {
      Logger::setError(QStringLiteral("image data refused: a part of it claims more bytes than the data holds"));
      return nullptr;
    }
    reader->setAutoTransform(false);
    if (!reader->canRead()) return nullptr;
    // Remembered so that later readers are opened for the format found here.
    d->format = reader->format();
    // Qt gives 0 or less when a format cannot tell its number of images; a readable picture then
    // counts as one.
    const int n = reader->imageCount();
    d->count = n > 0 ? n : 1;
    // This first size also stands in for later images the reader cannot jump to. At most 4096
    // sizes are listed: of 5000 images, those from index 4096 on count but have an invalid pixel
    // size.
    d->sizes.append(reader->size());
    // Further images' sizes (GIF frames, TIFF pages) from their headers.
    for (int i = 1; i < d->count && i < 4096; ++i)
      d->sizes.append(reader->jumpToImage(i) ? reader->size() : d->sizes.first());
  }
  // make_shared cannot be used here, because the constructor is private.
  return ImageSourceRef(new ImageSource(std::move(d)));
}

QString ImageSource::path() const { return d_->path; }
QByteArray ImageSource::data() const { return d_->data; }
QByteArray ImageSource::format() const { return d_->format; }
bool ImageSource::isHeif() const { return d_->heif; }
int ImageSource::count() const { return d_->count; }

QSize ImageSource::pixelSize(int index) const {
  return index >= 0 && index < d_->count ? d_->sizes.value(index) : QSize();
}

// The first call with a valid index reads the metadata, and callers on other threads wait for it.
// Exif entries and orientation belong to image 0; the others get size, depth and colour model.
QVariantMap ImageSource::properties(int index) const {
  if (index < 0 || index >= d_->count) return {};
  std::call_once(d_->metadataOnce, [this] { d_->readMetadata(); });
  if (index == 0) return d_->firstProperties;
  const QSize size = d_->sizes.value(index);
  QVariantMap properties{{QStringLiteral("Depth"), 8}, {QStringLiteral("ColorModel"), QStringLiteral("RGB")}};
  if (size.isValid()) {
    properties.insert(QStringLiteral("PixelWidth"), size.width());
    properties.insert(QStringLiteral("PixelHeight"), size.height());
  }
  return properties;
}

// Goes through properties(0), so it may trigger the metadata read. A missing entry reads as 0 and
// gives 1.
int ImageSource::orientation() const {
  const int o = properties(0).value(QStringLiteral("Orientation")).toInt();
  return o >= 1 && o <= 8 ? o : 1;
}

QImage ImageSource::image(int index) const {
  if (index < 0 || index >= d_->count) return {};
  return d_->decode(index, QSize());
}

QImage ImageSource::thumbnail(int index, int maxPixelSize, bool applyOrientation) const {
  if (index < 0 || index >= d_->count) return {};
  QSize scaled;
  // With a limit of 1000, 4000 x 3000 becomes 1000 x 750. A strip of 5000 x 2 with a limit of 100
  // would round to 100 x 0, so each side is kept at 1 or more. Smaller pictures are not enlarged.
  const QSize size = d_->sizes.value(index);
  if (maxPixelSize > 0 && size.isValid() && std::max(size.width(), size.height()) > maxPixelSize)
    scaled = size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  QImage image = d_->decode(index, scaled);
  // Catches pictures whose header gave no size and readers that did not deliver the size asked
  // for.
  if (!image.isNull() && maxPixelSize > 0 && std::max(image.width(), image.height()) > maxPixelSize)
    image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Comes after the scaling, so fewer pixels are turned; quarter turns and mirroring leave the
  // longer side as it is.
  if (applyOrientation && index == 0) image = imageWithOrientationApplied(image, orientation());
  return image;
}

// The reference points into this object and is valid only as long as it lives.
const Exiv2::XmpData& ImageSource::xmpData() const {
  std::call_once(d_->metadataOnce, [this] { d_->readMetadata(); });
  return d_->xmp;
}

}  // namespace vntksl
