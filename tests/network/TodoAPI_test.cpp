// The to-do client against a local to-do server on port 8080 of the
// private network.
#include "network/TodoAPI.h"

#include "DnssdHarness.h"
#include "TestSupport.h"
#include "TodoServer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs during static initialisation, before main and so before the tests start their server
// threads. privateLoopback() turns a false result into a reason to skip.
[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;

// Gives an empty string when the loopback is usable and otherwise the reason to skip, so callers
// test for a non-empty result.
QString privateLoopback() {
  if (!inPrivateNetwork) return QStringLiteral("no private network");
  // Being static, the command runs once per process, and its result, a failure included, holds for
  // the later tests too.
  static const bool up = QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"}) == 0;
  return up ? QString() : QStringLiteral("cannot bring the loopback link up");
}

// A macro and not a function because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test body. It also declares the server in the test's own scope, so
// the server runs until the test ends. It expands to several statements and cannot be the body of
// an unbraced if.
#define NEEDS_SERVER(server)                                              \
  if (const QString why = privateLoopback(); !why.isEmpty()) GTEST_SKIP() << why.toStdString(); \
  todotest::TodoServer server;                                            \
  ASSERT_TRUE(server.bound())

struct Outcome {
  // A count and not a flag, so that a success reported twice before the wait ends does not pass
  // for one.
  int successes = 0;
  std::optional<vp::DomainError> error;
  bool done() const { return successes > 0 || error; }
};

Outcome add(TodoAPI& api, const QString& title) {
  // Both callbacks share ownership of the outcome. One that arrives after the wait has given up
  // still writes to live memory and not to a finished stack frame.
  auto outcome = std::make_shared<Outcome>();
  api.addTodo(title, [outcome] { ++outcome->successes; }, [outcome](const vp::DomainError& e) { outcome->error = e; });
  // Ends at the first callback of either kind. If the bound passes first, the copy returned has
  // done() false, with no successes and no error.
  vptest::waitUntil([&] { return outcome->done(); }, kBound);
  return *outcome;
}

}  // namespace

TEST(TodoAPI, AddSucceedsOnlyFor2xxAnswers) {
  NEEDS_SERVER(server);
  auto api = TodoAPI::create();
  const struct {
    int status;
    bool succeeds;
    // The expected error text, left empty for the successes because it is compared only when the
    // add must fail.
    QString phrase;
  } cases[] = {{201, true, {}}, {200, true, {}}, {400, false, "bad request"}, {300, false, "multiple choices"},
               {199, false, "informational"}, {500, false, "internal server error"}};
  for (const auto& c : cases) {
    // The answer stays in force until the next setAddAnswer(), so each case replaces the one
    // before.
    server.setAddAnswer(todotest::Answer{c.status, "{}"});
    const Outcome o = add(*api, QStringLiteral("status %1").arg(c.status));
    ASSERT_TRUE(o.done()) << c.status;
    EXPECT_EQ(o.successes, c.succeeds ? 1 : 0) << c.status;
    if (!c.succeeds) {
      ASSERT_TRUE(o.error) << c.status;
      EXPECT_EQ(o.error->domain(), QStringLiteral("com.yourapp.todo"));
      EXPECT_EQ(o.error->code(), c.status);
      EXPECT_EQ(o.error->localizedDescription(), c.phrase);
    }
  }

  // The new item goes as JSON, with an empty title as it is and no "id".
  server.setAddAnswer(std::nullopt);
  // nullopt puts the server back to its normal answer, which stores the item. The null QString
  // must arrive as an empty JSON string, not as null.
  EXPECT_EQ(add(*api, QString()).successes, 1);
  const std::vector<todotest::Request> all = server.requests();
  // Searched from the end, because the status cases above left their own POSTs in the record and a
  // list request may already follow this one.
  const todotest::Request sent = *std::find_if(all.rbegin(), all.rend(), [](const auto& q) { return q.method == "POST"; });
  EXPECT_EQ(sent.path, "/todos");
  EXPECT_EQ(sent.contentType, "application/json");
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(sent.body)).object();
  // Comparing whole objects makes an extra key, such as "id", fail just as a missing one does.
  EXPECT_EQ(body, (QJsonObject{{"title", ""}, {"isDone", false}}));
  // A success lists again.
  ASSERT_TRUE(vptest::waitUntil([&] { return api->todos().size() == 1; }, kBound));

  // The status line and then a transfer cut short (a 201 promising 200
  // bytes that sends 6): the transport error, not a success.
  server.setAddAnswer(todotest::Answer{201, R"({"a":1)", 200});
  const Outcome cut = add(*api, QStringLiteral("cut short"));
  ASSERT_TRUE(cut.done());
  EXPECT_EQ(cut.successes, 0);
  ASSERT_TRUE(cut.error);
  EXPECT_NE(cut.error->domain(), QStringLiteral("com.yourapp.todo"));
  server.setAddAnswer(std::nullopt);

  // Nobody listening: the transport error itself.
  api->setupHost(QStringLiteral("127.0.0.2"));
  const Outcome refused = add(*api, QStringLiteral("x"));
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->domain(), QStringLiteral("com.yourapp.todo"));
}

