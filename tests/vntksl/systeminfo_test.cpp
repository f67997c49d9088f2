#include "vntksl/VNTKSL_SystemInfo.h"

#include "LogindInhibitors.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <limits>

using namespace vntksl;

TEST(SystemInfo, ByteUnitsSaturate) {
  constexpr quint64 max = std::numeric_limits<quint64>::max();
  struct Case {
    quint64 (*fn)(quint64);
    quint64 count;
    quint64 bytes;
  };
  const Case cases[] = {
      {bytesFromKB, 1, 1024},
      {bytesFromKB, (quint64(1) << 54) - 1, ((quint64(1) << 54) - 1) << 10},
      {bytesFromKB, quint64(1) << 54, max},
      {bytesFromMB, 3, 3 * (quint64(1) << 20)},
      {bytesFromMB, quint64(1) << 44, max},
      {bytesFromGB, quint64(1) << 34, max},
      {bytesFromTB, 0xFFFFFF, quint64(0xFFFFFF) << 40},
      {bytesFromTB, 0x1000000, max},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.count), c.bytes) << c.count;
}

TEST(SystemInfo, KernelValuesMatchIndependentReads) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const auto values = VNTKSL_SystemInfo::sysctlValuesForKeys(
      {QStringLiteral("hw.machine"), QStringLiteral("kern.osrevision"), QStringLiteral("kern.boottime"),
       QStringLiteral("kern.clockrate"), QStringLiteral("kern.version"), QStringLiteral("kernel.ostype"),
       QStringLiteral("hw.logicalcpu"), QStringLiteral("hw.activecpu"), QStringLiteral("no.such.key"),
       QStringLiteral("kernel/ostype"), QStringLiteral("kernel..ostype"), QStringLiteral("..")});
  EXPECT_EQ(values.value(QStringLiteral("hw.machine")), QString::fromUtf8(names.machine));

  int major = 0, minor = 0, patch = 0;
  ASSERT_GE(std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch), 2);
  EXPECT_EQ(values.value(QStringLiteral("kern.osrevision")).toLongLong(), (major << 16) + (minor << 8) + qMin(patch, 255));

  QFile stat(QStringLiteral("/proc/stat"));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  const auto btime = QRegularExpression(QStringLiteral("\nbtime (\\d+)")).match(QString::fromLatin1(stat.readAll()));
  ASSERT_TRUE(btime.hasMatch());
  const QDateTime boot = QDateTime::fromSecsSinceEpoch(btime.captured(1).toLongLong());
  EXPECT_TRUE(values.value(QStringLiteral("kern.boottime")).startsWith(boot.toString(QStringLiteral("yyyy-MM-dd"))))
      << values.value(QStringLiteral("kern.boottime")).toStdString();

  const QString clock = values.value(QStringLiteral("kern.clockrate"));
  EXPECT_TRUE(clock.startsWith(QStringLiteral("hz=%1,tick=").arg(sysconf(_SC_CLK_TCK))) && clock.endsWith(u'}'))
      << clock.toStdString();
  EXPECT_TRUE(values.value(QStringLiteral("kern.version")).startsWith(QStringLiteral("Linux version ")));
  EXPECT_EQ(values.value(QStringLiteral("kernel.ostype")), QStringLiteral("Linux"));
  EXPECT_EQ(values.value(QStringLiteral("hw.activecpu")).toLongLong(), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(values.value(QStringLiteral("hw.logicalcpu")).toLongLong(), sysconf(_SC_NPROCESSORS_ONLN));
  for (const char* key : {"no.such.key", "kernel/ostype", "kernel..ostype", ".."})
    EXPECT_FALSE(values.contains(QString::fromLatin1(key))) << key;
}

