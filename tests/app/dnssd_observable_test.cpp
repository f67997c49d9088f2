#include "app/LibraryBridge.h"

#include "DnssdHarness.h"
#include "platform/MainQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vp;

namespace {
[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;
}  // namespace

TEST(DnssdObservable, RepliesReachTheClosureOnTheMainThreadAndNoneIsNeeded) {
  VPTEST_REQUIRE_PRIVATE_NETWORK();

  int added = 0, removed = 0;
  bool offMain = false;
  auto withReply = VNTKSL_dnssd_observable::create("bridgetest", [&](const std::shared_ptr<DNSSD_Service>& s) {
    offMain = offMain || !MainQueue::isMainThread();
    (s->available() ? added : removed)++;
  });
  auto silent = VNTKSL_dnssd_observable::create("bridgetest");  // browses, calls nothing back
  ASSERT_TRUE(withReply);
  ASSERT_TRUE(silent);

  vptest::dnssd::Peer peer({"-s", "Bridge Peer", "_bridgetest._tcp", "4243"});
  ASSERT_TRUE(peer.waitEstablished());
  ASSERT_TRUE(vptest::waitUntil([&] { return added >= 1 && !silent->availableServices().isEmpty(); }, kBound));
  peer.kill();
  ASSERT_TRUE(vptest::waitUntil([&] { return removed >= 1 && silent->availableServices().isEmpty(); }, kBound));
  EXPECT_FALSE(offMain);
}
