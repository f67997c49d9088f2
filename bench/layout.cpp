// Renders an 8.5 x 11 inch page at 300 dpi with 20 pictures and 20 text
// blocks through the layout renderer, then has ImageMagick compose the same
// pictures onto a canvas of the same size, and prints time and peak memory
// of both and their ratio.
#include "BenchResult.h"
#include "composition/LayoutRenderer.h"
#include "platform/Folders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

long peakKiB(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const QString desktop = vp::Folders::desktop();
  constexpr double kDpi = 300;
  constexpr int kColumns = 4;
  constexpr int kRows = 5;
  const double cellW = 8.5 / kColumns;
  const double cellH = 11.0 / kRows;

  QString xml = QStringLiteral("<layout width=\"8.5\" height=\"11\" dpi=\"300\">\n");
  QStringList magick{QStringLiteral("-size"), QStringLiteral("2550x3300"), QStringLiteral("xc:black")};
  for (int i = 0; i < kColumns * kRows; ++i) {
    // A 1200 x 900 picture of its own.
    QImage picture(1200, 900, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient g(0, 0, 1200, 900);
    g.setColorAt(0, QColor::fromHsv((i * 17) % 360, 200, 230));
    g.setColorAt(1, QColor::fromHsv((i * 17 + 120) % 360, 160, 120));
    p.fillRect(picture.rect(), g);
    p.end();
    const QString name = QStringLiteral("pic%1.jpg").arg(i);
    picture.save(desktop + '/' + name, "JPEG", 90);

    const double x = (i % kColumns) * cellW + 0.05;
    const double y = (i / kColumns) * cellH + 0.05;
    const double w = cellW - 0.1;
    const double h = cellH * 0.7;
    xml += QStringLiteral("  <image src=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"/>\n")
               .arg(name).arg(x).arg(y).arg(w).arg(h);
    xml += QStringLiteral("  <text string=\"Picture %1: a caption that wraps inside its block\" x=\"%2\" y=\"%3\" "
                          "width=\"%4\" height=\"%5\" fontSize=\"10\"/>\n")
               .arg(i).arg(x).arg(y + h + 0.02).arg(w).arg(cellH * 0.25);
    magick << desktop + '/' + name << QStringLiteral("-geometry")
           << QStringLiteral("%1x%2!+%3+%4").arg(int(w * kDpi)).arg(int(h * kDpi)).arg(int(x * kDpi)).arg(int(y * kDpi))
           << QStringLiteral("-composite");
  }
  xml += QStringLiteral("</layout>\n");

  const QString ours = home.path() + "/ours.jpg";
  const long before = peakKiB(RUSAGE_SELF);
  QElapsedTimer timer;
  timer.start();
  const bool written = vp::RenderLayoutToJPG_multi(xml, ours);
  const qint64 oursMs = timer.elapsed();
  const long oursPeak = peakKiB(RUSAGE_SELF);

  QTextStream out(stdout);
  out << "\n== layout render, 8.5 x 11 in at 300 dpi (2550 x 3300), 20 pictures, 20 text blocks\n";
  out << "voidpane:    " << oursMs << " ms, peak RSS " << oursPeak / 1024 << " MiB (before render " << before / 1024
      << " MiB)" << (written ? "" : "  [NOT WRITTEN]") << '\n';

  const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  if (convert.isEmpty()) {
    out << "imagemagick: convert not found; no comparison\n";
    return written ? 0 : 1;
  }
  magick << home.path() + "/magick.jpg";
  // The child's own peak comes from /usr/bin/time: a child's resource usage
  // as seen from here would count the pages it shared with this process
  // before it started ImageMagick.
  const QString timeTool = QStringLiteral("/usr/bin/time");
  const bool timed = QFileInfo(timeTool).isExecutable();
  QProcess process;
  timer.restart();
  if (timed)
    process.start(timeTool, QStringList{QStringLiteral("-f"), QStringLiteral("peak-kib %M"), convert} + magick);
  else
    process.start(convert, magick);
  process.waitForFinished(-1);
  const qint64 magickMs = timer.elapsed();
  long magickPeak = 0;
  for (const QString& line : QString::fromLocal8Bit(process.readAllStandardError()).split('\n'))
    if (line.startsWith(QLatin1String("peak-kib "))) magickPeak = line.mid(9).toLong();
  out << "imagemagick: " << magickMs << " ms, peak RSS " << magickPeak / 1024 << " MiB (exit "
      << process.exitCode() << ")\n";
  if (!timed) out << "(imagemagick memory unknown: /usr/bin/time is missing)\n";
  out << "ratio (imagemagick / voidpane): time " << QString::number(double(magickMs) / std::max<qint64>(oursMs, 1), 'f', 2)
      << "x, memory " << QString::number(double(magickPeak) / std::max(oursPeak - before, 1L), 'f', 2)
      << "x (voidpane counted from its size before the render)\n";
  out << (oursMs < magickMs ? "goal met: faster than ImageMagick\n" : "goal NOT met: slower than ImageMagick\n");
  out.flush();
  vpbench::result("layout-render", vpbench::figure(double(oursMs), "ms", 0), vpbench::figure(double(magickMs), "ms", 0),
                  double(oursMs) / std::max<qint64>(magickMs, 1), "<1");
  return written ? 0 : 1;
}
