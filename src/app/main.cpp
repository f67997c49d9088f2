#include "app/FirstExposeReporter.h"
#include "app/VoidpaneApp.h"
#include "browser/BrowserEngine.h"
#include "platform/Bundle.h"
#include "platform/ImageDecoding.h"
#include "platform/Print.h"
#include "views/WheelFocus.h"
#include "vntksl/VNTKSL_Duplicates.h"
#include "watchdog/Watchdog.h"

#include <QApplication>
#include <QWindow>

// An interrupt or a quit ends the application from its first step on.
VP_END_ON_INTERRUPT_FROM_THE_START();

int main(int argc, char** argv) {
  // Our output may go to a reader that stops reading before the window is
  // up (`voidpane | head`): what it does not take is dropped.
  vp::Watchdog::ignoreBrokenPipes();
  // The browsers' shared OpenGL context is announced now and made only when
  // the browser module is loaded (the first browser shown).
  vp::reserveSharedOpenGLContext();
  QApplication application(argc, argv);
  // Every picture of the process is read under the decoding limits.
  vp::applyImageDecodeLimits();
  // The wheel scrolls a page past its steppers and sliders.
  vp::installWheelFocusRule();
  QApplication::setApplicationName(QStringLiteral("Voidpane"));
  QApplication::setOrganizationDomain(QStringLiteral("voidpane.org"));
  QApplication::setQuitOnLastWindowClosed(true);

  // The copy that owns the application's name on the session bus runs and
  // answers there; any other brings that one forward and ends here.
  vntksl::RunningApplication running;
  QString failure;
  if (vntksl::startAsSingleInstance(running, vp::Bundle::main().bundleIdentifier(), &failure) ==
      vntksl::DuplicateCheck::Ending)
    return QApplication::exec();
  if (!failure.isEmpty())
    vp::print(QStringLiteral("Inside main ....... not registered on the session bus: ") + failure);

  vp::VoidpaneApp app;
  QWidget* window = app.window();
  vp::FirstExposeReporter reporter;
  if (qEnvironmentVariableIsSet("VOIDPANE_REPORT_FIRST_EXPOSE")) {
    window->winId();  // the native window exists from here on
    window->windowHandle()->installEventFilter(&reporter);
  }
  window->show();
  app.appDelegate()->applicationDidFinishLaunching();
  return QApplication::exec();
}
