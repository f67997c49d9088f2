// The image object's side of the writer benchmark, one process per photo
// like the tools it is measured against.
//   image-write write OUT PHOTO   imageWithObject, metaData, cgImage, then
//                                 writeImage reduced to 2048 at quality 0.85
//   image-write thumb OUT PHOTO   thumbnailImageWithMaxPixelDimension 2048,
//                                 then writeImage at quality 0.85
// OUT is the JPEG file to write (replaced when it exists).
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Image.h"
#include "vntksl/VNTKSL_NSURL_Image.h"

#include <QGuiApplication>
#include <QUrl>

#include <cstdio>

using vntksl::VNTKSL_Image;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The writer logs every file it writes; the figures are what matters here.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 4 || (args[1] != "write" && args[1] != "thumb")) {
    std::printf("usage: image-write write|thumb OUT PHOTO\n");
    return 2;
  }
  const QString out = args[2];
  const QString photo = args[3];
  QVariantMap options{{VNTKSL_Image::kLossyCompressionQuality, 0.85}, {VNTKSL_Image::kOverwriteExistingFile, true}};
  QImage picture;
  if (args[1] == "write") {
    const vntksl::VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(photo);
    if (!image || !image->metaData()) return 1;
    picture = image->cgImage();
    options.insert(VNTKSL_Image::kDownsample, true);
    options.insert(VNTKSL_Image::kMaxPixelLength, 2048);
  } else {
    picture = vntksl::thumbnailImageWithMaxPixelDimension(QUrl::fromLocalFile(photo), 2048);
  }
  if (picture.isNull()) return 1;
  std::optional<vp::DomainError> error;
  const bool written = VNTKSL_Image::writeImage(picture, out, options, &error).has_value();
  vntksl::Logger::flush();
  if (!written) std::printf("%s\n", error ? qPrintable(error->description()) : "not written");
  return written ? 0 : 1;
}
