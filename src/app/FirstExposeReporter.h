// For the start-up benchmark: prints one line when the watched window is
// first exposed, then quits the application. Header-only, so the bare
// yardstick program can use it without linking the application.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>

namespace vp {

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

}  // namespace vp
