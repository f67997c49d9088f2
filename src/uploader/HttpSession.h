// HTTP transfers for the upload client: libcurl's multi interface driven by
// the Qt event loop of the thread that owns the session. Every transfer
// runs on a connection of its own that is closed when it ends, so the
// number of open connections always equals the number of running
// transfers, however many that is. Redirects are never followed, and only
// http and https are spoken.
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
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Longest time without any bytes moving before the transfer fails with
  // TimedOut; 0 for none.
  double idleTimeoutSeconds = 0;
};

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

  explicit HttpSession(QObject* parent = nullptr);
  ~HttpSession() override;

  // Starts a POST. The callbacks run on this session's thread, never
  // inside post() itself; `done` runs exactly once.
  void post(HttpPostRequest request, Progress progress, Data data, Done done);

 private:
  struct Transfer;
  struct Socket;
  friend struct HttpSessionCallbacks;

  void socketAction(int fd, int events);
  void collectFinished();
  void finish(Transfer* t, HttpOutcome outcome);
  void timeOut(Transfer* t);

  void* multi_ = nullptr;
  QTimer timer_;
  std::map<int, std::unique_ptr<Socket>> sockets_;
  std::map<Transfer*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace vp
