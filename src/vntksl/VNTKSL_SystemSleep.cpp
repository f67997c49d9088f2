/*
 * Passes sleep and wake messages from a power source to registered observers and sends their joint
 * answer back. The first addObserver starts the source, and what it delivers is queued on one
 * serial queue, so dispatch handles a single message at a time. dispatch copies the live callbacks
 * while holding the shared mutex, then runs them on the global queue without it. The callback that
 * finishes last answers the source.
 */
#include "vntksl/VNTKSL_SystemSleep.h"

#include "platform/Bundle.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace vntksl {

namespace {

// The weak pointer keeps a registration from prolonging the observer's life; an empty callback
// means no interest in that message.
struct Callbacks {
  std::weak_ptr<void> observer;
  VNTKSL_SystemSleep::CanSleep canSleep;
  VNTKSL_SystemSleep::Block willSleep, willWake, didWake;
};

// The mutex guards the other fields. Observers are keyed by object address, so registering the
// same object again replaces its callbacks.
struct Shared {
  std::mutex mutex;
  std::map<const void*, Callbacks> observers;
  std::unique_ptr<PowerSource> source;
  bool started = false;
};

// Allocated once and not freed, so workers still running at process exit find a valid mutex.
Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

// logind's PrepareForSleep signal, received on the main thread.
class LogindSource final : public QObject, public PowerSource {
  Q_OBJECT
 public:
  void start(Deliver deliver) override {
    deliver_ = std::move(deliver);
    // Queued D-Bus signals reach a slot on the thread its object lives on, so the object moves to
    // the application's thread, whose event loop serves it.
    if (QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    // Taken after the signal is connected, so sleep is not being delayed before its announcement
    // can be heard.
    takeInhibitor();
  }
  // logind never asks whether it may sleep: the delay inhibitor is the
  // answer to "will sleep", and it is let go once sleep is allowed.
  void allowPowerChange(qintptr) override {
    // Replacing the descriptor with an empty one closes it, and logind takes the closing as the
    // end of the delay. This runs on a global-queue worker while takeInhibitor may run on another
    // thread, hence the lock.
    std::lock_guard lock(mutex_);
    inhibitor_ = QDBusUnixFileDescriptor();
  }
  // A delay inhibitor can postpone sleep but not refuse it, and this source never delivers the one
  // message that can be cancelled.
  void cancelPowerChange(qintptr) override {}

 private slots:
  void prepareForSleep(bool sleeping) {
    if (sleeping) {
      deliver_(kPowerSystemWillSleep, 0);
    } else {
      // logind reports waking once; it becomes two messages here, and the serial queue keeps their
      // order. The inhibitor was given up before sleep, so a new one is needed for the next time.
      deliver_(kPowerSystemWillPowerOn, 0);
      deliver_(kPowerSystemHasPoweredOn, 0);
      takeInhibitor();
    }
  }

 private:
  void takeInhibitor() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    const QString who = vp::Bundle::main().infoDictionary().value(QStringLiteral("CFBundleName")).toString();
    call << QStringLiteral("sleep") << who << QStringLiteral("Observers run before sleep") << QStringLiteral("delay");
    // Blocks for up to five seconds, so the mutex is taken only afterwards, to store the result.
    // On an error or an empty reply the old descriptor stays as it is.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    std::lock_guard lock(mutex_);
    inhibitor_ = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
  }

  Deliver deliver_;
  std::mutex mutex_;
  QDBusUnixFileDescriptor inhibitor_;
};

void ensureStarted() {
  Shared& s = shared();
  PowerSource* source = nullptr;
  {
    std::lock_guard lock(s.mutex);
    if (s.started) return;
    // Set under the lock, so of several simultaneous callers only one starts the source. start()
    // itself runs after the lock is released, because it may block on the bus.
    s.started = true;
    if (!s.source) s.source = makeLogindPowerSource();
    source = s.source.get();
  }
  source->start([](quint32 message, qintptr argument) {
    VNTKSL_SystemSleep::sharedSerialQueue()->async(
        [message, argument] { VNTKSL_SystemSleep::dispatch(message, argument); });
  });
}

}  // namespace

std::unique_ptr<PowerSource> makeLogindPowerSource() { return std::make_unique<LogindSource>(); }

DispatchQueueRef VNTKSL_SystemSleep::sharedSerialQueue() {
  static const auto* queue = new DispatchQueueRef(dispatchQueueSerialWithDebugLabel(QStringLiteral("VNTKSL_SystemSleep")));
  return *queue;
}

void VNTKSL_SystemSleep::setPowerSource(std::unique_ptr<PowerSource> source) {
  std::lock_guard lock(shared().mutex);
  // The new source is not started here: clearing `started` leaves that to the next addObserver. A
  // null source makes that call create the logind one.
  shared().source = std::move(source);
  shared().started = false;
}

