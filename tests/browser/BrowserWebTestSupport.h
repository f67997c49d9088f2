// Shared by the browser's web-engine tests: the engine's environment (set
// before the test main creates the application), a local HTTP server on
// 127.0.0.1 and a port where nothing listens.
#pragma once

#include "support/WebEngineTestEnvironment.h"

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace browsertest {

// Runs before main().
inline const bool kEngineEnvironment = [] {
  vptest::setWebEngineEnvironment();
  return true;
}();

inline std::string page(const std::string& title, const std::string& body = {}) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The colour of the page at "/solid", which is that colour through and
// through, for tests that read the screen back.
inline constexpr unsigned kSolidPageColour = 0x1e905a;

class LocalServer {
 public:
  LocalServer() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("home", "<a id='next' href='/two'>two</a>"), "text/html");
    });
    server_.Get("/two", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("two"), "text/html");
    });
    server_.Get("/three", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("three"), "text/html");
    });
    server_.Get("/anchor", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("anchor", "<a id='jump' href='#sec'>jump</a><div style='height:3000px'></div>"
                                     "<p id='sec'>section</p>"),
                      "text/html");
    });
    server_.Get("/solid", [](const httplib::Request&, httplib::Response& res) {
      char style[80];
      std::snprintf(style, sizeof style, "<style>html,body{margin:0;background:#%06x}</style>", kSolidPageColour);
      res.set_content("<!doctype html><html><head><title>solid</title>" + std::string(style) + "</head></html>",
                      "text/html");
    });
    // An image document has no head for a script to add to.
    server_.Get("/svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>", "image/svg+xml");
    });
    // Promises more than it sends, then drops the connection: the page has
    // been committed when the body breaks off.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "text/html", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        const std::string head = page("cut", std::string(4000, 'x'));
        sink.write(head.data(), head.size());
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the server runs is lost and would leave the
    // destructor waiting for ever: return only once it runs. A server that
    // could not bind never runs; then there is nothing to wait for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ > 0 && !server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  QString url(const QString& path = QStringLiteral("/")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
inline int closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

}  // namespace browsertest
