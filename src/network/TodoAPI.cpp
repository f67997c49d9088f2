#include "network/TodoAPI.h"

#include "platform/Print.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <map>

QJsonObject TodoItem::toJson() const {
  QJsonObject o{{QStringLiteral("title"), title}, {QStringLiteral("isDone"), isDone}};
  if (id) o.insert(QStringLiteral("id"), id->toString(QUuid::WithoutBraces).toUpper());
  return o;
}

std::optional<TodoItem> TodoItem::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QJsonValue title = o.value(QStringLiteral("title"));
  const QJsonValue done = o.value(QStringLiteral("isDone"));
  const QJsonValue id = o.value(QStringLiteral("id"));
  if (!title.isString() || !done.isBool()) return std::nullopt;
  TodoItem item;
  item.title = title.toString();
  item.isDone = done.toBool();
  if (!id.isUndefined() && !id.isNull()) {
    // The standard 36-character form, in either case. The nil identifier
    // (all zeros) is one like any other.
    static const QString nil = QUuid().toString(QUuid::WithoutBraces);
    const QString text = id.toString();
    const QUuid uuid = QUuid::fromString(text);
    if (!id.isString() || text.size() != 36 || (uuid.isNull() && text != nil)) return std::nullopt;
    item.id = uuid;
  }
  return item;
}

std::optional<QList<TodoItem>> TodoItem::listFromJson(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QList<TodoItem> items;
  for (const QJsonValue& v : doc.array()) {
    const std::optional<TodoItem> item = fromJson(v);
    if (!item) return std::nullopt;
    items.append(*item);
  }
  return items;
}

std::shared_ptr<TodoAPI> TodoAPI::create() { return std::shared_ptr<TodoAPI>(new TodoAPI); }

TodoAPI::TodoAPI()
    : hostip_(QStringLiteral("localhost")), baseURL_(QStringLiteral("http://127.0.0.1:8080/todos")) {
  vp::print(QStringLiteral("Inside TodoAPI->init()......."));
}

TodoAPI::~TodoAPI() { vp::print(QStringLiteral("Inside TodoAPI->deinit.......DEINIT DEINIT DEINIT")); }

QNetworkAccessManager& TodoAPI::network() {
  static QNetworkAccessManager* manager = new QNetworkAccessManager;
  return *manager;
}

QString TodoAPI::localizedStringForStatusCode(int status) {
  static const std::map<int, const char*> phrases = {
      {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
      {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"},
      {206, "partial content"}, {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"},
      {303, "see other"}, {304, "unmodified"}, {305, "needs proxy"}, {307, "redirected"},
      {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"},
      {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"}, {407, "proxy authentication required"},
      {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"}, {411, "length required"},
      {412, "precondition failed"}, {413, "request too large"}, {414, "requested URL too long"},
      {415, "unsupported media type"}, {416, "requested range not satisfiable"}, {417, "expectation failed"},
      {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
      {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"}};
  if (const auto it = phrases.find(status); it != phrases.end()) return QString::fromLatin1(it->second);
  if (status >= 100 && status < 200) return QStringLiteral("informational");
  if (status >= 200 && status < 300) return QStringLiteral("success");
  if (status >= 300 && status < 400) return QStringLiteral("redirected");
  if (status >= 400 && status < 500) return QStringLiteral("client error");
  return QStringLiteral("server error");
}

void TodoAPI::setupHost(const QString& ip, const QString&) {
  vp::print(QStringLiteral("Inside TodoAPI->setupHost(ip:port:)......."));
  hostip_ = ip;
  // The host comes from the network or the keyboard: it may name a host
  // and nothing else, whatever it holds.
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(ip, QUrl::StrictMode);
  url.setPort(kPort);
  url.setPath(QStringLiteral("/todos"));
  if (ip.isEmpty() || !url.isValid() || url.host().isEmpty()) return;
  baseURL_ = url;
  vp::print(QStringLiteral("Inside TodoAPI->setupHost(ip:port:).......updated baseURL = ") + baseURL_.toString());
}

QUrl TodoAPI::itemURL(const TodoItem& todo) const {
  QUrl url = baseURL_;
  url.setPath(url.path() + QLatin1Char('/') + todo.id->toString(QUuid::WithoutBraces).toUpper());
  return url;
}

QNetworkRequest TodoAPI::request(const QUrl& url, bool json) const {
  QNetworkRequest r(url);
  r.setTransferTimeout(kTimeoutMs);
  if (json) r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  return r;
}

void TodoAPI::whenFinished(QNetworkReply* reply, std::function<void(QNetworkReply*)> done) {
  std::shared_ptr<TodoAPI> self = shared_from_this();
  QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, done = std::move(done)] {
    reply->deleteLater();
    done(reply);
  });
}

void TodoAPI::fetchTodos() {
  const quint64 fetch = ++fetchesSent_;
  whenFinished(network().get(request(baseURL_, false)), [this, fetch](QNetworkReply* reply) {
    // An answer older than the list shown would bring back what the server
    // no longer holds.
    if (fetch < fetchShown_) return;
    fetchShown_ = fetch;
    // Whatever the status: the body is the list, or there is none.
    const QByteArray body = reply->error() == QNetworkReply::NoError ||
                                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                                ? reply->readAll()
                                : QByteArray();
    todos_ = TodoItem::listFromJson(body).value_or(QList<TodoItem>());
    emit todosChanged();
  });
}

void TodoAPI::addTodo(const QString& title, std::function<void()> onSuccess,
                      std::function<void(const vp::DomainError&)> onFailure) {
  const TodoItem item{std::nullopt, title, false};
  const QByteArray body = QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact);
  whenFinished(network().post(request(baseURL_, true), body), [this, onSuccess, onFailure](QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status outside 2xx is the server's refusal (the reply's error then
    // only restates it).
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
      if (onFailure) onFailure(vp::DomainError(errorDomain, status.toInt(), localizedStringForStatusCode(status.toInt())));
      return;
    }
    // Otherwise any error is the transport's, also one after the status line
    // (an answer cut short).
    if (reply->error() != QNetworkReply::NoError) {
      if (onFailure)
        onFailure(vp::DomainError(vp::DomainError::urlDomain, int(reply->error()), reply->errorString()));
      return;
    }
    // A connection closed before the promised length arrived can also end
    // a reply without an error.
    if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        length.isValid() && reply->bytesAvailable() < length.toLongLong()) {
      if (onFailure)
        onFailure(vp::DomainError(vp::DomainError::urlDomain, int(QNetworkReply::RemoteHostClosedError),
                                  QStringLiteral("The connection closed after %1 of the %2 bytes of the answer")
                                      .arg(reply->bytesAvailable())
                                      .arg(length.toLongLong())));
      return;
    }
    fetchTodos();
    if (onSuccess) onSuccess();
  });
}

void TodoAPI::toggle(const TodoItem& todo) {
  if (!todo.id) return;
  TodoItem flipped = todo;
  flipped.isDone = !todo.isDone;
  const QByteArray body = QJsonDocument(flipped.toJson()).toJson(QJsonDocument::Compact);
  whenFinished(network().put(request(itemURL(todo), true), body), [this](QNetworkReply*) { fetchTodos(); });
}

void TodoAPI::deleteTodo(const TodoItem& todo) {
  if (!todo.id) return;
  whenFinished(network().deleteResource(request(itemURL(todo), false)), [this](QNetworkReply*) { fetchTodos(); });
}
