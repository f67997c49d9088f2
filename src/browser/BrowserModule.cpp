// The entry of the browser module (voidpane-browser.so): the web-engine
// screens, handed to the application the first time it shows a browser.
#include "browser/BrowserEngine.h"
#include "browser/TestWebView.h"

#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

QWidget* makeBrowserTab(const QString& identifier, bool mustauthenticate) {
  return new vp::TestWebViewNew(identifier, mustauthenticate);
}

QWidget* makeWebViewScreen(const QString& identifier) { return vp::makeWebViewScreen(identifier); }

// A window that has held a Qt Quick widget draws through OpenGL from then on,
// as it does once a web view has shown its first page. The widget is only
// parented; it is never shown and makes no scene.
void prepareWindow(QWidget* window) {
  QQuickWidget quick;
  quick.setParent(window);
}

}  // namespace

extern "C" Q_DECL_EXPORT const vp::BrowserEngine* voidpane_browser_engine() {
  // The engine composites through Qt Quick on OpenGL; linked at start it
  // chooses that itself, loaded late it is chosen here, before any Quick
  // window exists.
  if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  static const vp::BrowserEngine engine{vp::BrowserEngine::kShape, &makeBrowserTab, &makeWebViewScreen,
                                        &prepareWindow};
  return &engine;
}
