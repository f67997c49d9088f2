/*
 * Checks whom a notification reaches and on which thread, and how main-queue work and a repeating
 * timer run or are dropped. Observers and queued work leave their marks in locals captured by
 * reference, which the tests then compare. Work queued for the main thread runs while the test
 * waits in waitUntil, so those waits cannot be left out.
 */
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace vp;

TEST(NotificationCenter, DeliversByNameAndSenderUntilRemoved) {
  NotificationCenter c;
  QObject a, b;
  QStringList got;
  auto any = c.addObserver("n", [&](const Notification& n) { got << "any:" + n.userInfo.value("v").toString(); });
  auto onlyA = c.addObserver("n", [&](const Notification&) { got << "a"; }, &a);
  c.post("n", &a, {{"v", "1"}});
  c.post("n", &b, {{"v", "2"}});
  c.post("other", &a);
  EXPECT_EQ(got, (QStringList{"any:1", "a", "any:2"}));
  c.removeObserver(any);
  c.removeObserver(onlyA);
  got.clear();
  c.post("n", &a);
  EXPECT_TRUE(got.isEmpty());
}

TEST(NotificationCenter, ContextAndRemovalDuringDelivery) {
  NotificationCenter c;
  int calls = 0;
  {
    QObject ctx;
    c.addObserver("n", [&](const Notification&) { ++calls; }, nullptr, &ctx);
  }
  // Declared ahead of the observer that removes it, since that lambda reads the token only when
  // the post arrives.
  NotificationCenter::Token second = 0;
  c.addObserver("n", [&](const Notification&) {
    ++calls;
    c.removeObserver(second);
  });
  // A call to this removed observer would show as 101 instead of 1.
  second = c.addObserver("n", [&](const Notification&) { calls += 100; });
  c.post("n");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(c.observerCount("n"), 1);
}

TEST(NotificationCenter, DeliversOnThePostingThread) {
  NotificationCenter c;
  QThread* seen = nullptr;
  c.addObserver("n", [&](const Notification&) { seen = QThread::currentThread(); });
  QThread* worker = QThread::create([&] { c.post("n"); });
  worker->start();
  worker->wait();
  EXPECT_EQ(seen, worker);
  delete worker;
}

TEST(MainQueue, RunsWorkOnTheMainThreadInOrder) {
  QStringList order;
  bool onMain = false;
  QThread* worker = QThread::create([&] {
    MainQueue::async([&] {
      onMain = MainQueue::isMainThread();
      order << "async";
    });
    int v = 0;
    MainQueue::sync([&] { v = 7; });
    EXPECT_EQ(v, 7);
  });
  worker->start();
  MainQueue::asyncAfter(0.02, [&] { order << "later"; });
  // This has to come before worker->wait(): the worker's sync needs the main thread, and blocking
  // it first would leave each waiting for the other.
  ASSERT_TRUE(vptest::waitUntil([&] { return order.size() == 2; }));
  worker->wait();
  delete worker;
  EXPECT_TRUE(onMain);
  // The worker may start after the delay has passed: both ran, in any order.
  order.sort();
  EXPECT_EQ(order, (QStringList{"async", "later"}));
  bool inline_ = false;
  // Already on the main thread, sync has to run the work at once; queuing it and waiting would
  // never return.
  MainQueue::sync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST(MainQueue, SkipsWorkWhoseContextIsGone) {
  bool ran = false;
  auto* ctx = new QObject;
  MainQueue::asyncAfter(0.01, [&] { ran = true; }, ctx);
  delete ctx;
  vptest::waitUntil([] { return MainQueue::pending() == 0; });
  EXPECT_FALSE(ran);
  int ticks = 0;
  RepeatingTimer t(0.005, [&] {
    if (++ticks == 3) t.invalidate();
  });
  EXPECT_TRUE(vptest::waitUntil([&] { return !t.isValid(); }));
  EXPECT_EQ(ticks, 3);
}
