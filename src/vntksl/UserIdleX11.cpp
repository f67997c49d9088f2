// The user's idle time from the X screensaver extension. Kept in a file of
// its own: the X headers define macros (None, Status, Bool) that clash with
// other code.
#include <QByteArray>

#include <mutex>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vntksl {

std::optional<double> secondsSinceLastX11Input() {
  static std::mutex mutex;
  static Display* display = nullptr;
  static bool opened = false;
  static bool hasExtension = false;

  std::lock_guard lock(mutex);
  if (!opened) {
    opened = true;
    if (!qgetenv("DISPLAY").isEmpty()) display = XOpenDisplay(nullptr);
    int eventBase = 0;
    int errorBase = 0;
    if (display) hasExtension = XScreenSaverQueryExtension(display, &eventBase, &errorBase);
  }
  if (!display || !hasExtension) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  const auto status = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
  const double seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  if (!status) return std::nullopt;
  return seconds;
}

}  // namespace vntksl
