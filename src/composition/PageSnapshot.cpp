#include "composition/PageSnapshot.h"

#include "platform/Folders.h"
#include "platform/Print.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSaveFile>
#include <QPainter>
#include <QVBoxLayout>

namespace vp {
namespace {

bool saveAs(const QImage& image, const QUrl& url, const char* format) {
  if (image.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // JPEG has no alpha channel: flatten onto white rather than letting
  // transparent areas turn black.
  QImage source = image;
  if (qstrcmp(format, "jpeg") == 0 && image.hasAlphaChannel()) {
    source = QImage(image.size(), QImage::Format_RGB32);
    source.setDevicePixelRatio(image.devicePixelRatio());
    source.fill(Qt::white);
    QPainter p(&source);
    p.drawImage(0, 0, image);
  }
  if (!writer.write(source) || bytes.isEmpty()) return false;

  const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
  if (path.isEmpty()) {
    print(QStringLiteral("error writing... ") + QStringLiteral("not a local file URL: ") + url.toString());
    return false;
  }
  // Through a temporary file and a rename: a failed write keeps the previous file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    print(QStringLiteral("error writing... ") + file.errorString());
    return false;
  }
  return true;
}

}  // namespace

std::optional<QUrl> getfulldestinationpurl(const QString& fileName) {
  return QUrl::fromLocalFile(Folders::desktop() + QLatin1Char('/') + fileName);
}

QImage snapshot(std::unique_ptr<QWidget> view) {
  const QString typeName = view ? QString::fromLatin1(view->metaObject()->className()) : QStringLiteral("QWidget");
  print(QStringLiteral("Inside ") + typeName + QStringLiteral("->snapshot() ......."));

  // The host is a real top-level widget so that the view's show events (which
  // load persisted state) and layouts run as on screen, but it is never put
  // on a screen.
  QWidget host;
  host.setAttribute(Qt::WA_DontShowOnScreen);
  host.setAttribute(Qt::WA_DontCreateNativeAncestors);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (view) layout->addWidget(view.release());
  host.setFixedSize(kPageSnapshotSize);
  host.show();
  layout->activate();

  QImage image(kPageSnapshotSize, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(1.0);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    host.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  host.hide();
  return image;
}

std::optional<QImage> renderpage(std::unique_ptr<QWidget> view) {
  const std::optional<QUrl> url = getfulldestinationpurl(kRenderedPageFileName);
  if (!url) return std::nullopt;
  QImage image = snapshot(std::move(view));
  saveAsJpg(image, *url);
  return image;
}

bool saveAsJpg(const QImage& image, const QUrl& url) { return saveAs(image, url, "jpeg"); }
bool saveAsPng(const QImage& image, const QUrl& url) { return saveAs(image, url, "png"); }

}  // namespace vp
