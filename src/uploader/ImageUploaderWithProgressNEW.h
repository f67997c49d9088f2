// Sends photos to the photo service: one HTTP multipart POST per upload item,
// with progress and the outcome reported through the item's published
// fields. Several uploads run on one client at once, each on its own
// connection (at most 20 to one host; further uploads wait for one). The
// transfers run on network threads of the client's own: connecting, sending
// and closing cost the sending thread most of its time (the system does much
// of a loopback peer's work in it), so kNetworkThreads threads take the
// transfers in turn, each with a session of its own and an equal share of
// the connections to one host. The items are only ever changed on the main
// queue, in the order their transfers reported (an item's "uploading" is
// always set before its outcome). A client stays alive until its last
// transfer has ended, even when its owner lets it go.
#pragma once

#include "HttpSession.h"
#include "UploadItem.h"

#include "settings/MySettingsStore.h"

#include <QObject>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace vp {

// The URL an upload URL text names, when it parses with a scheme.
std::optional<QUrl> parsedUploadURL(const QString& text);

// Where a profile's upload URL text sends photos: an absolute http or https
// URL with a host. Anything else sends nothing.
std::optional<QUrl> uploadAddress(const QString& text);
// Why the text is no upload address, in words that name it; empty when it
// is one.
QString uploadAddressProblem(const QString& text);

class ImageUploaderWithProgressNEW : public QObject,
                                     public std::enable_shared_from_this<ImageUploaderWithProgressNEW> {
  Q_OBJECT
 public:
  static std::shared_ptr<ImageUploaderWithProgressNEW> create(const QUrl& endpoint,
                                                              const MyProfileSettings& acctsettings);
  ~ImageUploaderWithProgressNEW() override;

  QUrl endpoint;
  MyProfileSettings acctsetting;
  std::unique_ptr<SettingsManager<MyProfileSettings>> settingmgr1;

  // Takes the upload URL from the older stored record when it parses.
  void getupdateUrlString();
  // Builds and starts one transfer for the item to the current profile's
  // upload URL, or marks it failed; a profile whose URL is no upload
  // address fails it, naming the URL.
  void upload(const UploadItemPtr& item);

  // What one transfer sends: the request and multipart body of an upload
  // to `endpoint` for the account and location given.
  struct UploadTarget {
    QUrl endpoint;
    QString account;
    QString location;
    double timeoutSeconds = 0;  // 0 for none
  };
  // Builds and starts one transfer for the item, or marks it failed.
  void send(const UploadItemPtr& item, const UploadTarget& target);
  // Whether a success also sets the item's end date and logs its statistics
  // (on unless switched off).
  void setRecordsCompletion(bool on) { recordsCompletion_ = on; }

  // Body progress of an item's transfer, set on the main queue: the counts
  // as given and their quotient, 0.0 when less than one byte is expected.
  static void reportProgress(const UploadItemPtr& item, qint64 totalBytesSent, qint64 totalBytesExpected);

  static constexpr int kNetworkThreads = 2;

  // Transfers started and not yet ended.
  int runningTransfers() const { return running_.load(); }

 private:
  ImageUploaderWithProgressNEW(const QUrl& endpoint, const MyProfileSettings& acctsettings);

  // One running transfer: its item and the answer's bytes so far. Used on
  // the network thread only, once the transfer has been handed to it.
  struct Task {
    UploadItemPtr item;
    QByteArray data;
    std::shared_ptr<ImageUploaderWithProgressNEW> keepAlive;
  };

  void failLater(const UploadItemPtr& item, UploaderError error);
  // The session for the next transfer, taking the network threads in turn;
  // they and their sessions are made on the first upload and kept for the
  // life of the client.
  HttpSession* networkSession();
  // On the network thread: reports the outcome to the item on the main queue.
  static void finished(Task& task, const HttpOutcome& outcome, bool recordsCompletion);

  std::atomic<int> running_{0};
  std::optional<MyProfileSettings> describedSettings_;
  QString settingsText_;
  bool recordsCompletion_ = true;
  struct Lane {
    std::unique_ptr<QThread> thread;
    HttpSession* session = nullptr;  // lives on `thread`
  };
  std::vector<Lane> lanes_;
  size_t nextLane_ = 0;
};

}  // namespace vp
