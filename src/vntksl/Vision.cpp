/*
 * Runs image-analysis requests on one picture and turns the engine's output into observations. A
 * handler passes its picture to a request's analyse(), which fetches the engine, calls one
 * function of its table and wraps the resulting image. Failures travel as thrown DomainErrors up
 * to performRequests(), which hands them to the completion and the caller; the mask methods of an
 * observation report through an optional error pointer instead. Those methods call the engine
 * again, since an instance observation keeps only its label map and count.
 */
#include "vntksl/Vision.h"

#include "vntksl/VNTKSL_NSURL_Image.h"

#include "platform/LateModule.h"
#include "vntksl/VisionEngine.h"

#include <algorithm>

namespace vntksl::vision {

namespace {

vp::DomainError makeError(int code, const QString& message) { return vp::DomainError(errorDomain, code, message); }

vp::DomainError unavailable(const QString& why) {
  return makeError(internalError, QStringLiteral("Image analysis could not be loaded: %1").arg(why));
}

vp::DomainError analysisFailure(const QString& request, const QString& why) {
  return makeError(internalError, QStringLiteral("%1 failed: %2").arg(request, why));
}

// The engine, or the reason it cannot be had as the request's failure.
const Engine& loadedEngine() {
  QString why;
  const Engine* analysis = engine(&why);
  if (!analysis) throw unavailable(why);
  return *analysis;
}

// Returns 0 when the list is usable and -1 otherwise, filling error only if the caller passed one.
// With count 3, the list {1, 4} fails at 4; an empty list passes the loop untouched and needs its
// own check.
int checkedInstances(const QList<int>& instances, int count, std::optional<vp::DomainError>* error) {
  for (int k : instances) {
    if (k < 1 || k > count) {
      if (error) *error = makeError(invalidArgument, QStringLiteral("%1 is not an instance of this observation").arg(k));
      return -1;
    }
  }
  if (instances.isEmpty()) {
    if (error) *error = makeError(invalidArgument, QStringLiteral("No instances were given"));
    return -1;
  }
  return 0;
}

}  // namespace

const Engine* engine(QString* error) {
#ifdef VP_VISION_MODULE_PATH
  const QString built = QStringLiteral(VP_VISION_MODULE_PATH);
#else
  const QString built;
#endif
  return vp::openLateTableOnce<Engine>(
      QLatin1String(kModuleFile), kModuleEntry, built, error,
      [](const Engine& e) { return e.foregroundInstances && e.personMask && e.instancesMask; });
}

Observation::~Observation() = default;

PixelBufferObservation::PixelBufferObservation(QImage pixelBuffer) : pixelBuffer_(std::move(pixelBuffer)) {}

QString PixelBufferObservation::description() const {
  return QStringLiteral("<PixelBufferObservation: %1 x %2 mask>").arg(pixelBuffer_.width()).arg(pixelBuffer_.height());
}

InstanceMaskObservation::InstanceMaskObservation(QImage labels, int instanceCount)
    : labels_(std::move(labels)), count_(instanceCount) {}

QList<int> InstanceMaskObservation::allInstances() const {
  QList<int> all;
  for (int k = 1; k <= count_; ++k) all.append(k);
  return all;
}

QString InstanceMaskObservation::description() const {
  return QStringLiteral("<InstanceMaskObservation: %1 instance(s) in %2 x %3>")
      .arg(count_)
      .arg(labels_.width())
      .arg(labels_.height());
}

std::optional<QImage> InstanceMaskObservation::generateScaledMaskForImageForInstances(
    const QList<int>& instances, const ImageRequestHandler& handler, std::optional<vp::DomainError>* error) const {
  if (checkedInstances(instances, count_, error) != 0) return std::nullopt;
  QString why;
  const Engine* analysis = engine(&why);
  QImage mask;
  if (analysis && analysis->instancesMask(labels_, instances, handler.picture().size(), &mask, &why)) return mask;
  // A null analysis means why came from loading; otherwise the engine's own call filled it.
  if (error) *error = analysis ? makeError(internalError, why) : unavailable(why);
  return std::nullopt;
}

std::optional<QImage> InstanceMaskObservation::generateMaskedImageOfInstances(
    const QList<int>& instances, const ImageRequestHandler& handler, bool croppedToInstancesExtent,
    std::optional<vp::DomainError>* error) const {
  const std::optional<QImage> mask = generateScaledMaskForImageForInstances(instances, handler, error);
  if (!mask) return std::nullopt;
  QImage out = handler.picture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The box starts inside out, so the first kept pixel sets all four sides; right stays -1 if no
  // pixel is kept.
  int left = out.width(), top = out.height(), right = -1, bottom = -1;
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    // Indexing by the picture's x and y relies on the mask having the picture's size, which was
    // requested from the engine, and one byte per pixel.
    const uchar* keep = mask->constScanLine(y);
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = row[x];
      const int k = keep[x];
      // All four channels are scaled alike because the format is premultiplied: a colour must not
      // exceed its alpha. Adding 127 rounds to nearest: channel 100 with k 130 gives 13127 / 255 =
      // 51, where plain division would give 50.
      row[x] = qRgba((qRed(p) * k + 127) / 255, (qGreen(p) * k + 127) / 255, (qBlue(p) * k + 127) / 255,
                     (qAlpha(p) * k + 127) / 255);
      if (k > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        // Rows are visited in ascending order, so the latest one is the maximum.
        bottom = y;
      }
    }
  }
  // Both corners are inclusive: left 2 and right 5 give a width of 4. With an empty box the
  // full-size, wholly transparent picture is returned.
  if (croppedToInstancesExtent && right >= 0) out = out.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
  return out;
}

