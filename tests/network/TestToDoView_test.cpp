// The to-do screen against a local to-do server on port 8080 of the private
// network, found through the Bonjour picker or typed by hand.
#include "network/TestToDoView.h"

#include "DnssdHarness.h"
#include "TestSupport.h"
#include "TodoServer.h"
#include "network/BonjourPicker.h"
#include "network/BonjourScreens.h"
#include "support/LayoutCheck.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <functional>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;

#define NEEDS_SERVER(server)                                                                        \
  VPTEST_REQUIRE_PRIVATE_NETWORK();                                                                 \
  todotest::TodoServer server("0.0.0.0");                                                           \
  ASSERT_TRUE(server.bound())

std::vector<std::string> methods(const todotest::TodoServer& server, size_t from) {
  std::vector<std::string> m;
  const auto all = server.requests();
  for (size_t i = from; i < all.size(); ++i) m.push_back(all[i].method);
  return m;
}

// A right click as the window system delivers it: to the widget under the
// pointer, then on to its parents. The menu that opened, if any.
QMenu* rightClick(QWidget* widget) {
  const QPoint at = widget->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QStringList actionTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions()) texts.append(a->text());
  return texts;
}

// The server's id of the item of that title.
QString idOf(const todotest::TodoServer& server, const QString& title) {
  for (const QJsonValue& v : server.items())
    if (v.toObject().value("title").toString() == title) return v.toObject().value("id").toString().toUpper();
  return {};
}

}  // namespace

TEST(TestToDoView, EditsTheListOfTheLoopbackServer) {
  NEEDS_SERVER(server);
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  server.addItem(QStringLiteral("<i>milk</i>"));
  vptest::CapturedOutput out;
  TestToDoView screen;
  screen.show();
  EXPECT_TRUE(out.contains(QStringLiteral("⚠️ load error:")));
  EXPECT_EQ(screen.hostLine()->text(), QStringLiteral("Host url = http://localhost:8080/todos"));
  // The timer lists the loopback server's items.
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles() == QStringList{"<i>milk</i>"}; }, kBound));
  EXPECT_EQ(screen.list()->itemWidget(screen.list()->item(0))->findChild<QLabel*>("title")->textFormat(), Qt::PlainText);

  // Add: the field empties; the list follows the server.
  screen.titleField()->setText(QStringLiteral("bread"));
  screen.button("Add")->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles().size() == 2 && screen.titleField()->text().isEmpty(); }, kBound));
  EXPECT_TRUE(out.contains(QStringLiteral("✅ Todo added and list refreshed")));
  // An empty title is sent too.
  screen.button("Add")->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles().size() == 3; }, kBound));

  // Tapping the mark toggles the item.
  QTest::mouseClick(screen.rowMark(0), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return server.items().at(0).toObject().value("isDone").toBool(); }, kBound));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowMark(0)->property("done").toBool(); }, kBound));

  // Two rows deleted at once: two deletions, each followed by a list request.
  screen.deleteRows({2, 0});
  ASSERT_TRUE(vptest::waitUntil([&] { return server.items().size() == 1 && screen.rowTitles() == QStringList{"bread"}; }, kBound));
  QMenu* menu = rightClick(screen.row(0));
  ASSERT_TRUE(menu);
  ASSERT_EQ(actionTexts(menu), QStringList{"Delete"});
  menu->actions().first()->trigger();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles().isEmpty(); }, kBound));
  EXPECT_EQ(server.requestCount("DELETE"), 3u);

  // "change ip": nothing with an empty field; a typed host is used at once.
  screen.hostField()->clear();
  screen.button("change ip")->click();
  EXPECT_EQ(screen.hostip(), QStringLiteral("localhost"));
  screen.hostField()->setText(QStringLiteral("127.0.0.1"));
  screen.button("change ip")->click();
  EXPECT_TRUE(screen.hostField()->text().isEmpty());
  EXPECT_EQ(screen.hostLine()->text(), QStringLiteral("Host url = http://127.0.0.1:8080/todos"));
}

TEST(TestToDoView, ListsTheItemsOfAServicePickedInThePopover) {
  NEEDS_SERVER(server);
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  server.addItem(QStringLiteral("from the picked host"));
  vptest::dnssd::Peer peer({"-s", "Todo Server", "_tolvek._tcp", "8080"});
  ASSERT_TRUE(peer.waitEstablished());

  TestToDoView screen;
  screen.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.isWatching(); }, kBound));
  screen.hostField()->setText(QStringLiteral("typed"));
  screen.button("bonjour...")->click();
  ASSERT_TRUE(screen.popover());
  BonjourPickerDisclosureView* picker = screen.popover()->picker();
  std::optional<DiscoveredService> found;
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        for (const DiscoveredService& s : picker->browser()->services())
          if (s.netService->name() == "Todo Server" && !s.addresses.isEmpty()) found = s;
        return found.has_value();
      },
      kBound));
  const size_t before = server.requests().size();
  picker->confirm(*found);

  EXPECT_EQ(screen.hostip(), QStringLiteral("vptest-host.local."));
  EXPECT_EQ(screen.hostLine()->text(), QStringLiteral("Host url = http://vptest-host.local.:8080/todos"));
  EXPECT_EQ(screen.hostField()->text(), QStringLiteral("typed"));
  EXPECT_EQ(screen.popover()->chosenLabel()->text(), QStringLiteral("Chosen: Todo Server"));
  // The next tick asks the picked host, by its multicast DNS name.
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        const auto all = server.requests();
        for (size_t i = before; i < all.size(); ++i)
          if (all[i].method == "GET" && all[i].host == "vptest-host.local.:8080") return true;
        return false;
      },
      kBound))
      << methods(server, before).size();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles() == QStringList{"from the picked host"}; }, kBound));
}

