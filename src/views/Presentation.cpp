#include "views/Presentation.h"

#include <QDialog>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace vp {

namespace {

// The presented screen holding `view` and its presenter.
std::pair<QWidget*, Presenter*> findPresentation(const QWidget* view) {
  for (QWidget* w = const_cast<QWidget*>(view); w; w = w->parentWidget()) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      if (auto* presenter = dynamic_cast<Presenter*>(p)) {
        if (presenter->presents(w)) return {w, presenter};
        break;
      }
    }
    if (auto* dialog = qobject_cast<QDialog*>(w)) return {dialog, nullptr};
  }
  return {nullptr, nullptr};
}

}  // namespace

bool dismiss(QWidget* view) {
  auto [screen, presenter] = findPresentation(view);
  if (!screen) return false;
  if (presenter) {
    presenter->dismissScreen(screen);
    return true;
  }
  if (auto* dialog = qobject_cast<QDialog*>(screen)) {
    if (!dialog->isVisible()) return false;
    dialog->reject();
    return true;
  }
  return false;
}

bool isPresented(const QWidget* view) { return findPresentation(view).first != nullptr; }

void setNavigationTitle(QWidget* screen, const QString& title) {
  screen->setProperty("vpNavigationTitle", title);
}
QString navigationTitle(const QWidget* screen) {
  // A screen without a title of its own shows the one a view inside it
  // gives (the outermost first, as the screen lays them out).
  QList<const QWidget*> level{screen};
  while (!level.isEmpty()) {
    QList<const QWidget*> next;
    for (const QWidget* w : std::as_const(level)) {
      const QString title = w->property("vpNavigationTitle").toString();
      if (!title.isEmpty()) return title;
      for (const QObject* child : w->children())
        if (auto* view = qobject_cast<const QWidget*>(child); view && !view->isWindow() && view->isVisibleTo(screen))
          next.append(view);
    }
    level = next;
  }
  return {};
}
void setBackButtonHidden(QWidget* screen, bool hidden) {
  screen->setProperty("vpBackButtonHidden", hidden);
}
bool backButtonHidden(const QWidget* screen) {
  return screen->property("vpBackButtonHidden").toBool();
}

void showPopover(QWidget* popover, const QWidget* anchor, QSize preferred) {
  // The window's inside: its own frame (borders, handles) is not room the
  // popover may take.
  const QWidget* window = anchor->window();
  QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
  if (const QScreen* screen = anchor->screen()) bounds &= screen->availableGeometry();
  // The popover's own frame, where its window has one, lies inside too.
  popover->winId();
  const QMargins frame = popover->windowHandle() ? popover->windowHandle()->frameMargins() : QMargins();
  bounds = bounds.marginsRemoved(frame);
  const QSize minimum = popover->minimumSize();
  const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  const int width = std::max(minimum.width(), std::min(preferred.width(), bounds.width()));
  // Below the anchor (and its frame) while there is room for the minimum
  // there; else as low as it fits, over the anchor.
  const int below = bounds.bottom() - at.bottom() - frame.top();
  const int room = below >= minimum.height() ? below : bounds.height();
  const int height = std::max(minimum.height(), std::min(preferred.height(), room));
  const int x = std::max(bounds.left(), std::min(at.center().x() - width / 2, bounds.right() + 1 - width));
  const int y = below >= minimum.height() ? at.bottom() + 1 + frame.top()
                                          : std::max(bounds.top(), bounds.bottom() + 1 - height);
  popover->setGeometry(x, y, width, height);
  popover->show();
}

}  // namespace vp
