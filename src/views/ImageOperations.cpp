/*
 * Turns pictures into files and into other sizes or shapes, reporting failure in a different way
 * for each kind of job. Writing and exporting encode the whole picture in memory first and then
 * hand the bytes to an atomic write, throwing on failure. Resizing goes either through a filter
 * looked up by name in the ImageFilter registry or through a plain QPainter redraw. The crops and
 * the background removal start from an upright picture and return nothing on failure. The state
 * kept here is a table of removers under a mutex and a flag for the one-time filter registration.
 */
#include "views/ImageOperations.h"

#include "platform/Assets.h"
#include "platform/AtomicWrite.h"
#include "platform/BitmapContext.h"
#include "platform/Folders.h"
#include "platform/ImageFilter.h"
#include "platform/LanczosScale.h"
#include "platform/Print.h"
#include "views/ShownPictures.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <mutex>

namespace vp {
namespace {

// A failed encoding throws EINVAL before the file is touched. The shared tail of both writers,
// with `format` passed on to the encoder.
void writeout(const QImage& image, const QUrl& url, const char* format) {
  if (!url.isLocalFile())
    throw DomainError(DomainError::urlDomain, DomainError::unsupportedURL,
                      QStringLiteral("Not a file URL: ") + url.toString());
  QImage source = image;
  // PNG gets straight, unpremultiplied 8-bit RGBA; JPEG keeps the pixel format it came with.
  if (qstrcmp(format, "png") == 0) source = image.convertToFormat(QImage::Format_RGBA8888);
  // This only tags the pixels as sRGB and converts no values. The tag lands on a detached copy, so
  // the caller's picture keeps its own colour space.
  source.setColorSpace(QColorSpace(QColorSpace::SRgb));
  const QByteArray bytes = encodeImage(source, format);
  if (bytes.isEmpty())
    throw DomainError::fromErrno(EINVAL, QStringLiteral("Cannot encode the picture for ") + url.toLocalFile());
  writeFileAtomically(url.toLocalFile(), bytes);
}

// Guards removers(): hold it for every access to the table. As a function-local static it is built
// on first use, so registering during another file's static initialisation works too.
std::mutex& removersMutex() {
  static std::mutex m;
  return m;
}
QHash<QString, BackgroundRemover>& removers() {
  static QHash<QString, BackgroundRemover> table;
  return table;
}

// Cuts a centred rectangle. A 4000x3000 picture cropped to 3000x3000 starts at x = (4000 - 3000) *
// 0.5 = 500, y = 0. Rounding to whole pixels could step over an edge, and copy() would fill that
// part with blank pixels, hence the intersection. A crop that rounds to no width or height gives
// nothing.
std::optional<QImage> centreCrop(const QImage& image, double cropWidth, double cropHeight) {
  const QRectF crop((image.width() - cropWidth) * 0.5, (image.height() - cropHeight) * 0.5, cropWidth, cropHeight);
  const QRect pixels = crop.toRect().intersected(image.rect());
  if (pixels.isEmpty()) return std::nullopt;
  return image.copy(pixels);
}

}  // namespace

QImage uprightPicture(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  return shownPicture({url.toLocalFile(), {}}, 0);
}

// Safe to call repeatedly, since call_once runs the body a single time; resized() calls it itself,
// so its callers need no setup step.
void registerImageOperationFilters() {
  static std::once_flag once;
  std::call_once(once, [] {
    ImageFilter::Definition lanczos;
    lanczos.inputKeys = {kCIInputImageKey, kCIInputScaleKey, kCIInputAspectRatioKey};
    lanczos.attributes = {{kCIInputScaleKey, QVariantMap{{kCIAttributeDefault, 1.0}}},
                          {kCIInputAspectRatioKey, QVariantMap{{kCIAttributeDefault, 1.0}}}};
    lanczos.apply = [](const QVariantMap& inputs) -> QImage {
      const QImage image = inputs.value(kCIInputImageKey).value<QImage>();
      const double scale = inputs.value(kCIInputScaleKey, 1.0).toDouble();
      const double aspect = inputs.value(kCIInputAspectRatioKey, 1.0).toDouble();
      // The scale alone sets the height; the width is multiplied by the aspect factor as well.
      // Both are rounded to whole pixels below.
      const QSizeF size(image.width() * scale * aspect, image.height() * scale);
      if (image.isNull() || !std::isfinite(size.width()) || !std::isfinite(size.height()) ||
          !BitmapContext::isDrawableSize(size))
        return {};
      return lanczosScaled(image, QSize(int(std::lround(size.width())), int(std::lround(size.height()))));
    };
    ImageFilter::registerFilter(kLanczosScaleTransform, lanczos);
  });
}

void writeoutAsJPGFile(const QImage& image, const QUrl& url) { writeout(image, url, "jpeg"); }
void writeoutAsPNGFile(const QImage& image, const QUrl& url) { writeout(image, url, "png"); }

// Expresses the target size as the filter's two inputs. The null check comes first because the
// picture's height and width are divisors below.
std::optional<QImage> resized(const QImage& image, const QSizeF& targetSize) {
  if (image.isNull() || !std::isfinite(targetSize.width()) || !std::isfinite(targetSize.height()) ||
      !BitmapContext::isDrawableSize(targetSize))
    return std::nullopt;
  registerImageOperationFilters();
  const ImageFilterRef filter = ImageFilter::filterWithName(kLanczosScaleTransform);
  if (!filter) return std::nullopt;
  // For 400x200 to 100x100 the scale is 100 / 200 = 0.5 and the aspect 100 / (400 * 0.5) = 0.5.
  // The filter multiplies back to 400 * 0.5 * 0.5 = 100 wide and 200 * 0.5 = 100 high, and its
  // rounding absorbs small floating-point errors.
  const double scale = targetSize.height() / image.height();
  const double aspect = targetSize.width() / (image.width() * scale);
  filter->setValue(image, kCIInputImageKey);
  filter->setValue(scale, kCIInputScaleKey);
  filter->setValue(aspect, kCIInputAspectRatioKey);
  const QImage out = filter->outputImage();
  if (out.isNull()) return std::nullopt;
  return out;
}

// The limits are checked before the casts, because converting a double beyond int's range is
// undefined. Casting drops the fraction, so 99.9 becomes 99; zero and negative sizes pass on to
// resize(), which refuses them.
QImage resizedTo(const QImage& image, const QSizeF& size) {
  // Sizes that fit no whole number give an empty picture.
  if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || std::abs(size.width()) > 32767 ||
      std::abs(size.height()) > 32767)
    return {};
  return resize(image, int(size.width()), int(size.height()));
}