TEST(SystemInfo, MemoryValuesInBytesAndGigabytes) {
  const auto stats = VNTKSL_SystemInfo::memoryStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->size(), 10);
  EXPECT_EQ(stats->value(QStringLiteral("pageSize")), quint64(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(stats->value(QStringLiteral("physical")) / quint64(sysconf(_SC_PAGESIZE)),
            quint64(sysconf(_SC_PHYS_PAGES)));
  VNTKSL_SystemInfo info;
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d GB$")).match(info.physical()).hasMatch())
      << info.physical().toStdString();
}

TEST(SystemInfo, ParsesUptimeAndSysctlOutputs) {
  const struct {
    std::optional<QString> output;
    std::optional<QString> phrase;
  } uptimes[] = {
      {QStringLiteral(" 16:50:01 up 3 days,  2:01,  2 users,  load average: 0.1, 0.2, 0.3\n"),
       QStringLiteral("3 days, 2:01, 2 users, load average: 0.1, 0.2, 0.3")},
      {QStringLiteral("\nup 5\n"), QStringLiteral("up 5")},
      {QString(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& u : uptimes) EXPECT_EQ(VNTKSL_SystemInfo::uptimeFromOutput(u.output), u.phrase);

  const auto values = VNTKSL_SystemInfo::parseSysctlOutput(
      QStringLiteral("kernel.ostype = Linux\nnot a value\nkernel.x = a=b = c\nvm.swappiness=60\n"));
  EXPECT_EQ(values, (VNTKSL_SystemInfo::Values{{QStringLiteral("kernel.ostype"), QStringLiteral("Linux")},
                                               {QStringLiteral("kernel.x"), QStringLiteral("a=b = c")},
                                               {QStringLiteral("vm.swappiness"), QStringLiteral("60")}}));
  if (QFile::exists(QStringLiteral("/usr/sbin/sysctl"))) {
    EXPECT_EQ(VNTKSL_SystemInfo::sysctlShellValuesForKeys({QStringLiteral("kernel.ostype"), QStringLiteral("no.key")}),
              (VNTKSL_SystemInfo::Values{{QStringLiteral("kernel.ostype"), QStringLiteral("Linux")}}));
  }
}

TEST(SystemInfo, ReportFrameAndNullShownForAbsentValues) {
  const QString report = VNTKSL_ProcessInfo::currentSystemInfo();
  const QString separator = QStringLiteral("\n    ") + QString(52, u'=');
  EXPECT_TRUE(report.startsWith(separator + QStringLiteral("\n    | Voidpane - v0.1  (xc-(null) sdk-(null))")))
      << report.toStdString();
  EXPECT_TRUE(report.endsWith(separator + u'\n'));
  EXPECT_TRUE(report.contains(QStringLiteral("\n    |  CPU core count: ")));
  EXPECT_TRUE(report.contains(QStringLiteral("\n    |        swapouts: ")));
  EXPECT_EQ(bundleLongDescription(QStringLiteral("beta")), QStringLiteral("Voidpane beta - v0.1  (xc-(null) sdk-(null))"));
}


TEST(SystemInfo, UninterruptibleWorkHoldsOneLogindInhibitor) {
  vptest::DBusMock logind(QStringLiteral("org.freedesktop.login1"), {QStringLiteral("-t"), QStringLiteral("logind")},
                          vptest::BusKind::System);
  if (!logind.failure().isEmpty()) GTEST_SKIP() << logind.failure().toStdString();
  EXPECT_TRUE(logindInhibitors().isEmpty());

  const qint64 first = VNTKSL_ProcessInfo::uninterruptibleWorkBegin(QStringLiteral("saving"));
  const qint64 second = VNTKSL_ProcessInfo::uninterruptibleWorkBegin(QStringLiteral("uploading"));
  EXPECT_NE(first, second);
  EXPECT_TRUE(VNTKSL_ProcessInfo::isProcessingUninterruptibleWork());
  EXPECT_EQ(logindInhibitors(), QStringList{QStringLiteral("shutdown:sleep Voidpane saving block")});

  // A token is never handed out twice, so a third work keeps the second's label.
  VNTKSL_ProcessInfo::uninterruptibleWorkCompleted(first);
  const qint64 third = VNTKSL_ProcessInfo::uninterruptibleWorkBegin(QStringLiteral("printing"));
  EXPECT_NE(third, second);
  QStringList labels = VNTKSL_ProcessInfo::uninterruptibleWorkDescriptions();
  labels.sort();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("printing"), QStringLiteral("uploading")}));

  VNTKSL_ProcessInfo::uninterruptibleWorkCompleted(second);
  VNTKSL_ProcessInfo::uninterruptibleWorkCompleted(third);
  VNTKSL_ProcessInfo::uninterruptibleWorkCompleted(third);  // once only
  EXPECT_FALSE(VNTKSL_ProcessInfo::isProcessingUninterruptibleWork());
  EXPECT_TRUE(VNTKSL_ProcessInfo::labels().isEmpty());
  EXPECT_TRUE(vptest::waitUntil([] { return logindInhibitors().isEmpty(); }));

  // Without logind the work is still counted.
  logind.stop();
  const qint64 alone = VNTKSL_ProcessInfo::uninterruptibleWorkBegin(QStringLiteral("alone"));
  EXPECT_TRUE(VNTKSL_ProcessInfo::isProcessingUninterruptibleWork());
  VNTKSL_ProcessInfo::uninterruptibleWorkCompleted(alone);
  EXPECT_FALSE(VNTKSL_ProcessInfo::isProcessingUninterruptibleWork());
}
