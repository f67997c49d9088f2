/*
 * Keeps one item's shift and zoom in memory and moves them to and from a JSON record in the user
 * defaults. Loading decodes and checks the record, then passes its values through the setters,
 * whose signals tell the listeners; saving copies the current values back into the same record and
 * encodes it. An item with a key also has a follower on the store, which repeats the load when the
 * store changes, but only after the owner has called loadsettings() once. Saving is refused until
 * the store knows its values.
 */
#include "views/DraggableData.h"

#include "views/ShiftZoomModifiers.h"

#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "views/StoreFollower.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vp {

// ---- MyStruct ----

QByteArray MyStruct::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("name"), name);
  o.insert(QStringLiteral("age"), age);
  // Width first, then height: fromJson() reads the pair back by position.
  o.insert(QStringLiteral("offsetSize"), QJsonArray{offsetSize.width(), offsetSize.height()});
  o.insert(QStringLiteral("zoomFactor"), zoomFactor);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<MyStruct> MyStruct::fromJson(const QByteArray& json, QString* error) {
  auto fail = [error](const QString& why) -> std::optional<MyStruct> {
    if (error) *error = why;
    return std::nullopt;
  };
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) return fail(QStringLiteral("malformed JSON: ") + parseError.errorString());
  if (!doc.isObject()) return fail(QStringLiteral("the data is not a JSON object"));
  const QJsonObject o = doc.object();
  // Checking presence first lets a missing key be reported apart from a value of the wrong type.
  for (const char* key : {"name", "age", "offsetSize", "zoomFactor"}) {
    if (!o.contains(QLatin1String(key))) return fail(QStringLiteral("no value for key \"%1\"").arg(QLatin1String(key)));
  }
  MyStruct s;
  const QJsonValue name = o.value(QStringLiteral("name"));
  if (!name.isString()) return fail(QStringLiteral("\"name\" is not a string"));
  s.name = name.toString();
  const QJsonValue age = o.value(QStringLiteral("age"));
  const double ageValue = age.toDouble();
  if (!age.isDouble() || ageValue != std::floor(ageValue) || std::abs(ageValue) > 9.0e15)
    return fail(QStringLiteral("\"age\" is not a whole number"));
  s.age = static_cast<qint64>(ageValue);
  const QJsonValue size = o.value(QStringLiteral("offsetSize"));
  const QJsonArray pair = size.toArray();
  if (!size.isArray() || pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
    return fail(QStringLiteral("\"offsetSize\" is not a pair of numbers"));
  s.offsetSize = QSizeF(pair.at(0).toDouble(), pair.at(1).toDouble());
  const QJsonValue zoom = o.value(QStringLiteral("zoomFactor"));
  if (!zoom.isDouble()) return fail(QStringLiteral("\"zoomFactor\" is not a number"));
  s.zoomFactor = zoom.toDouble();
  return s;
}

QString MyStruct::description() const {
  return QStringLiteral("MyStruct(name: \"%1\", age: %2, offsetSize: (%3, %4), zoomFactor: %5)")
      .arg(name)
      .arg(age)
      .arg(describe(offsetSize.width()), describe(offsetSize.height()), describe(zoomFactor));
}

void MyStruct::saveToUserDefaults(const QString& key) const {
  // JSON has no NaN or infinity: Qt would write null, which fromJson() refuses. Returning here
  // leaves whatever is already stored under the key untouched.
  if (!std::isfinite(zoomFactor) || !std::isfinite(offsetSize.width()) || !std::isfinite(offsetSize.height())) {
    print(QStringLiteral("Failed to encode object: a value is not a finite number"));
    return;
  }
  UserDefaults::standard().set(key, toJson());
}

std::optional<MyStruct> MyStruct::loadFromUserDefaults(const QString& key) {
  const std::optional<QByteArray> bytes = UserDefaults::standard().data(key);
  if (!bytes) return std::nullopt;
  QString error;
  std::optional<MyStruct> s = fromJson(*bytes, &error);
  // Absent data has already returned silently; only data that does not decode prints. The caller
  // gets none either way and can go on to its fallback.
  if (!s) print(QStringLiteral("Failed to decode object: ") + error);
  return s;
}

// ---- DraggableData ----

DraggableData::DraggableData(const QString& dummystring, const std::optional<QString>& keyname, QObject* parent)
    : QObject(parent), dummystring_(dummystring), keyname_(keyname) {
  print(QStringLiteral("settng keyname = ") + describeOptional(keyname ? QVariant(*keyname) : QVariant()));
  // Without a key there is nothing to follow: follower_ stays null, settingsKnown() answers true,
  // and loading and saving return early.
  if (!keyname_) return;
  follower_ = new StoreFollower(
      {*keyname_, kDefaultMyStructKey},
      [this] {
        // Until the owner has loaded once, a store change must not overwrite the item's state.
        if (!loaded_) return;
        loadsettings();
        emit settingsReloaded();
      },
      this);
  connect(follower_, &StoreFollower::knownChanged, this, &DraggableData::settingsKnownChanged);
}

bool DraggableData::settingsKnown() const { return !follower_ || follower_->known(); }

