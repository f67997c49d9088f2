/*
 * Turns the application's font, palette and assets into the looks the screens share. The font and
 * colour functions answer from the current state, while the modifier objects are children of the
 * widget they style and watch through an event filter on the application: for widgets being
 * polished, or for a palette change, on which they work out their colour anew. Those filters let
 * each event pass on. addBorder() and CustomTextFieldStyle set their look once and don't follow
 * later changes.
 */
#include "views/Styling.h"

#include "platform/Bundle.h"
#include "platform/PropertyList.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>

namespace vp {

bool isDarkColorScheme() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// With an application font of 10 points, Title comes out bold at 16 and Caption at 8. Bold is set
// either way, so even a bold application font gives a plain Body.
QFont textStyleFont(TextStyle style) {
  double scale = 1.0;
  bool bold = false;
  switch (style) {
    case TextStyle::Title:
      scale = 1.6;
      bold = true;
      break;
    case TextStyle::Title3: scale = 1.25; break;
    case TextStyle::Headline: bold = true; break;
    case TextStyle::Body: break;
    case TextStyle::Subheadline: scale = 0.9; break;
    case TextStyle::Footnote: scale = 0.85; break;
    case TextStyle::Caption: scale = 0.8; break;
    case TextStyle::Caption2: scale = 0.75; break;
  }
  QFont f = QApplication::font();
  // A font sized in pixels reports a point size of -1; it keeps its size and takes the weight
  // alone.
  if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale);
  f.setBold(bold);
  return f;
}

double controlSizeScale(ControlSize size) {
  switch (size) {
    case ControlSize::Mini: return 0.75;
    case ControlSize::Small: return 0.85;
    case ControlSize::Regular: break;
  }
  return 1.0;
}

namespace {

// Sizes each control under its root as it is first polished, that is
// before it is first shown, wherever and whenever it was made.
class ControlSizeModifier : public QObject {
 public:
  ControlSizeModifier(QWidget* root, ControlSize size) : QObject(root), root_(root), scale_(controlSizeScale(size)) {
    // A widget is polished once, by the application: only it hears of
    // every widget made under the root.
    qApp->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>()) apply(w);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      // isAncestorOf() stops at a window's edge, so controls in a separate dialog opened under the
      // root are passed over here.
      if (root_->isAncestorOf(w)) apply(w);
    }
    return false;
  }

 private:
  static bool isControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
  }
  void apply(QWidget* w) const {
    // A font of the control's own, or a field inside a picker or stepper
    // (sized with it), is left as it is.
    if (!isControl(w) || w->property(kSized).toBool()) return;
    if (w->testAttribute(Qt::WA_SetFont) || (w->parentWidget() && isControl(w->parentWidget()))) return;
    // Marked before the size test below, so a control that gets this far is judged once: a later
    // pass, or another modifier above it, doesn't scale it again.
    w->setProperty(kSized, true);
    // A text style set above the control keeps its size (and the control
    // follows it); a control in the body's text comes in its own size.
    const double body = QApplication::font(w).pointSizeF();
    // An inherited text style shows as a size other than the body's. With a body of 10 points, a
    // Small button goes to 8.5, while one under a Caption font of 8 stays at 8.
    if (body <= 0 || w->font().pointSizeF() != body) return;
    QFont f = w->font();
    f.setPointSizeF(body * scale_);
    w->setFont(f);
  }
  static constexpr const char* kSized = "vpControlSized";
  QWidget* root_;
  double scale_;
};

}  // namespace

void setControlSize(QWidget* root, ControlSize size) {
  if (root) new ControlSizeModifier(root, size);
}

QColor assetColor(const QString& name, bool dark) {
  // Read at the first call and kept while the program runs; later changes to the file are not
  // seen.
  static const QVariantMap colors = [] {
    const QString path = Bundle::main().pathForResource(QStringLiteral("Colors"), QStringLiteral("plist"),
                                                        QStringLiteral("Assets"));
    return path.isEmpty() ? QVariantMap() : toMap(readPropertyListFile(path));
  }();
  const QVariantMap entry = toMap(colors.value(name));
  // An entry without a dark variant falls back to its light one.
  const QString text = entry.value(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                   entry.value(QStringLiteral("light")))
                           .toString();
  return QColor::fromString(text);
}

InsetViewModifier::InsetViewModifier(QWidget* content) : QObject(content) {
  content->setContentsMargins(10, 10, 10, 10);
  content->setAutoFillBackground(true);
  // The application, not the widget, hears of its palette changing.
  qApp->installEventFilter(this);
  apply();
}

void InsetViewModifier::apply() {
  auto* content = static_cast<QWidget*>(parent());
  const QColor c = assetColor(QStringLiteral("MyBackgroundColor"), isDarkColorScheme());
  if (!c.isValid()) return;
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, c);
  content->setPalette(pal);
}

bool InsetViewModifier::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application sees events bound for other objects too; the first test keeps one
  // palette change from being handled once for each receiver.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) apply();
  return false;
}

void CustomTextFieldStyle::apply(QLineEdit* field) {
  field->setFixedHeight(24 + 2 * 5);
  field->setStyleSheet(QStringLiteral(
      "QLineEdit { background: white; color: black; border: none; border-radius: 10px; padding: 5px 10px; }"));
}

RoundedWhiteShadowModifier::RoundedWhiteShadowModifier(QWidget* content) : QObject(content), content_(content) {
  auto* shadow = new QGraphicsDropShadowEffect(content);
  shadow->setBlurRadius(10);  // a blur radius of twice the shadow radius
  shadow->setOffset(0, 0);
  shadow->setColor(QColor(0, 0, 0, 84));
  content->setGraphicsEffect(shadow);
  content->setAttribute(Qt::WA_StyledBackground);
  qApp->installEventFilter(this);
  apply();
}

QColor RoundedWhiteShadowModifier::cardColor() const {
  return isDarkColorScheme() ? QColor(Qt::gray) : QColor(Qt::white);
}

void RoundedWhiteShadowModifier::apply() {
  if (!content_ || applying_) return;
  applying_ = true;
  // The sheet selects by object name, so that child widgets don't take on the card's background
  // and radius. A name already set is kept; a nameless widget is given one for the selector to
  // match.
  const QString name = content_->objectName().isEmpty() ? QStringLiteral("roundedWhiteShadow") : content_->objectName();
  content_->setObjectName(name);
  content_->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: 10px; }")
                              .arg(name, cardColor().name()));
  applying_ = false;
}

bool RoundedWhiteShadowModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) apply();
  return false;
}

// Replaces the widget's style sheet and graphics effect, so it doesn't combine with
// RoundedWhiteShadowModifier on one widget. Width 2, opaque red and radius 8 on an unnamed widget
// give "#bordered { border: 2px solid #ffff0000; border-radius: 8px; }".
QWidget* addBorder(QWidget* content, const QColor& color, double width, double cornerRadius) {
  if (content->objectName().isEmpty()) content->setObjectName(QStringLiteral("bordered"));
  content->setAttribute(Qt::WA_StyledBackground);
  content->setStyleSheet(QStringLiteral("#%1 { border: %2px solid %3; border-radius: %4px; }")
                             .arg(content->objectName())
                             .arg(width)
                             .arg(color.name(QColor::HexArgb))
                             .arg(cornerRadius));
  auto* shadow = new QGraphicsDropShadowEffect(content);
  shadow->setBlurRadius(4);
  shadow->setOffset(1, 1);
  shadow->setColor(Qt::gray);
  content->setGraphicsEffect(shadow);
  return content;
}

}  // namespace vp
