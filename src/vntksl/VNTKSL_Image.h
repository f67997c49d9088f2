// The library's image object: one picture (from a file path, file URL,
// encoded bytes, a decoded QImage, a QPixmap or a bundled picture's name)
// or one styled text. It reads metadata, orientation and sizes, finds QR
// codes and other barcodes, crops, and draws itself into a bitmap context
// with rotation, background, shadow, border, filters and crop, upright
// whatever its orientation flag says.
//
// Object arguments ("object" below) are QVariants holding a QString path, a
// QUrl, a QByteArray of encoded bytes, a QImage or a QPixmap; anything else
// gives none. Failures are logged (error lines of Logger) and answered with
// nothing or a neutral value, never thrown.
#pragma once

#include "platform/AttributedString.h"
#include "platform/BitmapContext.h"
#include "platform/DomainError.h"
#include "platform/ImageFilter.h"
#include "vntksl/ImageSource.h"

#include <QColorSpace>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Exiv2 {
class XmpData;
}

namespace vntksl {

inline const QString kCAGravityResizeAspect = QStringLiteral("resizeAspect");
inline const QString kCAGravityResizeAspectFill = QStringLiteral("resizeAspectFill");

// The alpha layouts of a decoded picture, numbered as the platform numbers
// them.
enum class AlphaInfo { None = 0, PremultipliedLast = 1, PremultipliedFirst = 2, Last = 3, First = 4, NoneSkipLast = 5, NoneSkipFirst = 6, Only = 7 };

// One barcode found: its symbology ("QRCode", "EAN-13", …), its text and its
// bounds in fractions of the picture, origin at the bottom left.
struct BarcodeObservation {
  QString symbology;
  QString payload;
  QRectF boundingBox;
};

class VNTKSL_Image;
using VNTKSL_ImageRef = std::shared_ptr<VNTKSL_Image>;

class VNTKSL_Image {
 public:
  // ---- creation
  VNTKSL_Image();  // the basic object
  explicit VNTKSL_Image(ImageSourceRef source);
  explicit VNTKSL_Image(const std::optional<vp::AttributedString>& text);
  VNTKSL_Image(const QImage& image, const std::optional<QVariantMap>& metaData);
  ~VNTKSL_Image();
  VNTKSL_Image(const VNTKSL_Image&) = delete;
  VNTKSL_Image& operator=(const VNTKSL_Image&) = delete;

  static VNTKSL_ImageRef image();
  static VNTKSL_ImageRef imageWithObject(const QVariant& object);
  // The whole picture decoded, upright, its longer side at most 1000.
  static VNTKSL_ImageRef previewImageWithObject(const QVariant& object);
  // `string`: a QString or a vp::AttributedString.
  static VNTKSL_ImageRef imageWithDrawingString(const QVariant& string,
                                                const std::optional<vp::TextAttributes>& attributes);

  // ---- image sources
  static ImageSourceRef CGImageSourceCreateWithObject(const QVariant& object, const QVariantMap& options = {});
  static ImageSourceRef createCGImageSourceFromObject(const QVariant& object);
  static QImage createCGImageFromObject(const QVariant& object, std::optional<QVariantMap>* properties = nullptr);
  using ImageReply = std::function<void(const QImage& image, int index, const QVariantMap& properties)>;
  static void imageFromObject(const QVariant& object, const ImageReply& reply);
  static std::optional<QVariantMap> metaDataForImageSource(const ImageSourceRef& source);

  // ---- metadata, orientation and sizes
  std::optional<QVariantMap> metaData();
  QImage cgImage();
  QSizeF actualSize();
  QSizeF size();
  int orientationNatural();
  void setOrientationNatural(std::optional<int> value);  // stored, never read back
  int orientation();
  QSizeF orientedSizeForOrientation(std::optional<int> orientation, const QSizeF& size) const;
  QSizeF orientedSizeForSize(const QSizeF& size);
  QSizeF orientedSize();
  QSizeF naturalOrientedSize();
  QImage zoomShiftPreviewImage() const { return {}; }
  QColorSpace colorSpace();
  AlphaInfo alphaInfo();

