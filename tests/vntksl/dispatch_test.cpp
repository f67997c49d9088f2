#include "vntksl/VNTKSL_Dispatch.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace vntksl;

TEST(Dispatch, TimeIntervalConversions) {
  EXPECT_DOUBLE_EQ(timeIntervalFromMinutes(2), 120.0);
  EXPECT_DOUBLE_EQ(timeIntervalFromHours(1.5), 5400.0);
  EXPECT_DOUBLE_EQ(timeIntervalFromDays(2), 172800.0);
  EXPECT_DOUBLE_EQ(timeIntervalFromWeeks(1), 604800.0);
  struct Case {
    qint64 (*convert)(double);
    double interval;
    qint64 expected;
  };
  const Case cases[] = {
      {minutesFromTimeInterval, 119.9, 1},   {minutesFromTimeInterval, -119.9, -1},
      {hoursFromTimeInterval, 7199.0, 1},    {daysFromTimeInterval, 86399.0, 0},
      {daysFromTimeInterval, -172800.0, -2}, {weeksFromTimeInterval, 604800.0, 1},
      {weeksFromTimeInterval, 1e300, std::numeric_limits<qint64>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.interval), c.expected) << c.interval;
}

TEST(Dispatch, EveryThreadKnowsItsQueue) {
  EXPECT_TRUE(isMainQueue());
  EXPECT_EQ(DispatchQueue::currentLabel(), "main-queue");

  auto serial = dispatchQueueSerialWithDebugLabel("test.serial");
  auto concurrent = dispatchQueueConcurrentWithDebugLabel("test.concurrent");
  QString serialLabel, concurrentLabel, globalLabel;
  bool mainOnSerial = true, mainOnGlobal = true;
  serial->sync([&] {
    serialLabel = DispatchQueue::currentLabel();
    mainOnSerial = isMainQueue();
  });
  concurrent->sync([&] { concurrentLabel = DispatchQueue::currentLabel(); });
  dispatchQueueGlobal()->sync([&] {
    globalLabel = DispatchQueue::currentLabel();
    mainOnGlobal = isMainQueue();
  });
  EXPECT_EQ(serialLabel, "test.serial");
  EXPECT_EQ(concurrentLabel, "test.concurrent");
  EXPECT_EQ(globalLabel, "global-default");
  EXPECT_FALSE(mainOnSerial);
  EXPECT_FALSE(mainOnGlobal);

  // A thread that runs no queue answers its own name.
  QString plain;
  std::thread([&] { plain = DispatchQueue::currentLabel(); }).join();
  EXPECT_EQ(plain, "");
}

TEST(Dispatch, SyncOntoTheCurrentQueueRunsInline) {
  // No queue: runs now, on the caller's thread.
  Qt::HANDLE ranOn = nullptr;
  performSyncOnQueue(nullptr, [&] { ranOn = QThread::currentThreadId(); });
  EXPECT_EQ(ranOn, QThread::currentThreadId());

  // From a block of a marked queue onto the same queue: inline, no deadlock,
  // and before the outer block goes on.
  auto queue = dispatchQueueSerialWithDebugLabel("test.inline");
  QStringList steps;
  queue->sync([&] {
    steps << "outer";
    performSyncOnQueue(queue, [&] { steps << "sync"; });
    performInlineOnQueue(queue, [&] { steps << "inline"; });
    queue->sync([&] { steps << "raw sync"; });
    queue->syncBarrier([&] { steps << "raw barrier"; });
    steps << "end";
  });
  EXPECT_EQ(steps, QStringList({"outer", "sync", "inline", "raw sync", "raw barrier", "end"}));

  // From the main thread onto the main queue.
  bool ran = false;
  performSyncOnMainQueue([&] { ran = true; });
  EXPECT_TRUE(ran);
  DispatchQueue::main()->sync([&] { ran = false; });
  EXPECT_FALSE(ran);

  // From another queue, the inline form queues instead of running now.
  std::atomic<bool> later{false};
  bool ranBeforeReturn = true;
  queue->sync([&] {
    performInlineOnMainQueue([&] { later = true; });
    ranBeforeReturn = later;
  });
  EXPECT_FALSE(ranBeforeReturn);
  EXPECT_TRUE(vptest::waitUntil([&] { return later.load(); }));
}

