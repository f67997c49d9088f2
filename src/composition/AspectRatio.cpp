/*
 * Lets the user pick a height-to-width proportion, either a preset from a menu or one worked out
 * from two typed sizes. The view holds the selection as text and the proportion as a number. A
 * menu choice goes through setSelectedAspectRatio and an edited size through sizesEdited; both
 * reach calculateAspectRatioValue, which stores its result through setAspectRatioValue. The
 * setters change the state and emit, and refresh() then redraws the widgets from it.
 */
#include "composition/AspectRatio.h"

#include "composition/NumberText.h"
#include "platform/Print.h"
#include "views/PressModifiers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace vp {

// The order here is the menu's order. aspectRatioFromRawValue searches this list too, so a ratio
// left out could be neither picked nor recognised.
QList<AspectRatio> allAspectRatios() {
  return {AspectRatio::_8x10, AspectRatio::_5x7, AspectRatio::_4x6,
          AspectRatio::_3x4,  AspectRatio::_1x1, AspectRatio::_custom};
}

QString rawValue(AspectRatio ratio) {
  switch (ratio) {
    case AspectRatio::_8x10: return QStringLiteral("8x10");
    case AspectRatio::_5x7: return QStringLiteral("5x7");
    case AspectRatio::_4x6: return QStringLiteral("4x6");
    case AspectRatio::_3x4: return QStringLiteral("3x4");
    case AspectRatio::_1x1: return QStringLiteral("1x1");
    case AspectRatio::_custom: return QStringLiteral("_custom");
  }
  return {};
}

// The match is exact, case included: "8x10" is found, "8X10" gives nullopt.
std::optional<AspectRatio> aspectRatioFromRawValue(const QString& text) {
  for (AspectRatio r : allAspectRatios())
    if (rawValue(r) == text) return r;
  return std::nullopt;
}

// Second number of the name over the first, so 5x7 gives 7 / 5 = 1.4. The custom ratio has no
// fixed value and answers nullopt, which sends calculateAspectRatioValue on to the typed sizes.
std::optional<double> presetAspectRatioValue(AspectRatio ratio) {
  switch (ratio) {
    case AspectRatio::_8x10: return 1.25;
    case AspectRatio::_5x7: return 1.4;
    case AspectRatio::_4x6: return 1.5;
    case AspectRatio::_3x4: return 4.0 / 3.0;
    case AspectRatio::_1x1: return 1.0;
    case AspectRatio::_custom: return std::nullopt;
  }
  return std::nullopt;
}

PickAspectRatioView::PickAspectRatioView(const QString& selectedAspectRatio, double aspectRatioValue, QWidget* parent)
    : QWidget(parent), selected_(selectedAspectRatio), value_(aspectRatioValue) {
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignHCenter);

  auto* menuRow = new QHBoxLayout;
  auto* menuLabel = new QLabel(QStringLiteral("Aspect Ratio"), this);
  menu_ = new QComboBox(this);
  menu_->setAccessibleName(QStringLiteral("Aspect Ratio"));
  menuLabel->setBuddy(menu_);
  // The enum value travels as item data, so refresh() can find an entry without relying on its
  // position.
  for (AspectRatio r : allAspectRatios()) menu_->addItem(rawValue(r), static_cast<int>(r));
  menuRow->addWidget(menuLabel);
  menuRow->addWidget(menu_);
  layout->addLayout(menuRow);

  QFont caption = font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  valueLabel_ = new QLabel(this);
  QFont bold = caption;
  bold.setBold(true);
  valueLabel_->setFont(bold);
  valueLabel_->setStyleSheet(QStringLiteral("color: red;"));
  valueLabel_->setAlignment(Qt::AlignCenter);
  layout->addWidget(valueLabel_);

  customRow_ = new QWidget(this);
  customRow_->setFont(caption);
  auto* row = new QHBoxLayout(customRow_);
  row->setContentsMargins(4, 4, 4, 4);
  width_ = new QLineEdit(customRow_);
  width_->setPlaceholderText(QStringLiteral("Width"));
  height_ = new QLineEdit(customRow_);
  height_->setPlaceholderText(QStringLiteral("Height"));
  new NumericTextFieldModifier(width_);
  new NumericTextFieldModifier(height_);
  row->addWidget(width_);
  row->addWidget(new QLabel(QStringLiteral("x"), customRow_));
  row->addWidget(height_);
  layout->addWidget(customRow_);

  customLabel_ = new QLabel(this);
  customLabel_->setAlignment(Qt::AlignCenter);
  layout->addWidget(customLabel_);

  connect(menu_, &QComboBox::activated, this, [this](int index) {
    setSelectedAspectRatio(rawValue(static_cast<AspectRatio>(menu_->itemData(index).toInt())));
    refresh();
  });
  // The digits-only filter may rewrite the text inside this signal: always
  // read the field's current text.
  connect(width_, &QLineEdit::textChanged, this, &PickAspectRatioView::sizesEdited);
  connect(height_, &QLineEdit::textChanged, this, &PickAspectRatioView::sizesEdited);
  // Must come last: refresh() uses the menu, both size fields and the labels.
  refresh();
}