  static std::optional<int> orientationForImage(const QVariant& object);
  static std::optional<double> rotationForImage(const QVariant& object);
  static std::optional<double> rotationForImageMetaData(const std::optional<QVariantMap>& metaData);
  static std::optional<int> tiffOrientationForMetadata(const Exiv2::XmpData* metadata);
  static QTransform drawingTransformForImage(const QVariant& object);
  static QSizeF sizeForImageMetaData(const std::optional<QVariantMap>& metaData, bool oriented);
  static QSizeF sizeForImageMetaData(const std::optional<QVariantMap>& metaData);
  static QSizeF orientedSizeForImageMetaData(const std::optional<QVariantMap>& metaData);
  // A QVariant holding a VNTKSL_ImageRef answers that object's size.
  static QSizeF sizeForImage(const QVariant& value);
  static QSizeF orientedSizeForImage(const QVariant& value);
  static QVariant getEXIFUserCommentForImage(const QVariant& object);

  // ---- rectangles and points
  static QRectF transformedRect(const QRectF& rect, const QSizeF& imageSize, int orientation);
  QRectF transformedRectForImage(const QRectF& rect, const QSizeF& imageSize, int orientation) const {
    return transformedRect(rect, imageSize, orientation);
  }
  static QRectF reverseTransformedRect(const QRectF& rect, const QSizeF& imageSize, int orientation);
  static QRectF normalizedRect(const QRectF& rect, const QSizeF& size);
  static QRectF denormalizedRect(const QRectF& rect, const QSizeF& size);
  static QPointF normalizedPoint(const QPointF& point, const QSizeF& size);
  static QPointF denormalizedPoint(const QPointF& point, const QSizeF& size);

  // ---- barcodes (a file path or file URL)
  static std::optional<QString> decodedBarcodeImage(const QVariant& file);
  using BarcodeReply = std::function<void(const QList<BarcodeObservation>& results, const std::optional<QString>& error)>;
  static void detectBarcodesInImage(const QVariant& file, const BarcodeReply& result);

  // ---- writing files
  // Error out-parameters: may be null; an error made here is stored there,
  // and without one it is logged. Every file-system step runs under
  // performOneAtATimeSync, and every file is written through a temporary
  // file and a rename, so a failure keeps what was at the target.
  static inline const QString kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
  static inline const QString kImageMetadataErrorDomain = QStringLiteral("kCFErrorDomainCGImageMetadata");
  // Option keys, and the platform's own keys accepted in their place.
  static inline const QString kExifComment = QStringLiteral("vntkslImage_exifComment");
  static inline const QString kExifNote = QStringLiteral("vntkslImage_exifNote");
  static inline const QString kDownsample = QStringLiteral("vntkslImage_downsample");
  static inline const QString kOverwriteExistingFile = QStringLiteral("vntkslImage_overwriteExistingFile");
  static inline const QString kMaxPixelLength = QStringLiteral("vntkslImage_maxPixelLength");
  static inline const QString kLossyCompressionQuality = QStringLiteral("vntkslImage_lossyCompressionQuality");
  static inline const QString kUTType = QStringLiteral("vntkslImage_utType");
  static inline const QString kExifUserCommentKey = QStringLiteral("UserComment");
  static inline const QString kExifMakerNoteKey = QStringLiteral("MakerNote");
  static inline const QString kDestinationLossyCompressionQuality =
      QStringLiteral("kCGImageDestinationLossyCompressionQuality");

  // Encodes `image` (JPEG unless "vntkslImage_utType" says "public.png",
  // "public.tiff" or "public.heic") with its EXIF entries into each file of
  // `destination` (a path, a file URL or a list of these). The URL written
  // last, or none.
  static std::optional<QUrl> writeImage(const QImage& image, const QVariant& destination,
                                        const std::optional<QVariantMap>& options,
                                        std::optional<vp::DomainError>* error);
  static std::optional<QUrl> writeImage(const QImage& image, const QVariant& destination,
                                        std::optional<vp::DomainError>* error);
  // Copies a JPEG file's encoded data, with `comment` as its EXIF
  // UserComment, to `destination` without decoding the picture.
  static bool writeImageFile(const QVariant& object, const QVariant& destination, const QString& comment,
                             bool overwriteExisting, std::optional<vp::DomainError>* error);
  static bool setEXIFUserComment(const QString& comment, const QVariant& image, std::optional<vp::DomainError>* error);
  static bool makeEnclosingDirectoryForFileURL(const QUrl& url, std::optional<vp::DomainError>* error);
  // `url` when nothing exists there, else the first free "name N.ext".
  static QUrl URLWithoutOverwriting(const QUrl& url);
  static void saveJPEGImageAsTIFF(const QVariant& file);

