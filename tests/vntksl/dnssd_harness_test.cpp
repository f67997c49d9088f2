// The private network that the DNS-SD tests run in: a test that needs it
// and cannot have it fails, saying why, rather than being left out.
#include "DnssdHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace {

[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();

}  // namespace

// Run by the test below, in a process of its own: the network is made once
// per process.
TEST(DnssdHarnessChild, DISABLED_NeedsThePrivateNetwork) {
  VPTEST_REQUIRE_PRIVATE_NETWORK();
}

TEST(DnssdHarness, ATestWhoseDaemonCannotStartFailsWithTheReason) {
  // An avahi-daemon that refuses to start, first on the search path.
  const QString folder = vptest::freshFolder(QStringLiteral("failing-daemon"));
  {
    QFile daemon(folder + QStringLiteral("/avahi-daemon"));
    ASSERT_TRUE(daemon.open(QIODevice::WriteOnly));
    daemon.write("#!/bin/sh\necho 'avahi-daemon: no interfaces to serve' >&2\nexit 1\n");
    daemon.close();
    ASSERT_TRUE(daemon.setPermissions(daemon.permissions() | QFile::ExeOwner));
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), folder + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  env.remove(QStringLiteral("VP_TEST_SKIP_LOG"));  // the child's outcome is this test's to judge
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=DnssdHarnessChild.DISABLED_NeedsThePrivateNetwork")});
  ASSERT_TRUE(child.waitForStarted(30000));
  ASSERT_TRUE(vptest::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 2 * vptest::dnssd::kReadyBoundMs));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_NE(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  FAILED  ] DnssdHarnessChild.DISABLED_NeedsThePrivateNetwork")))
      << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("[  SKIPPED ]"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("private network not available: avahi-daemon ended")))
      << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("no interfaces to serve"))) << output.toStdString();
}
