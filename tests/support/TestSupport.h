// Helpers for every test binary. The test main (TestMain.cpp) creates a
// QApplication on the offscreen platform (unless QT_QPA_PLATFORM is set)
// and gives the process its own temporary HOME and XDG folders.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vptest {

// Collects every line printed through vp::print while it lives.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  QStringList lines() const;
  bool contains(const QString& fragment) const;  // any line containing it
  void clear();

 private:
  struct State;
  State* state_;
};

// Processes events until `condition` holds or `timeoutMs` passes; returns
// whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Processes events for `ms` milliseconds (for "nothing else happens" checks).
void spinFor(int ms);

// The temporary home folder of this test binary.
QString testHome();

// A fresh empty folder below the test home.
QString freshFolder(const QString& name);

}  // namespace vptest