QString PickAspectRatioView::customWidth() const { return width_->text(); }
QString PickAspectRatioView::customHeight() const { return height_->text(); }

// Text that names no ratio shows as 8x10 in the menu, while selected_ keeps the text as given.
AspectRatio PickAspectRatioView::menuSelection() const {
  return aspectRatioFromRawValue(selected_).value_or(AspectRatio::_8x10);
}

void PickAspectRatioView::setSelectedAspectRatio(const QString& text) {
  if (text == selected_) return;
  selected_ = text;
  // selected_ is already set, so a listener that passes the same text back returns at once. The
  // proportion is still the old one here: going from 8x10 at 1.25 to 5x7, listeners hear "5x7"
  // first and 1.4 afterwards.
  emit selectedAspectRatioChanged(text);
  print(QStringLiteral("onChange of selectedAspectRatio = ") + text);
  if (text != rawValue(AspectRatio::_custom)) {
    print(QStringLiteral("back to PRESET aspect ratio..."));
    setShowCustomAspectRatio(false);
    calculateAspectRatioValue();
  } else {
    print(QStringLiteral("back to CUSTOM aspect ratio..."));
    // The proportion stays as it was until a size is edited.
    setShowCustomAspectRatio(true);
  }
  // Needed even after a calculation, because setAspectRatioValue returns before its own refresh
  // when the number is unchanged.
  refresh();
}

void PickAspectRatioView::setAspectRatioValue(double value) {
  // Stops a listener that writes the value back from causing an endless round of signals.
  if (value == value_) return;
  value_ = value;
  emit aspectRatioValueChanged(value);
  refresh();
}

void PickAspectRatioView::writeValue(double value) { setAspectRatioValue(value); }

// Changes the flag alone; the row appears or disappears at the caller's next refresh().
void PickAspectRatioView::setShowCustomAspectRatio(bool show) {
  if (show == showCustom_) return;
  showCustom_ = show;
  print(QStringLiteral("showCustomAspectRatio CHANGED to : ") + (show ? QStringLiteral("true") : QStringLiteral("false")));
}

void PickAspectRatioView::calculateAspectRatioValue() {
  if (const std::optional<AspectRatio> r = aspectRatioFromRawValue(selected_)) {
    if (const std::optional<double> preset = presetAspectRatioValue(*r)) {
      writeValue(*preset);
      return;
    }
    const std::optional<double> w = parseWholeDouble(width_->text());
    if (!w) return;
    const std::optional<double> h = parseWholeDouble(height_->text());
    if (!h) return;
    // A zero size gives no usable paper proportion: keep the value as it is,
    // as for a size that does not convert.
    const double ratio = *h / *w;
    // Height 6 over width 4 gives 1.5 and passes. Width 0 gives infinity, or NaN when both are 0;
    // NaN would slip past the <= 0 test alone.
    if (!std::isfinite(ratio) || ratio <= 0) return;
    writeValue(ratio);
    return;
  }
  writeValue(1.0);
}

void PickAspectRatioView::sizesEdited() {
  if (!width_->text().isEmpty() && !height_->text().isEmpty()) calculateAspectRatioValue();
  // Runs for an emptied field too, so that the custom label is hidden again.
  refresh();
}

void PickAspectRatioView::refresh() {
  {
    // Keeps this programmatic change from reaching listeners as a change of index.
    const QSignalBlocker block(menu_);
    menu_->setCurrentIndex(menu_->findData(static_cast<int>(menuSelection())));
  }
  valueLabel_->setText(QStringLiteral("aspectRatioValue: ") + QString::asprintf("%lf", value_));
  customRow_->setVisible(showCustom_);
  const bool both = !width_->text().isEmpty() && !height_->text().isEmpty();
  customLabel_->setVisible(showCustom_ && both);
  customLabel_->setText(QStringLiteral("Custom Aspect Ratio: ") + width_->text() + QStringLiteral("x") +
                        height_->text() + QStringLiteral(" = [") + QString::asprintf("%lf", value_) +
                        QStringLiteral("]"));
}

}  // namespace vp
