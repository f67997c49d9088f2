// The service picker and the remembered service, with avahi-publish peers
// in the private network of the DNS-SD harness.
#include "network/BonjourPicker.h"

#include "DnssdHarness.h"
#include "TestSupport.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Initialized for the effect of the call, before main() runs the tests, so sockets and threads
// made by a test already belong to the private network.
[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
// The upper limit for each wait on the daemon. A wait that succeeds ends earlier, so a high value
// costs time only when a test fails.
const int kBound = 20000;
// The types the picker is asked to browse. "_dravo._tcp" is left out on purpose of the list, so
// that a peer of that type can prove it is not shown.
const QStringList kTypes = {"_http._tcp.", "_smb._tcp.", "_ipp._tcp.", "_teststuff._tcp.", "_tolvek._tcp."};

// Stands first in the tests that start peers. The two tests further down that feed the picker or
// the preferences by hand do without it.
#define NEEDS_NETWORK() VPTEST_REQUIRE_PRIVATE_NETWORK()

// Gives a copy of the service once it has both the name and this machine's address. A service that
// is listed but not yet resolved gives nothing, so the function can be polled in a wait.
std::optional<DiscoveredService> resolved(const BonjourPickerDisclosureView& picker, const QString& name) {
  for (const DiscoveredService& s : picker.browser()->services())
    if (s.netService->name() == name && s.addresses.contains(vptest::dnssd::kLocalAddress)) return s;
  return std::nullopt;
}

// A missing key and bytes that are not JSON both give an empty object, whose "port" then reads as
// 0.
QJsonObject savedRecord() {
  return QJsonDocument::fromJson(vp::UserDefaults::standard().data(kSavedServicesKey).value_or(QByteArray())).object();
}

}  // namespace

