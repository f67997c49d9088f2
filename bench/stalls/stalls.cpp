// Opens the big-image test screen's sheet on a 48-megapixel HEIC, a
// 100-megapixel progressive JPEG and a 60-megapixel HEIC in turn, each
// picked and shown while the one before may still be decoding, and measures
// the longest time the window's thread went without turning its event loop
// (a timer asking every 5 ms) from the first pick until every picture
// shows. Prints that stall (goal: under 200 ms on a quiet machine) and the
// time until the last picture showed.
#include "BenchResult.h"
#include "demos/TestMemoryView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>

#include <libheif/heif.h>

#include <algorithm>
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const QStringList photos = {folder.filePath(QStringLiteral("48 MP.heic")), folder.filePath(QStringLiteral("100 MP.jpg")),
                              folder.filePath(QStringLiteral("60 MP.heic"))};
  if (!vpbench::check(writeHeic(photos[0], 8000, 6000) && writeJpeg(photos[1], 12240, 8160) &&
                          writeHeic(photos[2], 9504, 6336),
                      "the photos were made"))
    return vpbench::finish();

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
  vpbench::check(allShown && shown == int(photos.size()), "every photo showed");
  vpbench::result("picture-stalls-longest", vpbench::figure(double(longest), "ms", 0), "<200ms", longest < 200);
  vpbench::result("picture-stalls-until-shown", vpbench::figure(double(elapsed) / 1000.0, "s"), "-", true);
  return vpbench::finish();
}
