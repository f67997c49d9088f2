#include "app/FirstExposeReporter.h"
#include "app/VoidpaneApp.h"

#include <QApplication>
#include <QWindow>

int main(int argc, char** argv) {
  // The web views share one OpenGL context set; it must be chosen first.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Voidpane"));
  QApplication::setOrganizationDomain(QStringLiteral("voidpane.org"));
  QApplication::setQuitOnLastWindowClosed(true);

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