// Follows the groups through their life: they appear with the first service of a type, open or
// stay closed, and go with the last one. Peers are started and killed while the picker is on
// screen, and each change is awaited because the browser reports it later.
TEST(BonjourPicker, ListsTheChosenTypesGroupedAndOpensTheTestTypes) {
  NEEDS_NETWORK();
  BonjourPickerDisclosureView picker(kTypes, {});
  // Must come before the visibility checks: a child widget counts as visible only while its
  // parents are shown.
  picker.show();
  EXPECT_TRUE(picker.waitingRow()->isVisible());
  EXPECT_FALSE(picker.selectedView()->isVisible());

  // Peers are addressed by their position below: 0 is "Tolvek A", 1 "Share", 2 "Stuff", 3 "Tolvek
  // B" and 4 "Elsewhere". New ones are appended at the end, so these positions hold.
  std::vector<std::unique_ptr<vptest::dnssd::Peer>> peers;
  for (const auto& [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Tolvek A", "_tolvek._tcp"}, {"Share", "_smb._tcp"}, {"Stuff", "_teststuff._tcp"},
           {"Tolvek B", "_tolvek._tcp"}, {"Elsewhere", "_dravo._tcp"}}) {
    peers.push_back(std::make_unique<vptest::dnssd::Peer>(QStringList{"-s", name, type, "8080"}));
    ASSERT_TRUE(peers.back()->waitEstablished());
  }
  const QStringList expected = {"_smb._tcp.", "_teststuff._tcp.", "_tolvek._tcp."};
  // Both conditions are needed: the type appears with its first service, while the second
  // "_tolvek._tcp" peer may be reported later.
  ASSERT_TRUE(vptest::waitUntil([&] { return picker.sortedTypes() == expected && picker.rows("_tolvek._tcp.").size() == 2; }, kBound))
      << picker.sortedTypes().join(',').toStdString();
  EXPECT_FALSE(picker.waitingRow()->isVisible());
  EXPECT_TRUE(picker.selectedView()->isVisible());
  // The test types open by themselves; the others wait for the user.
  EXPECT_EQ(picker.expandedTypes(), (QSet<QString>{"_teststuff._tcp.", "_tolvek._tcp."}));
  // rows() gives what is on screen, not what is known: the service exists, but its closed group
  // has no rows.
  EXPECT_TRUE(picker.rows("_smb._tcp.").isEmpty());
  picker.setExpanded(QStringLiteral("_smb._tcp."), true);
  ASSERT_EQ(picker.rows("_smb._tcp.").size(), 1);
  EXPECT_EQ(picker.rows("_smb._tcp.").first()->findChild<QLabel*>("serviceName")->text(), QStringLiteral("Share"));

  // A group goes with its last service.
  peers.at(1)->kill();
  ASSERT_TRUE(vptest::waitUntil([&] { return !picker.sortedTypes().contains("_smb._tcp."); }, kBound));

  // The user closes a test group: it stays closed while the list changes,
  // and opens again when it comes back into view.
  QToolButton* tolvek = nullptr;
  // The headers share one object name, so the group is told apart by its text.
  for (auto* header : picker.findChildren<QToolButton*>("groupHeader"))
    if (header->text() == "_tolvek._tcp.") tolvek = header;
  ASSERT_TRUE(tolvek);
  QTest::mouseClick(tolvek, Qt::LeftButton);
  EXPECT_FALSE(picker.expandedTypes().contains("_tolvek._tcp."));
  peers.push_back(std::make_unique<vptest::dnssd::Peer>(QStringList{"-s", "Tolvek C", "_tolvek._tcp", "8080"}));
  ASSERT_TRUE(peers.back()->waitEstablished());
  // Waits on the browser's own list, because the closed group shows no rows that could tell when
  // the new peer has arrived.
  ASSERT_TRUE(vptest::waitUntil([&] { return resolved(picker, "Tolvek C").has_value(); }, kBound));
  EXPECT_FALSE(picker.expandedTypes().contains("_tolvek._tcp."));
  EXPECT_TRUE(picker.rows("_tolvek._tcp.").isEmpty());
  picker.hide();
  picker.show();
  EXPECT_TRUE(picker.expandedTypes().contains("_tolvek._tcp."));
  // Peers A, B and C: the one that arrived while the group was closed is included.
  EXPECT_EQ(picker.rows("_tolvek._tcp.").size(), 3);

  // A row's menu outlives the rebuild the browser's next report makes, and
  // copies the service it was opened on.
  QWidget* row = picker.rows("_teststuff._tcp.").value(0);
  ASSERT_TRUE(row);
  const QPoint at = row->rect().center();
  // Sent straight to the row, so the menu opens without depending on a real pointer. The event
  // needs the spot both in the row's coordinates and on the screen.
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
  QApplication::sendEvent(row, &click);
  // A QPointer turns null when its menu is deleted, which lets the second ASSERT below detect a
  // menu lost in the rebuild.
  const QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu);
  // Another peer than the menu's own is removed, so the list changes while the service in the menu
  // still exists.
  peers.at(0)->kill();
  ASSERT_TRUE(vptest::waitUntil([&] { return !resolved(picker, "Tolvek A"); }, kBound));
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  menu->actions().first()->trigger();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("myinfo.port = 8080\n"));
}

