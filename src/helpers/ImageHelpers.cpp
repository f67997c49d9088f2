#include "helpers/ImageHelpers.h"

#include "helpers/FileHelpers.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/Print.h"
#include "vntksl/ImageSource.h"
#include "vntksl/VNTKSL_Image.h"
#include "views/ShownPictures.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace vp {

namespace {

// The picture in the file, upright, its longer side at most `maxSide`
// (0: any size).
QImage readImage(const QString& path, int maxSide = 0) { return shownPicture({path, {}}, maxSide); }

}  // namespace

std::optional<QString> formFullDefaultPath(const QString& name, bool mustExist, bool bundleFallback) {
  const QString path = QDir(Folders::desktop()).filePath(name);
  if (!mustExist) return path;
  if (QFileInfo(path).isFile()) return path;
  if (bundleFallback) {
    const QFileInfo info(name);
    const QString resource = Bundle::main().pathForResource(info.completeBaseName(), info.suffix());
    if (!resource.isEmpty()) return resource;
  }
  return std::nullopt;
}

void drawInto(const QUrl& imageURL, QPainter& painter, const QRectF& rect) {
  const QString path = imageURL.isLocalFile() ? imageURL.toLocalFile() : QString();
  const vntksl::ImageSourceRef source =
      !path.isEmpty() && QFileInfo(path).isFile() ? vntksl::ImageSource::fromFile(path) : nullptr;
  if (!source) {
    print(QStringLiteral("unable to open URL??"));
    return;
  }
  const QImage image = source->thumbnail(0, 0, true);
  if (image.isNull()) {
    print(QStringLiteral("unable to get cgimage from iamge"));
    return;
  }
  painter.drawImage(rect, image);
}

void drawInto(const AttributedString& text, QPainter& painter, const QRectF& textRect) {
  print(QStringLiteral("Inside NSAttributedString->drawInto(context:textrect:)........"));
  TextFrame(text, textRect.size(), painter.device()).draw(painter, textRect.topLeft());
}

void drawIntoVNT(const QString& text, const BitmapContextRef& context, const QRectF& rect,
                 const std::optional<TextAttributes>& attributes) {
  const vntksl::VNTKSL_ImageRef image = vntksl::VNTKSL_Image::imageWithDrawingString(text, attributes);
  if (!image) {
    print(QStringLiteral("Inside NSString->drawIntoVNT(_:_:_:).....problem with VNTKSL_Image???..."));
    return;
  }
  image->setDrawingContext(context);
  image->setDestinationRect(rect);
  image->draw();
}

QImage thumbnail(const QUrl& url, double maxDimension, std::optional<double>) {
  if (!url.isLocalFile() || !std::isfinite(maxDimension) || maxDimension < 1.0) return {};
  const QString path = url.toLocalFile();
  if (!QFileInfo(path).isFile()) return {};
  const int maxSide = maxDimension >= 1e6 ? 1000000 : int(std::floor(maxDimension));
  return readImage(path, maxSide);
}

QImage getImageFromPath(const QString& path) {
  QImage image = QFileInfo(path).isFile() ? readImage(path) : QImage();
  if (image.isNull()) print(QStringLiteral("Unable to get uiimage from contentsOfFile = ") + path);
  return image;
}

bool createDirectoryIfNeeded(const QString& path) { return myCreateDirectoryAt(path); }

}  // namespace vp
