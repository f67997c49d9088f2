// HTTP transfers for the upload client: libcurl's multi interface driven by
// the Qt event loop of the thread that owns the session (it may be moved to
// another thread before its first transfer; it is then used only there). Every transfer
// runs on a connection of its own that is closed when it ends; at most
// kMaxConnectionsPerHost (or the share given at construction) are open to
// one host at once, and further
// transfers to it wait for one of them to end. Only http and https are
// spoken. Redirects are followed only as far as the request allows (see
// redirectFor).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

namespace vp {

// A request body read from disk while it is sent: `head`, the bytes of a
// file as they were when it was opened, then `tail`. Only the bytes of one
// read are in memory at a time. A file that ends early, or whose size or
// modification time differ once its last byte has been read, fails the
// read: the server never gets a short or mixed body as if it were whole.
class FileBody {
 public:
  // Opens the file; null with `error` set when it cannot be opened or is
  // not a regular file.
  static std::unique_ptr<FileBody> open(const QString& path, QByteArray head, QByteArray tail, QString* error);
  // The same on a copy of `descriptor` (the file already opened as `path`).
  static std::unique_ptr<FileBody> openDescriptor(int descriptor, const QString& path, QByteArray head,
                                                  QByteArray tail, QString* error);
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  qint64 size() const { return head_.size() + fileSize_ + tail_.size(); }
  // Copies up to `max` bytes from the read position on and advances it:
  // 0 at the end, -1 on a failure (see error()).
  qint64 read(char* to, qint64 max);
  // Moves the read position; false when it lies outside the body.
  bool seek(qint64 position);
  const QString& error() const { return error_; }

 private:
  FileBody() = default;
  // Takes `fd` (closed on failure).
  static std::unique_ptr<FileBody> adopt(int fd, const QString& path, QByteArray head, QByteArray tail,
                                         QString* error);
  bool unchanged();

  int fd_ = -1;
  QByteArray head_, tail_;
  qint64 fileSize_ = 0;
  qint64 modifiedNs_ = 0;
  qint64 position_ = 0;
  QString path_;
  QString error_;
};

struct HttpPostRequest {
  QUrl url;
  // Any method; only a POST (and any method but GET and HEAD) sends the body.
  QByteArray method = "POST";
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Read in place of `body` while the request is sent, when set.
  std::shared_ptr<FileBody> fileBody;
  // Longest time without any bytes moving before the transfer fails with
  // TimedOut, counted from when its connection is being made (not while it
  // waits for one); 0 for none.
  double idleTimeoutSeconds = 0;
  // Redirects followed at most; a further one ends the transfer with its
  // status.
  int maxRedirects = 0;
};

// How an answer redirects a request: not at all, to a GET without body
// (303: the server took the request and points at its answer), or to the
// same method with the same body (307, 308). 301 and 302 are not followed:
// clients commonly turn them into a GET, which would leave the body behind
// while the final answer may still say 2xx. Nor is a redirect to anything
// but http or https. A request goes only to the origin (scheme, host and
// port) it was made for: a redirect elsewhere, https to http included, is
// `OtherOrigin`, and ends the transfer with a failure that names both
// addresses; nothing is sent there.
enum class Redirect { None, AsGet, Repeat, OtherOrigin };
Redirect redirectFor(int status, const QUrl& from, const QUrl& to);

struct HttpOutcome {
  enum class Failure { None, CannotConnect, HostNotFound, TimedOut, ConnectionLost, UnsupportedURL, BadURL, Secure, Other };
  Failure failure = Failure::None;
  QString message;     // what went wrong, when something did
  int transportCode = 0;
  int status = 0;      // the answer's HTTP status; 0 when none was read
};

class HttpSession : public QObject {
  Q_OBJECT
 public:
  using Progress = std::function<void(qint64 sent, qint64 expected)>;
  using Data = std::function<void(const QByteArray& bytes)>;
  using Done = std::function<void(const HttpOutcome& outcome)>;

  static constexpr long kMaxConnectionsPerHost = 20;
  // libcurl's buffer for a body read through FileBody.
  static constexpr long kUploadBufferBytes = 256 * 1024;

  explicit HttpSession(QObject* parent = nullptr, long maxConnectionsPerHost = kMaxConnectionsPerHost);
  ~HttpSession() override;

  // Starts a transfer with the request's method. The callbacks run on this
  // session's thread, never inside post() itself; `done` runs exactly once.
  void post(HttpPostRequest request, Progress progress, Data data, Done done);

  // Certificate authorities (PEM) that this session alone trusts in place of
  // the system's; empty for the system's. Certificates are always checked.
  void setTrustedCertificates(const QByteArray& pem) { trustedPem_ = pem; }

 private:
  struct Transfer;
  struct Socket;
  friend struct HttpSessionCallbacks;

  void socketAction(int fd, int events);
  void collectFinished();
  void finish(Transfer* t, HttpOutcome outcome);
  // Whether the transfer went on to the redirect's target, or ended here
  // because it points at another origin.
  bool followRedirect(Transfer* t, int status);
  void timeOut(Transfer* t);

  void* multi_ = nullptr;
  QByteArray trustedPem_;
  QTimer timer_;
  std::map<int, std::unique_ptr<Socket>> sockets_;
  std::map<Transfer*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace vp
