// Local servers for the uploader's tests and benchmarks, on 127.0.0.1 only.
//
// RecordingServer: an HTTP server that reads every POST body raw, checks its
// multipart form byte for byte (boundary from the Content-Type, the optional
// "datafile" part first, then "imgfile", each part's headers, the closing
// delimiter), records the photo's name and SHA-256, counts requests in
// flight and their peak, and answers with a status chosen per file and
// attempt. Requests can be held until the test releases them.
//
// FaultServer: a raw TCP server that misbehaves on purpose: it resets the
// connection after reading N bytes, or reads everything and never answers.
#pragma once

#include <httplib.h>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace uptest {

struct ReceivedPhoto {
  std::string fileName;     // the imgfile part's filename parameter, as sent
  std::string contentType;  // the imgfile part's Content-Type
  std::string sha256;       // hex digest of the photo bytes
  size_t bytes = 0;
  std::optional<std::string> xml;  // the datafile part's value
  std::string xmlFileName;
  std::string boundary;
};

// libcrypto's digest: several times faster than a portable one, so that the
// servers' own hashing stays far below what the clients under test cost.
inline std::string sha256Hex(const char* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

// Parses one multipart/form-data body strictly. Returns an error text, or
// empty and fills `out`.
inline std::string parseMultipart(const std::string& contentType, const std::string& body, ReceivedPhoto& out) {
  const std::string key = "multipart/form-data; boundary=";
  if (contentType.rfind(key, 0) != 0) return "bad content type: " + contentType;
  const std::string b = contentType.substr(key.size());
  out.boundary = b;
  const std::string open = "--" + b + "\r\n";
  const std::string close = "\r\n--" + b + "--\r\n";
  if (body.rfind(open, 0) != 0) return "body does not open with the boundary";
  if (body.size() < open.size() + close.size() || body.compare(body.size() - close.size(), close.size(), close) != 0)
    return "body does not end with the closing delimiter";
  size_t pos = open.size();
  // Values are views into the body: a large photo is not copied again.
  const std::string_view all(body);
  std::vector<std::pair<std::string, std::string_view>> parts;  // headers, value
  const size_t stop = body.size() - close.size();
  while (pos <= stop) {
    const size_t hdrEnd = body.find("\r\n\r\n", pos);
    if (hdrEnd == std::string::npos || hdrEnd > stop) return "part without header end";
    std::string headers = body.substr(pos, hdrEnd - pos);
    const size_t valueStart = hdrEnd + 4;
    const std::string delim = "\r\n--" + b + "\r\n";
    size_t next = body.find(delim, valueStart);
    size_t valueEnd;
    if (next == std::string::npos || next >= stop) {
      valueEnd = stop;
      parts.emplace_back(headers, all.substr(valueStart, valueEnd - valueStart));
      break;
    }
    valueEnd = next;
    parts.emplace_back(headers, all.substr(valueStart, valueEnd - valueStart));
    pos = next + delim.size();
  }
  auto param = [](const std::string& headers, const std::string& name) -> std::optional<std::string> {
    const std::string k = name + "=\"";
    const size_t p = headers.find(k);
    if (p == std::string::npos) return std::nullopt;
    const size_t e = headers.find('"', p + k.size());
    if (e == std::string::npos) return std::nullopt;
    return headers.substr(p + k.size(), e - p - k.size());
  };
  size_t index = 0;
  if (parts.size() == 2) {
    const auto& [h, v] = parts[0];
    if (h.rfind("Content-Disposition: form-data; name=\"datafile\"; filename=\"", 0) != 0)
      return "first of two parts is not datafile: " + h;
    if (h.find("\r\nContent-Type: text/xml") == std::string::npos) return "datafile without text/xml";
    // The data part's value ends with one line break of its own.
    if (v.size() < 2 || v.compare(v.size() - 2, 2, "\r\n") != 0) return "datafile value without its line break";
    out.xml = std::string(v.substr(0, v.size() - 2));
    out.xmlFileName = param(h, "filename").value_or("");
    index = 1;
  } else if (parts.size() != 1) {
    return "expected one or two parts, got " + std::to_string(parts.size());
  }
  const auto& [h, v] = parts[index];
  if (h.rfind("Content-Disposition: form-data; name=\"imgfile\"; filename=\"", 0) != 0)
    return "last part is not imgfile: " + h;
  const size_t ct = h.find("\r\nContent-Type: ");
  if (ct == std::string::npos) return "imgfile without content type";
  out.contentType = h.substr(ct + 16);
  out.fileName = param(h, "filename").value_or("");
  out.bytes = v.size();
  out.sha256 = sha256Hex(v.data(), v.size());
  return {};
}

class RecordingServer {
 public:
  // Status for the n-th request (1-based) carrying this file name.
  using StatusRule = std::function<int(const std::string& fileName, int attempt)>;

  // Answers a rule may give besides a status.
  static constexpr int kDrop = -1;   // break the connection off mid-answer
  static constexpr int kStall = -2;  // answer nothing for `stallFor`
  std::chrono::milliseconds stallFor{3000};

  // Listens on 127.0.0.1:`port` (any free port when 0).
  explicit RecordingServer(int port = 0) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Answers leave at once: with Nagle's algorithm on, the body written
    // after the headers waits for the client's delayed ACK on a reused
    // connection (about 40 ms a request).
    server_.set_tcp_nodelay(true);
    // The body is checked raw, byte for byte: keep the server's own
    // multipart parser out of the way (the request object is ours to edit).
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      auto& r = const_cast<httplib::Request&>(req);
      auto it = r.headers.find("Content-Type");
      if (it != r.headers.end()) {
        const std::string original = it->second;
        r.headers.erase(it);
        r.headers.emplace("Content-Type", "application/octet-stream");
        r.headers.emplace("X-Sent-Content-Type", original);
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Post("/upload", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      try {
        handle(req, res, reader);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        violations_.push_back(std::string("handler threw: ") + e.what());
        res.status = 400;
      }
    });
    // POST /redirect/<status>[?to=<path>]: answers <status> with the
    // Location <path> ("/landing" when not given) and a body of its own.
    server_.Post(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
      ++redirects_;
      reader([](const char*, size_t) { return true; });
      res.status = std::stoi(req.matches[1].str());
      res.set_header("Location", req.has_param("to") ? req.get_param_value("to") : std::string("/landing"));
      res.set_content("moved", "text/plain");
    });
    // POST /hops/<n>: a chain of n + 1 redirects (307) ending at /upload.
    server_.Post(R"(/hops/(\d+))", [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
      ++redirects_;
      reader([](const char*, size_t) { return true; });
      const int n = std::stoi(req.matches[1].str());
      res.status = 307;
      res.set_header("Location", n > 0 ? "/hops/" + std::to_string(n - 1) : std::string("/upload"));
    });
    server_.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
      ++landingGets_;
      {
        std::lock_guard lock(mutex_);
        landingHeaders_.clear();
        for (const auto& [k, v] : req.headers) landingHeaders_[k] = v;
      }
      res.status = 200;
      res.set_content("landed", "text/plain");
    });
    server_.set_socket_options([this](socket_t sock) {
      httplib::default_socket_options(sock);
      listening_ = sock;
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    // The library listens with a backlog of 5: of twenty connections opened
    // at once, those beyond it are answered with SYN cookies and may be
    // reset. A server in service takes far more; so does this one.
    if (port_ > 0 && listening_ >= 0) ::listen(listening_, SOMAXCONN);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the server runs is lost and would leave
    // the destructor waiting for ever: return only once it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ > 0 && !server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~RecordingServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/upload") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void setStatusRule(StatusRule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }
  void setResponseBody(std::string body) {
    std::lock_guard lock(mutex_);
    responseBody_ = std::move(body);
  }

  // Held requests wait (at most `maxHoldMs`) until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    cv_.notify_all();
  }

  int inFlight() const { return inFlight_.load(); }
  int peakInFlight() const { return peak_.load(); }
  int requestCount() const { return requests_.load(); }
  int landingGets() const { return landingGets_.load(); }
  int redirects() const { return redirects_.load(); }
  std::map<std::string, std::string> landingHeaders() const {
    std::lock_guard lock(mutex_);
    return landingHeaders_;
  }

  // Successful (2xx) receptions, in order of arrival.
  std::vector<ReceivedPhoto> accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::vector<ReceivedPhoto> all() const {
    std::lock_guard lock(mutex_);
    return all_;
  }
  std::vector<std::string> violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
  }
  // When each request for a file name arrived.
  std::vector<std::chrono::steady_clock::time_point> attemptTimes(const std::string& fileName) const {
    std::lock_guard lock(mutex_);
    auto it = attemptTimes_.find(fileName);
    return it == attemptTimes_.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
  }
  std::map<std::string, std::string> lastHeaders() const {
    std::lock_guard lock(mutex_);
    return lastHeaders_;
  }

  std::chrono::milliseconds maxHold{20000};
  // How long each answer takes once its request has been read (and, when
  // held, released): a server that is busy with every upload for a while.
  std::chrono::milliseconds answerAfter{0};
  // Called (on a server thread) for every well-formed upload with the answer
  // chosen for it.
  std::function<void(const ReceivedPhoto&, int status)> onReceived;

 private:
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const int now = ++inFlight_;
    for (int p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
    }
    ++requests_;
    std::string body;
    if (const auto length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        length > 0 && length < (1ull << 31))
      body.reserve(size_t(length));
    reader([&](const char* data, size_t len) {
      body.append(data, len);
      return true;
    });
    ReceivedPhoto photo;
    const std::string error = parseMultipart(req.get_header_value("X-Sent-Content-Type"), body, photo);
    int status = 200;
    std::string answer;
    {
      std::unique_lock lock(mutex_);
      lastHeaders_.clear();
      for (const auto& [k, v] : req.headers) lastHeaders_[k] = v;
      if (!error.empty()) violations_.push_back(error);
      all_.push_back(photo);
      const int attempt = ++attempts_[photo.fileName];
      attemptTimes_[photo.fileName].push_back(std::chrono::steady_clock::now());
      if (rule_) status = rule_(photo.fileName, attempt);
      answer = responseBody_;
      cv_.wait_for(lock, maxHold, [this] { return !holding_; });
      if (status >= 200 && status <= 299 && error.empty()) accepted_.push_back(photo);
      if (error.empty() && onReceived) onReceived(photo, status);
    }
    if (answerAfter.count() > 0) std::this_thread::sleep_for(answerAfter);
    if (status == kStall) {
      // No answer until the client gives up (bounded by stallFor).
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, stallFor, [this] { return stopping_; });
    }
    --inFlight_;
    if (status == kDrop || status == kStall) {
      // Headers of a 200, then the connection breaks off mid-answer.
      res.status = 200;
      res.set_content_provider(
          64, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = error.empty() ? status : 400;
    if (!answer.empty()) res.set_content(answer, "text/plain");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  int listening_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false;
  bool stopping_ = false;
  StatusRule rule_;
  std::string responseBody_ = "OK";
  std::atomic<int> inFlight_{0}, peak_{0}, requests_{0}, landingGets_{0}, redirects_{0};
  std::vector<ReceivedPhoto> accepted_, all_;
  std::vector<std::string> violations_;
  std::map<std::string, int> attempts_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> attemptTimes_;
  std::map<std::string, std::string> lastHeaders_, landingHeaders_;
};

// A TCP server that misbehaves: after reading `resetAfterBytes` bytes it
// resets the connection (when >= 0), otherwise it reads everything and never
// answers, until the client gives up. A slow answerer reads the whole
// request, then sends a 200 whose body comes a byte at a time with pauses
// between the bytes.
class FaultServer {
 public:
  struct SlowAnswer {
    int bytes;
    int pauseMs;
  };
  explicit FaultServer(long resetAfterBytes) : FaultServer(resetAfterBytes, std::nullopt) {}
  explicit FaultServer(SlowAnswer slow) : FaultServer(-1, slow) {}

 private:
  FaultServer(long resetAfterBytes, std::optional<SlowAnswer> slow) : resetAfter_(resetAfterBytes), slow_(slow) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

 public:
  ~FaultServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (thread_.joinable()) thread_.join();
    for (auto& t : workers_)
      if (t.joinable()) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  int connections() const { return connections_.load(); }

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    if (slow_) {
      answerSlowly(c);
      return;
    }
    timeval tv{0, 100 * 1000};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    long total = 0;
    char buf[16384];
    // Bounded: at most 30 s per connection, and never past the server's end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n == 0) break;
      if (n > 0) total += n;
      if (resetAfter_ >= 0 && total >= resetAfter_) {
        linger l{1, 0};  // close with RST
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
    }
    ::close(c);
  }

  void answerSlowly(int c) {
    std::string request;
    char buf[16384];
    size_t wanted = std::string::npos;  // headers + body, once the headers are in
    while (!stop_ && request.size() < wanted) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
      const size_t end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        const size_t at = request.find("Content-Length: ");
        if (at == std::string::npos || at > end) break;
        wanted = end + 4 + std::stoul(request.substr(at + 16));
      }
    }
    if (request.size() >= wanted) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(slow_->bytes) +
                               "\r\nConnection: close\r\n\r\n";
      bool sent = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
      for (int i = 0; sent && i < slow_->bytes && !stop_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_->pauseMs));
        sent = ::send(c, "x", 1, MSG_NOSIGNAL) == 1;
      }
      answered_ = sent;
    }
    ::close(c);
  }

 public:
  // A slow answerer has sent one whole answer.
  bool answered() const { return answered_.load(); }

 private:
  long resetAfter_;
  std::optional<SlowAnswer> slow_;
  std::atomic<bool> answered_{false};
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 that nothing listens on.
inline int closedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

}  // namespace uptest
