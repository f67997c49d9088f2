// Binding of an object's property to a user-defaults key.
#pragma once

#include <QObject>
#include <QString>

namespace vp {
class UserDefaults;
}

namespace vntksl {

// Keeps `property` of `object` and the user-defaults `key` in step: the
// property takes the key's value now (when the key has one) and after every
// change of the key; when the property has a change signal, every change of
// the property is written to the key. The binding ends with the object.
// False (logged) when the object has no such writable property.
bool bindToUserDefaultsKey(QObject* object, const char* property, const QString& key);
bool bindToUserDefaultsKey(QObject* object, const char* property, const QString& key, vp::UserDefaults& defaults);

}  // namespace vntksl