  // ---- pictures from other material
  // Page 1 of a PDF file rendered at `size` under `alpha` (1 when none),
  // over `backgroundColorCode`, with `index`'s text in the bottom-right
  // quarter. None, with a Cocoa error (code 0), for a bad size, an object
  // that is no path or URL, or a file that opens as no PDF with a page.
  static VNTKSL_ImageRef imageWithPDFObject(const QVariant& object, const QSizeF& size,
                                            std::optional<vp::DomainError>* error);
  static VNTKSL_ImageRef imageWithPDFObject(const QVariant& object, const QSizeF& size, std::optional<double> alpha,
                                            std::optional<vp::DomainError>* error);
  static VNTKSL_ImageRef imageWithPDFObject(const QVariant& object, const QSizeF& size, std::optional<double> alpha,
                                            const std::optional<QString>& backgroundColorCode,
                                            std::optional<vp::DomainError>* error);
  static VNTKSL_ImageRef imageWithPDFObject(const QVariant& object, const QSizeF& size, std::optional<double> alpha,
                                            const std::optional<QString>& backgroundColorCode, const QVariant& index,
                                            std::optional<vp::DomainError>* error);
  // Image 0 of the object turned upright as 16-bit premultiplied RGBA rows
  // of exactly width x 8 bytes; its description goes to `properties`
  // ("width", "height", "bitsPerComponent", "alphaInfo", "colorSpace").
  static std::optional<QByteArray> rgbaBitmapDataWithObject(const QVariant& object, QVariantMap* properties);
  // The picture such data describes; none for short rows or a layout
  // (bits per component, alpha info) that has no pixel format here.
  static QImage imageFromBitmapData(const QByteArray& data, const QVariantMap& properties);
  static QPixmap imageFromCGImage(const QImage& image);
  // Check-box marks: off 0, on 1, mixed -1.
  static QImage checkBoxImage(int state);
  static QImage iconMarkImages(int state, int maxImages);

  // ---- fixed answers
  std::optional<QList<QRectF>> alphaFrames() const { return std::nullopt; }
  QRectF largestAlphaFrame() const { return {}; }
  QRectF alphaFrame() const { return {}; }
  QRectF alphaFrameForImage(const QImage&, bool normalized) const { return {}; }

  // ---- drawing
  vp::BitmapContextRef drawingContextWithCanvasSize(const QSizeF& size);
  void setDrawingContext(vp::BitmapContextRef context);
  vp::BitmapContextRef drawingContext();
  QSizeF drawingContextSize();
  void draw();
  QImage croppedThisImage();
  void drawBorderforFrame(const QRectF& frame, double width, const QColor& color, double corner);
  QImage copyWithMaxDimension(double maxDimension);
  QImage resampleWithSize(const QSizeF& size, const std::optional<QString>& gravity, bool strict);
  void renderString(const vp::AttributedString& text, const QRectF& drawingRect);
  static void renderString(const vp::AttributedString& text, vp::BitmapContext* context, const QRectF& rect);
  static QString strForColorSpaceModel(int model);

  // ---- standalone crops and orientation copies
  QImage croppedImage(const QImage& image, const QRectF& rect, std::optional<int> orientation);
  QImage croppedImage(const QImage& image, const QRectF& rect);
  QImage croppedImageWithRect(const QRectF& rect);
  QImage croppedImage(const QImage& image, const QRectF& rect, std::optional<int> orientation,
                      std::optional<double> rotation);
  QImage inProgress_croppedImage(const QImage& image, const QRectF& rect, std::optional<int> orientation,
                                 std::optional<double> rotation);
  QImage croppedImage(const QImage& image, const QRectF& frame, const QRectF& rect, std::optional<int> orientation,
                      std::optional<double> rotation);
  // The part of the image with the frame's aspect, by `contentsGravity`.
  QImage croppedImageToFrame(const QImage& image, const QRectF& frame);
  QImage croppedImageForCropRect(const QImage& image, const QRectF& normalizedRect, double rotation);
  QImage imageWithNormalizedOrientation();
  // Replies later on the main thread with an upright picture and (0, 0, 1, 1).
  void rotationAdjusted(const QVariant& unused, const std::function<void(const QImage&, const QRectF&)>& reply);
  static void contextDrawImageInRectRotatation(vp::BitmapContext* context, const QImage& image, const QRectF& rect,
                                               std::optional<double> rotation);

