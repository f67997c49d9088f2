// Runs under a virtual X server with a window manager: a window keeps its
// place, size and state when its first browser switches it to OpenGL. Where the window lies is asked of
// the X server, not of the program.
#include "app/MainContentView.h"
#include "app/TabShell.h"
#include "browser/BrowserEngine.h"
#include "browser/WebViewSettings.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "support/WebEngineTestEnvironment.h"
#include "uploader/LoginForms.h"
#include "views/AppState.h"
#include "views/NavigationStack.h"
#include "views/Presentation.h"
#include "vntksl/VNTKSL_OpenSave.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "support/XDisplay.h"

#include <algorithm>
#include <ostream>

using namespace vp;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}
QT_END_NAMESPACE

namespace {

const bool kEngineEnvironment = [] {
  vptest::setWebEngineEnvironment();
  reserveSharedOpenGLContext();
  return true;
}();

bool curtainShown() {
  const auto tops = QApplication::topLevelWidgets();
  return std::any_of(tops.begin(), tops.end(), [](QWidget* w) {
    return w->objectName() == QLatin1String("WindowCurtain") && w->isVisible();
  });
}

// The window manager's frame around `window`, once it has framed it.
QRect managedFrame(QWidget* window) {
  const QRect frame = vptest::frameOnScreen(window->internalWinId());
  return frame.contains(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())) && frame.size() != window->size()
             ? frame
             : QRect();
}

QString text(const QRect& r) {
  return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Whether the window manager's frame around `sheet` lies inside `window`
// (its inside, under its own frame), centred across it and at its top; an
// empty text when it does, else what is wrong.
QString sheetOutside(QWidget* sheet, QWidget* window) {
  const QRect inside = vptest::insideOnScreen(window->internalWinId());
  const QRect frame = vptest::frameOnScreen(sheet->internalWinId());
  if (inside.isEmpty() || frame.isEmpty()) return QStringLiteral("not on screen");
  if (inside.contains(frame) && std::abs(frame.center().x() - inside.center().x()) <= 1 && frame.top() == inside.top())
    return {};
  return QStringLiteral("the sheet's frame ") + text(frame) + QStringLiteral(" over the window's inside ") + text(inside);
}

// Browsers that open a blank page, and the main list of the "More" tab.
void makeShellReady() {
  for (const char* identifier : {"AAAA", "BBBB", "CCCC"})
    saveWebViewSetting(QString::fromLatin1(identifier), std::nullopt,
                       QVariantMap{{WebSettingKeys::homeUrl, QStringLiteral("about:blank")},
                                   {WebSettingKeys::requireAuthentication, false}});
  Bundle::main().setResourcePathOverride(QString());
  if (!AppState::shared().staticMainContentView) AppState::shared().staticMainContentView = new MainContentView;
}

struct WindowCase {
  const char* name;
  QSize size;
  bool moved;      // placed by the program rather than the window manager
  bool maximised;
  int tab;         // a browser tab shown for the first time
};

}  // namespace

TEST(FirstBrowserWindow, KeepsItsPlaceSizeAndState) {
  ASSERT_TRUE(kEngineEnvironment);
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  vptest::WindowManager manager;
  ASSERT_TRUE(manager.running()) << "openbox did not start";
  makeShellReady();

  const WindowCase cases[] = {
      {"placed by the window manager, 800 x 600", QSize(800, 600), false, false, 2},
      {"placed by the program, 1000 x 800", QSize(1000, 800), true, false, 3},
      {"maximised", QSize(800, 600), false, true, 4},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_unique<SimpleContentView>();
    shell->resize(c.size);
    if (c.moved) shell->move(90, 70);
    if (c.maximised)
      shell->showMaximized();
    else
      shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    QRect before;
    ASSERT_TRUE(vptest::waitUntil(
        [&] {
          before = managedFrame(shell.get());
          return before.isValid() && (!c.maximised || before.size() == shell->screen()->availableSize());
        },
        20000))
        << "the window manager did not frame the window";
    if (c.moved) {
      EXPECT_EQ(before.topLeft(), QPoint(90, 70));
    }
    const WId nativeBefore = shell->internalWinId();

    shell->selectedtab.set(c.tab);
    ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }, 60000))
        << browserEngineError().toStdString();
    ASSERT_TRUE(vptest::waitUntil([&] { return !curtainShown() && shell->windowHandle()->isExposed(); }, 10000));
    ASSERT_NE(shell->internalWinId(), nativeBefore) << "the window was not switched: the test shows nothing";
    // The frame may take a moment to settle; a window placed elsewhere stays.
    QRect after;
    vptest::waitUntil([&] { return (after = managedFrame(shell.get())) == before; });
    EXPECT_EQ(after, before) << "the window moved or changed size";
    EXPECT_EQ(shell->isMaximized(), c.maximised);
    EXPECT_EQ(shell->windowHandle()->windowStates().testFlag(Qt::WindowMaximized), c.maximised);

    shell.reset();
  }
}

