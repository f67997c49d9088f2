// The client of the small to-do REST server: JSON over HTTP under "/todos"
// on port 8080 of a chosen host. It keeps the last list the server returned
// and offers list, add, toggle done and delete. Every request goes through
// one network access manager of the main thread; a client stays alive until
// its last request has ended.
#pragma once

#include "platform/DomainError.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

struct TodoItem {
  std::optional<QUuid> id;  // absent until the server has stored the item
  QString title;
  bool isDone = false;

  // {"id" (only when present, upper case), "title", "isDone"}.
  QJsonObject toJson() const;
  // "title" (text) and "isDone" (Boolean) are required; "id" may be missing
  // or null; other keys are ignored.
  static std::optional<TodoItem> fromJson(const QJsonValue& value);
  // A JSON array of items; nothing when any part of it does not decode.
  static std::optional<QList<TodoItem>> listFromJson(const QByteArray& body);
  bool operator==(const TodoItem&) const = default;
};

class TodoAPI : public QObject, public std::enable_shared_from_this<TodoAPI> {
  Q_OBJECT
 public:
  static inline const QString errorDomain = QStringLiteral("com.yourapp.todo");
  static constexpr int kPort = 8080;
  static constexpr int kTimeoutMs = 60000;

  static std::shared_ptr<TodoAPI> create();
  ~TodoAPI() override;

  QList<TodoItem> todos() const { return todos_; }
  QString hostip() const { return hostip_; }
  QUrl baseURL() const { return baseURL_; }

  // Points the client at http://<host>:8080/todos; `port` has no effect. A
  // host that does not make such a URL (or none) keeps the old address,
  // while hostip() still changes.
  void setupHost(const QString& ip, const QString& port = QString());
  // Lists; todos() is replaced when the answer comes, by an empty list when
  // it cannot be read, unless the answer to a later list came first.
  void fetchTodos();
  // Adds a not-done item; exactly one callback runs, on the main thread.
  void addTodo(const QString& title, std::function<void()> onSuccess,
               std::function<void(const vp::DomainError&)> onFailure);
  // Flips the item's done flag on the server, then lists again. Items
  // without an id send nothing.
  void toggle(const TodoItem& todo);
  // Deletes the item on the server, then lists again.
  void deleteTodo(const TodoItem& todo);

  // The manager every client uses (main thread).
  static QNetworkAccessManager& network();
  // The phrase for an HTTP status ("bad request").
  static QString localizedStringForStatusCode(int status);

 signals:
  void todosChanged();

 private:
  TodoAPI();
  QUrl itemURL(const TodoItem& todo) const;
  QNetworkRequest request(const QUrl& url, bool json) const;
  // Runs `done` on the main thread when `reply` ends, keeping this client
  // alive until then; the reply is freed afterwards.
  void whenFinished(QNetworkReply* reply, std::function<void(QNetworkReply*)> done);

  QList<TodoItem> todos_;
  quint64 fetchesSent_ = 0;  // lists asked for
  quint64 fetchShown_ = 0;   // the one whose answer todos_ holds
  QString hostip_;
  QUrl baseURL_;
};
