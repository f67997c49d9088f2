// Renders an 8.5 x 11 inch page at 300 dpi with 20 pictures and 20 wrapped
// text blocks to a JPEG through the layout renderer, then has ImageMagick
// compose the same pictures and texts (caption:, wrapped in the same boxes)
// onto a canvas of the same size. Both are whole processes (this program
// re-run as `layout --render-only XML OUT`), timed from spawn to exit, their
// peak memory read by /usr/bin/time; prints ours / ImageMagick for both.
#include "BenchResult.h"
#include "composition/LayoutRenderer.h"
#include "platform/Folders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

struct Run {
  qint64 ms = 0;
  long peakKiB = 0;  // 0 when unknown
  int exitCode = -1;
};

// Runs a program under /usr/bin/time (when there) for its own peak memory:
// a child's resource usage as seen from here would count the pages it
// shared with this process before it started the program.
Run timedRun(const QString& program, const QStringList& arguments) {
  const QString timeTool = QStringLiteral("/usr/bin/time");
  const bool timed = QFileInfo(timeTool).isExecutable();
  QProcess process;
  QElapsedTimer timer;
  timer.start();
  if (timed)
    process.start(timeTool, QStringList{QStringLiteral("-f"), QStringLiteral("peak-kib %M"), program} + arguments);
  else
    process.start(program, arguments);
  process.waitForFinished(-1);
  Run run;
  run.ms = timer.elapsed();
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  for (const QString& line : QString::fromLocal8Bit(process.readAllStandardError()).split('\n'))
    if (line.startsWith(QLatin1String("peak-kib "))) run.peakKiB = line.mid(9).toLong();
  return run;
}

// ImageMagick's own convert: a "convert" earlier in the path may be a
// wrapper around it.
QString imageMagickConvert() {
  const QString im6 = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
  return im6.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("convert")) : im6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && QByteArray(argv[1]) == "--render-only") {
    // The child that renders: the layout's pictures are named relative to
    // the desktop folder of the HOME it is given.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) return 2;
    return vp::RenderLayoutToJPG_multi(QString::fromUtf8(file.readAll()), QString::fromLocal8Bit(argv[3])) ? 0 : 1;
  }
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
    // The caption wrapped inside its block, in the font our side draws with
    // (named, so ImageMagick does not look for a default one) at the same
    // pixel size.
    magick << QStringLiteral("(") << QStringLiteral("-font") << QStringLiteral("DejaVu-Sans") << QStringLiteral("-size")
           << QStringLiteral("%1x%2").arg(int(w * kDpi)).arg(int(cellH * 0.25 * kDpi)) << QStringLiteral("-background")
           << QStringLiteral("none") << QStringLiteral("-fill") << QStringLiteral("white") << QStringLiteral("-pointsize")
           << QString::number(10 * kDpi / 72, 'f', 1)
           << QStringLiteral("caption:Picture %1: a caption that wraps inside its block").arg(i) << QStringLiteral(")")
           << QStringLiteral("-geometry") << QStringLiteral("+%1+%2").arg(int(x * kDpi)).arg(int((y + h + 0.02) * kDpi))
           << QStringLiteral("-composite");
  }
  xml += QStringLiteral("</layout>\n");
  const QString xmlPath = home.path() + "/layout.xml";
  {
    QFile file(xmlPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0) return 1;
  }

  const QString ours = home.path() + "/ours.jpg";
  const Run mine = timedRun(QCoreApplication::applicationFilePath(), {QStringLiteral("--render-only"), xmlPath, ours});
  const bool written = mine.exitCode == 0 && QFileInfo(ours).size() > 0;

  QTextStream out(stdout);
  out << "\n== layout render, 8.5 x 11 in at 300 dpi (2550 x 3300), 20 pictures, 20 wrapped text blocks, to JPEG\n";
  out << "(whole processes: ours is this program re-run to render the layout only)\n";
  out << "voidpane:    " << mine.ms << " ms, peak RSS " << mine.peakKiB / 1024 << " MiB"
      << (written ? "" : "  [NOT WRITTEN]") << '\n';

  const QString convert = imageMagickConvert();
  if (convert.isEmpty()) {
    out << "imagemagick: convert not found; no comparison\n";
    return written ? 0 : 1;
  }
  magick << home.path() + "/magick.jpg";
  const Run theirs = timedRun(convert, magick);
  out << "imagemagick: " << theirs.ms << " ms, peak RSS " << theirs.peakKiB / 1024 << " MiB (exit " << theirs.exitCode
      << ", pictures and captions)\n";
  if (mine.peakKiB == 0 || theirs.peakKiB == 0) out << "(memory unknown: /usr/bin/time is missing)\n";
  const double timeRatio = double(mine.ms) / std::max<qint64>(theirs.ms, 1);
  out << "ratio (voidpane / imagemagick): time " << QString::number(timeRatio, 'f', 2) << "x, memory "
      << (theirs.peakKiB > 0 ? QString::number(double(mine.peakKiB) / theirs.peakKiB, 'f', 2) : QStringLiteral("-"))
      << "x\n";
  out.flush();
  if (!written || theirs.exitCode != 0) return 1;
  vpbench::result("layout-render", vpbench::figure(double(mine.ms), "ms", 0), vpbench::figure(double(theirs.ms), "ms", 0),
                  timeRatio, "<1");
  if (mine.peakKiB > 0 && theirs.peakKiB > 0)
    vpbench::result("layout-render-peak-memory", vpbench::figure(mine.peakKiB / 1024.0, "MiB", 0),
                    vpbench::figure(theirs.peakKiB / 1024.0, "MiB", 0), double(mine.peakKiB) / theirs.peakKiB, "-");
  return 0;
}
