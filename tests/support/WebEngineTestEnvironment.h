// Shared by the tests that start the web engine.
#pragma once

#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace vptest {

// To be called before the test main creates the application: the engine
// reads these when it starts. As root the engine's sandbox cannot run; there
// is no GPU here.
inline void setWebEngineEnvironment() {
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --disable-gpu-compositing", 0);
}

// Whether `screen` holds a web view (found by class name: a program that
// loads the browser module does not link the engine).
inline bool holdsWebView(const QWidget* screen) {
  const auto widgets = screen->findChildren<QWidget*>();
  return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* w) { return w->inherits("QWebEngineView"); });
}

}  // namespace vptest