TEST(TodoAPI, ListToggleAndDeleteFollowTheServer) {
  NEEDS_SERVER(server);
  server.addItem(QStringLiteral("milk"));
  server.addItem(QStringLiteral("<b>bread</b>"), true);
  auto api = TodoAPI::create();
  api->fetchTodos();
  ASSERT_TRUE(vptest::waitUntil([&] { return api->todos().size() == 2; }, kBound));
  EXPECT_EQ(api->todos().at(1).title, QStringLiteral("<b>bread</b>"));
  EXPECT_TRUE(api->todos().at(1).isDone);

  // Item URLs carry the id in upper case, though the server sent lower case.
  const TodoItem milk = api->todos().at(0);
  const QString upper = milk.id->toString(QUuid::WithoutBraces).toUpper();
  // Guards the path checks below: if the server's id were in upper case already, a client that
  // merely echoed it would pass them as well.
  ASSERT_NE(server.items().at(0).toObject().value("id").toString(), upper);
  api->toggle(milk);
  // The size alone would not do, since the list already holds two items before the toggle. The
  // flag shows that the changed list has arrived.
  ASSERT_TRUE(vptest::waitUntil([&] { return api->todos().size() == 2 && api->todos().at(0).isDone; }, kBound));
  std::vector<todotest::Request> r = server.requests();
  const auto put = std::find_if(r.begin(), r.end(), [](const auto& q) { return q.method == "PUT"; });
  ASSERT_NE(put, r.end());
  EXPECT_EQ(put->path, "/todos/" + upper.toStdString());
  EXPECT_EQ(put->contentType, "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(put->body)).object(),
            (QJsonObject{{"id", upper}, {"title", "milk"}, {"isDone", true}}));

  // This copy dates from before the toggle and still has isDone false. That does not matter here,
  // as the server finds the item by the id in the path.
  api->deleteTodo(milk);
  ASSERT_TRUE(vptest::waitUntil([&] { return api->todos().size() == 1; }, kBound));
  // requests() returns a copy, so the record has to be fetched again to see the new entries. The
  // assignment also invalidates the iterator put.
  r = server.requests();
  // The last two requests must be the DELETE and then a GET, so the shorter list comes from the
  // server after the deletion.
  EXPECT_EQ(r.back().method, "GET");
  EXPECT_EQ(r.at(r.size() - 2).method, "DELETE");
  EXPECT_EQ(r.at(r.size() - 2).path, "/todos/" + upper.toStdString());

  // An item without an id sends nothing.
  const size_t before = server.requests().size();
  // That nothing was sent cannot be waited for directly. The fetch below serves as a marker: the
  // count may grow by that one GET and no more.
  api->toggle(TodoItem{std::nullopt, QStringLiteral("new"), false});
  api->deleteTodo(TodoItem{std::nullopt, QStringLiteral("new"), false});
  bool listed = false;
  QObject::connect(api.get(), &TodoAPI::todosChanged, api.get(), [&] { listed = true; }, Qt::SingleShotConnection);
  api->fetchTodos();  // a request that follows them
  ASSERT_TRUE(vptest::waitUntil([&] { return server.requests().size() == before + 1; }, kBound));
  // Its answer is taken before the lists below are asked for, or it would be
  // taken for the first of them.
  ASSERT_TRUE(vptest::waitUntil([&] { return listed; }, kBound));
  // Leaves time for a stray PUT or DELETE to arrive after the GET before the count is checked
  // again.
  vptest::spinFor(50);
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().size(), before + 1);

  // Whatever the status, a JSON array replaces the list; anything else empties it.
  const struct {
    todotest::Answer answer;
    QStringList titles;
  } lists[] = {
      {{500, R"([{"id":null,"title":"a","isDone":false,"extra":1},{"title":"b","isDone":true}])"}, {"a", "b"}},
      {{200, "<html>junk</html>"}, {}},
      {{200, R"([{"title":"b","isDone":true}])"}, {"b"}},
      {{200, R"({"title":"b","isDone":true})"}, {}},
      {{200, R"([{"title":"b","isDone":true}])"}, {"b"}},
      {{200, R"([{"title":"b","isDone":"yes"}])"}, {}},
      {{200, R"([{"title":"b","isDone":true}])"}, {"b"}},
      {{200, R"([{"id":"not-a-uuid","title":"b","isDone":true}])"}, {}},
      {{200, R"([{"id":"zzzzzzzz-0000-0000-0000-000000000000","title":"b","isDone":true}])"}, {}},
      // The nil identifier is an identifier like any other.
      {{200, R"([{"id":"00000000-0000-0000-0000-000000000000","title":"nil","isDone":false},)"
             R"({"title":"b","isDone":true}])"},
       {"nil", "b"}},
  };
  // Good lists stand between most of the refused ones, so an empty result shows that the list was
  // cleared and not that it was empty before. For example, "b" is loaded just before the answer
  // whose isDone is "yes", which must then leave nothing.
  for (const auto& l : lists) {
    server.setListAnswer(l.answer);
    bool changed = false;
    // The lambda refers to a variable of this one pass, so the connection must end with its first
    // signal and not fire again in a later pass.
    QObject::connect(api.get(), &TodoAPI::todosChanged, api.get(), [&] { changed = true; }, Qt::SingleShotConnection);
    api->fetchTodos();
    // Waits for the signal and not for a change in the titles, because two refused answers in a
    // row leave the list empty both times.
    ASSERT_TRUE(vptest::waitUntil([&] { return changed; }, kBound));
    QStringList titles;
    for (const TodoItem& t : api->todos()) titles.append(t.title);
    EXPECT_EQ(titles, l.titles) << l.answer.body;
  }
}

