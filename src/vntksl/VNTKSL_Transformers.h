// Value transformers for bindings (photo-effect labels, vector components,
// rotation texts, colour codes), text forms of affine transforms and of
// image filters, and a long description of a filter.
#pragma once

#include "platform/ImageFilter.h"

#include <QString>
#include <QTransform>
#include <QVariant>
#include <QVector4D>

#include <optional>

namespace vntksl {

// Attribute keys of filter definitions, beside those of ImageFilter.h.
inline const QString kCIAttributeClass = QStringLiteral("CIAttributeClass");
inline const QString kCIAttributeType = QStringLiteral("CIAttributeType");
inline const QString kCIAttributeTypeInteger = QStringLiteral("CIAttributeTypeInteger");
inline const QString kCIAttributeTypeBoolean = QStringLiteral("CIAttributeTypeBoolean");
inline const QString kCIAttributeTypeScalar = QStringLiteral("CIAttributeTypeScalar");
inline const QString kCIAttributeFilterDisplayName = QStringLiteral("CIAttributeFilterDisplayName");
inline const QString kCIAttributeDisplayName = QStringLiteral("CIAttributeDisplayName");
inline const QString kCIAttributeDescription = QStringLiteral("CIAttributeDescription");
inline const QString kCIAttributeSliderMin = QStringLiteral("CIAttributeSliderMin");
inline const QString kCIAttributeSliderMax = QStringLiteral("CIAttributeSliderMax");
inline const QString kCIAttributeMin = QStringLiteral("CIAttributeMin");
inline const QString kCIAttributeMax = QStringLiteral("CIAttributeMax");
inline const QString kCIAttributeIdentity = QStringLiteral("CIAttributeIdentity");

// Registers the filters this library provides ("CIGaussianBlur"); safe to
// call more than once.
void registerLibraryFilters();

class ValueTransformer {
 public:
  virtual ~ValueTransformer() = default;
  // The QMetaType id of the values it gives.
  virtual int transformedValueClass() const = 0;
  virtual bool allowsReverseTransformation() const = 0;
  virtual QVariant transformedValue(const QVariant& value) const = 0;
  virtual QVariant reverseTransformedValue(const QVariant& value) const { return {}; }
};

// Effect names to labels and back; each list is translated element by element.
class KOVO_PhotoEffectTransformer : public ValueTransformer {
 public:
  int transformedValueClass() const override { return QMetaType::QString; }
  bool allowsReverseTransformation() const override { return true; }
  QVariant transformedValue(const QVariant& value) const override;
  QVariant reverseTransformedValue(const QVariant& value) const override;
};

// One component of a vector (QVector4D): 0 for X … 3 for W.
class CIVectorComponentTransformer : public ValueTransformer {
 public:
  explicit CIVectorComponentTransformer(int component) : component_(component) {}
  int transformedValueClass() const override { return QMetaType::Double; }
  bool allowsReverseTransformation() const override { return true; }
  QVariant transformedValue(const QVariant& value) const override;
  QVariant reverseTransformedValue(const QVariant& value) const override;

 private:
  int component_;
};
class CIVectorXTransformer : public CIVectorComponentTransformer {
 public:
  CIVectorXTransformer() : CIVectorComponentTransformer(0) {}
};
class CIVectorYTransformer : public CIVectorComponentTransformer {
 public:
  CIVectorYTransformer() : CIVectorComponentTransformer(1) {}
};
class CIVectorZTransformer : public CIVectorComponentTransformer {
 public:
  CIVectorZTransformer() : CIVectorComponentTransformer(2) {}
};
class CIVectorWTransformer : public CIVectorComponentTransformer {
 public:
  CIVectorWTransformer() : CIVectorComponentTransformer(3) {}
};

// A QTransform to "(%.1f°)" of the arc sine of its m12 (angles fold: 150°
// reads as 30°); anything else gives nothing.
class CGAffineTransformToRotationDegrees : public ValueTransformer {
 public:
  int transformedValueClass() const override { return QMetaType::QString; }
  bool allowsReverseTransformation() const override { return false; }
  QVariant transformedValue(const QVariant& value) const override;
};

// Colour codes to QColor and back ("000000" for anything but a colour).
class ColorTransformer : public ValueTransformer {
 public:
  int transformedValueClass() const override { return QMetaType::QColor; }
  bool allowsReverseTransformation() const override { return true; }
  QVariant transformedValue(const QVariant& value) const override;
  QVariant reverseTransformedValue(const QVariant& value) const override;
};

// "{tX,tY,m11,m12,m21,m22}" with each number in its shortest text.
QString stringRepresentation(const QTransform& transform);
// The reverse; anything but six parts gives the identity.
QTransform transformWithString(const QString& text);

// "Name,key=value,…" over the filter's inputs except the picture.
QString stringRepresentation(const vp::ImageFilter& filter);
vp::ImageFilterRef filterWithString(const QString& text);
QString longDescription(const vp::ImageFilter& filter);

}  // namespace vntksl
