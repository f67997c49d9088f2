/*
 * Names upload states for printing and joins an item's published fields to one willChange signal,
 * so an observer needs a single connection to redraw. The plain members, such as retriesLeft and
 * lease, change without a signal.
 */
#include "UploadItem.h"

#include "platform/Print.h"

namespace vp {

QString UploadState::name() const {
  switch (kind_) {
    case Kind::failed: return QStringLiteral("failed");
    case Kind::waiting: return QStringLiteral("waiting");
    case Kind::waitingtoretry: return QStringLiteral("waitingtoretry");
    case Kind::uploading: return QStringLiteral("uploading");
    case Kind::success: return QStringLiteral("success");
  }
  // Reached only by a value outside the enum, as each kind returns above.
  return {};
}

UploadItem::UploadItem(const QUrl& url) : id(QUuid::createUuid()), fileURL(url) {
  auto notify = [this] { emit willChange(); };
  bytesSent.setWillChange(notify);
  totalBytes.setWillChange(notify);
  progress.setWillChange(notify);
  state.setWillChange(notify);
  req.setWillChange(notify);
  thumbnail.setWillChange(notify);
  notFiled.setWillChange(notify);
  vp::print(QStringLiteral("Inside UploadItem->init(fileURL:) ......."));
}

UploadItem::~UploadItem() {
  vp::print(QStringLiteral("Inside UploadItem->deinit ......."));
}

// A failed state shows only its name here; its error is left out.
QString UploadItem::description() const {
  return QStringLiteral("UploadItem(id: %1, fileURL: %2, state: %3, retriesLeft: %4)")
      .arg(id.toString(QUuid::WithoutBraces).toUpper(), fileURL.toString(), state().name())
      .arg(retriesLeft);
}

}  // namespace vp
