/*
 * Sends HTTP requests through libcurl's multi-socket interface, driven by the Qt event loop
 * instead of a blocking call. Libcurl names the sockets and the time-out it wants watched;
 * notifiers and a timer report back through socketAction, which then collects finished transfers.
 * Each transfer is owned by the session's map from post until finish, which hands over the
 * outcome. Redirects are judged here, not by libcurl. Large bodies can be streamed from a file
 * between a head and a tail held in memory, with a check that the file stays the same.
 */
#include "HttpSession.h"

#include "platform/Print.h"

#include <QFile>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {

namespace {

// Whole nanoseconds let two writes within the same second be told apart where the file system
// records times that finely. The field has another name on Apple systems.
qint64 modifiedNs(const struct stat& st) {
#ifdef __APPLE__
  return qint64(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
  return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

}  // namespace

// An empty path is passed on as descriptor -1, so that adopt builds the error text for this case
// too.
std::unique_ptr<FileBody> FileBody::open(const QString& path, QByteArray head, QByteArray tail, QString* error) {
  const int fd = path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  return adopt(fd, path, std::move(head), std::move(tail), error);
}

std::unique_ptr<FileBody> FileBody::openDescriptor(int descriptor, const QString& path, QByteArray head,
                                                   QByteArray tail, QString* error) {
  // The body gets a duplicate, so the caller keeps its own descriptor and still has to close it.
  // Both share one file offset, which is why read uses pread.
  const int fd = descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  return adopt(fd, path, std::move(head), std::move(tail), error);
}

// Takes ownership of fd: it is closed on failure, and otherwise belongs to the returned body. On
// failure the result is null, and error, if given, holds the path and the reason.
std::unique_ptr<FileBody> FileBody::adopt(int fd, const QString& path, QByteArray head, QByteArray tail,
                                          QString* error) {
  struct stat st {};
  QString why;
  if (fd < 0)
    why = QString::fromLocal8Bit(std::strerror(path.isEmpty() ? ENOENT : errno));
  else if (::fstat(fd, &st) != 0)
    why = QString::fromLocal8Bit(std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    why = QStringLiteral("not a regular file");
  // The reason is already written down, so closing the descriptor cannot overwrite the errno it
  // came from.
  if (!why.isEmpty()) {
    if (fd >= 0) ::close(fd);
    if (error) *error = path + QStringLiteral(": ") + why;
    return nullptr;
  }
  std::unique_ptr<FileBody> body(new FileBody);
  body->fd_ = fd;
  body->head_ = std::move(head);
  body->tail_ = std::move(tail);
  // Size and modification time are fixed at opening. The size goes into the length announced to
  // the server, and unchanged compares both later.
  body->fileSize_ = qint64(st.st_size);
  body->modifiedNs_ = modifiedNs(st);
  body->path_ = path;
  return body;
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

// The end position itself is allowed. Moving also clears an earlier error, so the body can be sent
// again from the start.
bool FileBody::seek(qint64 position) {
  if (position < 0 || position > size()) return false;
  position_ = position;
  error_.clear();
  return true;
}

// Asks the open descriptor, not the path, so another file renamed over the path does not count as
// a change. The reason for a false result is left in error_.
bool FileBody::unchanged() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (qint64(st.st_size) != fileSize_ || modifiedNs(st) != modifiedNs_) {
    error_ = path_ + QStringLiteral(": the file changed while it was being sent");
    return false;
  }
  return true;
}

// Serves head, file and tail as one stream, crossing the borders within a call if there is room.
// With a head of 10 bytes and a file of 100, position 40 is file byte 30 and position 112 is tail
// byte 2. Returns 0 at the end and -1 on failure, and goes on returning -1 until seek clears the
// error.
qint64 FileBody::read(char* to, qint64 max) {
  if (!error_.isEmpty()) return -1;
  qint64 done = 0;
  const qint64 headEnd = head_.size(), fileEnd = headEnd + fileSize_;
  while (done < max && position_ < size()) {
    if (position_ < headEnd) {
      const qint64 n = std::min(max - done, headEnd - position_);
      std::memcpy(to + done, head_.constData() + position_, size_t(n));
      done += n;
      position_ += n;
    } else if (position_ < fileEnd) {
      const qint64 want = std::min(max - done, fileEnd - position_);
      // Reading at an explicit offset leaves the descriptor's own offset alone, which a duplicate
      // may share with the caller.
      const ssize_t n = ::pread(fd_, to + done, size_t(want), off_t(position_ - headEnd));
      // A signal interrupted the read before any byte arrived, so the same range is simply tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return -1;
      }
      // The file is now shorter than at opening. The announced length can no longer be met, and
      // without this check the loop would never advance.
      if (n == 0) {
        error_ = path_ + QStringLiteral(": the file ended before its %1 bytes were sent").arg(fileSize_);
        return -1;
      }
      done += n;
      position_ += n;
      // The whole file has been read: it must still be the file that was
      // opened, as it was then.
      if (position_ == fileEnd && !unchanged()) return -1;
    } else {
      const qint64 n = std::min(max - done, size() - position_);
      std::memcpy(to + done, tail_.constData() + (position_ - fileEnd), size_t(n));
      done += n;
      position_ += n;
    }
  }
  return done;
}

// The two notifiers for one socket. They are plain pointers because they are retired with
// deleteLater while the session runs, and deleted directly only in its destructor.
struct HttpSession::Socket {
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
};

// State of one request. Its address is both the key in transfers_ and the pointer given to
// libcurl's callbacks, so it lives on the heap and must not move while the handle exists.
struct HttpSession::Transfer {
  CURL* easy = nullptr;
  QUrl url;  // where the request goes now
  QList<QPair<QByteArray, QByteArray>> headerFields;
  curl_slist* headers = nullptr;
  // Also decides whether write holds back the body of a redirect answer; at 0 every body goes
  // straight to the receiver.
  int redirectsLeft = 0;
  QByteArray held;  // the body of an answer that may redirect
  QByteArray body;  // libcurl reads the body from here while it runs
  std::shared_ptr<FileBody> fileBody;  // or from here, through `read`
  QByteArray method;   // kept while libcurl uses it
  QByteArray trusted;  // the session's certificate authorities, kept likewise
  Progress progress;
  Data data;
  Done done;
  // Runs only when the request has a time-out, and only once the transfer
  // has left libcurl's queue: a transfer waiting for a free connection to
  // its host is not standing still.
  QTimer idle;
  // -1 cannot be a real count, so the first report, even one of 0 bytes, counts as a change.
  qint64 lastSent = -1;
  qint64 lastReceived = -1;
  char error[CURL_ERROR_SIZE] = {};

  // Bytes moved: the idle clock starts again.
  void moved() {
    // The interval stays 0 when the request has no time-out, and the clock is then never started.
    if (idle.interval() > 0) idle.start();
  }

  ~Transfer() {
    // The handle still refers to the header list, so it goes first.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

// libcurl's callbacks, with the exact signatures it calls them with.
struct HttpSessionCallbacks {
  // Libcurl calls this when it starts, changes or stops its interest in a socket. The notifiers
  // mirror that interest and lead back into socketAction.
  static int socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* session = static_cast<HttpSession*>(self);
    auto& sockets = session->sockets_;
    auto it = sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != sockets.end()) {
        // A notifier may be the one whose signal is running: retire it
        // quietly instead of deleting it here.
        for (QSocketNotifier* n : {it->second->read, it->second->write}) {
          n->setEnabled(false);
          n->deleteLater();
        }
        sockets.erase(it);
      }
      return 0;
    }
    // First sight of this socket: both notifiers are made at once, and later calls only switch
    // them on or off.
    if (it == sockets.end()) {
      auto s = std::make_unique<HttpSession::Socket>();
      s->read = new QSocketNotifier(fd, QSocketNotifier::Read, session);
      s->write = new QSocketNotifier(fd, QSocketNotifier::Write, session);
      QObject::connect(s->read, &QSocketNotifier::activated, session,
                       [session, fd] { session->socketAction(fd, CURL_CSELECT_IN); });
      QObject::connect(s->write, &QSocketNotifier::activated, session,
                       [session, fd] { session->socketAction(fd, CURL_CSELECT_OUT); });
      it = sockets.emplace(fd, std::move(s)).first;
    }
    // CURL_POLL_IN enables reading only, CURL_POLL_OUT writing only, and CURL_POLL_INOUT both. A
    // write notifier left on for an idle socket would fire continuously.
    it->second->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    it->second->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
  }

  static int timer(CURLM*, long timeoutMs, void* self) {
    auto* session = static_cast<HttpSession*>(self);
    // A negative value cancels the timer. Zero still goes through the event loop, because libcurl
    // must not be re-entered from its own callback. The cap of 2^30 ms keeps the value within an
    // int.
    if (timeoutMs < 0)
      session->timer_.stop();
    else
      session->timer_.start(int(std::min<long>(timeoutMs, 1L << 30)));
    return 0;
  }

  // Returns the full count even when bytes are held or nobody receives them, since any other
  // number makes libcurl fail the transfer.
  static size_t write(char* bytes, size_t size, size_t count, void* p) {
    auto* t = static_cast<HttpSession::Transfer*>(p);
    const size_t n = size * count;
    t->moved();
    if (n == 0) return n;
    if (t->redirectsLeft > 0) {
      // The body of an answer that will be followed is not the answer.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 303 || status == 307 || status == 308) {
        // Kept rather than dropped, because the redirect may turn out not to be followed;
        // collectFinished then delivers these bytes as the answer.
        t->held.append(bytes, qsizetype(n));
        return n;
      }
    }
    if (t->data) t->data(QByteArray(bytes, qsizetype(n)));
    return n;
  }

