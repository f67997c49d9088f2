#include "browser/EngineScreen.h"

#include "platform/Print.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace vp {

namespace {

// How long a curtain waits for a window to be drawn before it goes anyway.
constexpr int kLongestWaitMs = 5000;

// Calls `then` once, in the turn after `window` has been exposed (and so has
// drawn itself), or after kLongestWaitMs; never once `context` is gone.
class ExposeWatcher : public QObject {
 public:
  ExposeWatcher(QWindow* window, QObject* context, std::function<void()> then)
      : QObject(context), then_(std::move(then)) {
    window->installEventFilter(this);
    QTimer::singleShot(kLongestWaitMs, this, [this] { fire(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      watched->removeEventFilter(this);
      // The window draws itself once this event has been handled.
      QTimer::singleShot(0, this, [this] { fire(); });
    }
    return false;
  }

 private:
  void fire() {
    if (!then_) return;
    auto then = std::move(then_);
    then_ = nullptr;
    deleteLater();
    then();
  }

  std::function<void()> then_;
};

// Has `engine` switch `window` to OpenGL, keeping it where it is. The
// windowing system gives a window on screen a new native window for that,
// which the window manager would place as a newly opened window, somewhere
// else, and which starts in no state (not maximised, not full screen). It is
// opened where the window was, at its size, and given the window's state.
void switchToOpenGL(QWidget* window, const BrowserEngine& engine) {
  if (!window->isVisible()) {
    engine.prepareWindow(window);
    return;
  }
  const bool placed = window->testAttribute(Qt::WA_Moved);
  const Qt::WindowStates states = window->windowState();
  window->setAttribute(Qt::WA_Moved);
  engine.prepareWindow(window);
  window->setAttribute(Qt::WA_Moved, placed);
  QWindow* handle = window->windowHandle();
  if (handle && handle->windowStates() != states) handle->setWindowStates(states);
}

}  // namespace

// A still picture of a window's contents, lying over the window while the
// window is given a new native window. The first view drawn through OpenGL
// that joins a shown window changes how the whole window is drawn, and the
// windowing system replaces the window, which shows nothing (black, on most
// screens) until it has drawn its first frame.
class WindowCurtain : public QLabel {
 public:
  explicit WindowCurtain(QWidget* window)
      : QLabel(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("WindowCurtain"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setPixmap(window->grab());
    setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
  }

  // Whether a curtain can lie over `window`: it must be on screen, and the
  // windowing system must let a window be placed (Wayland does not).
  static bool canCover(const QWidget* window) {
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed() &&
           !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  }

  // Shows the curtain and calls `then` once it is on screen.
  void showThen(std::function<void()> then) {
    show();
    new ExposeWatcher(windowHandle(), this, std::move(then));
  }

  // Goes once `window` has drawn itself, at once when its native window
  // (`before`) was kept.
  void liftWhenRedrawn(QWidget* window, WId before) {
    QWindow* handle = window->windowHandle();
    if (!handle || !window->isVisible() || window->internalWinId() == before) {
      lift();
      return;
    }
    new ExposeWatcher(handle, this, [this] { lift(); });
  }

 private:
  // Off the screen now, whichever event loop runs; deleted later.
  void lift() {
    hide();
    deleteLater();
  }
};

EngineScreen::EngineScreen(Make make, Fail fail, QWidget* parent)
    : QWidget(parent), make_(std::move(make)), fail_(std::move(fail)) {
  setObjectName(QStringLiteral("EngineScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  opening_ = new QLabel(QString::fromUtf8(kOpeningBrowserText), this);
  opening_->setObjectName(QStringLiteral("openingBrowser"));
  opening_->setAlignment(Qt::AlignCenter);
  layout->addWidget(opening_);
}

EngineScreen::~EngineScreen() {
  delete made_;
  delete curtain_;
}

void EngineScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  // Opened in the next turn, so that whatever showed this screen is done.
  QMetaObject::invokeMethod(this, &EngineScreen::open, Qt::QueuedConnection);
}

void EngineScreen::open() {
  // Loading the engine holds the event loop: what is on screen meanwhile says
  // that the browser is opening.
  if (!browserEngineLoaded() && isVisible()) window()->repaint();
  const BrowserEngine* engine = browserEngine();
  QWidget* made = engine ? make_(*engine) : nullptr;
  if (!made) {
    const QString error = engine ? QStringLiteral("the browser screen could not be made") : browserEngineError();
    print(QStringLiteral("Opening the browser failed: ") + error);
    made_ = fail_(error);
    takeIn(nullptr);
    return;
  }
  made_ = made;
  QWidget* top = window();
  const QWindow* handle = top->windowHandle();
  if (top == this || !WindowCurtain::canCover(top) || handle->surfaceType() != QSurface::RasterSurface) {
    takeIn(engine);
    return;
  }
  curtain_ = new WindowCurtain(top);
  curtain_->showThen([this, engine] { takeIn(engine); });
}

void EngineScreen::takeIn(const BrowserEngine* engine) {
  if (!made_) return;
  QWidget* top = window();
  const WId before = top->internalWinId();
  // The window is made to draw through OpenGL now, under the curtain, rather
  // than whenever the first page shows. Its new native window lies above the
  // curtain until the curtain is raised.
  if (engine && top != this && top->windowHandle() && top->windowHandle()->surfaceType() == QSurface::RasterSurface)
    switchToOpenGL(top, *engine);
  if (curtain_) curtain_->raise();
  QWidget* made = made_;
  made_ = nullptr;
  delete opening_;
  opening_ = nullptr;
  layout()->addWidget(made);
  made->show();
  if (curtain_) curtain_->liftWhenRedrawn(top, before);
}

}  // namespace vp