// Writes the field before emitting, so a slot that calls the getter sees the new value. The
// field's own signal comes first and only on a difference; changed() follows every write. Setting
// the zoom to 1.0 twice from 0 emits totalzoomChanged once and changed() twice.
template <class T, class Signal>
void DraggableData::assign(T& field, const T& value, Signal signal) {
  const bool differs = !(field == value);
  field = value;
  if (differs) emit(this->*signal)(value);
  emit changed();
}

void DraggableData::setIsDragging(bool v) { assign(isDragging_, v, &DraggableData::isDraggingChanged); }
void DraggableData::setIsZooming(bool v) { assign(isZooming_, v, &DraggableData::isZoomingChanged); }
void DraggableData::setZoomcommand(const QString& v) { assign(zoomcommand_, v, &DraggableData::zoomcommandChanged); }
void DraggableData::setShiftcommand(const QString& v) { assign(shiftcommand_, v, &DraggableData::shiftcommandChanged); }
void DraggableData::setOffsetSize(const QSizeF& v) { assign(offsetSize_, v, &DraggableData::offsetSizeChanged); }
void DraggableData::setCurrentzoom(double v) { assign(currentzoom_, v, &DraggableData::currentzoomChanged); }
void DraggableData::setTotalzoom(double v) { assign(totalzoom_, v, &DraggableData::totalzoomChanged); }
void DraggableData::setIsselected(bool v) { assign(isselected_, v, &DraggableData::isselectedChanged); }
// The x and y offsets and the delta have no signal of their own, so listeners learn of them
// through changed() alone.
void DraggableData::setOffsetX(double v) {
  offsetX_ = v;
  emit changed();
}
void DraggableData::setOffsetY(double v) {
  offsetY_ = v;
  emit changed();
}
void DraggableData::setDeltaOffset(const QSizeF& v) {
  deltaOffset_ = v;
  emit changed();
}

QString DraggableData::prefix(const char* operation) const {
  return QStringLiteral("Inside DraggableData->") + QLatin1String(operation);
}

void DraggableData::loadsettings() {
  const QString p = prefix("loadsettings()");
  print(p + QStringLiteral("......keyanme = ") + describeOptional(keyname_ ? QVariant(*keyname_) : QVariant()));
  if (!keyname_) {
    print(p + QStringLiteral("......keyname NOT set..."));
    return;
  }
  // Set before reading, so that an item which ends up on the built-in values still reloads when
  // the store brings a record.
  loaded_ = true;
  auto adopt = [this](const MyStruct& record) {
    // The whole record is kept, not just the two values shown, so that savesettings() writes its
    // name and age back unchanged.
    mystruct_ = record;
    print(QStringLiteral("Loaded setting mystruct:"));
    print(record.description());
    // The shift is announced before the zoom: a slot on offsetSizeChanged still reads the previous
    // totalzoom().
    setOffsetSize(record.offsetSize);
    setTotalzoom(record.zoomFactor);
  };
  // An own record that does not decode counts as missing here and leads to the fallback too.
  if (const std::optional<MyStruct> own = MyStruct::loadFromUserDefaults(*keyname_)) {
    adopt(*own);
    return;
  }
  if (const std::optional<MyStruct> fallback = MyStruct::loadFromUserDefaults(kDefaultMyStructKey)) {
    adopt(*fallback);
    print(p + QStringLiteral("......settings[") + *keyname_ + QStringLiteral("]  USING FACTORY DEFAULTS..."));
    return;
  }
  print(p + QStringLiteral("......UNABLE to load settings[") + *keyname_ + QStringLiteral("]"));
  // Neither record exists: start from the built-in record (no shift, natural
  // size) rather than a zoom of 0, which would draw the item at no size.
  const MyStruct builtIn;
  mystruct_ = builtIn;
  setOffsetSize(builtIn.offsetSize);
  setTotalzoom(builtIn.zoomFactor);
}

void DraggableData::savesettings() {
  const QString p = prefix("savesettings()");
  print(p + QStringLiteral("......keyanme = ") + describeOptional(keyname_ ? QVariant(*keyname_) : QVariant()));
  if (!keyname_) {
    print(p + QStringLiteral("......keyname NOT set..."));
    return;
  }
  if (!settingsKnown()) {
    print(p + QStringLiteral("......settings[") + *keyname_ + QStringLiteral("] are still being read: NOT saved..."));
    return;
  }
  // Only these two fields are replaced; the rest is what the last load left in the record.
  mystruct_.offsetSize = offsetSize_;
  mystruct_.zoomFactor = totalzoom_;
  print(QStringLiteral("saving mystruct:"));
  print(mystruct_.description());
  mystruct_.saveToUserDefaults(*keyname_);
}

void DraggableData::testmethod() const {
  print(prefix("testmethod()") + QStringLiteral(" ....... keyname = ") +
        describeOptional(keyname_ ? QVariant(*keyname_) : QVariant()) + QStringLiteral(", offsetSize = (") +
        describe(offsetSize_.width()) + QStringLiteral(", ") + describe(offsetSize_.height()) +
        QStringLiteral("), totalzoom = ") + describe(totalzoom_));
}

// Uses the magnification modifier's own clamp, so the two cannot drift apart.
double DraggableData::constrainzoom(double zoom) const { return MagnificationViewModifier::clampZoom(zoom); }

}  // namespace vp