// The list is fetched every 2 s. A menu opened on a row stays usable across
// refreshes, also when the refresh drops that very row, and acts on the item
// it was opened on; a selection survives the refresh too.
TEST(TestToDoView, RowsMenusAndSelectionOutliveTheRefresh) {
  NEEDS_SERVER(server);
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  for (const char* title : {"milk", "bread", "eggs", "tea"}) server.addItem(QString::fromLatin1(title));
  TestToDoView screen;
  screen.resize(400, 400);
  screen.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles().size() == 4; }, kBound));
  int refreshes = 0;
  QObject::connect(&screen.api(), &TodoAPI::todosChanged, &screen, [&] { ++refreshes; });
  const auto refreshed = [&] {
    const int from = refreshes;
    return vptest::waitUntil([&] { return refreshes > from; }, kBound);
  };

  // Menus opened and closed across refreshes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QMenu* menu = rightClick(screen.row(round)->findChild<QLabel*>("title"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(refreshed());
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    EXPECT_EQ(actionTexts(menu), QStringList{"Delete"});
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(vptest::waitUntil([&] { return !QApplication::activePopupWidget(); }));
  }
  EXPECT_EQ(server.requestCount("DELETE"), 0u);

  // The last row's menu is open while another client deletes its item: the
  // refresh drops the row, and "Delete" still names that item.
  const QString teaId = idOf(server, "tea");
  QPointer<QMenu> menu = rightClick(screen.row(3));
  ASSERT_TRUE(menu);
  server.removeItems("tea");
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles() == QStringList({"milk", "bread", "eggs"}); }, kBound));
  ASSERT_TRUE(refreshed());
  ASSERT_TRUE(menu);
  menu->actions().first()->trigger();
  ASSERT_TRUE(vptest::waitUntil([&] { return server.requestCount("DELETE") == 1; }, kBound));
  for (const todotest::Request& r : server.requests())
    if (r.method == "DELETE") {
      EXPECT_EQ(r.path, "/todos/" + teaId.toStdString());
    }

  // Two rows selected, a refresh, then the delete key: both go.
  QTest::mouseClick(screen.row(0)->findChild<QLabel*>("title"), Qt::LeftButton);
  QTest::mouseClick(screen.row(2)->findChild<QLabel*>("title"), Qt::LeftButton, Qt::ControlModifier);
  ASSERT_TRUE(refreshed());
  QTest::keyClick(screen.list(), Qt::Key_Delete);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rowTitles() == QStringList{"bread"}; }, kBound));
}

namespace {

// The rows of the screen's list that are selected, by title.
QStringList selectedTitles(const TestToDoView& screen) {
  QStringList titles;
  for (int i = 0; i < screen.list()->count(); ++i)
    if (screen.list()->item(i)->isSelected()) titles.append(screen.rowTitles().at(i));
  return titles;
}

QWidget* rowOf(const TestToDoView& screen, const QString& title) {
  const int at = screen.rowTitles().indexOf(title);
  return at < 0 ? nullptr : screen.row(at);
}

// The paths of the requests of that method since request `from`.
std::vector<std::string> paths(const todotest::TodoServer& server, const std::string& method, size_t from) {
  std::vector<std::string> p;
  const auto all = server.requests();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].method == method) p.push_back(all[i].path);
  return p;
}

}  // namespace

