// Opens the big-image test screen's sheet on a 48-megapixel HEIC, a
// 100-megapixel progressive JPEG, a 60-megapixel HEIC and two scans of more
// than 500 MB (uncompressed 16-bit TIFFs whose strips are holes the file
// system does not store) in turn, each picked and shown while the one
// before may still be read or decoded, and measures the longest time the
// window's thread went without turning its event loop (a timer asking
// every 5 ms) from the first pick until every picture shows. Prints that
// stall (goal: under 200 ms on a quiet machine) and the time until the last
// picture showed.
// Then decodes four such scans at once, whose bytes and decodings together
// are several times the shared decoding budget, and prints the process's
// peak memory over what it held before, against the budget (goal: within
// the budget and 256 MB more).
#include "BenchResult.h"
#include "demos/TestMemoryView.h"
#include "platform/ImageDecoding.h"
#include "views/ShownPictures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>

#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool writeHeic(const QString& path, int w, int h) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
  heif_image* image = nullptr;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  ok = ok && heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_420, &image).code == heif_error_Ok &&
       heif_image_add_plane(image, heif_channel_Y, w, h, 8).code == heif_error_Ok &&
       heif_image_add_plane(image, heif_channel_Cb, cw, ch, 8).code == heif_error_Ok &&
       heif_image_add_plane(image, heif_channel_Cr, cw, ch, 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    uint8_t* luma = heif_image_get_plane(image, heif_channel_Y, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) luma[size_t(y) * stride + x] = uint8_t(((x / 8 + y / 8) & 127) + (x * 31 + y * 17) % 7);
    for (heif_channel c : {heif_channel_Cb, heif_channel_Cr}) {
      uint8_t* plane = heif_image_get_plane(image, c, &stride);
      for (int y = 0; y < ch; ++y) std::memset(plane + size_t(y) * stride, c == heif_channel_Cb ? 100 : 150, size_t(cw));
    }
    heif_encoder_set_lossy_quality(encoder, 50);
    heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
  }
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return ok;
}

bool writeJpeg(const QString& path, int w, int h) {
  QImage picture(w, h, QImage::Format_RGB32);
  if (picture.isNull()) return false;
  for (int y = 0; y < 16; ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int shade = ((x / 8 + y / 8) & 127) + (x * 31 + y * 17) % 7;
      row[x] = qRgb(shade + 60, shade, 180 - shade);
    }
  }
  for (int y = 16; y < h; ++y) std::memcpy(picture.scanLine(y), picture.constScanLine(y % 16), size_t(picture.bytesPerLine()));
  QImageWriter writer(path, "jpeg");
  writer.setProgressiveScanWrite(true);
  writer.setQuality(80);
  return writer.write(picture);
}

// An uncompressed TIFF of `width` x `height` pixels of 16 bits per sample
// of RGB: its header and directory, then strips the file is extended over.
bool writeSparseScan(const QString& path, int width, int height) {
  constexpr int kRowsPerStrip = 16;
  const quint32 strips = quint32((height + kRowsPerStrip - 1) / kRowsPerStrip);
  const quint64 rowBytes = quint64(width) * 6;
  auto le = [](quint64 v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xff));
    return out;
  };
  constexpr int kEntries = 10;
  const quint32 ifdAt = 8, bitsAt = ifdAt + 2 + kEntries * 12 + 4, offsetsAt = bitsAt + 8,
                countsAt = offsetsAt + 4 * strips;
  const quint64 dataAt = countsAt + 4 * strips;
  const quint64 end = dataAt + rowBytes * quint64(height);
  if (end > 0xffffffffu) return false;
  auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
  };
  constexpr quint16 kShort = 3, kLong = 4;
  QByteArray head = QByteArray("II*\0", 4) + le(ifdAt, 4) + le(kEntries, 2) + entry(256, kLong, 1, quint32(width)) +
                    entry(257, kLong, 1, quint32(height)) + entry(258, kShort, 3, bitsAt) + entry(259, kShort, 1, 1) +
                    entry(262, kShort, 1, 2) + entry(273, kLong, strips, offsetsAt) + entry(277, kShort, 1, 3) +
                    entry(278, kLong, 1, kRowsPerStrip) + entry(279, kLong, strips, countsAt) +
                    entry(284, kShort, 1, 1) + le(0, 4);
  head += le(16, 2) + le(16, 2) + le(16, 2) + le(0, 2);
  for (quint32 i = 0; i < strips; ++i) head += le(dataAt + quint64(i) * kRowsPerStrip * rowBytes, 4);
  for (quint32 i = 0; i < strips; ++i)
    head += le(std::min<quint64>(kRowsPerStrip, quint64(height) - quint64(i) * kRowsPerStrip) * rowBytes, 4);
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(head) == head.size() &&
         file.resize(qint64(end));
}

