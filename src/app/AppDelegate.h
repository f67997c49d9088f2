// The application delegate: registers the factory defaults, reports whether
// the application runs sandboxed, hides the window's standard buttons half
// a second after launch, and ends the application with its last window.
#pragma once

#include <QObject>
#include <QString>

namespace vp {

class CPAppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit CPAppDelegate(QObject* parent = nullptr);

  bool dobackground = false;

  // Registers "FactoryDefaults.plist" from the bundle's resources.
  void initializeDefaults();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  // Run once the first window is on screen.
  void applicationDidFinishLaunching();
};

// The folder of the application bundle: the folder holding the resources.
QString mainBundlePath();
// Whether the bundle's code-signature resource list names the sandbox
// entitlement. Without an argument, the main bundle is read.
bool isAppRunningInSandbox(const QString& bundlePath = mainBundlePath());

// Hides the close, minimise and zoom buttons of a top-level window.
void hideStandardWindowButtons(QWidget* window);

}  // namespace vp
