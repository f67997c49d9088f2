// For the start-up benchmark: prints one line when the watched window is
// first exposed, with the process's resident memory at that moment, then
// quits the application. Header-only, so the bare
// yardstick program can use it without linking the application.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>
#include <unistd.h>

namespace vp {

class FirstExposeReporter : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      // statm's second figure: resident pages.
      long pages = 0, resident = 0;
      if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
      }
      std::printf("first window exposed rss-kib %ld\n", resident * (::sysconf(_SC_PAGESIZE) / 1024));
      std::fflush(stdout);
      QCoreApplication::quit();
    }
    return false;
  }
};

}  // namespace vp
