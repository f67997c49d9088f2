/*
 * Opens a frameless picture window over the second screen and closes it again from either side.
 * The screen and a controller share ownership of the window; the controller closes it when
 * released, and the window is destroyed once the last share is gone. Controllers enter themselves
 * in a list, and windows carry an identifier as a property. The window's own Close button uses
 * both: it finds windows by identifier, then closes each through its controller.
 */
#include "demos/TestExternalDisplays.h"

#include "demos/TestMarchingAnts.h"
#include "platform/Assets.h"
#include "platform/Print.h"
#include "views/WindowModifiers.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QList>
#include <QScreen>
#include <QVBoxLayout>

namespace vp {

namespace {

const char kIdentifierProperty[] = "vpWindowIdentifier";

// Created on first use. It has no lock, so controllers belong on the GUI thread, as their windows
// do.
QList<SecondaryWindowController*>& liveControllers() {
  static QList<SecondaryWindowController*> list;
  return list;
}

// The picture "unsplash", fitted, padded by the default amount.
FittedImageView* unsplashPicture(QWidget* parent) {
  auto* picture = new FittedImageView(assetImage(QStringLiteral("unsplash")), parent);
  picture->setMinimumSize(200, 150);
  picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return picture;
}

}  // namespace

// A null window and one without the property both give an empty text, so callers can't tell the
// two apart.
QString windowIdentifier(const QWidget* window) {
  return window ? window->property(kIdentifierProperty).toString() : QString();
}

// ---- controller ----

SecondaryWindowController::SecondaryWindowController(std::shared_ptr<QWidget> window) : window_(std::move(window)) {
  liveControllers().append(this);
}

SecondaryWindowController::~SecondaryWindowController() {
  print(QStringLiteral("Inside SecondaryWindowController -> deinit ......."));
  // Taken off the list before the window closes, so of() can't hand out a half-destroyed
  // controller. Moving the window to a local also makes window() return null while close events
  // run.
  liveControllers().removeAll(this);
  const std::shared_ptr<QWidget> window = std::move(window_);
  window_.reset();
  // Nothing else could close a frameless window over another display.
  if (window) window->close();
}

void SecondaryWindowController::windowDidLoad() {
  print(QStringLiteral("Inside SecondaryWindowController -> windowDidLoad() ......."));
}

void SecondaryWindowController::showWindow() {
  if (!window_) return;
  // Must be set before show(), which reads it; the main window keeps the keyboard focus.
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->show();
  window_->raise();
}

// Only hides the window. The controller still holds it, so showWindow() can bring it back.
void SecondaryWindowController::close() {
  if (window_) window_->close();
}

QString SecondaryWindowController::description() const {
  return QStringLiteral("<SecondaryWindowController: 0x%1>")
      .arg(reinterpret_cast<quintptr>(this), 0, 16);
}

// Compares addresses in the list of live controllers; a window whose controller was released gives
// null.
SecondaryWindowController* SecondaryWindowController::of(const QWidget* window) {
  if (!window) return nullptr;
  for (SecondaryWindowController* controller : liveControllers())
    if (controller->window() == window) return controller;
  return nullptr;
}

// ---- secondary window content ----

SecondaryWindowView::SecondaryWindowView(const QString& myidentifier, QWidget* parent)
    : QWidget(parent), myidentifier_(myidentifier) {
  auto* column = new QVBoxLayout(this);
  column->addWidget(unsplashPicture(this), 1);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  column->addWidget(new QLabel(QStringLiteral("This is the secondary window on the second display."), this), 0,
                    Qt::AlignHCenter);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setStyleSheet(QStringLiteral(
      "QPushButton { background: palette(highlight); color: palette(highlighted-text); border-radius: 6px; "
      "padding: 4px 12px; }"));
  column->addWidget(close_, 0, Qt::AlignHCenter);
  connect(close_, &QPushButton::clicked, this, &SecondaryWindowView::closeWindows);
}

// topLevelWidgets() returns its own list, so closing windows can't disturb the loop.
void SecondaryWindowView::closeWindows() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const QString identifier = windowIdentifier(window);
    // Windows without an identifier must be skipped explicitly: a view with an empty identifier
    // would otherwise match all of them.
    if (identifier.isEmpty() || identifier != myidentifier_) continue;
    if (SecondaryWindowController* controller = SecondaryWindowController::of(window)) {
      controller->close();
    } else {
      print(QStringLiteral("no windowcontroller?..."));
      window->close();
    }
  }
}

