// Prints, in one run:
//  1. counting the image files below a tree of 100,000 files, against
//     find -type f | grep -ciE '\.(jpg|jpeg|png|gif|bmp|tiff|heic)$'
//  2. making 300 thumbnails of 24-megapixel JPEGs, against ImageMagick's
//     convert -thumbnail, with the peak memory of each.
// Usage: files [--files N] [--photos N] [--size PIXELS] [--keep]
#include "BenchResult.h"
#include "ChildProcess.h"
#include "helpers/FileHelpers.h"
#include "helpers/ImageHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using vpbench::Run;
using vpbench::runChild;

template <typename F>
double bestOf(int times, F&& f) {
  double best = 1e300;
  for (int i = 0; i < times; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    best = std::min(best, t.nsecsElapsed() / 1e9);
  }
  return best;
}

void makeTree(const QString& root, int files) {
  static const char* extensions[] = {"jpg", "JPG", "jpeg", "png", "gif", "bmp", "tiff", "heic", "txt", "xmp", "mov", "webp"};
  QRandomGenerator random(42);
  int made = 0;
  for (int a = 0; made < files; ++a) {
    for (int b = 0; b < 10 && made < files; ++b) {
      const QString folder = QStringLiteral("%1/%2/%3").arg(root).arg(a).arg(b);
      QDir().mkpath(folder);
      for (int i = 0; i < 100 && made < files; ++i, ++made) {
        const char* ext = extensions[random.bounded(int(std::size(extensions)))];
        QFile(QStringLiteral("%1/IMG_%2.%3").arg(folder).arg(made).arg(QLatin1String(ext))).open(QIODevice::WriteOnly);
      }
    }
  }
}

// A photo-like 24-megapixel JPEG (smooth gradients and some noise).
void makePhoto(const QString& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, QColor(30, 90, 160));
  gradient.setColorAt(0.5, QColor(220, 200, 120));
  gradient.setColorAt(1, QColor(40, 120, 60));
  painter.fillRect(image.rect(), gradient);
  QRandomGenerator random(7);
  for (int i = 0; i < 4000; ++i)
    painter.fillRect(random.bounded(width), random.bounded(height), 3 + random.bounded(60), 3 + random.bounded(60),
                     QColor::fromRgb(random.generate() | 0xff000000));
  painter.end();
  image.save(path, "jpeg", 90);
}

int thumbnailsOnly(const QString& folder, int size) {
  int made = 0;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
    const QImage thumb = vp::thumbnail(QUrl::fromLocalFile(folder + QLatin1Char('/') + name), size);
    made += thumb.isNull() ? 0 : 1;
  }
  // The peak of this program image alone (wait4's figure also counts the
  // parent's memory at the moment of the spawn).
  long peakKiB = 0;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) peakKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
  std::printf("%d %ld\n", made, peakKiB);
  return made > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.size() >= 4 && args[1] == QLatin1String("--thumbnails-only")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return thumbnailsOnly(args[2], args[3].toInt());
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  int files = 100000;
  int photos = 300;
  int size = 160;
  bool keep = false;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--files") && i + 1 < args.size()) files = args[++i].toInt();
    else if (args[i] == QLatin1String("--photos") && i + 1 < args.size()) photos = args[++i].toInt();
    else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) size = args[++i].toInt();
    else if (args[i] == QLatin1String("--keep")) keep = true;
  }
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench-files-XXXXXX"));
  work.setAutoRemove(!keep);
  const QString tree = work.path() + QStringLiteral("/tree");

  // 1. Counting.
  std::printf("== counting image files below %d files\n", files);
  makeTree(tree, files);
  qint64 ours = 0;
  const double oursSeconds = bestOf(3, [&] { ours = vp::countFilesRecursively(QUrl::fromLocalFile(tree)); });
  const QString pipeline =
      QStringLiteral("find '%1' -type f | grep -ciE '\\.(jpg|jpeg|png|gif|bmp|tiff|heic)$'").arg(tree);
  Run find;
  const double findSeconds = bestOf(3, [&] { find = runChild({QStringLiteral("bash"), QStringLiteral("-c"), pipeline}); });
  std::printf("countFilesRecursively: %lld files in %.3f s (best of 3)\n", static_cast<long long>(ours), oursSeconds);
  std::printf("find | grep          : %s files in %.3f s (best of 3)\n", find.output.trimmed().constData(), findSeconds);
  std::printf("ratio ours / find    : %.2fx (goal <= 1.0x)\n", oursSeconds / findSeconds);
  std::fflush(stdout);
  const std::string countResult[] = {vpbench::figure(oursSeconds, "s", 3), vpbench::figure(findSeconds, "s", 3)};
  const double countRatio = oursSeconds / findSeconds;

  // 2. Thumbnails.
  const QString photosFolder = work.path() + QStringLiteral("/photos");
  QDir().mkpath(photosFolder);
  std::printf("\n== %d thumbnails (longer side %d px) of 6000x4000 JPEGs\n", photos, size);
  const QString first = photosFolder + QStringLiteral("/photo-0000.jpg");
  makePhoto(first, 6000, 4000);
  for (int i = 1; i < photos; ++i)
    ::link(QFile::encodeName(first).constData(),
           QFile::encodeName(photosFolder + QStringLiteral("/photo-%1.jpg").arg(i, 4, 10, QLatin1Char('0'))).constData());
  std::printf("photo size: %.1f MB\n", QFileInfo(first).size() / 1e6);

  const Run mine = runChild({args[0], QStringLiteral("--thumbnails-only"), photosFolder, QString::number(size)});
  const QList<QByteArray> reported = mine.output.trimmed().split(' ');
  std::printf("thumbnail()          : %.2f s, %.1f ms each, peak %.1f MB for the whole run (%s made)\n", mine.seconds,
              1000 * mine.seconds / photos, reported.value(1).toLong() / 1024.0, reported.value(0).constData());

  double convertSeconds = 0;
  long convertPeak = 0;
  int converted = 0;
  for (const QString& name : QDir(photosFolder).entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
    // Each convert runs in a fresh process: its peak is that of one photo.
    const Run r = runChild({QStringLiteral("convert"), photosFolder + QLatin1Char('/') + name, QStringLiteral("-thumbnail"),
                            QStringLiteral("%1x%1").arg(size), QStringLiteral("null:")});
    if (r.status != 0) {
      std::printf("convert failed (is ImageMagick installed?)\n");
      break;
    }
    convertSeconds += r.seconds;
    convertPeak = std::max(convertPeak, r.peakKiB);
    ++converted;
  }
  if (converted > 0) {
    std::printf("convert -thumbnail   : %.2f s, %.1f ms each, peak %.1f MB per process\n", convertSeconds,
                1000 * convertSeconds / converted, convertPeak / 1024.0);
    std::printf("ratio ours / convert : %.2fx (goal < 1x), per photo\n",
                (mine.seconds / photos) / (convertSeconds / converted));
  }
  vpbench::result("files-count", countResult[0], countResult[1], countRatio, "<=1.0");
  if (converted > 0)
    vpbench::result("files-thumbnails", vpbench::figure(1000 * mine.seconds / photos, "ms"),
                    vpbench::figure(1000 * convertSeconds / converted, "ms"),
                    (mine.seconds / photos) / (convertSeconds / converted), "<1");
  return 0;
}
