// Finds what a window too small for its content does to its widgets: a
// widget smaller than its layout needs (its rows then overlap or are cut
// off), or a widget lying partly outside its parent. Content inside a
// scroll area may reach past the visible part: it scrolls.
#pragma once

#include <QAbstractScrollArea>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vptest {

inline QString widgetName(const QWidget* w) {
  QString name = QString::fromLatin1(w->metaObject()->className());
  if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (!p->objectName().isEmpty() || p->isWindow()) {
      name += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className()) +
              (p->objectName().isEmpty() ? QString() : QLatin1Char('#') + p->objectName());
      break;
    }
  return name;
}

inline bool scrolledContent(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  const QWidget* area = parent ? parent->parentWidget() : nullptr;
  auto* scroll = qobject_cast<const QAbstractScrollArea*>(area);
  return scroll && scroll->viewport() == parent;
}

inline bool placedBy(const QLayout* layout, const QWidget* w) {
  for (int i = 0; layout && i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == w || placedBy(item->layout(), w)) return true;
  }
  return false;
}

// One line per visible widget under `root` (itself included) that is cut.
inline QStringList cutWidgets(QWidget* root) {
  QStringList cut;
  QList<QWidget*> widgets{root};
  widgets += root->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (!w->isVisible() || (w != root && w->isWindow())) continue;
    if (QLayout* layout = w->layout()) {
      const QSize need = layout->totalMinimumSize();
      if (w->width() < need.width() || w->height() < need.height())
        cut << QStringLiteral("%1: %2x%3, needs %4x%5")
                   .arg(widgetName(w))
                   .arg(w->width())
                   .arg(w->height())
                   .arg(need.width())
                   .arg(need.height());
    }
    QWidget* parent = w->parentWidget();
    if (w == root || !parent || scrolledContent(w)) continue;
    // Only widgets a layout places: overlays placed by hand may overhang.
    if (!placedBy(parent->layout(), w)) continue;
    if (!parent->rect().contains(w->geometry()))
      cut << QStringLiteral("%1: outside its parent").arg(widgetName(w));
  }
  return cut;
}

// Empty when `popup`, its frame included, lies wholly inside `window` (inside
// its frame) and the screen's available area; else what sticks out.
inline QString outsideWindow(const QWidget* popup, const QWidget* window) {
  QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
  if (const QScreen* screen = window->screen()) bounds &= screen->availableGeometry();
  const QRect placed = popup->frameGeometry();
  if (bounds.contains(placed)) return {};
  const auto text = [](const QRect& r) {
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
  };
  return text(placed) + QStringLiteral(" outside ") + text(bounds);
}

}  // namespace vptest