Request::~Request() = default;

std::shared_ptr<Request> Request::makeNamed(const QString& className, Completion completion) {
  if (className == GenerateForegroundInstanceMaskRequest::name)
    return std::make_shared<GenerateForegroundInstanceMaskRequest>(std::move(completion));
  if (className == GeneratePersonSegmentationRequest::name)
    return std::make_shared<GeneratePersonSegmentationRequest>(std::move(completion));
  return nullptr;
}

std::vector<ObservationRef> GenerateForegroundInstanceMaskRequest::analyse(const QImage& picture) const {
  const Engine& analysis = loadedEngine();
  QImage labels;
  int count = 0;
  QString why;
  if (!analysis.foregroundInstances(picture, &labels, &count, &why)) throw analysisFailure(className(), why);
  // Finding nothing is a success with no observations, not an error.
  if (count == 0) return {};
  return {std::make_shared<InstanceMaskObservation>(std::move(labels), count)};
}

// Clamping keeps quality_ a valid index into the three-entry rounds table in analyse(); level 7
// becomes 2, which selects 1 round.
void GeneratePersonSegmentationRequest::setQualityLevel(int level) { quality_ = std::clamp(level, int(accurate), int(fast)); }

std::vector<ObservationRef> GeneratePersonSegmentationRequest::analyse(const QImage& picture) const {
  const Engine& analysis = loadedEngine();
  static constexpr int rounds[] = {5, 3, 1};
  QImage mask;
  QString why;
  if (!analysis.personMask(picture, rounds[quality_], &mask, &why)) throw analysisFailure(className(), why);
  if (mask.isNull()) return {};
  return {std::make_shared<PixelBufferObservation>(std::move(mask))};
}

ImageRequestHandler::ImageRequestHandler(QImage picture) : picture_(std::move(picture)) {}

std::shared_ptr<ImageRequestHandler> ImageRequestHandler::forURL(const QUrl& url) {
  QImage picture = asCGImage(url);
  if (picture.isNull()) return nullptr;
  return std::make_shared<ImageRequestHandler>(std::move(picture));
}

// Null entries are skipped. After a failure the remaining requests are not touched: they keep
// earlier results and their completions are not called. On success error is left unchanged, so
// callers should go by the return value.
bool ImageRequestHandler::performRequests(const std::vector<RequestRef>& requests,
                                          std::optional<vp::DomainError>* error) const {
  for (const RequestRef& request : requests) {
    if (!request) continue;
    // Cleared before the run so that a reused request does not show old observations after
    // failing.
    request->results_.clear();
    std::optional<vp::DomainError> failure;
    if (picture_.isNull()) {
      failure = makeError(invalidImage, QStringLiteral("The request handler holds no picture"));
    } else {
      try {
        request->results_ = request->analyse(picture_);
      } catch (const vp::DomainError& e) {
        // Only DomainError becomes a reported failure; another exception type would leave this
        // function before the completion runs.
        failure = e;
      }
    }
    // Runs before the failure check, so the failing request's completion is called too.
    if (request->completion_) request->completion_(*request, failure);
    if (failure) {
      if (error) *error = failure;
      return false;
    }
  }
  return true;
}

int createImageFromPixelBuffer(const QImage& pixelBuffer, QImage* image) {
  // The parameter error of the conversion.
  constexpr int parameterError = -12902;
  if (pixelBuffer.isNull()) {
    if (image) *image = QImage();
    return parameterError;
  }
  // QImage shares its pixels implicitly, so this copies no pixel data until one side is modified.
  if (image) *image = pixelBuffer;
  return 0;
}

}  // namespace vntksl::vision
