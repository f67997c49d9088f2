// Reads the QR code of 40 photos of 24 megapixels (6000 x 4000 JPEGs made
// here, each holding one code somewhere on a busy background) with the
// image object's decodedBarcodeImage, then with `zbarimg -q --raw` on the
// same files, and prints both times and how many codes each found.
#include "BenchResult.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Image.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstdio>
#include <random>

namespace {

constexpr int kPhotos = 40;

QString codeText(int i) { return QStringLiteral("voidpane bench photo %1").arg(i); }

void makePhoto(const QString& path, int i) {
  std::mt19937 random(unsigned(1000 + i));
  QImage photo(6000, 4000, QImage::Format_RGB32);
  QPainter p(&photo);
  QLinearGradient sky(0, 0, 6000, 4000);
  sky.setColorAt(0, QColor::fromHsv(int(random() % 360), 120, 230));
  sky.setColorAt(1, QColor::fromHsv(int(random() % 360), 160, 90));
  p.fillRect(photo.rect(), sky);
  p.setPen(Qt::NoPen);
  for (int k = 0; k < 60; ++k) {
    p.setBrush(QColor::fromHsv(int(random() % 360), int(random() % 256), int(random() % 256)));
    p.drawEllipse(QRect(int(random() % 6000) - 300, int(random() % 4000) - 300, 100 + int(random() % 900),
                        100 + int(random() % 900)));
  }
  // The code, 500 to 900 pixels a side with a white quiet zone, like a
  // printed card held up in the picture.
  const int side = 500 + int(random() % 400);
  const QRect where(200 + int(random() % (6000 - side - 400)), 200 + int(random() % (4000 - side - 400)), side, side);
  p.fillRect(where.adjusted(-60, -60, 60, 60), Qt::white);
  const ZXing::BitMatrix matrix =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(codeText(i).toStdString(), side, side);
  p.end();
  for (int y = 0; y < matrix.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(photo.scanLine(where.y() + y));
    for (int x = 0; x < matrix.width(); ++x) row[where.x() + x] = matrix.get(x, y) ? qRgb(20, 20, 20) : qRgb(250, 250, 250);
  }
  photo.save(path, "jpeg", 90);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;

  QStringList files;
  for (int i = 0; i < kPhotos; ++i) files << dir.filePath(QStringLiteral("photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
  std::printf("making %d photos of 6000 x 4000 with a QR code each...\n", kPhotos);
  std::fflush(stdout);
  QThreadPool pool;
  pool.setMaxThreadCount(3);
  QList<int> indexes;
  for (int i = 0; i < files.size(); ++i) indexes << i;
  QtConcurrent::blockingMap(&pool, indexes, [&](int i) { makePhoto(files[i], i); });

  QElapsedTimer timer;
  timer.start();
  int oursFound = 0;
  QSet<int> oursSet;
  for (int i = 0; i < files.size(); ++i) {
    const std::optional<QString> text = vntksl::VNTKSL_Image::decodedBarcodeImage(files[i]);
    if (text == codeText(i)) {
      ++oursFound;
      oursSet.insert(i);
    }
  }
  const double ours = timer.nsecsElapsed() / 1e9;
  vntksl::Logger::flush();

  timer.restart();
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), QStringList{QStringLiteral("-q"), QStringLiteral("--raw")} + files);
  zbar.waitForFinished(-1);
  const double anchor = timer.nsecsElapsed() / 1e9;
  const QStringList lines = QString::fromUtf8(zbar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QSet<int> zbarSet;
  for (int i = 0; i < files.size(); ++i)
    if (lines.contains(codeText(i))) zbarSet.insert(i);
  const bool everyZbarCode = (zbarSet - oursSet).isEmpty();

  std::printf("decodedBarcodeImage: %.2f s for %d photos (%.0f ms each), %d of %d codes\n", ours, kPhotos,
              ours * 1000 / kPhotos, oursFound, kPhotos);
  std::printf("zbarimg -q --raw:    %.2f s for %d photos (%.0f ms each), %d of %d codes (exit %d)\n", anchor, kPhotos,
              anchor * 1000 / kPhotos, int(zbarSet.size()), kPhotos, zbar.exitCode());
  std::printf("every code zbarimg found was found here: %s\n", everyZbarCode ? "yes" : "no");
  vpbench::result("image-qr-codes", vpbench::figure(oursFound, "codes", 0), "every-code-zbarimg-finds", everyZbarCode);
  vpbench::result("image-qr", vpbench::figure(ours, "s"), vpbench::figure(anchor, "s"), anchor > 0 ? ours / anchor : 0,
                  "<1");
  return 0;
}
