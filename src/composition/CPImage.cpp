/*
 * Cuts backgrounds out of pictures: Vision requests produce a mask, and two software filters
 * defined here blend a picture through a mask or draw it over a background. applyFilter1NoBG()
 * chains both steps through perform(), which looks operations up by selector in a fixed table,
 * while the two public mask methods share composite(). The filters must be registered with
 * ImageFilter before composite() asks for one by name, so it registers them itself, once per
 * process. A step that fails ends its operation with an empty optional, which perform() turns into
 * an invalid QVariant.
 */
#include "composition/CPImage.h"

#include "helpers/FileHelpers.h"
#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/ImageFilter.h"
#include "platform/Print.h"
#include "views/ImageOperations.h"
#include "vntksl/Vision.h"

#include <QColorSpace>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

namespace vp {
namespace {

namespace vision = vntksl::vision;

const QString kTypeName = QStringLiteral("CPImage");
const QString kBlendWithMask = QStringLiteral("CIBlendWithMask");
const QString kSourceOver = QStringLiteral("CISourceOverCompositing");

// These strings are the keys of the perform() table, and three of them also name the background
// removers registered at the end. Lookup is by exact text, colons included.
const QString kPersonMaskSelector = QStringLiteral("getMaskImageFromVisionRequest");
const QString kInstanceMaskSelector = QStringLiteral("getMaskImageFromVisionRequestTrialWWDC2");
const QString kApplyMaskSelector = QStringLiteral("applyBackgroundMaskWithMaskCIImage:bgImage:");
const QString kApplyMaskVariantSelector = QStringLiteral("applyBackgroundMaskCIImageWithMaskImage:bgImage:");
const QString kNoBackgroundSelector = QStringLiteral("applyFilter1NoBG");

// Nanoseconds divided by 1e9 and printed with six decimals: 1500000 ns gives "0.001500".
QString seconds(const QElapsedTimer& clock) { return QString::number(clock.nsecsElapsed() / 1e9, 'f', 6); }

QString startDate() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

QString extentText(const QImage& image) {
  return QStringLiteral("(0.0, 0.0, %1, %2)").arg(image.width()).arg(image.height());
}

QString colorSpaceText(const QImage& image) {
  const QColorSpace space = image.colorSpace();
  // A valid space may carry no description; it prints as "valid" so that it cannot be mistaken for
  // a missing one.
  return space.isValid() ? (space.description().isEmpty() ? QStringLiteral("valid") : space.description())
                         : QStringLiteral("nil");
}

QString imageText(const QImage& image) {
  return QStringLiteral("<QImage extent %1 format %2 colorSpace %3>")
      .arg(extentText(image))
      .arg(static_cast<int>(image.format()))
      .arg(colorSpaceText(image));
}

// The mask's weight at a pixel: its grey level, times its opacity.
inline int maskWeight(QRgb m) { return qGray(m) * qAlpha(m) / 255; }

// A picture whose extent covers both inputs (both lie at the origin).
QImage unionCanvas(const QImage& a, const QImage& b) {
  // Width and height grow separately: 100x50 with 60x80 gives a 100x80 canvas.
  const QSize size = b.isNull() ? a.size() : a.size().expandedTo(b.size());
  QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so parts that neither input covers must be cleared
  // here.
  canvas.fill(Qt::transparent);
  return canvas;
}

// Blends the input image over the background where the mask is white and
// leaves the background (or nothing, without one) where it is black. Outside
// the mask's extent the mask counts as black.
QImage blendWithMask(const QVariantMap& inputs) {
  const QImage image = inputs.value(kCIInputImageKey).value<QImage>();
  if (image.isNull()) return {};
  const QImage background = inputs.value(kCIInputBackgroundImageKey).value<QImage>();
  // The format is not premultiplied, so the grey level is read before opacity applies; otherwise
  // maskWeight() would count the opacity twice. A null mask stays null with height 0, which makes
  // each weight below 0.
  const QImage mask = inputs.value(kCIInputMaskImageKey).value<QImage>().convertToFormat(QImage::Format_ARGB32);
  QImage out = unionCanvas(image, background);
  // The temporary painter ends with this statement, so painting is finished before scanLine()
  // writes to the same image.
  if (!background.isNull()) QPainter(&out).drawImage(0, 0, background);
  // Source and canvas are both premultiplied, which lets one weight mix the colours and the alpha
  // alike without leaving a colour larger than its alpha.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < source.height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    // Rows below the mask have no scan line to read; the null pointer stands for weight 0.
    const auto* m = y < mask.height() ? reinterpret_cast<const QRgb*>(mask.constScanLine(y)) : nullptr;
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      const int w = (m && x < mask.width()) ? maskWeight(m[x]) : 0;
      const QRgb s = src[x], d = dst[x];
      // Adding 127 rounds to the nearest value: a=200, b=100, w=128 gives (25600 + 12700 + 127) /
      // 255 = 150. Weight 255 returns a exactly and weight 0 returns b.
      auto mix = [w](int a, int b) { return (a * w + b * (255 - w) + 127) / 255; };
      dst[x] = qRgba(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)), mix(qBlue(s), qBlue(d)),
                     mix(qAlpha(s), qAlpha(d)));
    }
  }
  return out;
}

