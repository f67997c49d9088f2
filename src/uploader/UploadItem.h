// One file on its way through the upload engine. The upload client reports
// progress and the outcome through the published fields; the engine learns
// every outcome by observing `state`.
#pragma once

#include "platform/Published.h"
#include "platform/ReadLease.h"
#include "UploaderError.h"

#include <QDateTime>
#include <QImage>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace vp {

class UploadState {
 public:
  enum class Kind { failed, waiting, waitingtoretry, uploading, success };

  UploadState() = default;
  static UploadState failed(UploaderError error) { return UploadState(Kind::failed, std::move(error)); }
  static UploadState waiting() { return UploadState(Kind::waiting); }
  static UploadState waitingtoretry() { return UploadState(Kind::waitingtoretry); }
  static UploadState uploading() { return UploadState(Kind::uploading); }
  static UploadState success() { return UploadState(Kind::success); }

  Kind kind() const { return kind_; }
  // The error of a `failed` state.
  const UploaderError& error() const { return error_; }

  // Same case, whatever the errors of two failed states.
  bool operator==(const UploadState& o) const { return kind_ == o.kind_; }
  bool operator==(Kind k) const { return kind_ == k; }

  QString name() const;

 private:
  explicit UploadState(Kind k, UploaderError e = {}) : kind_(k), error_(std::move(e)) {}
  Kind kind_ = Kind::waiting;
  UploaderError error_;
};

class UploadItem : public QObject {
  Q_OBJECT
 public:
  explicit UploadItem(const QUrl& fileURL);
  ~UploadItem() override;

  static std::shared_ptr<UploadItem> make(const QUrl& fileURL) {
    return std::make_shared<UploadItem>(fileURL);
  }

  const QUuid id;
  const QUrl fileURL;
  int retriesLeft = 2;
  Published<qint64> bytesSent{0};
  Published<qint64> totalBytes{0};
  Published<double> progress{0.0};
  Published<UploadState> state{UploadState::waiting()};
  Published<std::optional<QNetworkRequest>> req{std::nullopt};
  Published<QImage> thumbnail;
  std::optional<QDateTime> startDate;
  std::optional<QDateTime> endDate;
  // Sent (or failed for good), but its folder could not take it: the file
  // stays where it is until the engine can file it, and is not sent again
  // while its content stays the same.
  Published<bool> notFiled{false};
  // The engine's hold on the file from the start of an attempt until the
  // file is sorted: the client sends the bytes of this descriptor.
  std::shared_ptr<ReadLease> lease;

  // "UploadItem(<id>, <file>, <state>)"
  QString description() const;

 signals:
  // Sent before any published field is assigned (observers redraw).
  void willChange();
};

using UploadItemPtr = std::shared_ptr<UploadItem>;

// Items compare and hash by identity.
inline bool sameItem(const UploadItemPtr& a, const UploadItemPtr& b) {
  return a && b && a->id == b->id;
}

}  // namespace vp