// What the client writes it reads back, the nil identifier included.
TEST(TodoAPI, ItemsReadBackWhatTheyWrite) {
  // QUuid() is an id that is present and nil, unlike std::nullopt, which is no id at all. The
  // first must write the "id" key and the last must leave it out.
  const TodoItem items[] = {{QUuid(), QStringLiteral("nil"), true},
                            {QUuid::createUuid(), QStringLiteral("some"), false},
                            {std::nullopt, QStringLiteral("new"), false}};
  for (const TodoItem& item : items) {
    const QJsonObject json = item.toJson();
    EXPECT_EQ(json.contains("id"), item.id.has_value()) << item.title.toStdString();
    EXPECT_EQ(TodoItem::fromJson(json), item) << item.title.toStdString();
  }
  EXPECT_EQ(items[0].toJson().value("id").toString(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

TEST(TodoAPI, HostIsOnlyEverAHost) {
  const QString loop = QStringLiteral("http://127.0.0.1:8080/todos");
  const struct {
    QString host;
    QString url;
  } cases[] = {
      {"10.77.0.2", "http://10.77.0.2:8080/todos"},
      {"vptest-host.local.", "http://vptest-host.local.:8080/todos"},
      {"fe80::1", "http://[fe80::1]:8080/todos"},
      {"evil.example:80/#", loop},
      {"evil.example/x?", loop},
      {"a b", loop},
      {"", loop},
  };
  for (const auto& c : cases) {
    auto api = TodoAPI::create();
    // The port given here is 80, yet the expected URLs all keep 8080: the second argument must not
    // reach the URL.
    api->setupHost(c.host, QStringLiteral("80"));
    EXPECT_EQ(api->baseURL().toString(), c.url) << c.host.toStdString();
    // hostip() gives back the text as entered, even for a refused host, so it does not tell which
    // address is in use. baseURL() does.
    EXPECT_EQ(api->hostip(), c.host);
  }

  // The refused host keeps the previous one in use.
  NEEDS_SERVER(server);
  auto api = TodoAPI::create();
  api->setupHost(QStringLiteral("127.0.0.1"));
  api->setupHost(QStringLiteral("evil.example:80/#"));
  server.addItem(QStringLiteral("still here"));
  api->fetchTodos();
  ASSERT_TRUE(vptest::waitUntil([&] { return api->todos().size() == 1; }, kBound));
}

TEST(TodoAPI, ClientLivesUntilItsLastRequestEnds) {
  NEEDS_SERVER(server);
  // The clients of earlier tests end first, not in the wait below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  vptest::CapturedOutput out;
  auto api = TodoAPI::create();
  api->fetchTodos();
  // Drops the test's own reference while the request is still under way. No events have been
  // processed here since fetchTodos(), so the client must not have ended yet.
  api.reset();
  EXPECT_FALSE(out.contains(QStringLiteral("DEINIT")));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains(QStringLiteral("Inside TodoAPI->deinit.......DEINIT DEINIT DEINIT")); }, kBound));
  // The request reached the server although its caller had let go of the client.
  EXPECT_EQ(server.requestCount("GET"), 1u);
}
