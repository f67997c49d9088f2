#include "ImageUploaderWithProgressNEW.h"

#include "MultipartBody.h"
#include "ProfileSettings.h"
#include "UploadStatsManager.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QThread>

namespace vp {

namespace {

const QString kFamily = QStringLiteral("Inside ImageUploaderWithProgressNEW->");
constexpr int kMaxRedirects = 5;

bool isAllowedScheme(const QUrl& url) {
  const QString s = url.scheme().toLower();
  return s == QLatin1String("http") || s == QLatin1String("https");
}

// Transport failures in the platform's URL-loading terms.
UploaderError transportError(const HttpOutcome& outcome) {
  using F = HttpOutcome::Failure;
  int code = -1;
  switch (outcome.failure) {
    case F::TimedOut: code = -1001; break;
    case F::UnsupportedURL: code = -1002; break;
    case F::HostNotFound: code = -1003; break;
    case F::CannotConnect: code = -1004; break;
    case F::ConnectionLost: code = -1005; break;
    case F::BadURL: code = -1000; break;
    case F::Secure: code = -1200; break;
    case F::None:
    case F::Other: code = -1; break;
  }
  return UploaderError{QStringLiteral("NSURLErrorDomain"), code, outcome.message,
                       {{QStringLiteral("transportCode"), outcome.transportCode}}};
}

}  // namespace

std::optional<QUrl> parsedUploadURL(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

std::optional<QUrl> uploadAddress(const QString& text) {
  const auto url = parsedUploadURL(text);
  if (!url || !isAllowedScheme(*url) || url->host().isEmpty()) return std::nullopt;
  return url;
}

QString uploadAddressProblem(const QString& text) {
  if (uploadAddress(text)) return QString();
  if (text.isEmpty()) return QStringLiteral("No upload URL: photos are sent only to an absolute http or https URL");
  return QStringLiteral("Upload URL \"%1\" is not an absolute http or https URL").arg(vp::printableURL(text));
}

namespace {

// The failure of an upload that has no address to go to.
UploaderError noAddressError(const QString& text) {
  // The platform's codes: another scheme is unsupported, anything else bad.
  const auto url = parsedUploadURL(text);
  const int code = url && !isAllowedScheme(*url) ? -1002 : -1000;
  return UploaderError{QStringLiteral("NSURLErrorDomain"), code, uploadAddressProblem(text),
                       {{QStringLiteral("url"), vp::printableURL(text)}}};
}

}  // namespace

std::shared_ptr<ImageUploaderWithProgressNEW> ImageUploaderWithProgressNEW::create(
    const QUrl& endpoint, const MyProfileSettings& acctsettings) {
  // Released on the main loop, never inside one of its own callbacks.
  return std::shared_ptr<ImageUploaderWithProgressNEW>(new ImageUploaderWithProgressNEW(endpoint, acctsettings),
                                                       [](ImageUploaderWithProgressNEW* p) { p->deleteLater(); });
}

ImageUploaderWithProgressNEW::ImageUploaderWithProgressNEW(const QUrl& ep, const MyProfileSettings& acct)
    : endpoint(ep), acctsetting(acct) {
  settingmgr1 = std::make_unique<SettingsManager<MyProfileSettings>>(QStringLiteral("prefAccount1"));
  vp::print(kFamily + QStringLiteral("init(endpoint:acctsettings:) ..........."));
  getupdateUrlString();
}

ImageUploaderWithProgressNEW::~ImageUploaderWithProgressNEW() {
  vp::print(kFamily + QStringLiteral("deinit ..........."));
  // Each session ends on its own thread (its notifiers and timers belong
  // there); transfers still running, if any, end with it unreported.
  for (Lane& lane : lanes_) {
    HttpSession* session = lane.session;
    QMetaObject::invokeMethod(session, [session] { delete session; }, Qt::BlockingQueuedConnection);
    lane.thread->quit();
    lane.thread->wait();
  }
}

HttpSession* ImageUploaderWithProgressNEW::networkSession() {
  if (lanes_.empty()) {
    for (int i = 0; i < kNetworkThreads; ++i) {
      Lane lane;
      lane.thread = std::make_unique<QThread>();
      lane.thread->setObjectName(QStringLiteral("upload network"));
      lane.session = new HttpSession(nullptr, HttpSession::kMaxConnectionsPerHost / kNetworkThreads);
      lane.session->moveToThread(lane.thread.get());
      lane.thread->start();
      lanes_.push_back(std::move(lane));
    }
  }
  HttpSession* session = lanes_[nextLane_].session;
  nextLane_ = (nextLane_ + 1) % lanes_.size();
  return session;
}

void ImageUploaderWithProgressNEW::getupdateUrlString() {
  const auto stored = ProfileSettings::systemDefaults().loadFromUserDefaults();
  if (stored) {
    if (auto url = parsedUploadURL(stored->uploadurlstring)) {
      vp::print(kFamily + QStringLiteral("getupdateUrlString() .......SETTING URL => ") + vp::printableURL(*url) +
                QStringLiteral("...."));
      endpoint = *url;
    }
  }
  vp::print(kFamily + QStringLiteral("getupdateUrlString() ....self.endpoint = ") + vp::printableURL(endpoint) +
            QStringLiteral("..."));
}

void ImageUploaderWithProgressNEW::failLater(const UploadItemPtr& item, UploaderError error) {
  MainQueue::async([item, error] { item->state = UploadState::failed(error); }, item.get());
}

void ImageUploaderWithProgressNEW::upload(const UploadItemPtr& item) {
  vp::print(kFamily + QStringLiteral("upload(item:) ........"));
  acctsetting = settingmgr1->settings();
  // Described again only when the profile has changed since the last upload.
  if (!describedSettings_ || !(*describedSettings_ == acctsetting)) {
    describedSettings_ = acctsetting;
    settingsText_ = describe(acctsetting);
  }
  vp::print(QStringLiteral("settings at this point is:") + settingsText_);
  // Only the profile says where its photos go: a URL that is not an address
  // fails the upload, never sending it where an earlier upload or another
  // record went.
  const auto url = uploadAddress(acctsetting.uploadurlstring);
  if (!url) {
    const UploaderError error = noAddressError(acctsetting.uploadurlstring);
    vp::print(kFamily + QStringLiteral("upload(item:) ....") + error.description);
    failLater(item, error);
    return;
  }
  endpoint = *url;
  send(item, UploadTarget{endpoint, acctsetting.account, acctsetting.location, acctsetting.urlReqeustTimeout});
}

void ImageUploaderWithProgressNEW::send(const UploadItemPtr& item, const UploadTarget& target) {
  QNetworkRequest request(target.endpoint);
  request.setRawHeader("HTTP-Version", "HTTP/1.1");
  request.setRawHeader("Connection", "close");
  if (target.timeoutSeconds > 0)
    request.setTransferTimeout(int(std::min(target.timeoutSeconds * 1000.0, 2.0e9)));
  const QString boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
  vp::print(QStringLiteral("urlrequest = ") + vp::printableURL(target.endpoint));
  item->req = request;

  MultipartParts parts;
  parts.boundary = boundary;
  parts.fileName = QFileInfo(item->fileURL.toLocalFile()).fileName();
  if (auto tmpl = UserDefaults::standard().string(QStringLiteral("prefDefaultUploadXMLData")))
    parts.xmlTemplate = *tmpl;
  parts.account = target.account;
  parts.location = target.location;
  const MultipartFrame frame = buildMultipartFrame(parts);
  vp::print(QStringLiteral("postdata = \n") + QString::fromUtf8(frame.dataPartText));

  // The photo is read from disk while it is sent, never held whole.
  QString unreadable;
  std::shared_ptr<FileBody> body =
      item->lease ? FileBody::openDescriptor(item->lease->descriptor(), item->fileURL.toLocalFile(), frame.head,
                                             frame.tail, &unreadable)
                  : FileBody::open(item->fileURL.toLocalFile(), frame.head, frame.tail, &unreadable);
  if (!body) {
    vp::print(kFamily + QStringLiteral("upload(item:) ....Failed to buildBody for Posting...."));
    failLater(item, UploaderError{QStringLiteral("uploader"), 0, QStringLiteral("Cannot form body"),
                                  {{QStringLiteral("cause"), unreadable}}});
    return;
  }
  vp::print(QStringLiteral("postdata = \n") + QString::fromUtf8(frame.head));
  const qint64 bodySize = body->size();

  item->req = request;
  // In UTC: the same instant as local time, and measuring an interval
  // between two of them needs no time-zone rules.
  item->startDate = QDateTime::currentDateTimeUtc();

  if (!isAllowedScheme(target.endpoint)) {
    failLater(item, noAddressError(target.endpoint.toString()));
    return;
  }

  MainQueue::async([item, bodySize] {
    item->state = UploadState::uploading();
    item->progress = 0.0;
    item->bytesSent = 0;
    item->totalBytes = bodySize;
  }, item.get());

  HttpPostRequest post;
  post.url = target.endpoint;
  for (const QByteArray& name : request.rawHeaderList()) post.headers.append({name, request.rawHeader(name)});
  post.fileBody = std::move(body);
  post.idleTimeoutSeconds = request.transferTimeout() / 1000.0;
  // A 303 says the upload was taken and points at the answer; 307 and 308
  // ask for the upload again elsewhere (see redirectFor).
  post.maxRedirects = kMaxRedirects;

  // The transfer runs on the network thread. Its "uploading" above was
  // queued first, so every report of the transfer lands after it.
  ++running_;
  auto task = std::make_shared<Task>(Task{item, QByteArray(), shared_from_this()});
  HttpSession* session = networkSession();
  const bool records = recordsCompletion_;
  QMetaObject::invokeMethod(session, [session, post = std::move(post), task, records]() mutable {
    session->post(
        std::move(post), [task](qint64 sent, qint64 total) { reportProgress(task->item, sent, total); },
        [task](const QByteArray& bytes) { task->data += bytes; },
        [task, records](const HttpOutcome& outcome) { finished(*task, outcome, records); });
  });
}

void ImageUploaderWithProgressNEW::reportProgress(const UploadItemPtr& item, qint64 totalBytesSent,
                                                  qint64 totalBytesExpected) {
  MainQueue::async([item, totalBytesSent, totalBytesExpected] {
    item->bytesSent = totalBytesSent;
    item->totalBytes = totalBytesExpected;
    item->progress = totalBytesExpected >= 1 ? double(totalBytesSent) / double(totalBytesExpected) : 0.0;
  }, item.get());
}

void ImageUploaderWithProgressNEW::finished(Task& t, const HttpOutcome& outcome, bool records) {
  const bool hasStatus = outcome.status > 0;
  const int status = outcome.status;
  // A transfer that broke off failed, whatever status line came before the
  // break: the answer was never read to its end.
  const bool transportFailed = outcome.failure != HttpOutcome::Failure::None;
  const UploaderError transport = transportFailed ? transportError(outcome) : UploaderError{};
  // The item goes to the main queue with its last reference from here: it
  // is a main-thread object and must never be released on this thread.
  UploadItem* context = t.item.get();
  MainQueue::async([item = std::move(t.item), hasStatus, status, transportFailed, transport,
                    data = std::exchange(t.data, QByteArray()), records] {
    if (transportFailed) {
      item->state = UploadState::failed(transport);
      return;
    }
    if (!hasStatus) {
      item->state = UploadState::failed(
          UploaderError{QStringLiteral("uploader"), -1, QStringLiteral("No HTTP response"), {}});
      return;
    }
    vp::print(QStringLiteral("didCompleteWithError....statuscode = %1").arg(status));
    const QString text = QString::fromUtf8(data);
    if (status >= 200 && status <= 299) {
      item->progress = 1.0;
      item->bytesSent = item->totalBytes();
      item->state = UploadState::success();
      vp::print(QStringLiteral("\u2705 upload succeeded, server said:\n") + text);
      if (!records) return;
      item->endDate = QDateTime::currentDateTimeUtc();
      if (item->startDate && item->endDate)
        UploadStatsManager::shared().logUploadStats(*item->startDate, *item->endDate, item->totalBytes());
      return;
    }
    vp::print(QStringLiteral("some failure occurred....\n") + text);
    item->state = UploadState::failed(UploaderError{QStringLiteral("uploader"), status,
                                                    localizedStringForStatusCode(status),
                                                    {{QStringLiteral("responseBody"), text}}});
  }, context);
  // The client a transfer kept alive may be released now: its owner may
  // have let go of it, and this was its last transfer.
  --t.keepAlive->running_;
  t.keepAlive.reset();
}

}  // namespace vp
