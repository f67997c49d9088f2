#include "views/Styling.h"

#include "platform/Bundle.h"
#include "platform/PropertyList.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>

namespace vp {

bool isDarkColorScheme() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QColor assetColor(const QString& name, bool dark) {
  static const QVariantMap colors = [] {
    const QString path = Bundle::main().pathForResource(QStringLiteral("Colors"), QStringLiteral("plist"),
                                                        QStringLiteral("Assets"));
    return path.isEmpty() ? QVariantMap() : toMap(readPropertyListFile(path));
  }();
  const QVariantMap entry = toMap(colors.value(name));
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
