/*
 * Keeps a property and a defaults key in step through a small helper object parented to the bound
 * object. A change of the key runs pull(), which writes the property; the property's change signal
 * runs propertyChanged(), which stores the value. The updating_ flag and the comparisons on both
 * sides keep one change from echoing back and forth.
 */
#include "vntksl/VNTKSL_Binding.h"

#include "vntksl/Logger.h"

#include "platform/UserDefaults.h"

#include <QMetaProperty>
#include <QPointer>

namespace vntksl {

namespace {

// Lives as a child of the bound object, so it ends with it.
class UserDefaultsBinding : public QObject {
  Q_OBJECT
 public:
  UserDefaultsBinding(QObject* target, const QMetaProperty& property, const QString& key, vp::UserDefaults& defaults,
                      const QVariant& whenAbsent, UserDefaultsWriter write)
      : QObject(target), target_(target), property_(property), key_(key), defaults_(&defaults),
        whenAbsent_(whenAbsent), write_(std::move(write)) {}

  // The key's value comes first, then whenAbsent_. With neither, or when the property already has
  // the value, the property is left alone.
  void pull() {
    QVariant value = defaults_->object(key_);
    if (!value.isValid()) value = whenAbsent_;
    if (!value.isValid() || property_.read(target_) == value) return;
    // Writing the property can emit its change signal at once; without the flag propertyChanged()
    // would store the whenAbsent_ value under a key that has none.
    updating_ = true;
    property_.write(target_, value);
    updating_ = false;
  }

 public slots:
  void keyChanged(const QString& key) {
    if (key == key_) pull();
  }

  void propertyChanged() {
    // defaults_ becomes null when the defaults object is destroyed before the bound one.
    if (updating_ || !defaults_) return;
    const QVariant value = property_.read(target_);
    if (defaults_->object(key_) == value) return;
    if (write_)
      write_(value);
    else
      defaults_->set(key_, value);
  }

 private:
  QObject* target_;
  QMetaProperty property_;
  QString key_;
  QPointer<vp::UserDefaults> defaults_;
  QVariant whenAbsent_;
  UserDefaultsWriter write_;
  bool updating_ = false;
};

}  // namespace

bool bindToUserDefaultsKey(QObject* object, const char* property, const QString& key, vp::UserDefaults& defaults,
                           const QVariant& whenAbsent, UserDefaultsWriter write) {
  const QMetaObject* meta = object ? object->metaObject() : nullptr;
  const int index = meta ? meta->indexOfProperty(property) : -1;
  // A null object also gives index -1, so the test stops before meta is used.
  if (index < 0 || !meta->property(index).isWritable()) {
    Logger::setError(QStringLiteral("Error in vntksl::bindToUserDefaultsKey: no writable property %1 on %2")
                         .arg(QString::fromLatin1(property),
                              object ? QString::fromLatin1(meta->className()) : QStringLiteral("nothing")));
    return false;
  }
  const QMetaProperty metaProperty = meta->property(index);
  auto* binding = new UserDefaultsBinding(object, metaProperty, key, defaults, whenAbsent, std::move(write));
  QObject::connect(&defaults, &vp::UserDefaults::changed, binding, &UserDefaultsBinding::keyChanged);
  // Without a change signal the binding works one way, from the key to the property.
  if (metaProperty.hasNotifySignal()) {
    // The notify signal is known only as a QMetaMethod, and connecting it takes a slot in the same
    // form, looked up by its signature.
    const QMetaMethod slot =
        binding->metaObject()->method(binding->metaObject()->indexOfSlot("propertyChanged()"));
    QObject::connect(object, metaProperty.notifySignal(), binding, slot);
  }
  binding->pull();
  return true;
}

bool bindToUserDefaultsKey(QObject* object, const char* property, const QString& key) {
  return bindToUserDefaultsKey(object, property, key, vp::UserDefaults::standard());
}

}  // namespace vntksl

#include "VNTKSL_Binding.moc"
