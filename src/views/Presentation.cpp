#include "views/Presentation.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <vector>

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

// The inside of `widget`'s window on the screen: the window's own frame
// (title, borders, handles) is not room that what it shows may take.
QRect windowInside(const QWidget* widget) {
  const QWidget* window = widget->window();
  return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

// The window manager's frame around `window`, as far as it is known yet
// (none before its native window exists, or while it is being framed). The
// native window is not made here: one made before the window is shown, once
// a window of the application draws through OpenGL, is set up for neither
// way of drawing, and the application's windows stop being drawn.
QMargins frameOf(const QWidget* window) {
  const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
  return frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0 ? QMargins() : frame;
}

// Keeps every shown sheet where sheetGeometry() puts it. It watches all
// events of the application (only shows, hides, moves and resizes of
// windows concern it), since a sheet is any window-modal dialog, however it
// was opened.
//
// What the window system reports of a sheet may be an answer to an earlier
// request (its first size, before its content sized it): a sheet's size is
// the one the program last gave it, and the window system's reports of its
// size are not followed. Its moves count only once the window manager has
// framed it, which changes the room its frame takes.
class SheetPlacement : public QObject {
 public:
  explicit SheetPlacement(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    if (type == QEvent::Hide) {
      forget(widget);
      return false;
    }
    if (isSheet(widget) && widget->isVisible()) {
      Shown* shown = find(widget);
      if (type == QEvent::Show && !shown) {
        sheets_.push_back({widget, widget->size(), {}});
        shown = &sheets_.back();
      }
      if (shown) {
        const bool programs = !event->spontaneous();
        if (type == QEvent::Resize && programs && !placing_) shown->size = static_cast<QResizeEvent*>(event)->size();
        if (type == QEvent::Show || (programs ? type == QEvent::Resize
                                              : type == QEvent::Move && frameOf(widget) != shown->frame))
          place(*shown);
      }
    }
    if (type == QEvent::Move || type == QEvent::Resize) {
      // The sheets of a window that moved or changed size go with it.
      for (size_t i = 0; i < sheets_.size(); ++i) {
        QWidget* sheet = sheets_[i].sheet;
        if (sheet && sheet != widget && sheet->parentWidget()->window() == widget) place(sheets_[i]);
      }
    }
    return false;
  }

 private:
  struct Shown {
    QPointer<QWidget> sheet;
    QSize size;      // the size the program gave it
    QMargins frame;  // the frame it was last placed with
  };

  Shown* find(const QWidget* sheet) {
    for (Shown& shown : sheets_)
      if (shown.sheet == sheet) return &shown;
    return nullptr;
  }

  void forget(const QWidget* sheet) {
    std::erase_if(sheets_, [sheet](const Shown& shown) { return !shown.sheet || shown.sheet == sheet; });
  }

  void place(Shown& shown) {
    if (placing_) return;  // the geometry set below comes back as events
    QWidget* sheet = shown.sheet;
    const QWidget* window = sheet->parentWidget()->window();
    if (!window->isVisible()) return;
    // Until the window manager frames the sheet, its frame is taken to be
    // like the window's: the same manager frames both.
    shown.frame = frameOf(sheet);
    const QMargins frame = shown.frame.isNull() ? frameOf(window) : shown.frame;
    const QRect target = sheetGeometry(windowInside(window), shown.size, sheet->minimumSize(), frame);
    shown.size = target.size();
    if (target == sheet->geometry()) return;
    placing_ = true;
    sheet->setGeometry(target);
    placing_ = false;
  }

  std::vector<Shown> sheets_;
  bool placing_ = false;
};

void installSheetPlacement() {
  QCoreApplication::instance()->installEventFilter(new SheetPlacement(QCoreApplication::instance()));
}
Q_COREAPP_STARTUP_FUNCTION(installSheetPlacement)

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

namespace {

// Where showPopover() puts a popover with a frame of `frame`.
QRect popoverGeometry(const QWidget* popover, const QWidget* anchor, QSize preferred, const QMargins& frame) {
  // The window's inside: its own frame (borders, handles) is not room the
  // popover may take.
  QRect bounds = windowInside(anchor);
  if (const QScreen* screen = anchor->screen()) bounds &= screen->availableGeometry();
  // The popover's own frame, where its window has one, lies inside too.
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
  return QRect(x, y, width, height);
}

}  // namespace

void showPopover(QWidget* popover, const QWidget* anchor, QSize preferred) {
  const QMargins frame = frameOf(popover);
  popover->setGeometry(popoverGeometry(popover, anchor, preferred, frame));
  popover->show();
  // Its frame is known once its native window exists (made as it shows).
  if (const QMargins shown = frameOf(popover); shown != frame)
    popover->setGeometry(popoverGeometry(popover, anchor, preferred, shown));
}

bool isSheet(const QWidget* widget) {
  return widget->isWindow() && widget->parentWidget() && widget->windowModality() == Qt::WindowModal &&
         qobject_cast<const QDialog*>(widget);
}

QRect sheetGeometry(const QRect& inside, QSize size, QSize minimum, const QMargins& frame) {
  const QRect room = inside.marginsRemoved(frame);
  const QSize fitted = size.boundedTo(room.size()).expandedTo(minimum);
  return QRect(QPoint(room.left() + (room.width() - fitted.width()) / 2, room.top()), fitted);
}

}  // namespace vp