// The sheets of a window lie inside it, centred across it and hanging from
// its top, whether or not a browser has switched the window to OpenGL: the
// login screen's settings sheet (sized to its window only once it shows) and
// an alert shown as a sheet.
TEST(FirstBrowserWindow, SheetsLieInsideTheWindow) {
  ASSERT_TRUE(kEngineEnvironment);
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  vptest::WindowManager manager;
  ASSERT_TRUE(manager.running()) << "openbox did not start";
  makeShellReady();
  struct SheetCase {
    const char* name;
    QSize size;
    int browser;  // the browser tab shown first, or -1
  };
  const SheetCase cases[] = {
      {"after the first browser, 800 x 600", QSize(800, 600), 2},
      {"after the first browser, 1000 x 800", QSize(1000, 800), 3},
      {"without a browser, 800 x 600", QSize(800, 600), -1},
      {"without a browser, 1000 x 800", QSize(1000, 800), -1},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_unique<SimpleContentView>();
    shell->resize(c.size);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    ASSERT_TRUE(vptest::waitUntil([&] { return managedFrame(shell.get()).isValid(); }, 20000))
        << "the window manager did not frame the window";
    if (c.browser >= 0) {
      const WId nativeBefore = shell->internalWinId();
      shell->selectedtab.set(c.browser);
      ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }, 60000))
          << browserEngineError().toStdString();
      ASSERT_TRUE(vptest::waitUntil([&] { return !curtainShown() && shell->windowHandle()->isExposed(); }, 10000));
      ASSERT_NE(shell->internalWinId(), nativeBefore) << "the window was not switched: the test shows nothing";
      ASSERT_TRUE(vptest::waitUntil([&] { return managedFrame(shell.get()).isValid(); }, 20000));
    }

    // More -> Quendarine Login -> "Settings..."
    shell->selectedtab.set(1);
    auto* list = qobject_cast<MainContentView*>(AppState::shared().staticMainContentView);
    ASSERT_TRUE(list);
    ASSERT_TRUE(vptest::waitUntil([&] { return list->isVisible(); }));
    list->navigationStack()->popToRoot();
    list->navigationStack()->push(QStringLiteral("quendarine"));
    TestQuendarineView* login = nullptr;
    ASSERT_TRUE(vptest::waitUntil([&] {
      login = list->navigationStack()->topScreen()->findChild<TestQuendarineView*>();
      if (!login) login = qobject_cast<TestQuendarineView*>(list->navigationStack()->topScreen());
      return login && login->settingsButton()->isVisible();
    }));
    login->settingsButton()->click();
    QPointer<QDialog> settings;
    const QSize sized = c.size * 0.8;
    ASSERT_TRUE(vptest::waitUntil([&] {
      settings = login->settingsSheet();
      return settings && settings->isVisible() && settings->size() == sized;
    })) << "the settings sheet did not open at 0.8 of the window: "
        << (settings ? text(settings->geometry()) + QStringLiteral(" over ") + text(shell->geometry())
                     : QStringLiteral("none")).toStdString();
    QString outside;
    vptest::waitUntil([&] { return (outside = sheetOutside(settings, shell.get())).isEmpty(); }, 3000);
    EXPECT_EQ(outside.toStdString(), "") << "the settings sheet";
    settings->reject();
    ASSERT_TRUE(vptest::waitUntil([&] { return !settings; }));

    QPointer<QMessageBox> alert = vntksl::alertPanelWithOptions(
        shell.get(), {{QStringLiteral("messageText"), QStringLiteral("An alert in a sheet")}});
    ASSERT_TRUE(vptest::waitUntil([&] { return alert && alert->isVisible(); }));
    vptest::waitUntil([&] { return (outside = sheetOutside(alert, shell.get())).isEmpty(); }, 3000);
    EXPECT_EQ(outside.toStdString(), "") << "the alert";
    alert->done(0);

    list->navigationStack()->popToRoot();
    shell.reset();
  }
}

