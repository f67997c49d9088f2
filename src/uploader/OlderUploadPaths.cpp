/*
 * Adapts an older account record to the newer upload client, and separately runs HTTPS requests
 * over a shared session for a callback client. The upload class owns a newer client and hands it a
 * target made of URL, account, location and time-out with each item. The loading handler changes a
 * copy of its request, posts it, gathers the reply and reports it once the transfer has ended.
 */
#include "OlderUploadPaths.h"

#include "platform/Print.h"

#include <QCoreApplication>
#include <QPointer>

namespace vp {

namespace {

const QString kOlderPathsFamily = QStringLiteral("Inside ImageUploaderWithProgress->");

// The platform's default time-out of a request, which the older record does
// not override.
constexpr double kDefaultTimeoutSeconds = 60.0;

}  // namespace

std::shared_ptr<ImageUploaderWithProgress> ImageUploaderWithProgress::create(const QUrl& endpoint,
                                                                             const ProfileSettings& acctsettings) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ImageUploaderWithProgress>(new ImageUploaderWithProgress(endpoint, acctsettings));
}

ImageUploaderWithProgress::ImageUploaderWithProgress(const QUrl& ep, const ProfileSettings& acct)
    : endpoint(ep), acctsetting(acct) {
  vp::print(kOlderPathsFamily + QStringLiteral("init(endpoint:acctsettings:) ..........."));
  // The inner client gets its own settings object, but each upload passes the older record's
  // values along, so those travel with the item.
  client_ = ImageUploaderWithProgressNEW::create(ep, MyProfileSettings(QStringLiteral("prefAccount1")));
  client_->setRecordsCompletion(false);
}

// Leaves the endpoint as it was when no record loads or its URL does not parse. The new value
// matters to an upload only if the URL in acctsetting does not parse, since that one is tried
// first.
void ImageUploaderWithProgress::getupdateUrlString() {
  if (const auto stored = ProfileSettings::systemDefaults().loadFromUserDefaults()) {
    if (auto url = parsedUploadURL(stored->uploadurlstring)) {
      vp::print(kOlderPathsFamily + QStringLiteral("getupdateUrlString() .......SETTING URL => ") + vp::printableURL(*url));
      endpoint = *url;
    }
  }
  vp::print(kOlderPathsFamily + QStringLiteral("getupdateUrlString() ....self.endpoint = ") + vp::printableURL(endpoint));
}

void ImageUploaderWithProgress::upload(const UploadItemPtr& item) {
  vp::print(kOlderPathsFamily + QStringLiteral("upload(item:) ........"));
  const QUrl to = parsedUploadURL(acctsetting.uploadurlstring).value_or(endpoint);
  client_->send(item, ImageUploaderWithProgressNEW::UploadTarget{to, acctsetting.account, acctsetting.location,
                                                                 kDefaultTimeoutSeconds});
}

// ---------------------------------------------------------------------------

void URLRequest::setValue(const QByteArray& value, const QByteArray& field) {
  // Erasing already yields the next position, so the iterator advances only when nothing was
  // removed. Duplicates all go, and the new entry lands at the end: "connection: keep-alive"
  // becomes one "Connection: close".
  for (auto it = headers.begin(); it != headers.end();) {
    if (it->first.compare(field, Qt::CaseInsensitive) == 0)
      it = headers.erase(it);
    else
      ++it;
  }
  headers.append({field, value});
}

// Returns the first match; a header that is present but empty gives an empty value, not nullopt.
std::optional<QByteArray> URLRequest::value(const QByteArray& field) const {
  for (const auto& [name, v] : headers)
    if (name.compare(field, Qt::CaseInsensitive) == 0) return v;
  return std::nullopt;
}

bool HTTP11URLProtocol::canInit(const URLRequest& request) {
  return !request.url.isEmpty() && request.url.scheme() == QLatin1String("https");
}

HTTP11URLProtocol::HTTP11URLProtocol(URLRequest request, std::optional<URLResponse> cachedResponse,
                                     URLProtocolClient* client)
    : request_(std::move(request)), cachedResponse_(std::move(cachedResponse)), client_(client) {}

HttpSession& HTTP11URLProtocol::sharedSession() {
  static QPointer<HttpSession> session;
  // The application object owns the session and deletes it; the QPointer then turns null, so a
  // later call makes a new session instead of using a dead one.
  if (!session) session = new HttpSession(QCoreApplication::instance());
  return *session;
}

void HTTP11URLProtocol::startLoading() {
  // The header is set on a copy, so request() still returns what the caller passed in.
  URLRequest copy = request_;
  copy.setValue("close", "Connection");
  HttpPostRequest transfer;
  transfer.url = copy.url;
  transfer.method = copy.method;
  transfer.headers = copy.headers;
  transfer.body = copy.body;
  // Both callbacks share this buffer, which lives as long as they do. They capture no handler, so
  // the handler may be destroyed during a load, but the client is a plain pointer and must outlive
  // it.
  auto received = std::make_shared<QByteArray>();
  URLProtocolClient* client = client_;
  const QUrl url = copy.url;
  sharedSession().post(
      std::move(transfer), {}, [received](const QByteArray& bytes) { *received += bytes; },
      [client, received, url](const HttpOutcome& outcome) {
        if (!client) return;
        // A failure is the sole report: bytes that had already arrived are dropped and no finish
        // follows.
        if (outcome.failure != HttpOutcome::Failure::None) {
          client->didFailWithError(outcome);
          return;
        }
        if (outcome.status > 0)
          client->didReceive(URLResponse{url, outcome.status}, URLProtocolClient::CacheStoragePolicy::notAllowed);
        // The bytes arrive in one piece, after the response; an empty body skips this call and
        // goes straight to the finish.
        if (!received->isEmpty()) client->didLoad(*received);
        client->didFinishLoading();
      });
}

}  // namespace vp
