// Writing image files: encoding with EXIF entries, numbered free names, and
// adding a comment to a JPEG file without decoding it.
#include "vntksl/VNTKSL_Image.h"

#include "platform/AtomicWrite.h"
#include "vntksl/Logger.h"
#include "vntksl/UTTypes.h"
#include "vntksl/VNTKSL_Date.h"
#include "vntksl/VNTKSL_Dispatch.h"
#include "vntksl/VNTKSL_URL.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace vntksl {
namespace {

// This name and the next one only fill the %1 of messages, so changing them alters error and log
// text but no behaviour.
const char* const kWriteImageName = "+[VNTKSL_Image writeImage:toDestination:options:returningError:]";
const char* const kWriteImageFileName =
    "+[VNTKSL_Image writeImageFile:toDestination:addingEXIFUserComment:overwriteExisting:returningError:]";

// An error made here: stored when the caller gave an out-parameter, logged
// otherwise.
void report(std::optional<vp::DomainError>* out, const vp::DomainError& error) {
  if (out)
    *out = error;
  else
    Logger::setError(error.localizedDescription());
}

// Text for a value inside an error message. URL and image are tested before the general
// conversion, so an image shows its size, and a value with no text form falls back to its type
// name.
QString describe(const QVariant& value) {
  if (!value.isValid()) return QStringLiteral("(null)");
  if (value.typeId() == QMetaType::QUrl) return value.toUrl().toString();
  if (value.typeId() == QMetaType::QImage) {
    const QImage image = value.value<QImage>();
    return image.isNull() ? QStringLiteral("(null)")
                          : QStringLiteral("<image %1 x %2>").arg(image.width()).arg(image.height());
  }
  if (value.canConvert<QString>()) return value.toString();
  return QString::fromLatin1(value.typeName());
}

// A path text or a file URL as a file URL; none for anything else.
std::optional<QUrl> fileURL(const QVariant& value) {
  // An empty text is refused here, so it ends in the same bad-argument errors as a number or a
  // remote URL.
  if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
    return QUrl::fromLocalFile(value.toString());
  if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile()) return value.toUrl();
  return std::nullopt;
}