void VNTKSL_SystemSleep::addObserver(const std::shared_ptr<void>& observer, CanSleep canSleep, Block willSleep,
                                     Block willWake, Block didWake) {
  if (!observer) return;
  // Must come before the lock below, since it takes the same non-recursive mutex.
  ensureStarted();
  std::lock_guard lock(shared().mutex);
  if (!canSleep && !willSleep && !willWake && !didWake) {
    shared().observers.erase(observer.get());
    return;
  }
  shared().observers[observer.get()] =
      Callbacks{observer, std::move(canSleep), std::move(willSleep), std::move(willWake), std::move(didWake)};
}

// Callbacks that a running dispatch has already collected still run after this returns.
void VNTKSL_SystemSleep::removeObserver(const std::shared_ptr<void>& observer) {
  std::lock_guard lock(shared().mutex);
  shared().observers.erase(observer.get());
}

int VNTKSL_SystemSleep::observerCount() {
  std::lock_guard lock(shared().mutex);
  // Entries of ended observers are otherwise dropped only when a message is dispatched, so they
  // are cleared before counting.
  std::erase_if(shared().observers, [](const auto& entry) { return entry.second.observer.expired(); });
  return int(shared().observers.size());
}

void VNTKSL_SystemSleep::dispatch(quint32 message, qintptr argument) {
  const bool answer = message == kPowerCanSystemSleep || message == kPowerSystemWillSleep;
  std::vector<std::function<bool()>> calls;
  {
    std::lock_guard lock(shared().mutex);
    for (auto it = shared().observers.begin(); it != shared().observers.end();) {
      // The strong reference is captured in each call, so the observer lives until its callback
      // has returned.
      std::shared_ptr<void> alive = it->second.observer.lock();
      if (!alive) {
        it = shared().observers.erase(it);
        continue;
      }
      const Callbacks& c = it->second;
      // Wraps a callback without a result as one that answers true; an empty one yields an empty
      // function, which is not collected below.
      auto plain = [alive](const Block& block) -> std::function<bool()> {
        if (!block) return {};
        return [alive, block] { block(); return true; };
      };
      std::function<bool()> call;
      switch (message) {
        case kPowerCanSystemSleep:
          if (c.canSleep) call = [alive, f = c.canSleep] { return f(); };
          break;
        case kPowerSystemWillSleep: call = plain(c.willSleep); break;
        case kPowerSystemWillPowerOn: call = plain(c.willWake); break;
        case kPowerSystemHasPoweredOn: call = plain(c.didWake); break;
        default: break;
      }
      if (call) calls.push_back(std::move(call));
      ++it;
    }
  }
  // Held through a shared_ptr because, for messages that need an answer, dispatch returns before
  // the callbacks have finished.
  struct Group {
    std::atomic<int> remaining{0};
    std::atomic<int> refusals{0};
    std::mutex mutex;
    std::condition_variable done;
  };
  auto finish = [answer, argument, message](int refusals) {
    if (!answer) return;
    PowerSource* source = nullptr;
    {
      std::lock_guard lock(shared().mutex);
      source = shared().source.get();
    }
    if (!source) return;
    // Only the "can sleep" question can end in a cancel; "will sleep" is allowed whatever the
    // callbacks returned.
    if (refusals == 0 || message != kPowerCanSystemSleep) source->allowPowerChange(argument);
    else source->cancelPowerChange(argument);
  };
  // With nobody to ask, the source still gets its answer, otherwise its sleep request would stay
  // open.
  if (calls.empty()) {
    performAsyncGlobal([finish] { finish(0); });
    return;
  }
  auto group = std::make_shared<Group>();
  // Set in full before the first callback is queued, or a quick one could bring the count to zero
  // early. With three callbacks and one refusal, `remaining` goes 3, 2, 1, 0 and the last one
  // cancels.
  group->remaining.store(int(calls.size()));
  for (auto& call : calls)
    performAsyncGlobal([group, finish, call = std::move(call), message] {
      if (!call() && message == kPowerCanSystemSleep) group->refusals.fetch_add(1);
      // fetch_sub returns the value before the subtraction, so 1 marks the last callback.
      if (group->remaining.fetch_sub(1) == 1) {
        finish(group->refusals.load(std::memory_order_acquire));
        // Without the lock, the notification could fall between the waiter's test of the count and
        // its going to sleep, and be lost.
        std::lock_guard lock(group->mutex);
        group->done.notify_all();
      }
    });
  // Wake messages come in pairs: the second waits until the first's callbacks
  // have run, so observers see them in order.
  if (!answer) {
    // This holds up the serial queue, so a wake callback must not itself wait for work on that
    // queue.
    std::unique_lock lock(group->mutex);
    group->done.wait(lock, [&] { return group->remaining.load() == 0; });
  }
}

}  // namespace vntksl

#include "VNTKSL_SystemSleep.moc"
