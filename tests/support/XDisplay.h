// Shared by the tests that run under a virtual X server (XVFB in
// vp_add_test): what the X server itself shows and knows of windows, asked
// on a connection of the test's own, and a window manager started for the
// test. Link X11 (PkgConfig x11) to use it.
#pragma once

#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace vptest {

struct XDisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using XConnection = std::unique_ptr<Display, XDisplayCloser>;

inline XConnection openXConnection() { return XConnection(XOpenDisplay(nullptr)); }

// What the screen shows in `area` (global coordinates), as the X server has
// it, asked on `display`; a null image when it cannot be read.
inline QImage grabScreen(Display* display, const QRect& area) {
  if (!display || area.isEmpty()) return {};
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                            unsigned(area.height()), AllPlanes, ZPixmap);
  if (!image) return {};
  QImage out(area.size(), QImage::Format_RGB32);
  for (int y = 0; y < area.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < area.width(); ++x) line[x] = 0xff000000u | (XGetPixel(image, x, y) & 0xffffffu);
  }
  XDestroyImage(image);
  return out;
}

inline QImage grabScreen(const QRect& area) { return grabScreen(openXConnection().get(), area); }

// Where the window manager's frame around `window` (with the window itself,
// its decoration and border) lies on the screen; the window's own rectangle
// where no window manager frames it. Empty when the X server does not know
// the window.
inline QRect frameOnScreen(unsigned long window) {
  const XConnection display = openXConnection();
  if (!display || !window) return {};
  const Window root = DefaultRootWindow(display.get());
  Window top = window;
  for (;;) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display.get(), top, &rootReturn, &parent, &children, &count)) return {};
    if (children) XFree(children);
    if (parent == root || !parent) break;
    top = parent;
  }
  Window rootReturn = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display.get(), top, &rootReturn, &x, &y, &width, &height, &border, &depth)) return {};
  return QRect(x, y, int(width + 2 * border), int(height + 2 * border));
}

// Where `window` itself (its inside, without a frame) lies on the screen;
// empty when the X server does not know it.
inline QRect insideOnScreen(unsigned long window) {
  const XConnection display = openXConnection();
  if (!display || !window) return {};
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display.get(), window, &root, &x, &y, &width, &height, &border, &depth)) return {};
  if (!XTranslateCoordinates(display.get(), window, root, 0, 0, &x, &y, &child)) return {};
  return QRect(x, y, int(width), int(height));
}

// An openbox window manager on the test's display, for as long as this
// lives. running() says whether it manages the screen.
class WindowManager {
 public:
  WindowManager() {
    process_.setProgram(QStringLiteral("openbox"));
    process_.setArguments({QStringLiteral("--sm-disable")});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    running_ = process_.waitForStarted() && waitUntil([] { return managed(); }, 20000);
  }
  ~WindowManager() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(10000);
  }
  bool running() const { return running_; }

 private:
  // A window manager announces itself on the root window.
  static bool managed() {
    const XConnection display = openXConnection();
    if (!display) return false;
    const Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    return status == Success && type == XA_WINDOW && items == 1;
  }

  QProcess process_;
  bool running_ = false;
};

}  // namespace vptest