// The input image drawn over the background.
QImage sourceOver(const QVariantMap& inputs) {
  const QImage image = inputs.value(kCIInputImageKey).value<QImage>();
  if (image.isNull()) return {};
  const QImage background = inputs.value(kCIInputBackgroundImageKey).value<QImage>();
  QImage out = unionCanvas(image, background);
  // The painter's default mode is source-over, so transparent pixels of the image let the
  // background show.
  QPainter p(&out);
  if (!background.isNull()) p.drawImage(0, 0, background);
  p.drawImage(0, 0, image);
  return out;
}

// With call_once, a second thread waits until the first has finished, so both filters are
// registered whenever this returns.
void registerFilters() {
  static std::once_flag once;
  std::call_once(once, [] {
    ImageFilter::Definition blend;
    blend.inputKeys = {kCIInputImageKey, kCIInputBackgroundImageKey, kCIInputMaskImageKey};
    blend.apply = blendWithMask;
    ImageFilter::registerFilter(kBlendWithMask, blend);
    ImageFilter::Definition over;
    over.inputKeys = {kCIInputImageKey, kCIInputBackgroundImageKey};
    over.apply = sourceOver;
    ImageFilter::registerFilter(kSourceOver, over);
  });
}

// An invalid or unconvertible variant means "none". A variant holding a null QImage still gives a
// filled optional, and composite() refuses that as a mask.
std::optional<QImage> optionalImage(const QVariant& v) {
  if (!v.isValid() || !v.canConvert<QImage>()) return std::nullopt;
  return v.value<QImage>();
}

std::optional<CPImage> optionalCPImage(const QVariant& v) {
  if (!v.isValid() || !v.canConvert<CPImage>()) return std::nullopt;
  return v.value<CPImage>();
}

// The way back from an optional: empty becomes an invalid QVariant, which the two readers above
// take as none.
template <class T>
QVariant toVariant(const std::optional<T>& value) {
  return value ? QVariant::fromValue(*value) : QVariant();
}

using Method = std::function<QVariant(const CPImage&, const QVariantList&)>;

