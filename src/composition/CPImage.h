// Background removal by foreground masks. A CPImage is a picture with a size
// in points of its own (results of these operations often differ from their
// pixel size). Masks and filter images are plain QImages: their extent is
// their rectangle at the origin, their colour space colorSpace().
//
// Operations, each also reachable by message through perform():
//   getMaskImageFromVisionRequest             the people in the picture
//   getMaskImageFromVisionRequestTrialWWDC2   every foreground instance, also
//                                             written to "asCIImageMaskNEW.png"
//                                             in the documents folder
//   applyBackgroundMaskWithMaskCIImage:bgImage:
//   applyBackgroundMaskCIImageWithMaskImage:bgImage:
//                                             the picture blended through a
//                                             mask over an optional background
//   applyFilter1NoBG                          the picture without its background
// Each runs synchronously on the calling thread, changes neither the receiver
// nor the background, and gives nothing on any failure.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>

namespace vp {

// Inputs of the compositing filters ("CIBlendWithMask",
// "CISourceOverCompositing"), besides kCIInputImageKey.
inline const QString kCIInputBackgroundImageKey = QStringLiteral("inputBackgroundImage");
inline const QString kCIInputMaskImageKey = QStringLiteral("inputMaskImage");

// The file the instance mask is copied to, in the documents folder.
inline const QString kInstanceMaskFileName = QStringLiteral("asCIImageMaskNEW.png");

class CPImage {
 public:
  CPImage() = default;
  // Sized in points as in pixels.
  explicit CPImage(QImage image);
  CPImage(QImage image, const QSizeF& size);

  const QImage& image() const { return image_; }
  QSizeF size() const { return size_; }
  bool isNull() const { return image_.isNull(); }

  // The decoded bitmap of the picture; nothing for an empty picture.
  std::optional<QImage> cgImage() const;

  // The person-segmentation mask, sized in points as the receiver.
  std::optional<CPImage> getMaskImageFromVisionRequest() const;
  // The mask of every foreground instance at the receiver's pixel size.
  std::optional<QImage> getMaskImageFromVisionRequestTrialWWDC2() const;
  // The receiver through `maskCIImage` (stretched to its pixel size) over
  // `bgImage` (resized to it), sized in points as the mask; nothing without
  // a mask or with a mask of no area.
  std::optional<CPImage> applyBackgroundMask(const std::optional<QImage>& maskCIImage,
                                             const std::optional<CPImage>& bgImage) const;
  // The same, sized in points as its pixels; without a mask, the receiver
  // over the resized background.
  std::optional<CPImage> applyBackgroundMaskCIImage(const std::optional<QImage>& maskImage,
                                                    const std::optional<CPImage>& bgImage) const;
  // The receiver with its background removed: the instance mask applied with
  // no background.
  std::optional<CPImage> applyFilter1NoBG() const;

  // Calls the operation exported under `selector` with `arguments` (a QImage
  // mask and a CPImage background, either may be an invalid QVariant for
  // none) and returns its result: a CPImage or a QImage, or an invalid
  // QVariant for no result or an unknown selector.
  QVariant perform(const QString& selector, const QVariantList& arguments = {}) const;

 private:
  std::optional<CPImage> composite(const QString& operation, const std::optional<QImage>& mask,
                                   const std::optional<CPImage>& bgImage, bool variant) const;

  QImage image_;
  QSizeF size_;
};

// Registers the compositing filters with ImageFilter, and the mask
// operations that take no argument with the image operations' background
// removers under their selectors (so applyImageFilter() of an image file
// reaches applyFilter1NoBG). Safe to call more than once.
void registerCPImageOperations();

}  // namespace vp

Q_DECLARE_METATYPE(vp::CPImage)
