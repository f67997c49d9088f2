// The drag, zoom and shift state of one floating item, and its persisted
// record. The screen that shows the item owns the DraggableData; the shift
// and magnification modifiers, the control panel and the screen share it.
#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vp {

class StoreFollower;

// The persisted part of a floating item's state, kept as JSON data under the
// item's user-defaults key: {"name", "age", "offsetSize": [w, h], "zoomFactor"}.
struct MyStruct {
  QString name = QStringLiteral("noname");
  qint64 age = 18;
  QSizeF offsetSize{0, 0};
  double zoomFactor = 1.0;

  QByteArray toJson() const;
  // All four keys are required; on failure `error` says why.
  static std::optional<MyStruct> fromJson(const QByteArray& json, QString* error = nullptr);
  QString description() const;

  // Stores the record as JSON data under `key` in the standard user defaults.
  void saveToUserDefaults(const QString& key) const;
  // The record under `key`: none when the key holds no data, and none after
  // printing "Failed to decode object: ..." when the data does not decode.
  static std::optional<MyStruct> loadFromUserDefaults(const QString& key);

  bool operator==(const MyStruct&) const = default;
};

// The key whose record every item falls back to when its own key holds none.
inline const QString kDefaultMyStructKey = QStringLiteral("prefmystructkeyDefault");

class DraggableData : public QObject {
  Q_OBJECT
 public:
  DraggableData(const QString& dummystring, const std::optional<QString>& keyname, QObject* parent = nullptr);

  bool isDragging() const { return isDragging_; }
  bool isZooming() const { return isZooming_; }
  QString offsetXprefName() const { return offsetXprefName_; }
  QString offsetYprefName() const { return offsetYprefName_; }
  QString zoomcommand() const { return zoomcommand_; }
  QString shiftcommand() const { return shiftcommand_; }
  QSizeF offsetSize() const { return offsetSize_; }
  QString dummystring() const { return dummystring_; }
  double scale() const { return scale_; }
  double offsetX() const { return offsetX_; }
  double offsetY() const { return offsetY_; }
  double currentzoom() const { return currentzoom_; }
  double totalzoom() const { return totalzoom_; }
  QSizeF deltaOffset() const { return deltaOffset_; }
  std::optional<QString> keyname() const { return keyname_; }
  bool isselected() const { return isselected_; }
  const MyStruct& mystruct() const { return mystruct_; }

  void setIsDragging(bool v);
  void setIsZooming(bool v);
  void setZoomcommand(const QString& v);
  void setShiftcommand(const QString& v);
  void setOffsetSize(const QSizeF& v);
  void setOffsetX(double v);
  void setOffsetY(double v);
  void setCurrentzoom(double v);
  void setTotalzoom(double v);
  void setDeltaOffset(const QSizeF& v);
  void setIsselected(bool v);

  // Reads the record under the key, else the fallback record, else the
  // built-in defaults (no shift, zoom 1.0), into offsetSize and totalzoom.
  // Once loaded, the record follows the store: it is read again when the
  // store comes to know its values and whenever the file brings a new one
  // (settingsReloaded() then tells the modifiers).
  void loadsettings();
  // Copies offsetSize and totalzoom into the record and stores it under the
  // key. The fallback key is never written. Nothing is stored while the
  // store does not know its values yet: what is shown then is built on the
  // factory record, and saved it would replace the user's placement.
  void savesettings();

  // Whether the placement shown is the stored one (not one built on factory
  // values while the preferences are still being read): the modifiers and
  // controls change it only then.
  bool settingsKnown() const;
  // Prints the object's state; changes nothing.
  void testmethod() const;
  // The zoom within the range a committed zoom keeps (0.5 to 3.0).
  double constrainzoom(double zoom) const;

 signals:
  // Emitted after every write of any field.
  void changed();
  // Emitted when the value really changed.
  void isDraggingChanged(bool);
  void isZoomingChanged(bool);
  void zoomcommandChanged(const QString&);
  void shiftcommandChanged(const QString&);
  void offsetSizeChanged(const QSizeF&);
  void currentzoomChanged(double);
  void totalzoomChanged(double);
  void isselectedChanged(bool);
  // The store came to know its values (the controls may act).
  void settingsKnownChanged(bool known);
  // The record was read again from the store: offsetSize and totalzoom
  // are the stored ones.
  void settingsReloaded();

 private:
  template <class T, class Signal>
  void assign(T& field, const T& value, Signal signal);
  QString prefix(const char* operation) const;

  bool isDragging_ = false;
  bool isZooming_ = false;
  QString offsetXprefName_;
  QString offsetYprefName_;
  QString zoomcommand_ = QStringLiteral("reset");
  QString shiftcommand_ = QStringLiteral("reset");
  QSizeF offsetSize_{0, 0};
  QString dummystring_ = QStringLiteral("Internal dummy string");
  double scale_ = 1.0;
  double offsetX_ = 0;
  double offsetY_ = 0;
  double currentzoom_ = 0;
  double totalzoom_ = 0;
  QSizeF deltaOffset_{0, 0};
  std::optional<QString> keyname_;
  bool isselected_ = false;
  MyStruct mystruct_;
  bool loaded_ = false;
  StoreFollower* follower_ = nullptr;
};

}  // namespace vp