// lstat() looks at the entry itself and does not follow a link, so a symbolic link whose target is
// gone still counts as existing and its name is not handed out as free. Any failure of lstat()
// reads as absent.
bool itemExists(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The encoder for a file type: Qt's writers, libheif for HEIC; none for
// types that cannot be written.
const char* encoderFormat(const QString& identifier) {
  // Each second member is a string literal, so the pointer returned stays valid for the whole run.
  // The order has no meaning, since a MIME name matches one entry at most.
  static const std::pair<QString, const char*> encoders[] = {
      {QStringLiteral("image/jpeg"), "jpeg"},
      {QStringLiteral("image/png"), "png"},
      {QStringLiteral("image/tiff"), "tiff"},
      {QStringLiteral("image/heic"), "heic"},
  };
  const std::optional<QString> mime = mimeTypeNameForIdentifier(identifier);
  if (!mime) return nullptr;
  for (const auto& [name, format] : encoders)
    if (name == *mime) return format;
  return nullptr;
}

// The name's digits plus one, counted as text so that no length overflows.
QString incremented(QString digits) {
  // Works from the last digit to the left, carrying over nines: "199" turns to "190", then "100",
  // then the 1 becomes 2 and "200" is returned. Leading zeros keep their width, so "009" gives
  // "010".
  for (qsizetype i = digits.size() - 1; i >= 0; --i) {
    if (digits[i] != QLatin1Char('9')) {
      digits[i] = QChar(digits[i].unicode() + 1);
      return digits;
    }
    digits[i] = QLatin1Char('0');
  }
  // Reached only when every digit was a nine and is now a zero: "99" has become "00" and gets a 1
  // in front, giving "100".
  return QLatin1Char('1') + digits;
}

// The URL after `url` in the numbering: "photo.jpg" -> "photo 1.jpg",
// "IMG 2023.jpg" -> "IMG 2024.jpg".
QUrl nextNumbered(const QUrl& url, const QString& extension) {
  const QFileInfo info(url.toLocalFile());
  QString name = info.completeBaseName();
  // For a name such as ".jpg" completeBaseName() is empty, because all after the dot counts as the
  // suffix. The whole name is then kept as the stem, or the numbered name would begin with a
  // space.
  if (info.fileName().startsWith(QLatin1Char('.')) && info.suffix() == info.fileName().mid(1)) name = info.fileName();
  // The number counts only after a space at the very end of the stem: "photo 7" goes on to "photo
  // 8", while "photo7" becomes "photo7 1".
  static const QRegularExpression numbered(QStringLiteral(" ([0-9]+)$"));
  QString number = QStringLiteral("1");
  const QRegularExpressionMatch m = numbered.match(name);
  if (m.hasMatch()) {
    number = incremented(m.captured(1));
    // Capture 0 includes the space before the digits, so the space goes too and the line that
    // builds the new name puts exactly one back.
    name.chop(m.capturedLength(0));
  }
  QString file = name + QLatin1Char(' ') + number;
  if (!extension.isEmpty()) file += QLatin1Char('.') + extension;
  return QUrl::fromLocalFile(info.dir().filePath(file));
}

// Runs `write` with the target, or with free numbered names when not
// overwriting: a name taken between the choice and the final no-replace
// rename moves on to the next number. The target finally used.
QUrl writeTo(const QUrl& url, bool overwrite, const std::function<void(const QString&, vp::AtomicWriteMode)>& write) {
  // When overwriting, one attempt is made at the exact URL and its exception goes straight to the
  // caller. The numbering below belongs to the other mode alone.
  if (overwrite) {
    write(url.toLocalFile(), vp::AtomicWriteMode::Replace);
    return url;
  }
  const QString extension = QFileInfo(url.toLocalFile()).suffix();
  // A first guess, which is the URL itself when its name is free. It may be out of date by the
  // time of the write, so the NoReplace mode below makes the real decision.
  QUrl target = VNTKSL_Image::URLWithoutOverwriting(url);
  for (;;) {
    try {
      write(target.toLocalFile(), vp::AtomicWriteMode::NoReplace);
      return target;
    } catch (const vp::DomainError& e) {
      // Only "file exists" means that another name may help. Any other error, such as a full disk
      // or a missing permission, would come back for each number and keep the loop running, so it
      // is thrown on.
      if (e.domain() != vp::DomainError::posixDomain || e.code() != EEXIST) throw;
      // The next name is tried without looking whether it is free, since the write itself finds
      // out. If "photo.jpg" is taken in the meantime, "photo 1.jpg" is tried, then "photo 2.jpg",
      // and so on.
      target = nextNumbered(target, extension);
    }
  }
}

// Exiv2 reads the leading "charset=" word to choose how the EXIF comment is encoded. A single
// character above 0x7f switches the whole text to Unicode: "cafe" stays Ascii and "café" does not.
// An empty comment counts as Ascii.
QString userCommentValue(const QString& comment) {
  for (const QChar c : comment)
    if (c.unicode() > 0x7f) return QStringLiteral("charset=Unicode ") + comment;
  return QStringLiteral("charset=Ascii ") + comment;
}

// The texts that fillExif() writes. In writeImage() the original time is taken once for the whole
// call, while the digitized time is set anew for each destination just before encoding.
struct ExifEntries {
  QString comment;
  QString note;
  QString dateTimeOriginal;
  QString dateTimeDigitized;
};

void fillExif(Exiv2::ExifData& exif, const ExifEntries& entries) {
  // Orientation 1 means that the stored rows are already upright, so viewers do not turn the
  // picture. The cast matters: it selects the unsigned short value type that this tag has.
  exif["Exif.Image.Orientation"] = uint16_t(1);
  exif["Exif.Photo.UserComment"] = userCommentValue(entries.comment).toStdString();
  const QByteArray note = entries.note.toUtf8();
  // The undefined type stores the UTF-8 bytes exactly as they are, without a charset or a
  // terminator. Plain bytes have no byte order, hence invalidByteOrder.
  Exiv2::DataValue makerNote(Exiv2::undefined);
  makerNote.read(reinterpret_cast<const Exiv2::byte*>(note.constData()), long(note.size()), Exiv2::invalidByteOrder);
  exif["Exif.Photo.MakerNote"] = makerNote;
  exif["Exif.Photo.DateTimeOriginal"] = entries.dateTimeOriginal.toStdString();
  exif["Exif.Photo.DateTimeDigitized"] = entries.dateTimeDigitized.toStdString();
}

// Rewrites the metadata of encoded bytes in memory; throws Exiv2::Error.
QByteArray withExif(const QByteArray& encoded, const std::function<void(Exiv2::ExifData&)>& change) {
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
  if (!image.get()) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed);
  // The metadata must be read before it is changed and written: `change` receives a copy of the
  // entries already present, and whatever it leaves alone is written back. writeImageFile() relies
  // on this to keep the file's other EXIF entries.
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  change(exif);
  image->setExifData(exif);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  // The position can be anywhere after writing, so it is set back to the start. Otherwise the read
  // below would miss the beginning of the file.
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf buf = io.read(long(io.size()));
  // Copies the bytes, because `buf` frees its memory when this function returns.
  return QByteArray(reinterpret_cast<const char*>(buf.pData_), qsizetype(buf.size_));
}

