// Time from process start to the first window being exposed, for the
// application and for a bare Qt window program, run alternately in the same
// run; prints the medians and their ratio.
#include "BenchResult.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds until the program prints its exposed line; -1 on failure.
double timeToExpose(const QString& program, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  p.start(program, {});
  if (!p.waitForStarted(10000)) return -1;
  QByteArray seen;
  while (clock.elapsed() < 60000) {
    if (!p.waitForReadyRead(60000)) break;
    seen += p.readAllStandardOutput();
    if (seen.contains("first window exposed")) {
      const double ms = clock.nsecsElapsed() / 1e6;
      p.waitForFinished(10000);
      if (p.state() != QProcess::NotRunning) p.kill();
      return ms;
    }
  }
  p.kill();
  p.waitForFinished();
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) env.remove(key);
  if (!env.contains("QT_QPA_PLATFORM") && !env.contains("DISPLAY")) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("VOIDPANE_REPORT_FIRST_EXPOSE", "1");

  std::vector<double> appTimes, bareTimes;
  for (int i = 0; i < runs; ++i) {
    const double a = timeToExpose(QStringLiteral(VP_APP_PATH), env);
    const double b = timeToExpose(QStringLiteral(VP_BARE_PATH), env);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "startup: a program did not report its window (app %.1f, bare %.1f)\n", a, b);
      return 1;
    }
    appTimes.push_back(a);
    bareTimes.push_back(b);
  }
  const double a = median(appTimes), b = median(bareTimes);
  std::printf("runs: %d\n", runs);
  std::printf("voidpane first window exposed: %.1f ms (median)\n", a);
  std::printf("bare Qt window exposed:        %.1f ms (median)\n", b);
  std::printf("ratio voidpane / bare:         %.2f\n", b > 0 ? a / b : 0.0);
  vpbench::result("startup-first-window", vpbench::figure(a, "ms", 1), vpbench::figure(b, "ms", 1), b > 0 ? a / b : 0.0,
                  "<=2.0");
  return 0;
}
