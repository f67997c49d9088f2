// A bare Qt window program: prints one line when its window is first
// exposed, then quits. The yardstick of bench/startup.
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {
class ExposeWatcher : public QObject {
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
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1000, 860);
  ExposeWatcher watcher;
  window.winId();
  window.windowHandle()->installEventFilter(&watcher);
  window.show();
  return QApplication::exec();
}