// HEIC through libheif's HEVC encoder, the EXIF block beside the picture.
QByteArray encodeHeic(const QImage& picture, int quality, const Exiv2::ExifData& exif) {
  // libheif can be built without an HEVC encoder. The empty result then travels through
  // encodeWithExif() and writeImage() reports it as a failed finalize.
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
  // Three bytes per pixel in R, G, B order match the interleaved plane created below. The format
  // has no alpha, so transparency does not reach the HEIC file.
  const QImage source = picture.convertToFormat(QImage::Format_RGB888);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  QByteArray out;
  // The chain stops at the first call that fails. The pointers start as null, so the releases at
  // the end free just what was made up to that point.
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
      heif_image_create(source.width(), source.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
              .code == heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, source.width(), source.height(), 8).code ==
          heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are copied one at a time because the two buffers may pad them differently. At a width
    // of 5 a row holds 15 bytes of pixels, but QImage aligns its lines to 16 and the plane has its
    // own stride.
    for (int y = 0; y < source.height(); ++y)
      memcpy(plane + qsizetype(y) * stride, source.constScanLine(y), size_t(source.width()) * 3);
    heif_encoder_set_lossy_quality(encoder, quality);
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok) {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
      heif_context_add_exif_metadata(context, handle, blob.data(), int(blob.size()));
      // The lambda captures nothing, as it must to become a C function pointer, and so reaches
      // `out` through the userdata argument. It appends, which also works if libheif delivers the
      // file in several pieces.
      heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* userdata) {
                           static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                         }};
      // Pieces may have arrived before the error. Clearing them keeps the rule that an empty
      // array, and nothing else, means failure.
      if (heif_context_write(context, &writer, &out).code != heif_error_Ok) out.clear();
      heif_image_handle_release(handle);
    }
  }
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return out;
}

// The picture encoded as `type` with its EXIF entries; empty on failure.
QByteArray encodeWithExif(const QImage& image, const char* format, double quality, const ExifEntries& entries) {
  // Maps the 0 to 1 scale to whole percent for both encoders: 0.85 gives 85, and 1.7 is first held
  // to 1 and gives 100.
  const int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  try {
    if (qstrcmp(format, "heic") == 0) {
      // For HEIC the entries are handed over during encoding, while the other formats are encoded
      // first and get their entries from withExif() afterwards.
      Exiv2::ExifData exif;
      fillExif(exif, entries);
      return encodeHeic(image, q, exif);
    }
    const QByteArray encoded = vp::encodeImage(image, format, q);
    if (encoded.isEmpty()) return {};
    return withExif(encoded, [&](Exiv2::ExifData& exif) {
      // Starts from nothing, so entries the encoder may have written do not mix with those of
      // fillExif().
      exif.clear();
      fillExif(exif, entries);
    });
  } catch (const Exiv2::AnyError& e) {
    // The reason stays in the log. The caller sees only empty bytes and makes its own general
    // error of them.
    Logger::setError(QStringLiteral("ERROR: %1").arg(QString::fromStdString(e.what())));
    return {};
  }
}

