#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Voidpane"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Voidpane"));
  window.setCentralWidget(new QLabel(QStringLiteral("Voidpane")));
  window.resize(1000, 700);
  window.show();
  return app.exec();
}
