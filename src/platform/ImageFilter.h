// Named image filters: made by name, given key-value inputs (the picture
// under kCIInputImageKey), asked for their output picture. Filters are
// registered once by the layer that provides them; a name nobody registered
// makes no filter.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vp {

inline const QString kCIInputImageKey = QStringLiteral("inputImage");
// In a definition's attributes, the entry of an input key may be a map that
// holds its default value under this key.
inline const QString kCIAttributeDefault = QStringLiteral("CIAttributeDefault");
inline const QString kCIAttributeFilterName = QStringLiteral("CIAttributeFilterName");

class ImageFilter {
 public:
  struct Definition {
    // The input keys in their documented order.
    QStringList inputKeys;
    // Descriptive attributes; per input key optionally a map holding
    // kCIAttributeDefault.
    QVariantMap attributes;
    // Makes the output from the inputs; a null image when it cannot.
    std::function<QImage(const QVariantMap& inputs)> apply;
  };

  // Adds or replaces the filter of that name.
  static void registerFilter(const QString& name, Definition definition);
  static QStringList filterNames();
  // A new filter with its defaults set, or none for an unknown name.
  static std::shared_ptr<ImageFilter> filterWithName(const QString& name);

  QString name() const { return name_; }
  QStringList inputKeys() const { return definition_.inputKeys; }
  // The definition's attributes with kCIAttributeFilterName added.
  QVariantMap attributes() const;

  void setValue(const QVariant& value, const QString& key);
  QVariant valueForKey(const QString& key) const { return inputs_.value(key); }
  // Every input key back to its default (keys without one are emptied).
  void setDefaults();

  // The filtered picture; null without an input picture or when the
  // filter cannot make one.
  QImage outputImage() const;

 private:
  ImageFilter(QString name, Definition definition);
  QString name_;
  Definition definition_;
  QVariantMap inputs_;
};

using ImageFilterRef = std::shared_ptr<ImageFilter>;

}  // namespace vp
