// Two pieces beside the upload client that the running uploader does not
// use: the older upload client, which works on the older account record,
// and a loading handler that sends HTTPS requests with "Connection: close".
#pragma once

#include "HttpSession.h"
#include "ImageUploaderWithProgressNEW.h"
#include "ProfileSettings.h"
#include "UploadItem.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <memory>
#include <optional>

namespace vp {

// The older upload client: sends what the newer client sends, for the
// account, location and upload URL of an older record. A success sets the
// item's progress, byte count and state but no end date, and logs no
// statistics; failures are reported as the newer client reports them.
class ImageUploaderWithProgress {
 public:
  static std::shared_ptr<ImageUploaderWithProgress> create(const QUrl& endpoint, const ProfileSettings& acctsettings);

  QUrl endpoint;
  const ProfileSettings acctsetting;

  // Takes the upload URL of the record stored under "prefAccountSettings1"
  // when it parses.
  void getupdateUrlString();
  // Sends the item to the record's upload URL when it parses, else to
  // `endpoint`.
  void upload(const UploadItemPtr& item);

 private:
  ImageUploaderWithProgress(const QUrl& endpoint, const ProfileSettings& acctsettings);
  std::shared_ptr<ImageUploaderWithProgressNEW> client_;
};

// A request as the loading handler sees it.
struct URLRequest {
  QUrl url;
  QByteArray method = "GET";
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // Sets a header, replacing any of that name (names compared without case).
  void setValue(const QByteArray& value, const QByteArray& field);
  std::optional<QByteArray> value(const QByteArray& field) const;
};

struct URLResponse {
  QUrl url;
  int statusCode = 0;
};

// What a handler reports to: the response, then the bytes, then the end;
// or a failure.
class URLProtocolClient {
 public:
  enum class CacheStoragePolicy { allowed, allowedInMemoryOnly, notAllowed };
  virtual ~URLProtocolClient() = default;
  virtual void didReceive(const URLResponse& response, CacheStoragePolicy policy) = 0;
  virtual void didLoad(const QByteArray& data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFailWithError(const HttpOutcome& error) = 0;
};

// Loads https requests with the header "Connection" set to "close", on one
// session shared by every handler. Certificates are checked as always.
class HTTP11URLProtocol {
 public:
  // True exactly for requests whose URL has the scheme "https".
  static bool canInit(const URLRequest& request);
  static URLRequest canonicalRequest(const URLRequest& request) { return request; }

  HTTP11URLProtocol(URLRequest request, std::optional<URLResponse> cachedResponse, URLProtocolClient* client);

  const URLRequest& request() const { return request_; }
  // Starts loading a copy of the request at once.
  void startLoading();
  // Does nothing: a started load runs to its end.
  void stopLoading() {}

  // The session every handler loads on.
  static HttpSession& sharedSession();

 private:
  URLRequest request_;
  std::optional<URLResponse> cachedResponse_;
  URLProtocolClient* client_;
};

}  // namespace vp