// EXIF writes dates with colons between year, month and day, too, and in a 24-hour clock.
QString exifTime(const QDateTime& time) { return stringWithUTSFormat(time, QStringLiteral("yyyy:MM:dd HH:mm:ss")); }

}  // namespace

bool VNTKSL_Image::makeEnclosingDirectoryForFileURL(const QUrl& url, std::optional<vp::DomainError>* error) {
  if (error) error->reset();
  const QString path = url.toLocalFile();
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // Without a local path or a slash there is no folder to make. This is the one case that returns
  // false with no error stored, so callers must test the return value and not the error.
  if (path.isEmpty() || slash < 0) return false;
  // For "/photo.jpg" the slash is at 0 and left(0) would be empty, so the root is named outright.
  // "/a/b/photo.jpg" gives "/a/b".
  const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
  if (QFileInfo(folder).isDir()) return true;
  if (QDir().mkpath(folder) && QFileInfo(folder).isDir()) return true;
  // mkpath gives no reason: find the component that cannot be made.
  const int err = itemExists(folder) ? ENOTDIR : (errno ? errno : EACCES);
  const vp::DomainError failure =
      vp::DomainError::fromErrno(err, QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be created").arg(folder));
  Logger::setError(QStringLiteral("ERROR: %1").arg(failure.localizedDescription()));
  if (error) *error = failure;
  return false;
}

// Returns a free URL unchanged. If "photo.jpg" and "photo 1.jpg" both exist, the answer is "photo
// 2.jpg". It reserves nothing: the name can be taken right after, which is why writeTo() still
// writes without replacing.
QUrl VNTKSL_Image::URLWithoutOverwriting(const QUrl& url) {
  if (!itemExists(url.toLocalFile())) return url;
  const QString extension = QFileInfo(url.toLocalFile()).suffix();
  QUrl next = url;
  do {
    next = nextNumbered(next, extension);
  } while (itemExists(next.toLocalFile()));
  return next;
}

std::optional<QUrl> VNTKSL_Image::writeImage(const QImage& image, const QVariant& destination,
                                             std::optional<vp::DomainError>* error) {
  return writeImage(image, destination, std::nullopt, error);
}

// Writes one picture to one destination or to each entry of a list, going on after an entry that
// fails. The result belongs to the last entry that got as far as choosing its file name, and the
// error to the last entry that failed, so with a list a URL and an error can come back together.
std::optional<QUrl> VNTKSL_Image::writeImage(const QImage& image, const QVariant& destination,
                                             const std::optional<QVariantMap>& options,
                                             std::optional<vp::DomainError>* error) {
  if (error) error->reset();
  std::optional<QUrl> result;
  if (image.isNull() || !destination.isValid() || destination.isNull()) {
    const QString message = QStringLiteral("%1 ERROR: Bad input arguments src:%2 dst:%3")
                                .arg(QLatin1String(kWriteImageName), describe(image), describe(destination));
    report(error, vp::DomainError(vp::DomainError::posixDomain, EINVAL, message));
    return std::nullopt;
  }

  const QVariantMap o = options.value_or(QVariantMap());
  ExifEntries entries;
  // The first key present wins: kExifComment, then kExifUserCommentKey, then the fixed text. The
  // note and the quality are looked up in the same nested way.
  entries.comment = o.value(kExifComment, o.value(kExifUserCommentKey, QStringLiteral("KOVO comment"))).toString();
  entries.note = o.value(kExifNote, o.value(kExifMakerNoteKey, QStringLiteral("KOVO XML"))).toString();
  const bool downsample = o.value(kDownsample, false).toBool();
  const bool overwrite = o.contains(kOverwriteExistingFile) ? o.value(kOverwriteExistingFile).toBool() : true;
  const double maxPixelLength = o.value(kMaxPixelLength, 0).toDouble();
  const double quality =
      o.value(kLossyCompressionQuality, o.value(kDestinationLossyCompressionQuality, 0.85)).toDouble();
  const QString typeIdentifier = o.value(kUTType, QStringLiteral("public.jpeg")).toString();
  entries.dateTimeOriginal = exifTime(QDateTime::currentDateTime());

  // A reduction that cannot give a picture (no positive finite maximum)
  // leaves no image, and each entry then reports a failed finalize.
  QImage toWrite = image;
  // Pictures are only made smaller: 4000 x 3000 with a maximum of 1000 is reduced, with 5000 it
  // stays as it is. The test for a finite number is needed because a comparison with NaN is false
  // and infinity is never below a size.
  if (downsample && (maxPixelLength < image.width() || maxPixelLength < image.height() || !std::isfinite(maxPixelLength))) {
    toWrite = QImage();
    if (std::isfinite(maxPixelLength) && maxPixelLength >= 1) {
      VNTKSL_Image reduced(image, std::nullopt);
      toWrite = reduced.copyWithMaxDimension(maxPixelLength);
    }
  }

  // A single destination is wrapped into a list of one, so the loop below is the only path. Lists
  // of strings are turned into variants because fileURL() takes those.
  const QVariantList list = destination.typeId() == QMetaType::QVariantList   ? destination.toList()
                            : destination.typeId() == QMetaType::QStringList ? [&] {
                                QVariantList l;
                                for (const QString& s : destination.toStringList()) l << s;
                                return l;
                              }()
                                                                             : QVariantList{destination};
  // May be null for a type that cannot be written. That is checked inside the loop, so each entry
  // reports its own failure.
  const char* const format = encoderFormat(typeIdentifier);
  for (const QVariant& entry : list) {
    std::optional<QUrl> url = fileURL(entry);
    if (!url) {
      const QString message =
          QStringLiteral("Passed parameter to %1 not a path or URL").arg(QLatin1String(kWriteImageName));
      if (error) *error = vp::DomainError(kCocoaErrorDomain, 0, message);
      Logger::setError(message);
      continue;
    }
    // The file type's extension replaces the given one ("jpeg" becomes "jpg").
    QString path = url->toLocalFile();
    const QFileInfo info(path);
    // Removes the suffix and its dot, so "photo.png" becomes "photo" and "a.b.png" becomes "a.b".
    // Without this the extension added next would follow the old one.
    if (!info.suffix().isEmpty()) path.chop(info.suffix().size() + 1);
    QUrl target = URLByAppendingPathExtensionForUTType(QUrl::fromLocalFile(path), typeIdentifier);
    if (QFileInfo(target.toLocalFile()).suffix().compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0) {
      path = target.toLocalFile();
      // Takes off the four letters but leaves the dot: "photo.jpeg" becomes "photo." and then
      // "photo.jpg".
      path.chop(4);
      target = QUrl::fromLocalFile(path + QStringLiteral("jpg"));
    }

    std::optional<vp::DomainError> failure;
    // The block changes `result`, `failure` and `entries` by reference, and they are read right
    // after it, so it has to finish before this call returns.
    performOneAtATimeSync([&] {
      if (!makeEnclosingDirectoryForFileURL(target, &failure)) return;
      // Set before the outcome is known, so that the failure messages below can name the file.
      // Each of those failures resets it again.
      result = overwrite ? target : URLWithoutOverwriting(target);
      if (!format) {
        failure = vp::DomainError(kCocoaErrorDomain, 0,
                                  QStringLiteral("Failed to create CGImageDestination for %1").arg(result->toString()));
        result.reset();
        return;
      }
      entries.dateTimeDigitized = exifTime(QDateTime::currentDateTime());
      const QByteArray bytes = toWrite.isNull() ? QByteArray() : encodeWithExif(toWrite, format, quality, entries);
      try {
        // Throwing here sends a failed encoding down the same path as a failed write, so both give
        // the finalize error and clear the result.
        if (bytes.isEmpty()) throw vp::DomainError();
        // The name can differ from the one chosen above if that was taken meanwhile, so the result
        // is replaced by what was really written.
        result = writeTo(target, overwrite, [&](const QString& p, vp::AtomicWriteMode mode) {
          vp::writeFileAtomically(p, bytes, mode);
        });
        Logger::setError(QStringLiteral("just wrote %1").arg(result->toString()));
      } catch (const vp::DomainError&) {
        failure = vp::DomainError(kCocoaErrorDomain, 0,
                                  QStringLiteral("Failed to finalize image to %1").arg(result->toString()));
        result.reset();
      }
    });
    if (failure) {
      if (error)
        *error = *failure;
      else
        Logger::setError(failure->description());
    }
  }
  return result;
}

// Copies JPEG data into another file with a new user comment. The compressed picture is not
// decoded, so it loses no quality. All bytes are prepared in memory first, and a failure in that
// part leaves the destination untouched.
bool VNTKSL_Image::writeImageFile(const QVariant& object, const QVariant& destination, const QString& comment,
                                  bool overwriteExisting, std::optional<vp::DomainError>* error) {
  if (error) error->reset();
  const std::optional<QUrl> target = fileURL(destination);
  const ImageSourceRef source = createCGImageSourceFromObject(object);
  if (!target || !source) {
    const QString message = QStringLiteral("%1 ERROR: Bad input arguments src:%2 dst:%3")
                                .arg(QLatin1String(kWriteImageFileName), describe(object), describe(destination));
    report(error, vp::DomainError(vp::DomainError::posixDomain, EINVAL, message));
    return false;
  }

  // The destination is JPEG: only JPEG data can be copied into it as it is.
  QByteArray bytes;
  try {
    // The empty error is only a signal to the last handler below, which builds the message that
    // names the format found.
    if (source->format() != "jpeg") throw vp::DomainError();
    // With an empty comment there is nothing to set, so it counts as done and the existing comment
    // stays in the copy.
    bool commentSet = comment.isEmpty();
    bytes = withExif(source->data(), [&](Exiv2::ExifData& exif) {
      if (comment.isEmpty()) return;
      // This inner handler keeps a comment that cannot be stored from stopping the copy. The file
      // is still written and the call can return true while an error is reported.
      try {
        exif["Exif.Photo.UserComment"] = userCommentValue(comment).toStdString();
        commentSet = true;
      } catch (const Exiv2::AnyError&) {
      }
    });
    if (!commentSet)
      report(error, vp::DomainError(kImageMetadataErrorDomain, 0,
                                    QStringLiteral("Failed to set %1 CGImageMetadataSetValueMatchingImageProperty")
                                        .arg(kExifUserCommentKey)));
  } catch (const Exiv2::AnyError& e) {
    report(error, vp::DomainError(kCocoaErrorDomain, 0,
                                  QStringLiteral("Cannot copy the image data: %1").arg(QString::fromStdString(e.what()))));
    return false;
  } catch (const vp::DomainError&) {
    report(error, vp::DomainError(kCocoaErrorDomain, 0,
                                  QStringLiteral("Cannot copy the image data of %1 into a JPEG file: it holds %2 data")
                                      .arg(describe(object), QString::fromLatin1(source->format()))));
    return false;
  }

  bool written = false;
  std::optional<vp::DomainError> failure;
  performOneAtATimeSync([&] {
    if (!makeEnclosingDirectoryForFileURL(*target, &failure)) return;
    QUrl used = overwriteExisting ? *target : URLWithoutOverwriting(*target);
    try {
      // `used` changes only when writeTo() returns. After an exception it still holds the first
      // choice, which the log line then names.
      used = writeTo(used, overwriteExisting, [&](const QString& p, vp::AtomicWriteMode mode) {
        vp::writeFileAtomically(p, bytes, mode);
      });
      written = true;
    } catch (const vp::DomainError& e) {
      failure = e;
    }
    Logger::setError(QStringLiteral("just %1 %2").arg(written ? QStringLiteral("wrote") : QStringLiteral("failed to write"),
                                                      used.toString()));
  });
  // A failed write replaces an earlier error about the comment.
  if (failure && error) *error = *failure;
  return written;
}

bool VNTKSL_Image::setEXIFUserComment(const QString& comment, const QVariant& image,
                                      std::optional<vp::DomainError>* error) {
  // Source and destination are the same file. That works because the new bytes are complete in
  // memory before the atomic write replaces it. The image must be a path or a file URL, and an
  // empty comment leaves the old one in place.
  return writeImageFile(image, image, comment, true, error);
}

void VNTKSL_Image::saveJPEGImageAsTIFF(const QVariant& file) {
  // Prepares a source and discards it: nothing is written, nothing returned.
  const std::optional<QUrl> url = fileURL(file);
  if (url) (void)ImageSource::fromFile(url->toLocalFile());
}

}  // namespace vntksl
