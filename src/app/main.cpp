#include "app/VoidpaneApp.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Voidpane"));
  QApplication::setOrganizationDomain(QStringLiteral("voidpane.org"));
  QApplication::setQuitOnLastWindowClosed(true);

  vp::VoidpaneApp app;
  QWidget* window = app.window();
  window->show();
  app.appDelegate()->applicationDidFinishLaunching();
  return QApplication::exec();
}