// Stretches the whole picture to fill w by h without keeping its proportions.
QImage resize(const QImage& image, int w, int h) {
  if (w <= 0 || h <= 0 || !BitmapContext::isDrawableSize(QSizeF(w, h))) return {};
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, and source-over blending would let it show through
  // transparent parts of the picture.
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawImage(QRectF(0, 0, w, h), image, QRectF(image.rect()));
  return out;
}

std::optional<QImage> smartCropped(const QUrl& url, double a) {
  const QImage image = uprightPicture(url);
  if (image.isNull()) return std::nullopt;
  const double w = image.width(), h = image.height();
  // Written as !(a > 0) so that NaN is refused along with zero and negative ratios.
  if (w < 1 || h < 1 || !(a > 0) || !std::isfinite(a)) return std::nullopt;
  // Inverts the ratio when its orientation differs from the picture's. A 3000x4000 portrait with a
  // = 16/9 gets r = 9/16, which is narrower than its own 0.75, so the crop is 2250x4000. A square
  // picture counts as landscape, so ratios below 1 are inverted for it.
  const double r = ((a >= 1) == (h > w)) ? 1 / a : a;
  return r >= w / h ? centreCrop(image, w, w / r) : centreCrop(image, r * h, h);
}

std::optional<QImage> cropped(const QUrl& url, double a) {
  const QImage image = uprightPicture(url);
  if (image.isNull() || !(a > 0) || !std::isfinite(a)) return std::nullopt;
  const double w = image.width(), h = image.height();
  // A picture wider than the ratio keeps its height and loses its sides; otherwise it keeps its
  // width and loses top and bottom. 4000x3000 at ratio 2 gives 4000x2000.
  return w / h > a ? centreCrop(image, h * a, h) : centreCrop(image, w, w / a);
}