  // A failed file read aborts the transfer. The reason stays in the body's error, and
  // collectFinished puts it in place of libcurl's general message.
  static size_t read(char* to, size_t size, size_t count, void* p) {
    auto* t = static_cast<HttpSession::Transfer*>(p);
    const qint64 n = t->fileBody->read(to, qint64(size * count));
    return n < 0 ? size_t(CURL_READFUNC_ABORT) : size_t(n);
  }

  // Lets libcurl rewind the body when it has to send it again. Only absolute positions are
  // supported.
  static int seek(void* p, curl_off_t offset, int origin) {
    auto* t = static_cast<HttpSession::Transfer*>(p);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return t->fileBody->seek(qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  }

  // A socket for the transfer's own connection: it has left the queue of
  // transfers waiting for a connection, and its idle clock starts.
  static int sockopt(void* p, curl_socket_t, curlsocktype) {
    static_cast<HttpSession::Transfer*>(p)->moved();
    return CURL_SOCKOPT_OK;
  }

  static int progress(void* p, curl_off_t, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* t = static_cast<HttpSession::Transfer*>(p);
    // Libcurl calls this regularly even when nothing moves, so only changed counts restart the
    // idle clock. lastSent is updated in the next block, which still needs the old value for its
    // own comparison.
    if (ulNow != t->lastSent || dlNow != t->lastReceived) {
      t->moved();
      t->lastReceived = dlNow;
    }
    if (ulNow != t->lastSent) {
      t->lastSent = ulNow;
      // Only a body being sent is progress: libcurl also reports (0, 0)
      // around a transfer and while a GET after a 303 runs.
      if (t->progress && ulTotal > 0) t->progress(ulNow, ulTotal);
    }
    return 0;
  }
};

namespace {

// Groups libcurl's codes into the failures callers tell apart. Codes without a case here, such as
// an abort by the read callback, become Other; the exact code still travels in transportCode.
HttpOutcome::Failure failureFor(CURLcode code) {
  using F = HttpOutcome::Failure;
  switch (code) {
    case CURLE_COULDNT_CONNECT: return F::CannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return F::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT: return F::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL: return F::UnsupportedURL;
    case CURLE_URL_MALFORMAT: return F::BadURL;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY: return F::ConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return F::Secure;
    default: return F::Other;
  }
}

// The header list libcurl sends, without the fields named in `leaveOut`.
curl_slist* headerList(const QList<QPair<QByteArray, QByteArray>>& fields, const QByteArray& leaveOut = {}) {
  // libcurl copies each string, so the temporaries may go. The caller owns the list and must free
  // it. An empty leaveOut keeps all fields; names are compared without regard to case.
  curl_slist* list = nullptr;
  for (const auto& [name, value] : fields)
    if (leaveOut.isEmpty() || name.compare(leaveOut, Qt::CaseInsensitive) != 0)
      list = curl_slist_append(list, name + ": " + value);
  // libcurl would otherwise ask for "100 Continue" before a large body and
  // wait for it.
  return curl_slist_append(list, "Expect:");
}

void initialiseOnce() {
  // A function-local static runs its initializer once, even if sessions are first made on several
  // threads at the same time.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

namespace {

int defaultPort(const QString& scheme) { return scheme == QLatin1String("https") ? 443 : 80; }

// Scheme, host and port must all agree. A missing port counts as the scheme's default, so https
// with port 443 written out equals https without it, while moving from http to https is a
// different origin.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  const QString scheme = a.scheme().toLower();
  return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

}  // namespace

// Decides without side effects what a redirect answer leads to. None means that the answer is
// passed on as it stands, which covers other statuses such as 301 and 302, and targets that are
// unusable or not http(s). The origin is checked before the status picks between a GET and a
// repeat.
Redirect redirectFor(int status, const QUrl& from, const QUrl& to) {
  if (status != 303 && status != 307 && status != 308) return Redirect::None;
  if (!to.isValid() || to.host().isEmpty()) return Redirect::None;
  const QString scheme = to.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return Redirect::None;
  if (!sameOrigin(from, to)) return Redirect::OtherOrigin;
  return status == 303 ? Redirect::AsGet : Redirect::Repeat;
}

HttpSession::HttpSession(QObject* parent, long maxConnectionsPerHost) : QObject(parent) {
  initialiseOnce();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpSessionCallbacks::socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpSessionCallbacks::timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Transfers beyond the cap wait in libcurl's queue for a connection.
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, std::max(1L, maxConnectionsPerHost));
  // Zero means no overall limit, so only the cap per host applies. That cap is at least 1 because
  // zero would lift it too.
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
  // A child, so that it moves with the session to the thread that runs it.
  timer_.setParent(this);
  timer_.setSingleShot(true);
  // The timer fires once per request from libcurl, which asks again through the timer callback
  // when it needs another wake-up.
  connect(&timer_, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

// Transfers still running are dropped without their done callback being called. Handles leave the
// multi handle before they are destroyed. Libcurl may still call the socket callback, which edits
// sockets_, during the first steps, so the leftover notifiers are deleted last.
HttpSession::~HttpSession() {
  for (auto& [t, owned] : transfers_) curl_multi_remove_handle(multi_, owned->easy);
  transfers_.clear();
  curl_multi_cleanup(multi_);
  for (auto& [fd, s] : sockets_) {
    delete s->read;
    delete s->write;
  }
}

// Takes over the request's body and callbacks, sets up the handle and returns at once; the work
// happens later in the event loop. Empty methods become POST.
void HttpSession::post(HttpPostRequest request, Progress progress, Data data, Done done) {
  auto owned = std::make_unique<Transfer>();
  Transfer* t = owned.get();
  t->body = std::move(request.body);
  t->fileBody = std::move(request.fileBody);
  t->progress = std::move(progress);
  t->data = std::move(data);
  t->done = std::move(done);
  t->easy = curl_easy_init();
  t->url = request.url;
  t->headerFields = request.headers;
  t->headers = headerList(t->headerFields);
  t->redirectsLeft = std::max(0, request.maxRedirects);

  CURL* e = t->easy;
  const QByteArray url = request.url.toEncoded();
  // Libcurl copies string options such as this one, so the local byte array may go out of scope.
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Libcurl must not follow redirects itself; collectFinished passes them to followRedirect, which
  // applies the origin rule.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  const QByteArray method = request.method.isEmpty() ? QByteArray("POST") : request.method.toUpper();
  // GET and HEAD go out without a body, even if the request carries one.
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (t->fileBody) {
      // The body may have been read before, so it starts again from its first byte.
      t->fileBody->seek(0);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpSessionCallbacks::read);
      curl_easy_setopt(e, CURLOPT_READDATA, t);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &HttpSessionCallbacks::seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, t);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->fileBody->size()));
      // Fewer, larger reads and writes for a large body.
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, long(kUploadBufferBytes));
    } else {
      // Libcurl keeps only the pointer here, so t->body must stay unchanged for as long as the
      // transfer runs.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.constData());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body.size()));
    }
    // Changes only the verb: a PUT is sent with the same body handling as a POST.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
  }
  t->method = method;
  if (!trustedPem_.isEmpty()) {
    t->trusted = trustedPem_;
    // Nothing is copied out of the blob, so its bytes live in the transfer, which lasts as long as
    // the handle.
    curl_blob blob{t->trusted.data(), size_t(t->trusted.size()), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  // One connection per transfer, closed at its end.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpSessionCallbacks::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  // Progress is off by default in libcurl; without this the progress callback would never run.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpSessionCallbacks::progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &HttpSessionCallbacks::sockopt);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, t);
  // Lets collectFinished get from a finished handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);

  t->idle.setSingleShot(true);
  if (request.idleTimeoutSeconds > 0) {
    // Rounded up and kept within 1 ms and 2.0e9 ms, which fits an int: 1.5 s gives 1500, and
    // 0.0004 s gives 1 rather than 0, which would mean no time-out. Only the interval is set; the
    // clock starts with the first call to moved.
    const int ms = int(std::clamp(std::ceil(request.idleTimeoutSeconds * 1000.0), 1.0, 2.0e9));
    t->idle.setInterval(ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(ms));
    connect(&t->idle, &QTimer::timeout, this, [this, t] { timeOut(t); });
  }

  // The map owns the transfer before libcurl learns of it, since timeOut and finish both look it
  // up there.
  transfers_.emplace(t, std::move(owned));
  curl_multi_add_handle(multi_, e);
}

// Every wake-up, from a socket or from the timer, comes through here, and finished transfers are
// collected right after libcurl has run.
void HttpSession::socketAction(int fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collectFinished();
}

// Handles each finished transfer in turn: it is either sent on as a redirect or reported through
// finish.
void HttpSession::collectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    const CURLcode code = msg->data.result;
    long status = 0;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
    // The message is no longer valid once its handle is removed, so the result code and status are
    // read before this. Removal also has to come before the handle is reused or destroyed.
    curl_multi_remove_handle(multi_, msg->easy_handle);
    // True means that the transfer is either running again or already finished and destroyed, so t
    // must not be touched afterwards.
    if (t && code == CURLE_OK && t->redirectsLeft > 0 && followRedirect(t, int(status))) continue;
    // The redirect was not followed, so the body held back is the real answer and has to reach the
    // receiver before done runs.
    if (t && !t->held.isEmpty() && t->data) t->data(std::exchange(t->held, QByteArray()));
    HttpOutcome outcome;
    outcome.status = int(status);
    // A server that answers with nothing but an informational (1xx) status
    // has answered: libcurl waits for a final status after it and fails on
    // whatever follows, but the outcome is that status.
    const bool informationalOnly = code != CURLE_OK && status >= 100 && status <= 199;
    if (code != CURLE_OK && !informationalOnly) {
      outcome.failure = failureFor(code);
      outcome.transportCode = int(code);
      // Libcurl's detailed text is preferred, with the general text for the code when the buffer
      // is empty.
      outcome.message = QString::fromUtf8(t && t->error[0] ? t->error : curl_easy_strerror(code));
      // A body that could not be read whole says why.
      if (t && t->fileBody && !t->fileBody->error().isEmpty()) outcome.message = t->fileBody->error();
    }
    if (t) finish(t, outcome);
  }
}

