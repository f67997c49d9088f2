#include "vntksl/VNTKSL_Shell.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace vntksl;

TEST(Shell, OutputOfAShellCommand) {
  LogCapture log;
  EXPECT_EQ(outputWhenRunAsShellCommand("printf 'h\\303\\251llo'; echo ' world' >&2"), QString::fromUtf8("héllo"));
  EXPECT_EQ(outputWhenRunAsShellCommand(""), std::nullopt);
  EXPECT_EQ(outputWhenRunAsShellCommand("printf '\\377'"), std::nullopt);  // not UTF-8
  EXPECT_FALSE(log.contains("exit code"));

  // A failing command still answers its output; the status is logged.
  EXPECT_EQ(outputWhenRunAsShellCommand("exit 3"), QString(""));
  EXPECT_TRUE(log.contains("task exit 3 has terminated with exit code 3"));

  // Output of a background child that keeps the pipe open is read to the end.
  EXPECT_EQ(outputWhenRunAsShellCommand("(sleep 0.1; printf late) & printf early"), "earlylate");
}

TEST(Shell, ArgumentsReachTheProgramUnchanged) {
  LogCapture log;
  const QString hostile = QStringLiteral("a; touch /tmp/never $(id) `id` 'q\" \\");
  EXPECT_EQ(outputOfCommand("printf", {"%s", hostile}), hostile);
  EXPECT_EQ(outputOfCommand("/no/such/program", {}), std::nullopt);
  EXPECT_TRUE(log.contains("/no/such/program command '/no/such/program' failed to launch with error "));
}