// ---- screen ----

ContentViewTEST::ContentViewTEST(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(QStringLiteral("Double Click to show on external monitor..."), this), 0,
                    Qt::AlignHCenter);
  picture_ = unsplashPicture(this);
  column->addWidget(picture_, 1);
  new ClickGestureRecognizer(picture_, 2, [this] { openWindowOnSecondaryDisplay(QStringLiteral("secondary")); });
  close_ = new QPushButton(QStringLiteral("Close Secondary Window"), this);
  column->addWidget(close_, 0, Qt::AlignHCenter);
  column->addSpacing(30);
  connect(close_, &QPushButton::clicked, this, &ContentViewTEST::closeSecondaryWindow);
}

ContentViewTEST::~ContentViewTEST() {
  // The controller goes first because its release closes the window; dropping the last share
  // afterwards destroys it.
  windowcontroller_.reset();
  secondaryWindow_.reset();
}

// Builds a new window each time, even if one is open. With fewer than two screens it prints a
// message and leaves any present window as it is.
void ContentViewTEST::openWindowOnSecondaryDisplay(const QString& identifier) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() < 2) {
    print(QStringLiteral("No secondary display found."));
    return;
  }
  QScreen* secondScreen = screens.at(1);

  // The deleter postpones destruction to the event loop, so the window may lose its last owner
  // while one of its own handlers is still running. It has no parent, so these shares alone decide
  // its lifetime.
  std::shared_ptr<QWidget> window(new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
                                   [](QWidget* w) { w->deleteLater(); });
  window->resize(400, 300);
  // It does not keep the application running once the main window closes.
  window->setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SecondaryWindowView(identifier, window.get()));
  window->setScreen(secondScreen);
  window->setGeometry(secondScreen->geometry());
  // A window left on a display that goes away would turn up, frameless,
  // on another one: it closes instead.
  QWidget* raw = window.get();
  // Tied to the window, so the connection ends when the window is destroyed. The stored screen
  // pointer is only compared, never used to reach the screen.
  connect(qGuiApp, &QGuiApplication::screenRemoved, raw, [raw, secondScreen](QScreen* removed) {
    if (removed == secondScreen) raw->close();
  });

  // Replacing the stored controller releases the previous one, which closes
  // the previous window.
  windowcontroller_ = std::make_unique<SecondaryWindowController>(window);
  print(QStringLiteral("windowcontroller = Optional(") + windowcontroller_->description() + QLatin1Char(')'));
  windowcontroller_->showWindow();
  // SecondaryWindowView::closeWindows compares this with the identifier given to the view above;
  // both must be the same text or its Close button finds nothing.
  window->setProperty(kIdentifierProperty, identifier);
  // Drops the share in the previous window, which its controller has closed by now; the new
  // controller already holds its own share in this one.
  secondaryWindow_ = std::move(window);
}

// Works whether or not the window was already closed from its own button, since that button leaves
// both members set. Later calls without a controller fall through to the window itself.
void ContentViewTEST::closeSecondaryWindow() {
  if (windowcontroller_) {
    windowcontroller_->close();
    windowcontroller_.reset();
    return;
  }
  if (secondaryWindow_) {
    secondaryWindow_->close();
    secondaryWindow_.reset();
  }
}

}  // namespace vp
