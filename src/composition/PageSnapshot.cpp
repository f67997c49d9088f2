/*
 * Draws a widget tree into an image of fixed size without showing it on a screen, and stores
 * images on disk. renderpage() chains the steps: it settles the destination first, then takes the
 * snapshot, which uses up the view, and writes the result as JPEG. The two public save functions
 * differ just in the format name they pass to saveAs().
 */
#include "composition/PageSnapshot.h"

#include "platform/AtomicWrite.h"
#include "platform/Folders.h"
#include "platform/Print.h"

#include <QPainter>
#include <QVBoxLayout>

namespace vp {
namespace {

bool saveAs(const QImage& image, const QUrl& url, const char* format) {
  if (image.isNull()) return false;
  if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
    print(QStringLiteral("error writing... ") + QStringLiteral("not a local file URL: ") + url.toString());
    return false;
  }
  return saveImageAtomically(image, url.toLocalFile(), format);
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
  // The layout makes the view a child of host, which deletes it on return; release() gives up the
  // pointer's ownership so it is not deleted twice.
  if (view) layout->addWidget(view.release());
  host.setFixedSize(kPageSnapshotSize);
  host.show();
  layout->activate();

  QImage image(kPageSnapshotSize, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(1.0);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    // DrawChildren without DrawWindowBackground leaves out the host's own background, which would
    // otherwise cover the white fill.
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