// The message is built here as bytes owned by the error, so what() can be noexcept and just return
// a pointer, valid as long as the error lives.
AssetExportError::AssetExportError(Kind kind, QString name, DomainError underlying)
    : kind_(kind), name_(std::move(name)), underlying_(std::move(underlying)) {
  switch (kind_) {
    case Kind::notFound: what_ = "notFound(name: " + name_.toUtf8() + ")"; break;
    case Kind::writeFailed: what_ = "writeFailed(" + underlying_.description().toUtf8() + ")"; break;
    case Kind::conversionFailed: what_ = "conversionFailed"; break;
  }
}
AssetExportError AssetExportError::notFound(const QString& name) { return {Kind::notFound, name, {}}; }
AssetExportError AssetExportError::writeFailed(const DomainError& underlying) {
  return {Kind::writeFailed, {}, underlying};
}
AssetExportError AssetExportError::conversionFailed() { return {Kind::conversionFailed, {}, {}}; }

// The picture is loaded and encoded before the name is checked or a folder made, so a missing
// picture leaves nothing on disk.
QUrl exportAssetImage(const QString& name, StandardFolder folder, const std::optional<QString>& fileName) {
  const QImage image = assetImage(name);
  if (image.isNull()) throw AssetExportError::notFound(name);
  const std::optional<QByteArray> png = pngData(image);
  if (!png) throw AssetExportError::conversionFailed();

  QString file;
  if (fileName) {
    // Only a plain name stays inside the folder.
    if (fileName->contains(QLatin1Char('/')) || *fileName == QLatin1String(".") || *fileName == QLatin1String(".."))
      throw AssetExportError::writeFailed(
          DomainError::fromErrno(EINVAL, QStringLiteral("Not a file name: \u201c%1\u201d").arg(*fileName)));
    // "photo" becomes "photo.png", while "Photo.PNG" stays as it is.
    file = fileName->toLower().endsWith(QLatin1String(".png")) ? *fileName : *fileName + QStringLiteral(".png");
  } else {
    file = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
  }

  QString path;
  switch (folder) {
    case StandardFolder::desktop: path = Folders::desktop(); break;
    case StandardFolder::documents: path = Folders::documents(); break;
    case StandardFolder::applicationSupport: path = Folders::applicationSupport(); break;
    case StandardFolder::caches: path = Folders::caches(); break;
  }
  // mkpath also succeeds when the folder is already there. This throw stands outside the try
  // block, so it reaches the caller as a plain DomainError and not as writeFailed.
  if (!QDir().mkpath(path))
    throw DomainError::fromErrno(EACCES, QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be created").arg(path));
  const QString target = QDir(path).filePath(file);
  try {
    writeFileAtomically(target, *png);
  } catch (const DomainError& e) {
    throw AssetExportError::writeFailed(e);
  }
  return QUrl::fromLocalFile(target);
}

// A second remover under the same name replaces the first.
void registerBackgroundRemover(const QString& name, BackgroundRemover remover) {
  std::lock_guard lock(removersMutex());
  removers().insert(name, std::move(remover));
}

std::optional<QImage> applyImageFilter(const QUrl& url) {
  const QString prefix = QStringLiteral("Inside NSURL->applyImageFilter() .......");
  print(prefix);
  const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    print(prefix + QStringLiteral("...Source File DOES NOT exist => ") + url.toString());
    return std::nullopt;
  }
  const QImage image = uprightPicture(url);
  if (image.isNull()) {
    print(prefix + QStringLiteral("...CPImage(contentsOfFile failed ??? ...."));
    return std::nullopt;
  }
  BackgroundRemover remover;
  {
    // The remover is copied out under the lock and run after its release, so slow work does not
    // hold up registration, and a remover may itself register another without deadlock. An unknown
    // name yields an empty function, which the test below treats as no result.
    std::lock_guard lock(removersMutex());
    remover = removers().value(QStringLiteral("applyFilter1NoBG"));
  }
  std::optional<QImage> out = remover ? remover(image) : std::nullopt;
  if (!out || out->isNull()) {
    print(prefix + QStringLiteral("...UNABLE to get sourcecpimage ??? ...."));
    return std::nullopt;
  }
  return out;
}

std::optional<QByteArray> pngData(const QImage& image) {
  const QByteArray bytes = encodeImage(image, "png");
  if (bytes.isEmpty()) return std::nullopt;
  return bytes;
}

}  // namespace vp
