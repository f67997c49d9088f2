// Runs under a virtual X server (see CMakeLists.txt): what the screen shows
// while the first browser tab opens is read back from the X server.
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "browser/BrowserEngine.h"
#include "browser/EngineScreen.h"
#include "browser/WebViewSettings.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "support/WebEngineTestEnvironment.h"
#include "views/AppState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include "support/XDisplay.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace vp;

namespace {

// As the program sets it before its application object.
const bool kEngineEnvironment = [] {
  vptest::setWebEngineEnvironment();
  reserveSharedOpenGLContext();
  return true;
}();

// Reads squares of the screen from the X server, on its own connection and
// thread (the program's thread is held while the engine loads), as often as
// it can, and counts the readings in which some square was black through and
// through.
class ScreenWatcher {
 public:
  explicit ScreenWatcher(std::vector<QRect> squares) : squares_(std::move(squares)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ScreenWatcher() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long readings() const { return readings_; }
  long blackReadings() const { return black_; }
  bool failed() const { return failed_; }

 private:
  void run() {
    const vptest::XConnection display = vptest::openXConnection();
    if (!display) {
      failed_ = true;
      return;
    }
    while (!stop_) {
      bool anyBlack = false;
      for (const QRect& r : squares_) {
        const QImage image = vptest::grabScreen(display.get(), r);
        if (image.isNull()) {
          failed_ = true;
          break;
        }
        bool black = true;
        for (int y = 0; y < r.height() && black; ++y)
          for (int x = 0; x < r.width() && black; ++x) black = (image.pixel(x, y) & 0xffffff) == 0;
        anyBlack = anyBlack || black;
      }
      if (anyBlack) ++black_;
      ++readings_;
    }
  }

  std::vector<QRect> squares_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<long> readings_{0}, black_{0};
};

bool curtainShown() {
  const auto tops = QApplication::topLevelWidgets();
  return std::any_of(tops.begin(), tops.end(), [](QWidget* w) {
    return w->objectName() == QLatin1String("WindowCurtain") && w->isVisible();
  });
}

// Notes, for each curtain laid over `window`, the window's native window at
// the moment the curtain goes.
class CurtainSpy : public QObject {
 public:
  explicit CurtainSpy(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~CurtainSpy() override { qApp->removeEventFilter(this); }
  const std::vector<WId>& nativeAtLift() const { return nativeAtLift_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->objectName() == QLatin1String("WindowCurtain"))
      nativeAtLift_.push_back(window_->internalWinId());
    return false;
  }

 private:
  QWidget* window_;
  std::vector<WId> nativeAtLift_;
};

// Whether the web view in `shell` draws its page: the engine's views draw
// through a Qt Quick widget of their own.
bool webViewDrawing(QWidget* shell) {
  const auto widgets = shell->findChildren<QWidget*>();
  return std::any_of(widgets.begin(), widgets.end(),
                     [](QWidget* w) { return w->inherits("QQuickWidget") && w->isVisible(); });
}

}  // namespace

TEST(FirstBrowserTab, SaysItIsOpeningAndTheWindowNeverGoesBlack) {
  ASSERT_TRUE(kEngineEnvironment);
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ASSERT_FALSE(browserEngineLoaded());
  saveWebViewSetting(QStringLiteral("AAAA"), std::nullopt,
                     QVariantMap{{WebSettingKeys::homeUrl, QStringLiteral("about:blank")},
                                 {WebSettingKeys::requireAuthentication, false}});
  Bundle::main().setResourcePathOverride(QString());
  if (!AppState::shared().staticMainContentView) AppState::shared().staticMainContentView = new MainContentView;

  auto shell = std::make_unique<SimpleContentView>();
  shell->resize(800, 600);
  shell->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));

  // Squares spread over the window, away from its edges.
  std::vector<QRect> squares;
  for (const QPoint p : {QPoint(200, 150), QPoint(600, 150), QPoint(400, 300), QPoint(200, 450), QPoint(600, 450)})
    squares.emplace_back(shell->mapToGlobal(p), QSize(24, 24));
  ScreenWatcher watcher(squares);
  // The home tab shows no black square: what is black later is the window.
  ASSERT_TRUE(vptest::waitUntil([&] { return watcher.readings() >= 20 || watcher.failed(); }));
  ASSERT_FALSE(watcher.failed());
  ASSERT_EQ(watcher.blackReadings(), 0) << "the home tab shows black where the test looks";

  const WId nativeBefore = shell->internalWinId();
  CurtainSpy curtains(shell.get());
  shell->selectedtab.set(2);
  // At once, before the engine is loaded, the tab says what is happening.
  const auto* opening = shell->tabContent()->findChild<QLabel*>(QStringLiteral("openingBrowser"));
  EXPECT_TRUE(opening && opening->text() == QString::fromUtf8(kOpeningBrowserText) &&
              opening->isVisibleTo(shell.get()))
      << "the tab does not say that the browser is opening";

  ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }, 60000))
      << browserEngineError().toStdString();
  ASSERT_TRUE(vptest::waitUntil([&] { return !curtainShown() && shell->windowHandle()->isExposed(); }, 10000));
  // The window has its new native window before the curtain goes, and keeps
  // it once the web view draws: a window replaced later, without a curtain,
  // is black until it has drawn (for seconds on a busy machine).
  ASSERT_EQ(curtains.nativeAtLift().size(), 1u) << "one curtain covers the window";
  const WId uncovered = curtains.nativeAtLift().front();
  EXPECT_NE(uncovered, nativeBefore) << "the curtain went before the window was replaced";
  ASSERT_TRUE(vptest::waitUntil([&] { return webViewDrawing(shell.get()); }, 30000));
  const long seen = watcher.readings();
  ASSERT_TRUE(vptest::waitUntil([&] { return watcher.readings() >= seen + 50; }));
  EXPECT_EQ(shell->internalWinId(), uncovered) << "the window was replaced after the curtain went";
  watcher.stop();
  EXPECT_FALSE(watcher.failed());
  EXPECT_EQ(watcher.blackReadings(), 0) << "of " << watcher.readings() << " readings of the screen";
  shell.reset();
}
