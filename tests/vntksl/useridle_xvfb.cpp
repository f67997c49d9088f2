// Runs under a virtual X server (see CMakeLists.txt).
#include "vntksl/VNTKSL_Timer.h"

#include <gtest/gtest.h>

TEST(UserIdleTime, ReadFromTheXScreensaverExtension) {
  ASSERT_FALSE(qgetenv("DISPLAY").isEmpty());
  const std::optional<double> idle = vntksl::secondsSinceLastUserInput();
  ASSERT_TRUE(idle.has_value());
  EXPECT_GE(*idle, 0.0);
}