  // ---- properties
  QRectF destinationRect() const;
  void setDestinationRect(const QRectF& rect);
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool on) { hasShadow_ = on; }
  double shadowBlur() const { return shadowBlur_; }
  void setShadowBlur(double blur) { shadowBlur_ = blur; }
  QSizeF shadowOffset() const;
  void setShadowOffset(const QSizeF& offset);
  std::optional<QString> shadowColorCode() const;
  void setShadowColorCode(const std::optional<QString>& code);
  bool hasBorder() const { return hasBorder_; }
  void setHasBorder(bool on) { hasBorder_ = on; }
  bool borderClipsContent() const { return borderClipsContent_; }
  void setBorderClipsContent(bool on) { borderClipsContent_ = on; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }
  std::optional<QString> borderColorCode() const;
  void setBorderColorCode(const std::optional<QString>& code);
  std::optional<QString> backgroundColorCode() const;
  void setBackgroundColorCode(const std::optional<QString>& code);
  QRectF frameBorder() const;
  void setFrameBorder(const QRectF& frame);
  std::optional<int> orientationForced() const;
  void setOrientationForced(std::optional<int> orientation);
  std::optional<QString> contentsGravity() const;
  void setContentsGravity(const std::optional<QString>& gravity);
  bool stringShouldShrinkToFit() const { return stringShouldShrinkToFit_; }
  void setStringShouldShrinkToFit(bool on) { stringShouldShrinkToFit_ = on; }
  std::optional<double> rotationBeforeCrop() const;
  void setRotationBeforeCrop(std::optional<double> radians);
  std::optional<double> rotation() const;
  void setRotation(std::optional<double> radians);
  QList<vp::ImageFilterRef> imageFilters() const;
  void setImageFilters(const QList<vp::ImageFilterRef>& filters);
  bool applyImageFilters() const { return applyImageFilters_; }
  void setApplyImageFilters(bool on) { applyImageFilters_ = on; }
  QRectF cropRect() const;
  void setCropRect(const QRectF& rect);
  bool isNormalizedCropRect() const { return isNormalizedCropRect_; }
  void setIsNormalizedCropRect(bool on) { isNormalizedCropRect_ = on; }

  std::optional<vp::AttributedString> text() const;

 private:
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  template <class T>
  void store(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
  }
  int colorSpaceModel();

  mutable std::mutex mutex_;
  ImageSourceRef source_;
  QImage image_;
  bool decoded_ = false;
  std::optional<QColorSpace> colorSpace_;
  vp::BitmapContextRef context_;
  std::optional<QVariantMap> metaData_;
  std::optional<vp::AttributedString> text_;

  QRectF frameBorder_;
  std::optional<int> orientationForced_;
  std::optional<int> orientationNaturalStored_;
  std::optional<QString> contentsGravity_;
  bool stringShouldShrinkToFit_ = false;
  bool hasShadow_ = false;
  QSizeF shadowOffset_;
  double shadowBlur_ = 0.0;
  std::optional<QString> shadowColorCode_ = QStringLiteral("#00000055");
  bool hasBorder_ = false;
  bool borderClipsContent_ = true;
  double borderWidth_ = 10.0;
  std::optional<QString> borderColorCode_ = QStringLiteral("#FFFFFFFF");
  std::optional<double> rotationBeforeCrop_;
  std::optional<double> rotation_;
  std::optional<QString> backgroundColorCode_;
  QList<vp::ImageFilterRef> imageFilters_;
  bool applyImageFilters_ = false;
  QRectF cropRect_;
  bool isNormalizedCropRect_ = false;
  QRectF destinationRect_;
};

}  // namespace vntksl

Q_DECLARE_METATYPE(vntksl::VNTKSL_ImageRef)
