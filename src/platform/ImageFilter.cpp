/*
 * Keeps a process-wide table of named filter definitions and makes filter objects from it. Each
 * filter carries its own copy of its definition and a map of inputs, filled with defaults at
 * creation, changed through setValue() and handed to the definition's function when outputImage()
 * is called.
 */
#include "platform/ImageFilter.h"

#include <QHash>

#include <mutex>

namespace vp {

namespace {

// Built on first use, so registering during static initialization works too.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

QHash<QString, ImageFilter::Definition>& registry() {
  static QHash<QString, ImageFilter::Definition> table;
  return table;
}

}  // namespace

void ImageFilter::registerFilter(const QString& name, Definition definition) {
  std::lock_guard lock(registryMutex());
  // A name already registered has its definition replaced; filters made earlier keep their copy.
  registry().insert(name, std::move(definition));
}

QStringList ImageFilter::filterNames() {
  std::lock_guard lock(registryMutex());
  QStringList names = registry().keys();
  names.sort();
  return names;
}

ImageFilterRef ImageFilter::filterWithName(const QString& name) {
  Definition definition;
  {
    // The definition is copied under the lock, since a later insert could invalidate the iterator.
    std::lock_guard lock(registryMutex());
    const auto it = registry().constFind(name);
    if (it == registry().constEnd()) return nullptr;
    definition = *it;
  }
  ImageFilterRef filter(new ImageFilter(name, std::move(definition)));
  filter->setDefaults();
  return filter;
}

ImageFilter::ImageFilter(QString name, Definition definition)
    : name_(std::move(name)), definition_(std::move(definition)) {}

QVariantMap ImageFilter::attributes() const {
  QVariantMap attributes = definition_.attributes;
  attributes.insert(kCIAttributeFilterName, name_);
  return attributes;
}

void ImageFilter::setValue(const QVariant& value, const QString& key) {
  if (value.isValid())
    inputs_.insert(key, value);
  else
    inputs_.remove(key);
}

void ImageFilter::setDefaults() {
  for (const QString& key : definition_.inputKeys) {
    const QVariantMap description = definition_.attributes.value(key).toMap();
    // A key without a default gives an invalid value, which setValue() treats as removal.
    setValue(description.value(kCIAttributeDefault), key);
  }
}

QImage ImageFilter::outputImage() const {
  const QImage input = inputs_.value(kCIInputImageKey).value<QImage>();
  if (input.isNull() || !definition_.apply) return {};
  return definition_.apply(inputs_);
}

}  // namespace vp
