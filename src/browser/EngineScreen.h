// A screen that needs the web engine. It shows at once that the browser is
// opening; once that is on screen it loads the engine (the first time, which
// takes a few seconds), makes the screen and takes it in.
#pragma once

#include "browser/BrowserEngine.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace vp {

class WindowCurtain;

inline constexpr char kOpeningBrowserText[] = "Opening the browser\u2026";

class EngineScreen : public QWidget {
  Q_OBJECT
 public:
  // `make` makes the screen from the engine; `fail` the screen shown when the
  // engine cannot be loaded or `make` gives nothing (`error` says why).
  using Make = std::function<QWidget*(const BrowserEngine& engine)>;
  using Fail = std::function<QWidget*(const QString& error)>;
  EngineScreen(Make make, Fail fail, QWidget* parent = nullptr);
  ~EngineScreen() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void open();
  // Takes the made screen in; `engine` made it (nullptr: the failure screen).
  void takeIn(const BrowserEngine* engine);

  Make make_;
  Fail fail_;
  QLabel* opening_ = nullptr;
  bool started_ = false;
  QWidget* made_ = nullptr;  // made, not taken in yet
  QPointer<WindowCurtain> curtain_;
};

}  // namespace vp
