// Binding of an object's property to a user-defaults key.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace vp {
class UserDefaults;
}

namespace vntksl {

// Keeps `property` of `object` and the user-defaults `key` in step: the
// property takes the key's value now (when the key has one) and after every
// change of the key; when the property has a change signal, every change of
// the property is written to the key. Only a change of the property itself
// writes: taking the key's value never writes it back. The binding ends with
// the object. False (logged) when the object has no such writable property.
// With a valid `whenAbsent`, the property shows that value while the key has
// none (also when the key is removed), without writing it. With a `write`,
// each change of the property is handed to it to store under the key (in
// `defaults`), once, instead of being set there by the binding.
using UserDefaultsWriter = std::function<void(const QVariant& value)>;
bool bindToUserDefaultsKey(QObject* object, const char* property, const QString& key);
bool bindToUserDefaultsKey(QObject* object, const char* property, const QString& key, vp::UserDefaults& defaults,
                           const QVariant& whenAbsent = QVariant(), UserDefaultsWriter write = {});

}  // namespace vntksl
