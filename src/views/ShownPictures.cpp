#include "views/ShownPictures.h"

#include "vntksl/ImageSource.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace vp {

namespace {

std::atomic<int> g_onWindowThread{0};

QThreadPool& pool() {
  // Two at a time: each may take the decoding budget.
  static QThreadPool* const shared = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(2);
    p->setObjectName(QStringLiteral("ShownPictures"));
    return p;
  }();
  return *shared;
}

}  // namespace

QImage shownPicture(const PictureFile& file, int maxSide) {
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
    ++g_onWindowThread;
  const vntksl::ImageSourceRef source = !file.path.isEmpty() ? vntksl::ImageSource::fromFile(file.path)
                                                             : vntksl::ImageSource::fromData(file.bytes);
  return source ? source->thumbnail(0, std::max(maxSide, 0), true) : QImage();
}

void runPictureWork(QObject* receiver, std::function<std::function<void()>()> work) {
  QPointer<QObject> target(receiver);
  pool().start([target, work = std::move(work)] {
    if (!target) return;
    std::function<void()> then = work();
    // Handed over through the application, which outlives the receiver.
    if (QCoreApplication* app = QCoreApplication::instance(); app && then)
      QMetaObject::invokeMethod(
          app, [target, then = std::move(then)] {
            if (target) then();
          },
          Qt::QueuedConnection);
  });
}

void decodeShownPicture(const PictureFile& file, int maxSide, QObject* receiver,
                        std::function<void(const QImage&)> deliver, bool enlarge) {
  runPictureWork(receiver, [file, maxSide, enlarge, deliver = std::move(deliver)]() -> std::function<void()> {
    QImage image = shownPicture(file, maxSide);
    // Handed over ready to paint: at the size shown and in the screen's
    // pixel format, so that the window's thread neither scales nor
    // converts it.
    const int side = std::max(image.width(), image.height());
    if (!image.isNull() && maxSide > 0 && (side > maxSide || (enlarge && side < maxSide)))
      image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!image.isNull()) {
      const bool alpha = image.hasAlphaChannel();
      image = std::move(image).convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
    return [deliver, image] { deliver(image); };
  });
}

int shownPicturesDecodedOnWindowThread() { return g_onWindowThread; }

}  // namespace vp
