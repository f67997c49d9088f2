#include "vntksl/VNTKSL_SystemSleep.h"

#include "LogindInhibitors.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vntksl;

namespace {

// Records the answers of the dispatcher.
struct Answers {
  std::mutex mutex;
  QStringList seen;
  void add(const QString& answer) {
    std::lock_guard lock(mutex);
    seen << answer;
  }
  QStringList get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class FakeSource : public PowerSource {
 public:
  explicit FakeSource(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
  void start(Deliver) override {}
  void allowPowerChange(qintptr argument) override { answers_->add(QStringLiteral("allow %1").arg(argument)); }
  void cancelPowerChange(qintptr argument) override { answers_->add(QStringLiteral("cancel %1").arg(argument)); }

 private:
  std::shared_ptr<Answers> answers_;
};

// A gate a callback waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::atomic<bool> reached{false};
  void wait() {
    reached = true;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

std::shared_ptr<void> makeObserver() { return std::make_shared<int>(0); }

}  // namespace

TEST(SystemSleep, AnswersAfterEveryCallbackAndOnlyWhenAsked) {
  auto answers = std::make_shared<Answers>();
  VNTKSL_SystemSleep::setPowerSource(std::make_unique<FakeSource>(answers));
  struct Case {
    QList<bool> permissions;  // one observer each
    quint32 message;
    QString answer;           // empty: none
  };
  const Case cases[] = {
      {{true, false}, kPowerCanSystemSleep, QStringLiteral("cancel 7")},
      {{true, true}, kPowerCanSystemSleep, QStringLiteral("allow 7")},
      {{}, kPowerCanSystemSleep, QStringLiteral("allow 7")},  // only a wake callback
      {{false}, kPowerSystemWillSleep, QStringLiteral("allow 7")},
      {{false}, kPowerSystemWillPowerOn, QString()},
      {{false}, kPowerSystemHasPoweredOn, QString()},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<void>> observers;
    std::atomic<int> woke{0};
    for (bool allow : c.permissions) {
      observers.push_back(makeObserver());
      VNTKSL_SystemSleep::addObserver(observers.back(), [allow] { return allow; }, [] {}, [&] { ++woke; }, [&] { ++woke; });
    }
    if (c.permissions.isEmpty()) {
      observers.push_back(makeObserver());
      VNTKSL_SystemSleep::addObserver(observers.back(), nullptr, nullptr, nullptr, [&] { ++woke; });
    }
    answers->seen.clear();
    VNTKSL_SystemSleep::sharedSerialQueue()->sync([&] { VNTKSL_SystemSleep::dispatch(c.message, 7); });
    if (c.answer.isEmpty()) {
      ASSERT_TRUE(vptest::waitUntil([&] { return woke == int(observers.size()); }));
      VNTKSL_SystemSleep::sharedSerialQueue()->sync([] {});
      EXPECT_TRUE(answers->get().isEmpty());
    } else {
      ASSERT_TRUE(vptest::waitUntil([&] { return answers->get() == QStringList{c.answer}; }))
          << c.answer.toStdString() << " got " << answers->get().join(u',').toStdString();
      EXPECT_EQ(woke, 0);
    }
    for (auto& o : observers) VNTKSL_SystemSleep::removeObserver(o);
  }

  // An observer that has ended gets nothing.
  std::atomic<bool> called{false};
  {
    auto gone = makeObserver();
    VNTKSL_SystemSleep::addObserver(gone, [&] { called = true; return false; }, nullptr, nullptr, nullptr);
  }
  answers->seen.clear();
  VNTKSL_SystemSleep::dispatch(kPowerCanSystemSleep, 8);
  ASSERT_TRUE(vptest::waitUntil([&] { return answers->get() == QStringList{QStringLiteral("allow 8")}; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(VNTKSL_SystemSleep::observerCount(), 0);
}

namespace {
// What and mode of each inhibitor.
QStringList sleepInhibitors() {
  QStringList found;
  for (const QString& line : logindInhibitors()) found << line.section(u' ', 0, 0) + u' ' + line.section(u' ', -1);
  return found;
}

bool prepareForSleep(bool sleeping) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                     QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
  call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
       << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(sleeping))});
  return QDBusConnection::systemBus().call(call).type() == QDBusMessage::ReplyMessage;
}
}  // namespace

TEST(SystemSleep, LogindDelayIsHeldUntilTheSlowestCallback) {
  vptest::DBusMock logind(QStringLiteral("org.freedesktop.login1"), {QStringLiteral("-t"), QStringLiteral("logind")},
                          vptest::BusKind::System);
  if (!logind.failure().isEmpty()) GTEST_SKIP() << logind.failure().toStdString();
  VNTKSL_SystemSleep::setPowerSource(makeLogindPowerSource());

  Gate slow;
  std::mutex mutex;
  QStringList order;
  auto note = [&](const QString& what) {
    std::lock_guard lock(mutex);
    order << what;
  };
  auto observer = makeObserver();
  VNTKSL_SystemSleep::addObserver(
      observer, [] { return false; }, [&] { slow.wait(); note(QStringLiteral("sleep")); },
      [&] { note(QStringLiteral("will wake")); }, [&] { note(QStringLiteral("did wake")); });
  std::atomic<bool> releasedCalled{false};
  {
    auto released = makeObserver();
    VNTKSL_SystemSleep::addObserver(released, nullptr, [&] { releasedCalled = true; }, [&] { releasedCalled = true; },
                                    [&] { releasedCalled = true; });
  }
  ASSERT_TRUE(vptest::waitUntil([] { return sleepInhibitors() == QStringList{QStringLiteral("sleep delay")}; }));

  ASSERT_TRUE(prepareForSleep(true));
  ASSERT_TRUE(vptest::waitUntil([&] { return slow.reached.load(); }));
  EXPECT_EQ(sleepInhibitors(), QStringList{QStringLiteral("sleep delay")});
  slow.release();
  ASSERT_TRUE(vptest::waitUntil([] { return sleepInhibitors().isEmpty(); }));

  ASSERT_TRUE(prepareForSleep(false));
  ASSERT_TRUE(vptest::waitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (QStringList{QStringLiteral("sleep"), QStringLiteral("will wake"), QStringLiteral("did wake")}));
  ASSERT_TRUE(vptest::waitUntil([] { return sleepInhibitors() == QStringList{QStringLiteral("sleep delay")}; }));
  EXPECT_FALSE(releasedCalled);
  VNTKSL_SystemSleep::removeObserver(observer);
}
