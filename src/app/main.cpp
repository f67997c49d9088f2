#include "app/VoidpaneApp.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>

namespace {

// For the start-up benchmark: report the first exposure of the window and
// quit.
class FirstExposeReporter : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      std::printf("first window exposed\n");
      std::fflush(stdout);
      QCoreApplication::quit();
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Voidpane"));
  QApplication::setOrganizationDomain(QStringLiteral("voidpane.org"));
  QApplication::setQuitOnLastWindowClosed(true);

  vp::VoidpaneApp app;
  QWidget* window = app.window();
  FirstExposeReporter reporter;
  if (qEnvironmentVariableIsSet("VOIDPANE_REPORT_FIRST_EXPOSE")) {
    window->winId();  // the native window exists from here on
    window->windowHandle()->installEventFilter(&reporter);
  }
  window->show();
  app.appDelegate()->applicationDidFinishLaunching();
  return QApplication::exec();
}
