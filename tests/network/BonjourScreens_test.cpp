// The two Bonjour screens, with avahi-publish peers in the private network
// of the DNS-SD harness.
#include "network/BonjourScreens.h"

#include "DnssdHarness.h"
#include "TestSupport.h"
#include "views/AppState.h"
#include "views/NavigationStack.h"

#include <gtest/gtest.h>

namespace {

// Initialised at namespace scope, so enter() is called before the test bodies run; nothing in this
// file reads the value.
[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;

#define NEEDS_NETWORK() VPTEST_REQUIRE_PRIVATE_NETWORK()

// Returns the first service of that name in the picker's current list. A null picker gives nullopt
// instead of a crash, so a wait can poll a screen whose picker may not exist.
std::optional<DiscoveredService> found(BonjourPickerDisclosureView* picker, const QString& name) {
  if (!picker) return std::nullopt;
  for (const DiscoveredService& s : picker->browser()->services())
    if (s.netService->name() == name) return s;
  return std::nullopt;
}

}  // namespace

TEST(BonjourScreens, SimpleScreenShowsTheChosenServiceOfItsPicker) {
  NEEDS_NETWORK();
  vptest::dnssd::Peer peer({"-s", "Chosen One", "_ipp._tcp", "631"});
  // This peer's type differs from the one the picker lists, so the sortedTypes check below would
  // fail if it got through.
  vptest::dnssd::Peer other({"-s", "Not Listed", "_dravo._tcp", "631"});
  ASSERT_TRUE(peer.waitEstablished() && other.waitEstablished());
  // Set before the screen is built: the flag is shared by the whole process and decides
  // bottomSpace(), 0 when false and 30 when true.
  vp::AppState::shared().tabbarvisible.set(false);
  TestBonjourView screen;
  screen.show();
  EXPECT_EQ(screen.bottomSpace(), 0);
  EXPECT_EQ(screen.chosenLabel()->text(), QStringLiteral("No service chosen yet"));
  EXPECT_EQ(screen.publisher()->toggle()->text(), QStringLiteral("Not publishing - toggle to publish"));
  ASSERT_TRUE(vptest::waitUntil([&] { return found(screen.picker(), "Chosen One").has_value(); }, kBound));
  // The label is read straight after confirm() with no wait, so the choice must reach the screen
  // synchronously.
  screen.picker()->confirm(*found(screen.picker(), "Chosen One"));
  EXPECT_EQ(screen.chosenLabel()->text(), QStringLiteral("Chosen: Chosen One"));
  EXPECT_EQ(screen.picker()->sortedTypes(), QStringList{"_ipp._tcp."});

  vp::AppState::shared().tabbarvisible.set(true);
  EXPECT_EQ(TestBonjourView().bottomSpace(), 30);

  // Pushed, the screen's bar carries its picker's title.
  vp::NavigationStack stack;
  stack.setRoot(new QWidget);
  stack.show();
  stack.pushScreen(new TestBonjourView);
  auto* title = stack.findChild<QLabel*>("navigationTitle");
  ASSERT_TRUE(title);
  EXPECT_TRUE(title->isVisible());
  EXPECT_EQ(title->text(), QStringLiteral("Select a Service"));
}

TEST(BonjourScreens, LibraryScreenRebuildsItsPickerAndReadsBack) {
  NEEDS_NETWORK();
  vptest::dnssd::Peer peer({"-s", "Read Back", "_teststuff._tcp", "7000"});
  ASSERT_TRUE(peer.waitEstablished());
  TestBonjourViewVNT screen;
  EXPECT_FALSE(screen.picker());
  screen.show();  // coming into view builds the picker
  ASSERT_TRUE(screen.picker());
  ASSERT_TRUE(vptest::waitUntil([&] { return found(screen.picker(), "Read Back").has_value(); }, kBound));
  screen.picker()->confirm(*found(screen.picker(), "Read Back"));
  EXPECT_EQ(screen.chosenLabel()->text(), QStringLiteral("Chosen: Read Back"));

  // This button removes the picker within the click. The next one also leaves none at first but
  // builds one later, hence the wait.
  screen.button("RedrawEMPTY...")->click();
  EXPECT_FALSE(screen.picker());
  screen.button("Refresh...")->click();
  EXPECT_FALSE(screen.picker());
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.picker() != nullptr; }, kBound));
  EXPECT_EQ(screen.chosenLabel()->text(), QStringLiteral("Chosen: Read Back"));  // kept across rebuilds

  // Four browses through the library, and a line for each a second later.
  vptest::CapturedOutput out;
  // Each press yields four lines, so two presses give 8. Indexes 0 and 3 are then the ends of the
  // first press's batch, provided the two batches do not interleave.
  screen.button("read back...")->click();
  screen.button("read back...")->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return out.lines().filter(QRegularExpression("^found ")).size() == 8; }, kBound));
  const QStringList lines = out.lines().filter(QRegularExpression("^found "));
  EXPECT_TRUE(lines.first().startsWith("found teststuffarr[")) << lines.first().toStdString();
  EXPECT_TRUE(lines.at(3).startsWith("found morviarr[")) << lines.at(3).toStdString();
  // The library has found the peer by the time a later press reports.
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        // Emptied before each press so that the four lines counted belong to this press. If they
        // lack the peer, the predicate is false and the outer wait presses again.
        out.clear();
        screen.button("read back...")->click();
        vptest::waitUntil([&] { return out.lines().filter(QRegularExpression("^found ")).size() == 4; }, kBound);
        return out.contains(QStringLiteral("arr[1]: [_teststuff._tcp. at Read Back in local.]"));
      },
      kBound))
      << out.lines().join('\n').toStdString();
}
