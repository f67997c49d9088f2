#include "browser/BrowserEngine.h"

#include "platform/LateModule.h"
#include "platform/Print.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's process-wide context that every OpenGL context shares with when
// Qt::AA_ShareOpenGLContexts is set. Exported by QtGui, declared only in its
// private headers.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace vp {

namespace {

struct State {
  const BrowserEngine* engine = nullptr;
  bool tried = false;
  QString error;
};

State& state() {
  static State s;
  return s;
}

QOpenGLContext* g_shareContext = nullptr;

void deleteShareContext() {
  if (qt_gl_global_share_context() == g_shareContext) qt_gl_set_global_share_context(nullptr);
  delete g_shareContext;
  g_shareContext = nullptr;
}

// Announces the shared context and puts one in place, not made yet.
void installShareContext() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  g_shareContext = new QOpenGLContext;
  qt_gl_set_global_share_context(g_shareContext);
  qAddPostRoutine(deleteShareContext);
}

// Makes the shared context, just before the engine is loaded and while no
// other OpenGL context exists.
void prepareSharedOpenGL() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // A program that reserved none before its application object (a test
  // program) gets it now; Qt warns that the attribute comes late.
  if (!qt_gl_global_share_context()) installShareContext();
  QOpenGLContext* shared = qt_gl_global_share_context();
  if (shared->isValid()) return;
  shared->setScreen(QGuiApplication::primaryScreen());
  shared->setFormat(QSurfaceFormat::defaultFormat());
  if (!shared->create()) print(QStringLiteral("Browser engine: no OpenGL context could be made to share"));
}

}  // namespace

void reserveSharedOpenGLContext() {
  if (QCoreApplication::instance() || qt_gl_global_share_context()) return;
  installShareContext();
}

namespace {

const BrowserEngine* load(QString& error) {
#ifdef VP_BROWSER_MODULE_PATH
  const QString built = QStringLiteral(VP_BROWSER_MODULE_PATH);
#else
  const QString built;
#endif
  return openLateTable<BrowserEngine>(
      QLatin1String(kBrowserModuleFile), kBrowserModuleEntry, built, &error,
      [](const BrowserEngine& e) { return e.makeBrowserTab && e.makeWebViewScreen && e.prepareWindow; },
      prepareSharedOpenGL);
}

}  // namespace

const BrowserEngine* browserEngine() {
  State& s = state();
  if (s.engine || s.tried) return s.engine;
  s.tried = true;
  s.engine = load(s.error);
  if (s.engine)
    print(QStringLiteral("Browser engine loaded"));
  else
    print(QStringLiteral("Browser engine could not be loaded: ") + s.error);
  return s.engine;
}

QString browserEngineError() { return state().error; }

bool browserEngineLoaded() { return state().engine != nullptr; }

void useBrowserEngine(const BrowserEngine* engine) {
  state().engine = engine;
  state().tried = true;
  state().error.clear();
}

}  // namespace vp