TEST(BonjourPicker, ConfirmingRemembersTheServiceAfterTellingTheOwner) {
  NEEDS_NETWORK();
  // The preferences outlast a single test; a record left by an earlier one would replace the "not
  // selected" text expected below.
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  vptest::dnssd::Peer a({"-s", "Peer A", "_tolvek._tcp", "8080"});
  vptest::dnssd::Peer b({"-s", "Peer B", "_teststuff._tcp", "9090"});
  ASSERT_TRUE(a.waitEstablished() && b.waitEstablished());

  QStringList told;
  // Starts as true, so the check for false further down holds only if the callback ran and found
  // nothing saved.
  bool savedWhenTold = true;
  BonjourPickerDisclosureView picker(kTypes, [&](const DiscoveredService& s) {
    told.append(s.netService->name());
    // The record is matched by its port, to tell this service's record from another one.
    savedWhenTold = !savedRecord().isEmpty() && savedRecord().value("port").toInt() == s.netService->port();
  });
  picker.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return resolved(picker, "Peer A") && resolved(picker, "Peer B"); }, kBound));
  // The remembered service's line watches the key from 1.0 s after it shows.
  ASSERT_TRUE(vptest::waitUntil([&] { return picker.selectedView()->isWatching(); }, kBound));
  EXPECT_EQ(picker.selectedView()->text(), QStringLiteral("host not selected or has issue???"));

  // A tapped row asks first; "Yes" confirms.
  const DiscoveredService first = *resolved(picker, "Peer A");
  // Peer A is the only service of its type here, so the first row is the right one.
  QWidget* row = picker.rows("_tolvek._tcp.").first();
  vptest::CapturedOutput out;
  static_cast<QPushButton*>(row)->click();
  ASSERT_TRUE(picker.alert());
  EXPECT_EQ(picker.alert()->text(), QStringLiteral("Connect to \u201cPeer A\u201d?"));
  EXPECT_EQ(picker.alert()->informativeText(), QStringLiteral("Host: vptest-host.local.  \nPort: 8080"));
  // The choice is held while the question is open and is cleared once it has been answered.
  EXPECT_TRUE(picker.pendingSelection());
  picker.alert()->defaultButton()->click();
  // The answer reaches the owner through the event loop, hence the wait. A direct confirm(), as
  // used for Peer B, has told the owner when it returns.
  ASSERT_TRUE(vptest::waitUntil([&] { return told.size() == 1; }, kBound));
  EXPECT_FALSE(savedWhenTold);
  EXPECT_FALSE(picker.pendingSelection());
  const QJsonObject record = savedRecord();
  // QJsonObject keeps its keys sorted, so the whole list can be compared. An added or renamed
  // field fails here.
  EXPECT_EQ(QStringList(record.keys()), (QStringList{"addresses", "hostName", "id", "port", "serviceType"}));
  // QUuid writes lower-case letters, while the record holds the identifier in upper case and
  // without braces.
  EXPECT_EQ(record.value("id").toString(), first.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(record.value("serviceType").toString(), QStringLiteral("_tolvek._tcp."));
  EXPECT_EQ(record.value("hostName").toString(), QStringLiteral("vptest-host.local."));
  // The record keeps the final dot of "vptest-host.local.", but the URL is written without it.
  EXPECT_TRUE(out.lines().contains(QStringLiteral("url2 = http://vptest-host.local:8080"))) << out.lines().join("\n").toStdString();
  EXPECT_EQ(record.value("port").toInt(), 8080);
  EXPECT_TRUE(record.value("addresses").toVariant().toStringList().contains(vptest::dnssd::kLocalAddress));

  // This machine's own address: "ME!!".
  ASSERT_TRUE(vptest::waitUntil([&] { return picker.selectedView()->text() == QStringLiteral("Selected: vptest-host.local. @10.77.0.1 ME!!"); }, kBound))
      << picker.selectedView()->text().toStdString();

  // Cancel changes nothing; B replaces A.
  static_cast<QPushButton*>(picker.rows("_teststuff._tcp.").first())->click();
  picker.alert()->button(QMessageBox::Cancel)->click();
  // Gives a callback that should not come the time to arrive; checking at once could miss it.
  vptest::spinFor(50);
  EXPECT_EQ(told.size(), 1);
  picker.confirm(*resolved(picker, "Peer B"));
  EXPECT_EQ(told, (QStringList{"Peer A", "Peer B"}));
  // Type and port both change, so the record was replaced as a whole and not merged with Peer A's.
  EXPECT_EQ(savedRecord().value("serviceType").toString(), QStringLiteral("_teststuff._tcp."));
  EXPECT_EQ(savedRecord().value("port").toInt(), 9090);
}

