// Test main for every binary: a private temporary home with its own XDG,
// temporary and runtime folders (below $TMPDIR, else /tmp), then a
// QApplication on the offscreen platform (unless the test is run under a
// real or virtual display on purpose).
#include "TestSupport.h"

#include "platform/ImageDecoding.h"
#include "views/WheelFocus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vptest {
std::string g_home;
}

namespace {

// Appends "<binary> <Suite.Test>: <reason>" for each skipped test to the
// file named by VP_TEST_SKIP_LOG: a skip exits 0 and would pass unseen.
class SkipLog : public testing::EmptyTestEventListener {
 public:
  SkipLog(std::string path, std::string binary) : path_(std::move(path)), binary_(std::move(binary)) {}

  void OnTestEnd(const testing::TestInfo& info) override {
    if (!info.result()->Skipped()) return;
    // The reason is the test's own, else its suite's or the whole run's
    // (a skip in SetUpTestSuite or in an environment).
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::string reason = skipMessages(*info.result());
    if (reason.empty() && unit.current_test_suite()) reason = skipMessages(unit.current_test_suite()->ad_hoc_test_result());
    if (reason.empty()) reason = skipMessages(unit.ad_hoc_test_result());
    if (reason.empty()) reason = "(no reason given)";
    std::string line = binary_ + ' ' + info.test_suite_name() + '.' + info.name() + ": " + reason + '\n';
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write: lines of test binaries running side by side stay whole.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  static std::string skipMessages(const testing::TestResult& result) {
    std::string text;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped() || !*part.message()) continue;
      if (!text.empty()) text += "; ";
      text += part.message();
    }
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    return text;
  }

  std::string path_, binary_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/voidpane-test-XXXXXX";
  const char* dir = mkdtemp(pattern.data());
  if (!dir) {
    perror(pattern.c_str());
    return 2;
  }
  vptest::g_home = dir;
  const std::string h = vptest::g_home;
  for (const char* sub : {"/.config", "/.local/share", "/.cache", "/.local/state", "/Desktop", "/Documents"})
    QDir().mkpath(QString::fromStdString(h + sub));
  // Everything the run makes lives below the home: its temporary files, the
  // homes of the test processes it starts (a child that is killed cannot
  // clean up after itself) and the runtime folder Qt asks for. Removing the
  // home at the end removes all of it. Other users may pass through the home
  // and its temporary folder, not list them: the checks that run a step as
  // another user reach what they are given there.
  if (::mkdir((h + "/tmp").c_str(), 0711) != 0 || ::chmod((h + "/tmp").c_str(), 0711) != 0 ||
      ::chmod(h.c_str(), 0711) != 0 || ::mkdir((h + "/runtime").c_str(), 0700) != 0) {
    perror(h.c_str());
    return 2;
  }
  setenv("TMPDIR", (h + "/tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);
  unsetenv("VOIDPANE_CLOUD_DIR");
  if (!getenv("DISPLAY") || !getenv("VP_TEST_USE_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);

  testing::InitGoogleTest(&argc, argv);
  if (const char* log = getenv("VP_TEST_SKIP_LOG"); log && *log) {
    const std::string self = argv[0];
    testing::UnitTest::GetInstance()->listeners().Append(new SkipLog(log, self.substr(self.rfind('/') + 1)));
  }
  QApplication app(argc, argv);
  // A screen that reads, decodes or waits for a picture on the window's
  // thread ends the test program, naming its caller.
  vp::setWindowThreadPictureCheck(true);
  // The screens tried here get the wheel as the application's do.
  vp::installWheelFocusRule();
  const int rc = RUN_ALL_TESTS();
  // End the event loop as the application does, so that clean-up tied to
  // the end of the loop runs while everything is still alive.
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  // Byte by byte: tests leave trees deeper than a path can name and names
  // that are not UTF-8.
  if (!getenv("VP_KEEP_TEST_HOME")) vptest::removeTree(h);
  return rc;
}
