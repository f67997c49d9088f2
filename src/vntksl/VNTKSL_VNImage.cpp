#include "vntksl/VNTKSL_VNImage.h"

#include "vntksl/DispatchQueue.h"
#include "vntksl/Logger.h"

#include <climits>

namespace vntksl {

namespace {

void fail(const RemovingBackgroundReply& reply, const vp::DomainError& error) {
  Logger::setError(QStringLiteral("Error: ") + error.description());
  if (reply) reply(QImage(), false, error);
}

void failForBuffer(const RemovingBackgroundReply& reply, int code) {
  fail(reply, vp::DomainError(bufferErrorDomain, code, bufferErrorMessage));
}

struct Options {
  bool wantMask = false;
  bool wantCrop = false;
  bool mainQueue = false;
  QString className;
  uint quality = 0;
};

Options readOptions(const QVariantMap& options) {
  Options o;
  o.wantMask = options.value(QStringLiteral("wantMask")).toBool();
  o.wantCrop = options.value(QStringLiteral("wantCrop")).toBool();
  o.mainQueue = options.value(QStringLiteral("mainQueue")).toBool();
  o.className = options.value(QStringLiteral("className")).toString();
  o.quality = options.value(QStringLiteral("quality")).toUInt();
  return o;
}

void handleObservation(const vision::ObservationRef& observation, const vision::ImageRequestHandler& handler,
                       const Options& options, const RemovingBackgroundReply& reply) {
  std::optional<QImage> buffer;
  bool isMask = false;
  if (const auto* instances = dynamic_cast<const vision::InstanceMaskObservation*>(observation.get())) {
    std::optional<vp::DomainError> error;
    if (options.wantMask) {
      buffer = instances->generateScaledMaskForImageForInstances(instances->allInstances(), handler, &error);
      isMask = true;
    } else {
      buffer = instances->generateMaskedImageOfInstances(instances->allInstances(), handler, options.wantCrop, &error);
    }
    if (error) return fail(reply, *error);
  } else if (const auto* pixels = dynamic_cast<const vision::PixelBufferObservation*>(observation.get())) {
    if (!pixels->pixelBuffer().isNull()) buffer = pixels->pixelBuffer();
    isMask = true;
  }
  if (!buffer) return failForBuffer(reply, 0);
  QImage image;
  if (const int status = vision::createImageFromPixelBuffer(*buffer, &image); status != 0)
    return failForBuffer(reply, status);
  if (!reply) return;
  if (options.mainQueue) {
    DispatchQueue::main()->async([reply, image, isMask] { reply(image, isMask, std::nullopt); });
  } else {
    reply(image, isMask, std::nullopt);
  }
}

}  // namespace

void imageWithOptions(const vision::ImageRequestHandler& handler, const QVariantMap& options,
                      const RemovingBackgroundReply& reply) {
  const Options o = readOptions(options);
  const QString name = o.className.isEmpty() ? vision::GenerateForegroundInstanceMaskRequest::name : o.className;
  const vision::RequestRef request =
      vision::Request::makeNamed(name, [&](vision::Request& done, const std::optional<vp::DomainError>&) {
        for (const vision::ObservationRef& observation : done.results())
          handleObservation(observation, handler, o, reply);
      });
  if (!request) return fail(reply, vp::DomainError(vision::errorDomain, vision::unknownError, noRequestMessage));
  if (request->hasQualityLevel()) request->setQualityLevel(int(std::min<uint>(o.quality, INT_MAX)));
  std::optional<vp::DomainError> error;
  if (!handler.performRequests({request}, &error) && error) fail(reply, *error);
}

}  // namespace vntksl
