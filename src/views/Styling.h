// Shared looks: the text styles and control sizes, an inset panel on an
// asset colour, the rounded text-field style, a rounded white card with a
// soft shadow, and a rounded border.
#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vp {

// Whether the application is drawn in the dark colour scheme: judged from
// the application's palette, which follows the system's appearance (not
// from a widget's own palette, which a style may have set).
bool isDarkColorScheme();

// The named text styles, each a size relative to the application's font
// (the body): every screen takes its titles, footnotes and captions from
// here.
enum class TextStyle { Title, Title3, Headline, Body, Subheadline, Footnote, Caption, Caption2 };
QFont textStyleFont(TextStyle style);

// The sizes a control comes in: the smaller ones show their text smaller,
// and are drawn smaller with it.
enum class ControlSize { Mini, Small, Regular };
double controlSizeScale(ControlSize size);
// Every control under `root` (buttons, fields, pickers, steppers), those
// made later included, comes in `size`: its text at that size, unless a
// text style set above it or its own font says otherwise. The size is held
// by an object `root` owns.
void setControlSize(QWidget* root, ControlSize size);

// A named colour of the application's assets ("Assets/Colors.plist" in the
// resources: name -> {"light": "#rrggbb", "dark": "#rrggbb"}); invalid when
// there is no such colour.
QColor assetColor(const QString& name, bool dark = false);

// Pads the content by 10 on every edge over the asset colour
// "MyBackgroundColor".
class InsetViewModifier : public QObject {
  Q_OBJECT
 public:
  explicit InsetViewModifier(QWidget* content);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();
};

// White, 24 high, padded 10 across and 5 down, corner radius 10.
class CustomTextFieldStyle {
 public:
  static void apply(QLineEdit* field);
};

// A rounded card (radius 10), white, or grey in the dark scheme, with a
// soft black shadow (radius 5, no offset); follows scheme changes.
class RoundedWhiteShadowModifier : public QObject {
  Q_OBJECT
 public:
  explicit RoundedWhiteShadowModifier(QWidget* content);
  QColor cardColor() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();
  QPointer<QWidget> content_;
  bool applying_ = false;
};

// Clips to a rounded rectangle and strokes its edge with `color` and
// `width`, with a small grey shadow.
QWidget* addBorder(QWidget* content, const QColor& color, double width, double cornerRadius);

}  // namespace vp
