// The browsers' screens need the web engine (QtWebEngine and the OpenGL
// context it shares), which costs more to load than all the rest of the
// application's start. Those screens are built into a module that is loaded
// the first time a browser screen is asked for; the rest of the browsers
// (settings, favourites, the cloud screen) works without it.
#pragma once

#include <QString>

class QWidget;

namespace vp {

// What the module hands out. A program that links the web-engine screens
// itself passes them to useBrowserEngine() and loads no module.
struct BrowserEngine {
  // Raised whenever this table changes shape; a module built for another
  // shape is refused.
  static constexpr int kShape = 2;
  int shape = kShape;
  // The view of browser tab `identifier`, kept behind the owner's
  // authentication while `mustauthenticate`.
  QWidget* (*makeBrowserTab)(const QString& identifier, bool mustauthenticate) = nullptr;
  // The pushed browser screen of `identifier`, gated as its tab.
  QWidget* (*makeWebViewScreen)(const QString& identifier) = nullptr;
  // Makes `window` (a top-level window) draw the way the engine's views need,
  // through OpenGL, from now on. The views would do it themselves once their
  // first page shows, which can be seconds later; this does it now. When the
  // window is on screen, the windowing system gives it a new native window,
  // which shows nothing until it has drawn itself.
  void (*prepareWindow)(QWidget* window) = nullptr;
};

// The engine, loaded on the first call (on the GUI thread). nullptr when it
// cannot be loaded; browserEngineError() then says why, and later calls do not
// try again.
const BrowserEngine* browserEngine();
QString browserEngineError();
// Whether the engine has been loaded (or handed in) already.
bool browserEngineLoaded();
void useBrowserEngine(const BrowserEngine* engine);

// The web engine's views share OpenGL resources through Qt's global shared
// context, which Qt::AA_ShareOpenGLContexts must announce before the
// application object exists. Called before it, this sets the attribute and
// puts in place a shared context that is not made yet, so that the OpenGL
// driver is not loaded at start: the engine makes it when it is loaded.
// Does nothing once the application object exists.
void reserveSharedOpenGLContext();

// The module's file name and the name of its entry function:
// extern "C" const vp::BrowserEngine* voidpane_browser_engine().
inline constexpr char kBrowserModuleFile[] = "voidpane-browser.so";
inline constexpr char kBrowserModuleEntry[] = "voidpane_browser_engine";

}  // namespace vp
