// Reachability inside a private network namespace with one veth pair of its
// own (10.88.0.1/24), whose link the test takes down and up.
#include "vntksl/VNTKSL_Reacher.h"

#include "vntksl/DispatchQueue.h"

#include "DnssdHarness.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vntksl;

namespace {
// Runs during static initialisation, before main and so before any test starts a thread. A network
// namespace belongs to the thread that enters it, and threads started later inherit it.
const bool inNamespace = vptest::dnssd::enter();

// True only if the command was found, ended within 20 s without a crash and returned 0.
bool ip(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ip"), arguments);
  return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Written on the queue that delivers the reports and read by the test, hence the mutex. Entry i of
// queues belongs to entry i of seen.
struct Reports {
  std::mutex mutex;
  QList<bool> seen;
  QStringList queues;  // where each report ran
  // Returns a copy, so that the comparisons in the waits run without the lock.
  QList<bool> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};
}  // namespace

TEST(Reacher, FollowsTheLinkOfTheRoute) {
  if (!inNamespace) GTEST_SKIP() << "no private network namespace (needs root)";
  ASSERT_TRUE(ip({"link", "add", "vr0", "type", "veth", "peer", "name", "vr1"}));
  ASSERT_TRUE(ip({"addr", "add", "10.88.0.1/24", "dev", "vr0"}));
  // Both ends have to be up: vr0 has a carrier only while its peer is up.
  ASSERT_TRUE(ip({"link", "set", "vr1", "up"}));
  ASSERT_TRUE(ip({"link", "set", "vr0", "up"}));
  // Nothing answers at 10.88.0.5. The /24 address on vr0 gives a route to it, and the route is
  // what counts here.
  ASSERT_TRUE(vptest::waitUntil([] { return hostIsRoutable(QStringLiteral("10.88.0.5"), 80); }));

  // Neither URL names a host, so there is nothing to watch and no object is returned.
  EXPECT_FALSE(VNTKSL_Reacher::reachForHostAtURL(QUrl(QStringLiteral("file:///tmp/x")), [](bool) {}));
  EXPECT_FALSE(VNTKSL_Reacher::reachForHostAtURL(QUrl(), [](bool) {}));

  Reports reports;
  auto reacher = VNTKSL_Reacher::reachForHostAtURL(QUrl(QStringLiteral("http://10.88.0.5/")), [&](bool reachable) {
    std::lock_guard lock(reports.mutex);
    reports.seen << reachable;
    reports.queues << DispatchQueue::currentLabel();
  });
  ASSERT_TRUE(reacher);
  // The whole list is compared, so a repeated report such as true, true would fail the wait.
  ASSERT_TRUE(vptest::waitUntil([&] { return reports.get() == QList<bool>{true}; }));
  EXPECT_TRUE(reacher->canReachNow());

  ASSERT_TRUE(ip({"link", "set", "vr0", "down"}));
  ASSERT_TRUE(vptest::waitUntil([&] { return reports.get() == QList<bool>{true, false}; }));
  EXPECT_FALSE(reacher->canReachNow());
  ASSERT_TRUE(ip({"link", "set", "vr0", "up"}));
  ASSERT_TRUE(vptest::waitUntil([&] { return reports.get() == (QList<bool>{true, false, true}); }))
      << reports.get().size();
  {
    // Reports come on the global queue of default quality of service.
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.queues, QStringList(3, DispatchQueue::global(QualityOfService::Default)->label()));
  }

  // Released: no more reports, while a second monitor sees the change.
  reacher.reset();
  std::atomic<int> probe{0};
  // This form takes one callback for reachable and one for unreachable; probe stays 0 until either
  // has run.
  auto second = VNTKSL_Reacher::reachForHostAtURL(
      QUrl(QStringLiteral("http://10.88.0.5:8080/")), [&] { probe = 1; }, [&] { probe = 2; });
  ASSERT_TRUE(vptest::waitUntil([&] { return probe == 1; }));
  ASSERT_TRUE(ip({"link", "set", "vr0", "down"}));
  ASSERT_TRUE(vptest::waitUntil([&] { return probe == 2; }));
  // Since the second monitor has seen the link go down, a report from the released one would have
  // had its chance; the count stays at the three from before.
  EXPECT_EQ(reports.get().size(), 3);

  std::atomic<bool> unreachable{false};
  auto unknown = VNTKSL_Reacher::reachForHostAtURL(
      QUrl(QStringLiteral("https://unresolvable.invalid/")), [] {}, [&] { unreachable = true; });
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(vptest::waitUntil([&] { return unreachable.load(); }, 30000));
}

TEST(Reacher, IsReleasedAtOnceWhileItsNameLookupWaits) {
  if (!inNamespace) GTEST_SKIP() << "no private network namespace (needs root)";
  // A new network namespace starts with its loopback down, and the resolver could not reach
  // 127.0.0.1.
  ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
  // A name server on the loopback that never answers, for a resolver told to
  // wait 30 s: the monitor's lookup hangs for as long as the test runs.
  const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << strerror(errno);
  const QString conf = vptest::freshFolder("resolver") + "/resolv.conf";
  {
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  }
  // The bind mount covers the system's file without changing it, and the umount below uncovers it
  // again.
  ASSERT_EQ(::mount(conf.toUtf8().constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << strerror(errno);

  std::atomic<int> reports{0};
  auto reacher = VNTKSL_Reacher::reachForHostAtURL(QUrl(QStringLiteral("http://slow.example.test/")),
                                                   [&](bool) { ++reports; });
  ASSERT_TRUE(reacher);
  pollfd query{server, POLLIN, 0};
  // Only looks whether a query has come in and leaves it unread. Releasing before this point would
  // prove nothing, as the lookup might not have begun.
  ASSERT_TRUE(vptest::waitUntil([&] { return ::poll(&query, 1, 0) == 1; }, 20000)) << "no lookup reached the server";

  std::atomic<bool> released{false};
  // The release runs on a thread of its own, so a reset() that waited for the lookup would fail
  // the check below instead of hanging the test.
  std::thread releasing([&] {
    reacher.reset();
    released = true;
  });
  EXPECT_TRUE(vptest::waitUntil([&] { return released.load(); }));
  ::umount("/etc/resolv.conf");
  ::close(server);  // the lookup now fails at once; a released monitor says nothing
  // Joined only after the server is closed: even a release that was waiting for the lookup can
  // then finish.
  releasing.join();
  EXPECT_EQ(reports.load(), 0);
}