// Built on the first call and shared by all receivers, since each entry takes the receiver as an
// argument.
const std::map<QString, Method>& methods() {
  static const std::map<QString, Method> table = {
      {kPersonMaskSelector,
       [](const CPImage& self, const QVariantList&) { return toVariant(self.getMaskImageFromVisionRequest()); }},
      {kInstanceMaskSelector,
       [](const CPImage& self, const QVariantList&) {
         return toVariant(self.getMaskImageFromVisionRequestTrialWWDC2());
       }},
      {kApplyMaskSelector,
       [](const CPImage& self, const QVariantList& a) {
         // value(i) on a list that is too short gives an invalid QVariant, so omitted arguments
         // count as none.
         return toVariant(self.applyBackgroundMask(optionalImage(a.value(0)), optionalCPImage(a.value(1))));
       }},
      {kApplyMaskVariantSelector,
       [](const CPImage& self, const QVariantList& a) {
         return toVariant(self.applyBackgroundMaskCIImage(optionalImage(a.value(0)), optionalCPImage(a.value(1))));
       }},
      {kNoBackgroundSelector,
       [](const CPImage& self, const QVariantList&) { return toVariant(self.applyFilter1NoBG()); }},
  };
  return table;
}

}  // namespace

// Reads the member, because the parameter has been moved from. This relies on image_ being
// declared before size_.
CPImage::CPImage(QImage image) : image_(std::move(image)), size_(QSizeF(image_.size())) {}

CPImage::CPImage(QImage image, const QSizeF& size) : image_(std::move(image)), size_(size) {}

std::optional<QImage> CPImage::cgImage() const {
  if (image_.isNull()) return std::nullopt;
  return image_;
}

QVariant CPImage::perform(const QString& selector, const QVariantList& arguments) const {
  const auto it = methods().find(selector);
  if (it == methods().end()) return {};
  return it->second(*this, arguments);
}

// Runs the request on the decoded bitmap and converts the first pixel buffer among its results.
// The clock is never restarted, so the printed times are cumulative and not the length of each
// step.
std::optional<CPImage> CPImage::getMaskImageFromVisionRequest() const {
  const QString prefix = QStringLiteral("Inside getMaskImageFromVisionRequest().......");
  QElapsedTimer clock;
  clock.start();
  print(prefix + QStringLiteral("start time: ") + startDate());
  auto request = std::make_shared<vision::GeneratePersonSegmentationRequest>();
  request->setQualityLevel(vision::balanced);
  // The masks come as one 8-bit component per pixel.
  print(prefix + QStringLiteral("initialize segmentation time: ") + seconds(clock));
  const std::optional<QImage> decoded = cgImage();
  // An empty picture stops here, before the handler dereferences the bitmap.
  if (!decoded) return std::nullopt;
  const vision::ImageRequestHandler handler(*decoded);
  if (!handler.performRequests({request})) {
    print(prefix + QStringLiteral("UNable to process segmentationRequest..."));
    return std::nullopt;
  }
  print(prefix + QStringLiteral("segmentation lapsed time: ") + seconds(clock));
  const vision::PixelBufferObservation* observation = nullptr;
  for (const vision::ObservationRef& result : request->results()) {
    // The cast gives null for other kinds of observation; the loop stops at the first pixel buffer
    // and ignores the rest. The plain pointer owns nothing.
    observation = dynamic_cast<const vision::PixelBufferObservation*>(result.get());
    if (observation) break;
  }
  if (!observation) return std::nullopt;
  QImage mask;
  // Zero is the success status; the null check also catches a success that delivered no picture.
  if (vision::createImageFromPixelBuffer(observation->pixelBuffer(), &mask) != 0 || mask.isNull()) return std::nullopt;
  print(prefix + QStringLiteral("time to get maskimage: ") + seconds(clock));
  return CPImage(mask, size_);
}