// The selection and a pressed mark belong to the item, not to its row: in
// every order of the user's pick, another client's change and the refresh,
// Delete (and a tap) names the item picked; an item that is gone leaves
// nothing selected, and neither does a deleted one.
TEST(TestToDoView, DeleteNamesThePickedItemInEveryOrderOfRefreshAndSelection) {
  NEEDS_SERVER(server);
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  TestToDoView screen;
  screen.resize(400, 400);
  screen.show();
  const auto refreshTo = [&](const QStringList& titles) {
    screen.button("refresh")->click();
    return vptest::waitUntil([&] { return screen.rowTitles() == titles; }, kBound);
  };
  const auto pick = [&](const QString& title) {
    QWidget* row = rowOf(screen, title);
    ASSERT_TRUE(row) << title.toStdString();
    QTest::mouseClick(row->findChild<QLabel*>("title"), Qt::LeftButton);
    ASSERT_EQ(selectedTitles(screen), QStringList{title});
  };
  // Another client removes an item above the picked one, or adds one above it.
  struct Change {
    const char* name;
    std::function<void()> make;
    QStringList after;
  };
  const Change changes[] = {
      {"one removed above", [&] { server.removeItems("eggs"); }, {"milk", "tea", "jam"}},
      {"one added above", [&] { server.insertItemFirst("bread"); }, {"bread", "milk", "eggs", "tea", "jam"}},
  };
  enum Step { Pick, Make, Refresh };
  const std::vector<std::vector<Step>> orders{
      {Pick, Make, Refresh}, {Make, Pick, Refresh}, {Make, Refresh, Pick}, {Refresh, Pick, Make, Refresh}};
  for (const Change& change : changes) {
    for (size_t o = 0; o < orders.size(); ++o) {
      SCOPED_TRACE(std::string(change.name) + ", order " + std::to_string(o));
      server.clear();
      for (const char* title : {"milk", "eggs", "tea", "jam"}) server.addItem(QString::fromLatin1(title));
      ASSERT_TRUE(refreshTo({"milk", "eggs", "tea", "jam"}));
      screen.list()->clearSelection();
      const QString teaId = idOf(server, "tea");
      bool made = false;
      for (Step step : orders[o]) {
        if (step == Pick) pick("tea");
        if (step == Make) {
          change.make();
          made = true;
        }
        if (step == Refresh) {
          ASSERT_TRUE(refreshTo(made ? change.after : QStringList{"milk", "eggs", "tea", "jam"}));
        }
      }
      ASSERT_TRUE(refreshTo(change.after));
      EXPECT_EQ(selectedTitles(screen), QStringList{"tea"});
      const size_t before = server.requests().size();
      QTest::keyClick(screen.list(), Qt::Key_Delete);
      ASSERT_TRUE(vptest::waitUntil([&] { return !paths(server, "DELETE", before).empty(); }, kBound));
      EXPECT_EQ(paths(server, "DELETE", before), std::vector<std::string>{"/todos/" + teaId.toStdString()});
      // The next item does not take the deleted one's selection.
      QStringList left = change.after;
      left.removeAll("tea");
      ASSERT_TRUE(refreshTo(left));
      EXPECT_EQ(selectedTitles(screen), QStringList());
      EXPECT_EQ(screen.list()->currentItem(), nullptr);
    }
  }

  // A picked item that another client deletes leaves nothing selected, and
  // the delete key then deletes nothing.
  server.clear();
  for (const char* title : {"bread", "milk", "jam"}) server.addItem(QString::fromLatin1(title));
  ASSERT_TRUE(refreshTo({"bread", "milk", "jam"}));
  pick("milk");
  server.removeItems("milk");
  ASSERT_TRUE(refreshTo({"bread", "jam"}));
  EXPECT_EQ(selectedTitles(screen), QStringList());
  const size_t before = server.requests().size();
  QTest::keyClick(screen.list(), Qt::Key_Delete);
  ASSERT_TRUE(refreshTo({"bread", "jam"}));
  EXPECT_TRUE(paths(server, "DELETE", before).empty());

  // A mark pressed while a refresh moves its item toggles that item.
  server.insertItemFirst("tea");
  ASSERT_TRUE(refreshTo({"tea", "bread", "jam"}));
  const QString jamId = idOf(server, "jam");
  QPointer<QWidget> mark = rowOf(screen, "jam")->findChild<QToolButton*>("mark");
  QTest::mousePress(mark, Qt::LeftButton);
  server.removeItems("tea");
  ASSERT_TRUE(refreshTo({"bread", "jam"}));
  ASSERT_TRUE(mark);
  const size_t beforeTap = server.requests().size();
  QTest::mouseRelease(mark, Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !paths(server, "PUT", beforeTap).empty(); }, kBound));
  EXPECT_EQ(paths(server, "PUT", beforeTap), std::vector<std::string>{"/todos/" + jamId.toStdString()});
}

// The "bonjour..." button sits at the window's right edge: its popover opens
// wholly inside the window and the screen, smaller than it would like where
// there is no room, never below its minimum.
TEST(TestToDoView, ThePickerPopoverOpensInsideTheWindow) {
  VPTEST_REQUIRE_PRIVATE_NETWORK();
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  for (const QSize size : {QSize(800, 600), QSize(1000, 800), QSize(500, 400)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    TestToDoView screen;
    screen.setGeometry(QRect(QPoint(0, 0), size));
    screen.show();
    screen.button("bonjour...")->click();
    ASSERT_TRUE(screen.popover());
    const QWidget* popup = screen.popover()->window();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(vptest::outsideWindow(popup, &screen).toStdString(), "");
    const QRect placed = popup->frameGeometry();
    EXPECT_GE(placed.width(), 200);
    EXPECT_GE(placed.height(), 250);
    EXPECT_LE(placed.width(), 400);
    EXPECT_LE(placed.height(), 600);
    screen.popover()->window()->close();
  }
}