TEST(BonjourPicker, UnresolvedServicesAndTheCopiedText) {
  vp::UserDefaults::standard().remove(kSavedServicesKey);
  vp::DomainError error;
  EXPECT_FALSE(codable<DiscoveredServiceCodable>(vp::UserDefaults::standard(), kSavedServicesKey, &error));
  // Code 260 stands for a key that is not there. The same error object is reused below for a
  // record that is there but does not decode, which must overwrite this code.
  EXPECT_EQ(error.code(), 260);

  // No types and no callback: the picker browses nothing, and confirming has to work with no owner
  // to tell.
  BonjourPickerDisclosureView picker({}, {});
  picker.show();
  // Built by hand without ever resolving, so it has neither a host name nor an address. It can be
  // confirmed all the same, and the record then holds the placeholder as its host.
  DiscoveredService never{QUuid::createUuid(),
                          std::make_shared<NetService>(QStringLiteral("local."), QStringLiteral("_tolvek._tcp."), QStringLiteral("Far <b>away</b>")),
                          {}};
  vptest::CapturedOutput out;
  picker.confirm(never);
  // The printed URL keeps the host that the record keeps, as a URL holds it.
  EXPECT_TRUE(out.lines().contains(QStringLiteral("url2 = http://%3Cresolving%E2%80%A6%3E:8080"))) << out.lines().join("\n").toStdString();
  EXPECT_EQ(savedRecord().value("hostName").toString(), QStringLiteral("<resolving\u2026>"));
  EXPECT_TRUE(savedRecord().value("addresses").toArray().isEmpty());
  // Created after the record was saved and checked without a wait, so the line must read the
  // record as soon as it is shown.
  showSelectedServiceView line;
  line.show();
  // An empty address list turns into this word instead of an empty text.
  EXPECT_EQ(line.ip(), QStringLiteral("FailedToResolve"));
  EXPECT_EQ(line.text(), QStringLiteral("Selected: <resolving\u2026> @FailedToResolve"));

  // A record that does not decode reads as an error.
  vp::UserDefaults::standard().set(kSavedServicesKey, QByteArray(R"({"id":"x"})"));
  EXPECT_FALSE(codable<DiscoveredServiceCodable>(vp::UserDefaults::standard(), kSavedServicesKey, &error));
  // The object still held 260 from the first call, so a different code proves that the failed
  // decoding set its own.
  EXPECT_NE(error.code(), 260);

  // Without a resolution the port reads -1. The addresses are written as a quoted list, which is
  // "[]" when empty.
  const struct {
    QStringList addresses;
    QString text;
  } copies[] = {
      {{}, "myinfo.hostName = <resolving\u2026>\nmyinfo.port = -1\nmyinfo.addresses = []\n"},
      {{"10.77.0.1", "fe80::1%vpa"},
       "myinfo.hostName = <resolving\u2026>\nmyinfo.port = -1\nmyinfo.addresses = [\"10.77.0.1\", \"fe80::1%vpa\"]\n"},
  };
  for (const auto& c : copies) {
    never.addresses = c.addresses;
    // Cleared before each copy, so that the wait below sees the notice of this copy and not the
    // one before.
    picker.showtoast.set(false);
    picker.copyInfo(never);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
    ASSERT_TRUE(vptest::waitUntil([&] { return picker.showtoast.get(); }, kBound));
  }
}

// The remembered service is shown while the preferences are still being
// written by another program: the line shows the file's service once the
// file is read, and the one another process remembers later.
TEST(BonjourPicker, TheRememberedServiceFollowsTheFile) {
  auto& d = vp::UserDefaults::standard();
  d.remove(kSavedServicesKey);
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::milliseconds(60000));
  const DiscoveredServiceCodable first{QUuid::createUuid(), "_teststuff._tcp.", "first.local.", 8080, {"10.77.0.9"}};
  // Starts from the values already stored, so the rewritten file keeps the other keys.
  QVariantMap file = d.persistentDomain();
  file.insert(kSavedServicesKey, first.encode());
  vptest::InPlaceWriter writer(d.filePath(), vp::writePropertyList(file), {1000, 0, 1, 0, 1000});
  // Reads the file while it is only partly written, which leaves the store without known values.
  // The rest of the test depends on this state.
  d.reload();
  ASSERT_FALSE(d.knowsItsValues());
  EXPECT_TRUE(writer.finish());  // the store takes it once this thread looks again

  showSelectedServiceView line;
  line.show();
  // No event loop has run since the writer finished, so the store has not looked at the file
  // again. The line must therefore show its "not selected" text first.
  ASSERT_FALSE(d.knowsItsValues());
  EXPECT_EQ(line.text(), "host not selected or has issue???");
  // Waiting runs the event loop, in which the store takes the finished file. The line has to
  // follow by itself, as it is not shown again.
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, kBound));
  EXPECT_EQ(line.codableservice(), first);
  EXPECT_TRUE(line.text().startsWith("Selected: first.local. @")) << line.text().toStdString();

  // Differs from the first record in every field, so a value left over from the old one would
  // break the comparison.
  const DiscoveredServiceCodable second{QUuid::createUuid(), "_tolvek._tcp.", "second.local.", 8081, {"10.77.0.8"}};
  file.insert(kSavedServicesKey, second.encode());
  // No reload() follows: the store has to notice the changed file by itself, as it would after
  // another process wrote it.
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  EXPECT_TRUE(vptest::waitUntil([&] { return line.codableservice() == second; }, kBound));
  EXPECT_TRUE(line.text().startsWith("Selected: second.local. @")) << line.text().toStdString();
}