// Merges the foreground instances into one mask, names its colour space if it has none, and saves
// a PNG copy as a side effect before returning it.
std::optional<QImage> CPImage::getMaskImageFromVisionRequestTrialWWDC2() const {
  const QString prefix = QStringLiteral("Inside getMaskImageFromVisionRequestTrialWWDC2().......");
  print(prefix + QStringLiteral("start time: ") + startDate());
  auto request = std::make_shared<vision::GenerateForegroundInstanceMaskRequest>();
  const std::optional<QImage> decoded = cgImage();
  print(QStringLiteral("self.cgImage is ") + (decoded ? imageText(*decoded) : QStringLiteral("nil")));
  if (!decoded) return std::nullopt;
  const vision::ImageRequestHandler handler(*decoded);
  if (!handler.performRequests({request})) {
    print(QStringLiteral("what is ogoing here...."));
    return std::nullopt;
  }
  QStringList results;
  for (const vision::ObservationRef& result : request->results()) results << result->description();
  print(prefix + QStringLiteral("mysegmentationRequest?.results: [") + results.join(QStringLiteral(", ")) +
        QLatin1Char(']'));
  for (const QString& result : results) print(prefix + QStringLiteral("eachResult: ") + result);
  // Must come before front(), which is undefined on an empty container.
  if (request->results().empty()) return std::nullopt;

  // Only the first result is used. One of another kind leaves `buffer` empty and so ends in the
  // same branch as a failed mask.
  const auto* instances = dynamic_cast<const vision::InstanceMaskObservation*>(request->results().front().get());
  std::optional<QImage> buffer;
  if (instances) buffer = instances->generateScaledMaskForImageForInstances(instances->allInstances(), handler);
  if (!buffer) {
    print(QStringLiteral("what is ogoing here...."));
    return std::nullopt;
  }
  QImage mask;
  if (vision::createImageFromPixelBuffer(*buffer, &mask) != 0 || mask.isNull()) {
    print(prefix + QStringLiteral("FAILED to myciimage = CIImage(cvPixelBuffer: maskPixelBuffer...."));
    return std::nullopt;
  }
  // An image made from a pixel buffer that names no colour space is read as
  // sRGB.
  if (!mask.colorSpace().isValid()) mask.setColorSpace(QColorSpace::SRgb);

  const std::optional<QUrl> documents = documentDirectoryPath();
  // Without a documents folder only the copy is skipped; the mask is still the result.
  if (!documents) return mask;
  const QString target = QDir(documents->toLocalFile()).filePath(kInstanceMaskFileName);
  print(QStringLiteral("myciimage = ") + colorSpaceText(mask));
  print(QStringLiteral("myciimage = ") + imageText(mask));
  // The copy never decides the result: a mask without a colour space is not
  // written and a failed write goes unreported. Written whole or not at all.
  if (mask.colorSpace().isValid()) {
    // Only DomainError is swallowed; an exception of another type would still leave the method.
    try {
      // The conversion works on a copy, so the returned mask keeps its own format.
      const QByteArray png = encodeImage(mask.convertToFormat(QImage::Format_RGBA8888), "png");
      // An empty encoding is not written, so it cannot replace an earlier file with an empty one.
      if (!png.isEmpty()) writeFileAtomically(target, png);
    } catch (const DomainError&) {
    }
  }
  return mask;
}

std::optional<CPImage> CPImage::applyBackgroundMask(const std::optional<QImage>& maskCIImage,
                                                    const std::optional<CPImage>& bgImage) const {
  return composite(QStringLiteral("applyBackgroundMask(maskCIImage:bgImage:)"), maskCIImage, bgImage, false);
}

std::optional<CPImage> CPImage::applyBackgroundMaskCIImage(const std::optional<QImage>& maskImage,
                                                           const std::optional<CPImage>& bgImage) const {
  return composite(QStringLiteral("applyBackgroundMaskCIImage(maskImage:bgImage:)"), maskImage, bgImage, true);
}