namespace {

// What Qt says while this lives about drawing through OpenGL failing.
class DrawingFailures {
 public:
  DrawingFailures() {
    messages().clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
      if (text.contains(QLatin1String("makeCurrent")) || text.contains(QLatin1String("Failed to make context")))
        messages().append(text);
      if (previous_) previous_(type, context, text);
    });
  }
  ~DrawingFailures() { qInstallMessageHandler(previous_); }
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  static inline QtMessageHandler previous_ = nullptr;
};

}  // namespace

// A popover shown over a window that draws through OpenGL (the browser's
// back-button popover) leaves the window and the popover drawn: its native
// window is made as it shows, not before, when it would be set up for
// neither way of drawing.
TEST(FirstBrowserWindow, APopoverLeavesTheWindowDrawn) {
  ASSERT_TRUE(kEngineEnvironment);
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  vptest::WindowManager manager;
  ASSERT_TRUE(manager.running()) << "openbox did not start";
  makeShellReady();
  auto shell = std::make_unique<SimpleContentView>();
  shell->resize(800, 600);
  shell->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
  const WId nativeBefore = shell->internalWinId();
  shell->selectedtab.set(2);
  ASSERT_TRUE(vptest::waitUntil([&] { return vptest::holdsWebView(shell->tabContent()); }, 60000))
      << browserEngineError().toStdString();
  ASSERT_TRUE(vptest::waitUntil([&] { return !curtainShown() && shell->windowHandle()->isExposed(); }, 10000));
  ASSERT_NE(shell->internalWinId(), nativeBefore) << "the window was not switched: the test shows nothing";

  DrawingFailures failures;
  auto* popover = new QFrame(shell->tabContent(), Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  (new QVBoxLayout(popover))->addWidget(new QLabel(QStringLiteral("a popover"), popover));
  QPointer<QFrame> shown(popover);
  showPopover(popover, shell->tabContent(), QSize(300, 300));
  ASSERT_TRUE(vptest::waitUntil([&] { return popover->windowHandle() && popover->windowHandle()->isExposed(); }));
  popover->close();
  ASSERT_TRUE(vptest::waitUntil([&] { return !shown; }));
  shell->selectedtab.set(1);
  QWidget* list = AppState::shared().staticMainContentView;
  ASSERT_TRUE(vptest::waitUntil([&] { return list->isVisible(); }));
  // The main list's yellow shows where the page was.
  const QPoint spot = list->mapToGlobal(QPoint(list->width() * 3 / 4, list->height() / 2));
  QRgb seen = 0;
  EXPECT_TRUE(vptest::waitUntil([&] {
    const QImage shot = vptest::grabScreen(QRect(spot, QSize(1, 1)));
    seen = shot.isNull() ? 0 : shot.pixel(0, 0);
    return QColor(seen).red() > 200 && QColor(seen).green() > 200 && QColor(seen).blue() < 80;
  })) << "the window was not drawn again: " << QColor(seen).name().toStdString();
  EXPECT_EQ(failures.messages().join(QLatin1Char('\n')).toStdString(), "");
  shell.reset();
}
