// The browsers' web engine is not part of the program until a browser is
// shown: the tab shell's first browser tab loads the browser module, which
// brings the engine and the shared OpenGL context with it.
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "browser/BrowserEngine.h"
#include "browser/WebViewSettings.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "support/WebEngineTestEnvironment.h"
#include "views/AppState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QOpenGLContext>

using namespace vp;

namespace {

// Qt's warnings, from the start on.
QStringList& qtWarnings() {
  static QStringList warnings;
  return warnings;
}

// Set before the application starts, as the program does: the shared OpenGL
// context is announced (not made). As root the engine's sandbox cannot run,
// and there is no GPU here.
const bool kEngineEnvironment = [] {
  vptest::setWebEngineEnvironment();
  reserveSharedOpenGLContext();
  static const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg) qtWarnings() << message;
        if (previous) previous(type, context, message);
      });
  return true;
}();

bool engineMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

}  // namespace

TEST(BrowserModule, FirstBrowserTabLoadsTheEngineOnce) {
  ASSERT_TRUE(kEngineEnvironment);
  EXPECT_FALSE(engineMapped());
  EXPECT_FALSE(browserEngineLoaded());
  // The shared context is announced before the application, but not made
  // (no OpenGL driver at start).
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(shared->isValid());

  for (const char* identifier : {"AAAA", "BBBB"})
    saveWebViewSetting(QString::fromLatin1(identifier), std::nullopt,
                       QVariantMap{{WebSettingKeys::homeUrl, QStringLiteral("about:blank")},
                                   {WebSettingKeys::requireAuthentication, false}});
  Bundle::main().setResourcePathOverride(QString());
  if (!AppState::shared().staticMainContentView) AppState::shared().staticMainContentView = new MainContentView;
  auto shell = std::make_unique<SimpleContentView>();
  shell->resize(1000, 850);
  shell->show();
  EXPECT_FALSE(engineMapped());  // the home tab needs no engine

  shell->selectedtab.set(2);
  ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }, 60000))
      << browserEngineError().toStdString();
  EXPECT_TRUE(browserEngineLoaded());
  EXPECT_TRUE(engineMapped());
  EXPECT_EQ(QOpenGLContext::globalShareContext(), shared);
  // Loading the engine late drew no complaint about the shared context.
  EXPECT_EQ(qtWarnings().filter(QStringLiteral("AA_ShareOpenGLContexts")), QStringList());
  EXPECT_EQ(qtWarnings().filter(QStringLiteral("initialized from a plugin")), QStringList());

  // Another browser uses the engine already loaded.
  const BrowserEngine* engine = browserEngine();
  shell->selectedtab.set(3);
  EXPECT_EQ(browserEngine(), engine);
  ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }));
  shell.reset();
}
