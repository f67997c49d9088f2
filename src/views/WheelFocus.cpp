#include "views/WheelFocus.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace vp {

namespace {

// A control whose value the wheel changes; a scroll area's own scroll bars
// are the page's scrolling, not a value.
bool changesByTheWheel(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
         qobject_cast<const QComboBox*>(w);
}

class WheelFocusRule : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel) return false;
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || !changesByTheWheel(control)) return false;
    if (event->type() == QEvent::Polish) {
      // Taken by the wheel, the focus would let the very turn that rolls
      // past change the value.
      if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    if (control->hasFocus()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    bool inScrolledPage = false;
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
      if (!area || area->viewport() != w) continue;
      inScrolledPage = true;
      QWheelEvent forwarded(w->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                            wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                            wheel->inverted(), wheel->source(), wheel->pointingDevice());
      forwarded.setAccepted(false);
      QCoreApplication::sendEvent(w, &forwarded);
      if (forwarded.isAccepted()) break;  // else a page further out may still scroll
    }
    if (!inScrolledPage) return false;
    // The control keeps its value, whether or not a page scrolled.
    event->accept();
    return true;
  }
};

}  // namespace

void installWheelFocusRule() {
  static const QString name = QStringLiteral("wheelFocusRule");
  auto* app = QCoreApplication::instance();
  if (!app || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
  auto* rule = new WheelFocusRule(app);
  rule->setObjectName(name);
  app->installEventFilter(rule);
}

}  // namespace vp