TEST(Dispatch, SyncOntoTheMainQueueFromAWorkerRunsOnTheMainThread) {
  const Qt::HANDLE mainThread = QThread::currentThreadId();
  std::atomic<bool> done{false};
  Qt::HANDLE ranOn = nullptr;
  bool mainQueueInside = false;
  performAsyncGlobal([&] {
    performSyncOnMainQueue([&] {
      ranOn = QThread::currentThreadId();
      mainQueueInside = isMainQueue();
    });
    done = true;
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return done.load(); }));
  EXPECT_EQ(ranOn, mainThread);
  EXPECT_TRUE(mainQueueInside);
}

TEST(Dispatch, SerialQueueRunsOneBlockAtATimeInOrder) {
  auto queue = dispatchQueueSerial();
  std::vector<int> order;
  std::atomic<int> active{0};
  std::atomic<int> maxActive{0};
  for (int i = 0; i < 500; ++i) {
    queue->async([&, i] {
      maxActive = std::max(maxActive.load(), ++active);
      order.push_back(i);
      --active;
    });
  }
  queue->sync([] {});
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(maxActive.load(), 1);
}

TEST(Dispatch, BarriersOrderWritesOnAConcurrentQueue) {
  auto queue = dispatchQueueConcurrentWithDebugLabel("test.barrier");
  std::mutex mutex;
  int value = 0;        // written only by barriers
  std::atomic<int> active{0};
  std::atomic<bool> barrierOverlapped{false};
  std::atomic<bool> readersOverlapped{false};
  std::vector<std::pair<int, int>> reads;  // (generation expected, value seen)

  for (int generation = 1; generation <= 20; ++generation) {
    queue->asyncBarrier([&, generation] {
      if (++active != 1) barrierOverlapped = true;
      QThread::usleep(200);
      value = generation;
      --active;
    });
    for (int r = 0; r < 4; ++r) {
      queue->async([&, generation] {
        if (++active > 1) readersOverlapped = true;
        QThread::usleep(300);
        const int seen = value;
        --active;
        std::lock_guard lock(mutex);
        reads.emplace_back(generation, seen);
      });
    }
  }
  queue->syncBarrier([] {});
  EXPECT_FALSE(barrierOverlapped.load());
  ASSERT_EQ(reads.size(), 80u);
  for (const auto& [expected, seen] : reads) EXPECT_EQ(seen, expected);
  // Readers between two barriers run side by side (not required for
  // correctness, but that is what the concurrent queue is for).
  EXPECT_TRUE(readersOverlapped.load());
}

TEST(Dispatch, OneAtATimeLaneSerialisesWorkFromManyThreads) {
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto work = [&] {
          if (++active != 1) overlapped = true;
          QThread::usleep(100);
          ++count;
          --active;
        };
        if (i % 2)
          performOneAtATimeAsync(work);
        else
          performOneAtATimeSync(work);
      }
    });
  }
  for (auto& t : threads) t.join();
  int seen = 0;
  performOneAtATimeSync([&] { seen = count; });  // after everything queued before it
  EXPECT_EQ(seen, 100);
  EXPECT_FALSE(overlapped.load());
}

TEST(Dispatch, DelayedBlocksRunAfterTheirDelayAndKeepTheQueueAlive) {
  std::atomic<int> step{0};
  QStringList order;
  std::mutex mutex;
  {
    auto queue = dispatchQueueSerialWithDebugLabel("test.delay");
    queue->asyncAfter(0.05, [&] {
      {
        std::lock_guard lock(mutex);
        order << "late";
      }
      ++step;  // last touch of the test's state
    });
    queue->async([&] {
      {
        std::lock_guard lock(mutex);
        order << "now";
      }
      ++step;
    });
  }  // the caller lets go; the pending blocks still run
  ASSERT_TRUE(vptest::waitUntil([&] { return step.load() == 2; }));
  EXPECT_EQ(order, QStringList({"now", "late"}));
}

TEST(Dispatch, ManyBlocksWaitingForOtherQueuesNeverStarve) {
  // Every block waits for another queue; the pool must grow instead of
  // waiting for itself.
  auto target = dispatchQueueSerialWithDebugLabel("test.target");
  auto source = dispatchQueueConcurrentWithDebugLabel("test.source");
  std::atomic<int> done{0};
  for (int i = 0; i < 64; ++i)
    source->async([&] {
      target->sync([] { QThread::usleep(100); });
      ++done;
    });
  EXPECT_TRUE(vptest::waitUntil([&] { return done.load() == 64; }, 20000));
}