// The mask picks the filter: blending with one, plain source-over without. `variant` decides the
// size in points. A 400x300 picture with a 200x150 mask gives 400x300 pixels either way, sized
// 200x150 points when `variant` is false and 400x300 when it is true.
std::optional<CPImage> CPImage::composite(const QString& operation, const std::optional<QImage>& mask,
                                          const std::optional<CPImage>& bgImage, bool variant) const {
  print(QStringLiteral("Inside ") + kTypeName + QStringLiteral("->") + operation + QStringLiteral(" ......."));
  QElapsedTimer clock;
  clock.start();
  // Must precede filterWithName(), since callers may get here without registerCPImageOperations().
  registerFilters();
  const std::optional<QImage> input = cgImage();
  if (!input) return std::nullopt;
  const int W = input->width(), H = input->height();
  // The mask is stretched by the ratio of the sizes: a mask of no area (or
  // of a size that is no number) has no ratio and gives no result.
  if (mask && (mask->isNull() || !(mask->width() > 0) || !(mask->height() > 0))) return std::nullopt;

  const ImageFilterRef filter = ImageFilter::filterWithName(mask ? kBlendWithMask : kSourceOver);
  if (bgImage) {
    // The background takes the picture's pixel size, so the union canvas is no larger than the
    // picture. A resize that yields a null image fails the whole operation instead of dropping the
    // background.
    const QImage resized = resizedTo(bgImage->image(), QSizeF(W, H));
    const std::optional<QImage> background = CPImage(resized, QSizeF(resized.size())).cgImage();
    if (!background) return std::nullopt;
    if (filter) filter->setValue(*background, kCIInputBackgroundImageKey);
  }
  if (filter) filter->setValue(*input, kCIInputImageKey);
  if (mask) {
    // The check above rules out a division by zero. With equal sizes the mask is used as it is,
    // without resampling.
    const double sx = double(W) / mask->width(), sy = double(H) / mask->height();
    const QImage scaled = (sx == 1 && sy == 1)
                              ? *mask
                              : mask->scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (filter) filter->setValue(scaled, kCIInputMaskImageKey);
  }
  if (!filter) return std::nullopt;
  // The filters render their output over its own extent.
  const QImage rendered = filter->outputImage();
  if (rendered.isNull()) return std::nullopt;
  print(QStringLiteral("Inside ") + operation + QStringLiteral(".......apply mask time: ") + seconds(clock));
  if (variant) {
    print(QStringLiteral("Inside ") + operation + QStringLiteral(".......filteredimage.extent: ") +
          extentText(rendered));
    return CPImage(rendered, QSizeF(rendered.size()));
  }
  // Sized in points as the mask passed in, before it was stretched.
  if (!mask) return std::nullopt;
  return CPImage(rendered, QSizeF(mask->size()));
}

// Goes through perform(), so both steps use the exported selectors. The invalid second argument
// means no background, which leaves the masked-out pixels transparent.
std::optional<CPImage> CPImage::applyFilter1NoBG() const {
  const std::optional<QImage> mask = optionalImage(perform(kInstanceMaskSelector));
  if (!mask) return std::nullopt;
  // This local hides the member function composite() for the rest of the method.
  const std::optional<CPImage> composite =
      optionalCPImage(perform(kApplyMaskSelector, {QVariant::fromValue(*mask), QVariant()}));
  if (!composite) {
    print(QStringLiteral("Failed to get compositeImage..."));
    return std::nullopt;
  }
  return composite;
}

void registerCPImageOperations() {
  static std::once_flag once;
  std::call_once(once, [] {
    // registerFilters() has a once flag of its own; entering call_once again on the same flag
    // would deadlock.
    registerFilters();
    // Removers exchange plain images, so the size in points is dropped and only the pixels are
    // returned.
    registerBackgroundRemover(kNoBackgroundSelector, [](const QImage& image) -> std::optional<QImage> {
      const std::optional<CPImage> out = CPImage(image).applyFilter1NoBG();
      return out ? std::optional<QImage>(out->image()) : std::nullopt;
    });
    registerBackgroundRemover(kPersonMaskSelector, [](const QImage& image) -> std::optional<QImage> {
      const std::optional<CPImage> out = CPImage(image).getMaskImageFromVisionRequest();
      return out ? std::optional<QImage>(out->image()) : std::nullopt;
    });
    // Already returns a QImage, so nothing is unwrapped. Like applyFilter1NoBG(), which calls the
    // same method, it may also write the mask file.
    registerBackgroundRemover(kInstanceMaskSelector, [](const QImage& image) {
      return CPImage(image).getMaskImageFromVisionRequestTrialWWDC2();
    });
  });
}

}  // namespace vp
