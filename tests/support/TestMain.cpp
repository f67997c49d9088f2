// Test main for every binary: a private temporary home with its own XDG
// folders, then a QApplication on the offscreen platform (unless the test
// is run under a real or virtual display on purpose).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vptest {
std::string g_home;
}

int main(int argc, char** argv) {
  char pattern[] = "/tmp/voidpane-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 2;
  vptest::g_home = dir;
  const std::string h = vptest::g_home;
  for (const char* sub : {"/.config", "/.local/share", "/.cache", "/.local/state", "/Desktop", "/Documents"})
    QDir().mkpath(QString::fromStdString(h + sub));
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);
  unsetenv("VOIDPANE_CLOUD_DIR");
  if (!getenv("DISPLAY") || !getenv("VP_TEST_USE_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);

  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  // End the event loop as the application does, so that clean-up tied to
  // the end of the loop runs while everything is still alive.
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  if (!getenv("VP_KEEP_TEST_HOME")) QDir(QString::fromStdString(h)).removeRecursively();
  return rc;
}
