#include "vntksl/VNTKSL_Coalesce.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace vntksl;

namespace {
struct CoalescedRun {
  QString work;
  qint64 atMs;
};
}  // namespace

// A burst of three calls, each long before the previous one's time is up.
// The start mode runs the first call's work at once; the end mode runs the
// last call's work once its time is up; both modes do both.
TEST(Coalesce, ModesRunAtTheStartTheEndOrBoth) {
  struct Case {
    qint64 when;
    QStringList expected;
  };
  const Case cases[] = {
      {CoalesceAtStart, {"first"}},
      {CoalesceAtEnd, {"third"}},
      {CoalesceAtStartAndEnd, {"first", "third"}},
  };
  const double seconds = 0.3;
  for (const Case& c : cases) {
    const QString key = QStringLiteral("burst-%1").arg(c.when);
    QList<CoalescedRun> runs;
    QElapsedTimer clock;
    clock.start();
    qint64 lastCallMs = 0;
    for (const char* name : {"first", "second", "third"}) {
      lastCallMs = clock.elapsed();
      runOnceForKey(key, nullptr, seconds, c.when, [&runs, &clock, name] {
        runs << CoalescedRun{QString::fromLatin1(name), clock.elapsed()};
      });
    }
    ASSERT_TRUE(vptest::waitUntil([&] { return runs.size() == c.expected.size(); })) << c.when;
    vptest::spinFor(150);
    QStringList names;
    for (const CoalescedRun& r : runs) names << r.work;
    EXPECT_EQ(names, c.expected) << c.when;
    for (const CoalescedRun& r : runs)
      if (r.work == "third") {
        EXPECT_GE(r.atMs, lastCallMs + 300);
      }

    // Once the burst is over (its end work has run), a call starts a new
    // one: its start work runs at once.
    if (c.when == CoalesceAtStartAndEnd) {
      runs.clear();
      runOnceForKey(key, nullptr, 0.01, c.when, [&runs] { runs << CoalescedRun{QStringLiteral("again"), 0}; });
      ASSERT_TRUE(vptest::waitUntil([&] { return runs.size() == 2; }));
    }
  }
}

TEST(Coalesce, DifferentKeysNeverCoalesce) {
  int a = 0, b = 0;
  const DispatchQueueRef main = DispatchQueue::main();
  runOnceForKeyCollectingFor("key-a", main, 0.2, [&] { ++a; });
  runOnceForKeyCollectingFor("key-b", main, 0.2, [&] { ++b; });
  runOnceForKeyCollectingFor("key-a", main, 0.2, [&] { ++a; });
  ASSERT_TRUE(vptest::waitUntil([&] { return a == 1 && b == 1; }));
  vptest::spinFor(50);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

TEST(Coalesce, WorkRunsOnTheGivenQueue) {
  std::atomic<int> done{0};
  QString startLabel, endLabel;
  runOnceForKeyBeforeAndAfter("key-queue", dispatchQueueSerialWithDebugLabel("test.coalesce"), 0.01, [&] {
    (done == 0 ? startLabel : endLabel) = DispatchQueue::currentLabel();
    ++done;
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return done.load() == 2; }));
  EXPECT_EQ(startLabel, "test.coalesce");
  EXPECT_EQ(endLabel, "test.coalesce");
}
