#include "app/AppWindow.h"

#include "app/CustomTitleView.h"
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "views/BooleanToasts.h"
#include "app/VoidpaneApp.h"
#include "platform/CloudKeyValueStore.h"
#include "platform/Print.h"
#include "views/PlatformExtensions.h"
#include "views/WindowModifiers.h"

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vp {

AppWindow::AppWindow(VoidpaneApp& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("AppWindow"));
  setWindowTitle(QString());
  // The window opens at its own size where the screen has room for it, else
  // at the room there is; once the window manager has framed it, the frame
  // is fitted in too (see fitFrameToScreen()).
  const QScreen* shown = screen();
  resize(shown ? kOpeningSize.boundedTo(shown->availableGeometry().size()) : kOpeningSize);
  AppState& state = app.appState();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  toolbar_->setAutoFillBackground(true);
  QPalette tp = toolbar_->palette();
  tp.setColor(QPalette::Window, QColor(0x5a, 0x5a, 0x5e));
  toolbar_->setPalette(tp);
  auto* tl = new QHBoxLayout(toolbar_);
  tl->setContentsMargins(80, 4, 80, 4);
  tl->addWidget(new CustomTitleView(toolbar_));
  layout->addWidget(toolbar_);

  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("windowContent"));
  layout->addWidget(content_, 1);

  // Layers, back to front.
  background_ = app.getBackground();
  if (background_) background_->setParent(content_);

  if (!state.staticMainContentView) state.staticMainContentView = new MainContentView;
  shell_ = new SimpleContentView(content_);
  obscureWhenInactive(shell_);

  sidebar_ = new SidebarViewTest(state.showsidebar, new SidebarContent1(state.showsidebar), content_);
  onSwipeLeft(sidebar_, 80, [&state] {
    print(QStringLiteral("swiped left..."));
    state.showsidebar.set(false);
  });

  auto* toast = new MyToastView(state.toaststring.get(), state.showtoast, content_);
  state.toaststring.observe([this, toast](const QString& text) {
    toast->setMessage(text);
    layoutLayers();
  }, toast);
  connect(toast->fading(), &FadingModifier::shownChanged, this, [this] { layoutLayers(); });
  toast_ = toast;

  // The content's size, reported to the application state.
  parentFrameSize(content_, app.parentsize);
  app.parentsize.observe(
      [&state](const QSizeF& size) {
        print(QStringLiteral("main App got parentsize ====> ") + defaultText(size));
        state.appParentSize.set(size);
      },
      this);
  app.parentsize.observe(
      [&state](const QSizeF& size) {
        state.appParentSize.set(size);
        print(QStringLiteral("onChange parentsize22222 ====> ") + defaultText(size));
      },
      shell_);

  content_->installEventFilter(this);
  shell_->installEventFilter(this);
  shell_->showtab.observe([this](const bool&) { layoutLayers(); }, this);
}

bool AppWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
      // The frame is known once the window manager has put one around the
      // window (a window without one has nothing to fit but itself).
      if (!framedOnce_ && isVisible() && frameGeometry() != geometry()) {
        framedOnce_ = true;
        fitFrameToScreen();
      }
      break;
    default:
      break;
  }
  return handled;
}

void AppWindow::fitFrameToScreen() {
  const QScreen* shown = screen();
  if (!shown) return;
  const QRect room = shown->availableGeometry();
  const QRect frame = frameGeometry(), inside = geometry();
  const QMargins margins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                         frame.bottom() - inside.bottom());
  const QSize fitted = size().boundedTo(room.size().shrunkBy(margins)).expandedTo(minimumSize());
  if (fitted != size()) resize(fitted);
  const QSize outer = fitted.grownBy(margins);
  const QPoint at(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())),
                  std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
  if (at != frame.topLeft()) move(at);
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_) {
    if (event->type() == QEvent::Resize) layoutLayers();
    if (event->type() == QEvent::Show) {
      layoutLayers();
      print(QStringLiteral("NSUbiquitousKeyValueStore.default.synchronize()..."));
      CloudKeyValueStore::defaultStore().synchronize();
    }
  }
  if (watched == shell_ && event->type() == QEvent::Show)
    print(QStringLiteral("onappear parentsize22222 ====> ") + defaultText(app_.appState().appParentSize.get()));
  return QWidget::eventFilter(watched, event);
}

void AppWindow::layoutLayers() {
  const QRect r = content_->rect();
  if (background_) background_->setGeometry(r);
  if (shell_) shell_->setGeometry(r);
  // The sidebar and the toast end above the tab bar while that is shown, so
  // that the tabs keep their clicks and stay in sight.
  int bottom = r.height();
  if (const QWidget* bar = shell_ ? shell_->tabBarLayer() : nullptr; bar && bar->isVisibleTo(shell_))
    bottom = std::min(bottom, bar->mapTo(content_, QPoint(0, 0)).y());
  if (sidebar_) {
    sidebar_->setFixedHeight(bottom);
    sidebar_->move(static_cast<SidebarViewTest*>(sidebar_)->restingOffset(), 0);
    sidebar_->raise();
  }
  if (toast_) {
    // At the bottom, padded by the default amount; while it shows, the
    // shell's content keeps clear of it, so it covers none of the screen's
    // controls.
    const int pad = 16;
    const int h = toast_->heightForWidth(r.width() - 2 * pad) > 0 ? toast_->heightForWidth(r.width() - 2 * pad)
                                                                   : toast_->sizeHint().height();
    toast_->setGeometry(pad, bottom - pad - h, r.width() - 2 * pad, h);
    toast_->raise();
    const bool shown = static_cast<MyToastView*>(toast_)->fading()->shown();
    if (shell_) shell_->setOverlayInset(shown ? h + 2 * pad : 0);
  }
}

}  // namespace vp
