// Foreground masks of a picture, in the shape of an image-analysis request
// framework: a handler holds one picture and performs requests on it; each
// request leaves a list of observations.
//
//   "VNGenerateForegroundInstanceMaskRequest": what stands out of the
//     picture, split into instances (numbered 1, 2, … by decreasing area).
//     One InstanceMaskObservation, or no observation when nothing stands out.
//   "VNGeneratePersonSegmentationRequest": the people in the picture as one
//     mask. One PixelBufferObservation, or none when no person is found.
//
// Masks are Format_Grayscale8 pictures: 255 is foreground, 0 background,
// with soft edges. Everything runs on the calling thread.
//
// Made with OpenCV: the instances come from a spectral-residual saliency map,
// split by Otsu's threshold and refined with GrabCut; people are found by the
// HOG people detector and face cascades, whose boxes seed GrabCut.
#pragma once

#include "platform/DomainError.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vntksl::vision {

// The error domain of the requests and its codes.
inline const QString errorDomain = QStringLiteral("VNErrorDomain");
enum ErrorCode : int {
  internalError = 9,
  unknownError = 11,
  invalidImage = 13,
  invalidArgument = 14,
};

// Quality levels of requests that have one.
enum QualityLevel : int { accurate = 0, balanced = 1, fast = 2 };

class ImageRequestHandler;

class Observation {
 public:
  virtual ~Observation();
  // One line naming the kind of observation and what it holds.
  virtual QString description() const = 0;
};
using ObservationRef = std::shared_ptr<const Observation>;

// A mask covering the whole picture (the person segmentation's result).
class PixelBufferObservation : public Observation {
 public:
  explicit PixelBufferObservation(QImage pixelBuffer);
  // Format_Grayscale8, the size of the handler's picture.
  const QImage& pixelBuffer() const { return pixelBuffer_; }
  QString description() const override;

 private:
  QImage pixelBuffer_;
};

// Foreground instances: a label map of the picture (0 background, k the
// pixels of instance k), at the size the picture was analysed at.
class InstanceMaskObservation : public Observation {
 public:
  InstanceMaskObservation(QImage labels, int instanceCount);
  // 1 … instanceCount.
  QList<int> allInstances() const;
  // The label map (Format_Grayscale8).
  const QImage& instanceMask() const { return labels_; }
  QString description() const override;

  // The mask of the given instances scaled to the handler's picture. An
  // empty list, or a number that is no instance, is an error (code
  // invalidArgument) and gives none.
  std::optional<QImage> generateScaledMaskForImageForInstances(
      const QList<int>& instances, const ImageRequestHandler& handler,
      std::optional<vp::DomainError>* error = nullptr) const;
  // The handler's picture kept where the instances are and transparent
  // elsewhere (Format_ARGB32_Premultiplied), optionally cropped to the
  // instances' bounding rectangle. Errors as above.
  std::optional<QImage> generateMaskedImageOfInstances(
      const QList<int>& instances, const ImageRequestHandler& handler, bool croppedToInstancesExtent,
      std::optional<vp::DomainError>* error = nullptr) const;

 private:
  QImage labels_;
  int count_ = 0;
};

class Request {
 public:
  // Called by performRequests() on the calling thread once the request has
  // run: with its error when it failed (results are then empty).
  using Completion = std::function<void(Request& request, const std::optional<vp::DomainError>& error)>;

  virtual ~Request();
  // A request of the class with that name, or none for a name that is no
  // request class.
  static std::shared_ptr<Request> makeNamed(const QString& className, Completion completion = {});

  virtual QString className() const = 0;
  virtual bool hasQualityLevel() const { return false; }
  virtual void setQualityLevel(int) {}
  const std::vector<ObservationRef>& results() const { return results_; }

 protected:
  explicit Request(Completion completion) : completion_(std::move(completion)) {}
  // The observations for the picture; throws DomainError.
  virtual std::vector<ObservationRef> analyse(const QImage& picture) const = 0;

 private:
  friend class ImageRequestHandler;
  Completion completion_;
  std::vector<ObservationRef> results_;
};
using RequestRef = std::shared_ptr<Request>;

class GenerateForegroundInstanceMaskRequest : public Request {
 public:
  static inline const QString name = QStringLiteral("VNGenerateForegroundInstanceMaskRequest");
  explicit GenerateForegroundInstanceMaskRequest(Completion completion = {}) : Request(std::move(completion)) {}
  QString className() const override { return name; }

 protected:
  std::vector<ObservationRef> analyse(const QImage& picture) const override;
};

class GeneratePersonSegmentationRequest : public Request {
 public:
  static inline const QString name = QStringLiteral("VNGeneratePersonSegmentationRequest");
  explicit GeneratePersonSegmentationRequest(Completion completion = {}) : Request(std::move(completion)) {}
  QString className() const override { return name; }
  bool hasQualityLevel() const override { return true; }
  // accurate, balanced or fast: 5, 3 or 1 refinement rounds. Values outside
  // the range are clamped.
  void setQualityLevel(int level) override;
  int qualityLevel() const { return quality_; }

 protected:
  std::vector<ObservationRef> analyse(const QImage& picture) const override;

 private:
  int quality_ = accurate;
};

class ImageRequestHandler {
 public:
  // A handler on a decoded picture.
  explicit ImageRequestHandler(QImage picture);
  // A handler on the upright picture of an image file; none when the URL is
  // no readable image file.
  static std::shared_ptr<ImageRequestHandler> forURL(const QUrl& url);

  const QImage& picture() const { return picture_; }

  // Runs the requests in order on the calling thread; each one's completion
  // runs before the next starts. Stops at the first failure, which is
  // reported in `error`, and returns false.
  bool performRequests(const std::vector<RequestRef>& requests, std::optional<vp::DomainError>* error = nullptr) const;

 private:
  QImage picture_;
};
using ImageRequestHandlerRef = std::shared_ptr<ImageRequestHandler>;

// The picture of a mask pixel buffer: 0 and the picture, or a non-zero
// status (and a null picture) for a buffer that is none.
int createImageFromPixelBuffer(const QImage& pixelBuffer, QImage* image);

}  // namespace vntksl::vision
