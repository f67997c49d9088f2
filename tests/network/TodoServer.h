// A small to-do server for the tests: JSON over HTTP under "/todos" on
// 127.0.0.1:8080 (inside the test's private network, where the port is its
// own). It keeps its items, records every request, and can be told what to
// answer instead.
#pragma once

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace todotest {

struct Request {
  std::string method, path, contentType, body, host;
};

struct Answer {
  int status = 200;
  std::string body;
  // A length promised in the header beyond the body: the server closes the
  // connection once the body is sent.
  size_t promised = 0;
};

class TodoServer {
 public:
  explicit TodoServer(const char* host = "127.0.0.1", int port = 8080) {
    server_.Get("/todos", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      record(q);
      if (listAnswer_) return answer(r, *listAnswer_);
      r.set_content(QJsonDocument(items_).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
    server_.Post("/todos", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      record(q);
      if (addAnswer_) return answer(r, *addAnswer_);
      QJsonObject item = QJsonDocument::fromJson(QByteArray::fromStdString(q.body)).object();
      item.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));  // lower case, as some servers send
      items_.append(item);
      r.status = 201;
      r.set_content(QJsonDocument(item).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
    server_.Put(R"(/todos/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      record(q);
      const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(q.body)).object();
      for (qsizetype i = 0; i < items_.size(); ++i)
        if (items_[i].toObject().value("id").toString().toUpper().toStdString() == q.matches[1].str()) {
          QJsonObject item = items_[i].toObject();
          item.insert("isDone", sent.value("isDone"));
          items_[i] = item;
          return;
        }
      r.status = 404;
    });
    server_.Delete(R"(/todos/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      record(q);
      for (qsizetype i = 0; i < items_.size(); ++i)
        if (items_[i].toObject().value("id").toString().toUpper().toStdString() == q.matches[1].str()) {
          items_.removeAt(i);
          r.status = 204;
          return;
        }
      r.status = 404;
    });
    // One request per connection, so that stopping never waits for an idle
    // keep-alive connection.
    server_.set_keep_alive_max_count(1);
    bound_ = server_.bind_to_port(host, port);
    if (!bound_) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the server runs is lost and would leave the
    // destructor waiting for ever: return only once it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TodoServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }

  // Adds an item as the server stores it.
  void addItem(const QString& title, bool done = false) {
    std::lock_guard lock(mutex_);
    items_.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"title", title}, {"isDone", done}});
  }
  // Puts an item before the others, as a server that lists newest first would.
  void insertItemFirst(const QString& title) {
    std::lock_guard lock(mutex_);
    items_.prepend(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"title", title}, {"isDone", false}});
  }
  // Removes every item.
  void clear() {
    std::lock_guard lock(mutex_);
    items_ = QJsonArray();
  }
  // Removes the items of that title, as another client would.
  void removeItems(const QString& title) {
    std::lock_guard lock(mutex_);
    for (qsizetype i = items_.size() - 1; i >= 0; --i)
      if (items_[i].toObject().value("title").toString() == title) items_.removeAt(i);
  }
  QJsonArray items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t requestCount(const std::string& method) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const Request& r : requests_) n += r.method == method;
    return n;
  }
  // What the list and the add answer from now on (nothing: the normal answer).
  void setListAnswer(std::optional<Answer> a) {
    std::lock_guard lock(mutex_);
    listAnswer_ = std::move(a);
  }
  void setAddAnswer(std::optional<Answer> a) {
    std::lock_guard lock(mutex_);
    addAnswer_ = std::move(a);
  }

 private:
  void record(const httplib::Request& q) {
    requests_.push_back({q.method, q.path, q.get_header_value("Content-Type"), q.body, q.get_header_value("Host")});
  }
  static void answer(httplib::Response& r, const Answer& a) {
    r.status = a.status;
    if (a.promised <= a.body.size()) return r.set_content(a.body, "application/json");
    r.set_content_provider(a.promised, "application/json", [body = a.body](size_t, size_t, httplib::DataSink& sink) {
      sink.write(body.data(), body.size());
      return false;  // the rest never comes
    });
  }

  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
  mutable std::mutex mutex_;
  QJsonArray items_;
  std::vector<Request> requests_;
  std::optional<Answer> listAnswer_, addAnswer_;
};

}  // namespace todotest