// Returns false when the answer is final and the caller should report it, true when the transfer
// has been dealt with here. The handle must already be out of the multi handle.
bool HttpSession::followRedirect(Transfer* t, int status) {
  char* location = nullptr;
  // Libcurl gives the target as an absolute URL, already resolved against the current one, or null
  // if the answer named none.
  curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
  if (!location) return false;
  const QUrl to = QUrl::fromEncoded(QByteArray(location), QUrl::StrictMode);
  const Redirect how = redirectFor(status, t->url, to);
  if (how == Redirect::None) return false;
  if (how == Redirect::OtherOrigin) {
    // The request ends as a failure but keeps the redirect's status, so the caller can see what
    // the server answered.
    HttpOutcome outcome;
    outcome.failure = HttpOutcome::Failure::Other;
    outcome.status = status;
    outcome.message = QStringLiteral("%1 redirected the request to %2, another server; nothing was sent there")
                          .arg(vp::printableURL(t->url), vp::printableURL(to));
    finish(t, outcome);
    return true;
  }
  --t->redirectsLeft;
  t->held.clear();
  t->url = to;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, to.toEncoded().constData());  // libcurl copies it
  if (how == Redirect::AsGet) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // The follow-up carries no body, so Content-Type is left out. The handle gets the new list
    // before the old one is freed, so it never points at freed memory.
    curl_slist* headers = headerList(t->headerFields, "Content-Type");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_slist_free_all(t->headers);
    t->headers = headers;
  }
  // A repeat sends the whole body again, from its first byte.
  if (how == Redirect::Repeat && t->fileBody) t->fileBody->seek(0);
  // The new request counts its bytes from zero, so its first report must again count as a change.
  t->lastSent = -1;
  t->lastReceived = -1;
  // The next request needs a connection of its own, and may wait for one
  // like any other transfer.
  t->idle.stop();
  // The handle keeps all its other options, including the callbacks and the pointer to t.
  curl_multi_add_handle(multi_, e);
  return true;
}

// Runs when no byte has moved for the whole idle interval. The transfer is taken from libcurl
// first, because finish destroys its handle.
void HttpSession::timeOut(Transfer* t) {
  if (!transfers_.count(t)) return;
  curl_multi_remove_handle(multi_, t->easy);
  HttpOutcome outcome;
  outcome.failure = HttpOutcome::Failure::TimedOut;
  outcome.transportCode = CURLE_OPERATION_TIMEDOUT;
  outcome.message = QStringLiteral("The request timed out.");
  finish(t, outcome);
}

// The one place that calls done. The transfer leaves the map first, so a second call for it finds
// nothing and done runs at most once. The caller must already have removed the handle from the
// multi handle.
void HttpSession::finish(Transfer* t, HttpOutcome outcome) {
  auto it = transfers_.find(t);
  if (it == transfers_.end()) return;
  std::unique_ptr<Transfer> owned = std::move(it->second);
  transfers_.erase(it);
  owned->idle.stop();
  // The callback is moved out so that the transfer, with its connection handle and file body, is
  // gone before it runs. It can then post a new request without meeting the old one, and t is
  // invalid from here on.
  Done done = std::move(owned->done);
  owned.reset();
  if (done) done(outcome);
}

}  // namespace vp