// The process's peak resident memory so far, in bytes (0 when unknown).
qint64 peakResident() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  return 0;
}

// Lets the kernel forget the peak so far, so that the next one is measured
// from what is resident now.
bool resetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const QStringList photos = {folder.filePath(QStringLiteral("48 MP.heic")), folder.filePath(QStringLiteral("100 MP.jpg")),
                              folder.filePath(QStringLiteral("60 MP.heic")), folder.filePath(QStringLiteral("90 MP scan.tiff")),
                              folder.filePath(QStringLiteral("120 MP scan.tiff"))};
  if (!vpbench::check(writeHeic(photos[0], 8000, 6000) && writeJpeg(photos[1], 12240, 8160) &&
                          writeHeic(photos[2], 9504, 6336) && writeSparseScan(photos[3], 10000, 9000) &&
                          writeSparseScan(photos[4], 12000, 10000),
                      "the photos and scans were made"))
    return vpbench::finish();
  vpbench::check(QFileInfo(photos[3]).size() > (qint64(500) << 20) && QFileInfo(photos[4]).size() > (qint64(500) << 20),
                 "the scans are over 500 MB");

  vp::TestMemoryView screen;
  screen.show();
  QElapsedTimer sinceTurn, total;
  qint64 longest = 0;
  QTimer ticks;
  ticks.setInterval(5);
  QObject::connect(&ticks, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
  sinceTurn.start();
  total.start();
  ticks.start();
  int shown = 0;
  bool allShown = true;
  for (const QString& photo : photos) {
    screen.picked(QUrl::fromLocalFile(photo));
    screen.openButton()->click();
    auto* content = screen.sheet() ? screen.sheet()->findChild<vp::CustomView*>() : nullptr;
    if (!content) {
      allShown = false;
      break;
    }
    QElapsedTimer wait;
    wait.start();
    while (!content->imageLabel()->isVisible() && wait.elapsed() < 120000) app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (content->imageLabel()->isVisible()) ++shown;
    content->closeButton()->click();
    app.processEvents();
  }
  longest = std::max(longest, sinceTurn.elapsed());
  const qint64 elapsed = total.elapsed();
  ticks.stop();
  vpbench::check(allShown && shown == int(photos.size()), "every photo showed");
  std::printf("longest stall of the window's thread: %lld ms; every picture shown after %.1f s\n",
              static_cast<long long>(longest), double(elapsed) / 1000.0);

  // Four scans decoded at once, each taking a share of the budget for its
  // bytes and its decoding: together several times the budget.
  const qint64 budget = vp::decodeBudgetBytes();
  QStringList scans;
  for (int i = 0; i < 4; ++i) scans << folder.filePath(QStringLiteral("scan %1.tiff").arg(i));
  bool made = true;
  for (const QString& scan : scans) made = made && writeSparseScan(scan, 14000, 13000);
  vpbench::check(made, "the four scans were made");
  const qint64 scanBytes = QFileInfo(scans[0]).size();
  vpbench::check(4 * (scanBytes + qint64(14000) * 13000 * 8) > budget * 3 / 2, "the scans take half as much again as the budget");
  vpbench::check(resetPeakResident(), "the peak can be measured");
  const qint64 before = peakResident();
  int decoded = 0;
  QObject receiver;
  for (const QString& scan : scans)
    vp::decodeShownPicture({scan, {}}, vp::CustomView::kSide, &receiver, [&](const QImage& picture) {
      decoded += picture.isNull() ? 0 : 1;
      ++shown;
    });
  shown = 0;
  QElapsedTimer wait;
  wait.start();
  while (shown < int(scans.size()) && wait.elapsed() < 600000) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
  const qint64 peak = peakResident() - before;
  vpbench::check(decoded == int(scans.size()), "every scan was decoded");
  std::printf("four scans of %lld MB at once: peak %lld MB over the %lld MB held before, budget %lld MB\n",
              static_cast<long long>(scanBytes >> 20), static_cast<long long>(peak >> 20),
              static_cast<long long>(before >> 20), static_cast<long long>(budget >> 20));
  vpbench::result("picture-stalls-longest", vpbench::figure(double(longest), "ms", 0), "<200ms", longest < 200);
  vpbench::result("picture-stalls-until-shown", vpbench::figure(double(elapsed) / 1000.0, "s"), "-", true);
  vpbench::result("picture-decodes-peak-memory", vpbench::figure(double(peak) / double(1 << 20), "MB", 0),
                  "<=" + vpbench::figure(double(budget + (qint64(256) << 20)) / double(1 << 20), "MB", 0),
                  peak <= budget + (qint64(256) << 20));
  return vpbench::finish();
}
