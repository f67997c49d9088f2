#include "app/AppDelegate.h"

#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "watchdog/Watchdog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace vp {

namespace {

QList<QWidget*> applicationWindows() {
  QList<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->isVisible() && !w->windowFlags().testFlag(Qt::Popup) &&
        !w->windowFlags().testFlag(Qt::ToolTip))
      out << w;
  return out;
}

QString describeWindow(const QWidget* w) {
  return QStringLiteral("<%1: 0x%2>")
      .arg(QString::fromLatin1(w->metaObject()->className()))
      .arg(reinterpret_cast<quintptr>(w), 0, 16);
}

}  // namespace

CPAppDelegate::CPAppDelegate(QObject* parent) : QObject(parent) {}

void CPAppDelegate::initializeDefaults() {
  print(QStringLiteral("CPAppDelegate.initializeDefaults()"));
  const QString path = Bundle::main().pathForResource(QStringLiteral("FactoryDefaults"), QStringLiteral("plist"));
  if (path.isEmpty()) return;
  print(QStringLiteral("url to FactoryDefaults.plist => ") + QUrl::fromLocalFile(path).toString());
  QFile file(path);
  QVariant defaults;
  if (file.open(QIODevice::ReadOnly)) defaults = readPropertyList(file.readAll());
  if (!isDictionary(defaults)) {
    print(QStringLiteral("Unaable to read factory defaults"));
    return;
  }
  print(QStringLiteral("Factory Defaults:"));
  print(describe(defaults));
  UserDefaults::standard().registerDefaults(defaults.toMap());
}

void CPAppDelegate::applicationDidFinishLaunching() {
  print(QStringLiteral("CPAppDelegate.applicationDidFinishLaunching(_:)"));
  print(QStringLiteral("App ") + (isAppRunningInSandbox() ? QStringLiteral("IS INDEED") : QStringLiteral("is NOT")) +
        QStringLiteral(" running in sandbox mode..."));
  const QList<QWidget*> windows = applicationWindows();
  QStringList described;
  for (QWidget* w : windows) described << describeWindow(w);
  print(QStringLiteral("windows = [") + described.join(QStringLiteral(", ")) + ']');
  print(QStringLiteral("windows.first = ") +
        (windows.isEmpty() ? QStringLiteral("nil") : QStringLiteral("Optional(%1)").arg(describeWindow(windows.first()))));

  MainQueue::asyncAfter(0.5, [] {
    const QList<QWidget*> now = applicationWindows();
    if (!now.isEmpty()) hideStandardWindowButtons(now.first());
  });

  if (dobackground) {
    const QList<QWidget*> now = applicationWindows();
    if (!now.isEmpty()) {
      QWidget* w = now.first();
      w->setAttribute(Qt::WA_TranslucentBackground);
      w->raise();
      w->activateWindow();
    }
  }

  // Relaunch after unexpected terminations, unless four came within 30 s.
  Watchdog::autoRelaunchUnless(4, 30.0, [](quint64, double) { return false; });
}

void hideStandardWindowButtons(QWidget* window) {
  if (!window || !window->isWindow()) return;
  Qt::WindowFlags flags = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
             Qt::WindowMinMaxButtonsHint);
  // Change the native window in place, so the window stays on screen.
  window->overrideWindowFlags(flags);
  if (QWindow* handle = window->windowHandle()) handle->setFlags(flags);
}

QString mainBundlePath() {
  const QString resources = Bundle::main().resourcePath();
  if (resources.isEmpty()) return {};
  return QFileInfo(resources).absolutePath();
}

bool isAppRunningInSandbox(const QString& bundlePath) {
  if (bundlePath.isEmpty()) return false;
  const QString path = QDir(bundlePath).filePath(QStringLiteral("Contents/_CodeSignature/CodeResources"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    print(QStringLiteral("Error reading entitlements file: ") + file.errorString() + QStringLiteral(" (") +
          path + ')');
    return false;
  }
  const QByteArray bytes = file.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(bytes);
  if (decoder.hasError()) return false;
  return text.contains(QStringLiteral("com.apple.security.app-sandbox"));
}

}  // namespace vp
