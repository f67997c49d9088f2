// Paper templates (aspect ratio = paper height / paper width) and the compact
// picker that edits a host's template text and ratio value.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace vp {

enum class AspectRatio { _8x10, _5x7, _4x6, _3x4, _1x1, _custom };

// All cases in menu order.
QList<AspectRatio> allAspectRatios();
QString rawValue(AspectRatio ratio);
// The case whose raw value is exactly `text`.
std::optional<AspectRatio> aspectRatioFromRawValue(const QString& text);
// Height / width of a preset; nothing for "_custom".
std::optional<double> presetAspectRatioValue(AspectRatio ratio);

inline const QString kDefaultAspectRatio = QStringLiteral("3x4");
inline constexpr double kDefaultAspectRatioValue = 4.0 / 3.0;

class PickAspectRatioView : public QWidget {
  Q_OBJECT
 public:
  // The host's starting template text and value; the picker computes nothing
  // until one of them changes.
  PickAspectRatioView(const QString& selectedAspectRatio, double aspectRatioValue, QWidget* parent = nullptr);

  QString selectedAspectRatio() const { return selected_; }
  // Sets the template (as the menu does); reacts only to a real change.
  void setSelectedAspectRatio(const QString& text);
  double aspectRatioValue() const { return value_; }
  // The host's own write of the value; no reaction besides the display.
  void setAspectRatioValue(double value);

  bool showCustomAspectRatio() const { return showCustom_; }
  QString customWidth() const;
  QString customHeight() const;

  // Writes the value from the template and, for "_custom", the typed sizes.
  void calculateAspectRatioValue();

  // The menu's case: the template's, or 8x10 when the text names none.
  AspectRatio menuSelection() const;

  QComboBox* menu() const { return menu_; }
  QLineEdit* widthField() const { return width_; }
  QLineEdit* heightField() const { return height_; }
  QLabel* valueLabel() const { return valueLabel_; }
  QLabel* customRatioLabel() const { return customLabel_; }
  QWidget* customRow() const { return customRow_; }

 signals:
  void selectedAspectRatioChanged(const QString& text);
  void aspectRatioValueChanged(double value);

 private:
  void writeValue(double value);
  void setShowCustomAspectRatio(bool show);
  void sizesEdited();
  void refresh();

  QString selected_;
  double value_;
  bool showCustom_ = false;
  QComboBox* menu_;
  QLabel* valueLabel_;
  QWidget* customRow_;
  QLineEdit* width_;
  QLineEdit* height_;
  QLabel* customLabel_;
};

}  // namespace vp
