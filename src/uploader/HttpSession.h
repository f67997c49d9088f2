// HTTP transfers for the upload client: libcurl's multi interface driven by
// the Qt event loop of the thread that owns the session. Every transfer
// runs on a connection of its own that is closed when it ends; at most
// kMaxConnectionsPerHost are open to one host at once, and further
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

struct HttpPostRequest {
  QUrl url;
  // Any method; only a POST (and any method but GET and HEAD) sends the body.
  QByteArray method = "POST";
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Longest time without any bytes moving before the transfer fails with
  // TimedOut; 0 for none.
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
// but http or https, or from https to http.
enum class Redirect { None, AsGet, Repeat };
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

  explicit HttpSession(QObject* parent = nullptr);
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
  bool followRedirect(Transfer* t, int status);
  void timeOut(Transfer* t);

  void* multi_ = nullptr;
  QByteArray trustedPem_;
  QTimer timer_;
  std::map<int, std::unique_ptr<Socket>> sockets_;
  std::map<Transfer*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace vp
