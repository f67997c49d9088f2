/*
 * Runs blocks one by one or side by side on borrowed threads. async() adds a block to its queue's
 * pending list, startReadyBlocks() hands whatever may run to the shared WorkerPool, and each
 * finished block calls startReadyBlocks() again, so a queue keeps going without a thread of its
 * own. sync() waits for a wrapped block, DelayedBlocks calls async() once a block is due, and the
 * main queue passes its blocks to vp::MainQueue. Workers set t_current around each block, which is
 * how current() finds the queue.
 */
#include "vntksl/DispatchQueue.h"

#include "platform/MainQueue.h"

#include <QThread>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vntksl {

namespace {

using Clock = std::chrono::steady_clock;

// The queue whose block the calling thread is running.
thread_local DispatchQueue* t_current = nullptr;

class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(DispatchQueue* q) : previous_(t_current) { t_current = q; }
  ~CurrentQueueScope() { t_current = previous_; }

 private:
  DispatchQueue* previous_;
};

// Worker threads shared by every queue. A thread is added whenever a block
// would otherwise have to wait for a free one, so a block that waits for
// another queue can never starve that queue; threads idle for a while end.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static auto* pool = new WorkerPool;  // outlives every static destructor
    return *pool;
  }

  void submit(Block task) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    // idle_ still counts a notified thread that has not woken yet, so the whole backlog is
    // compared with it: with one idle thread the first task wakes it, and a second arriving before
    // it wakes makes 2 > 1 and starts a thread.
    if (static_cast<qsizetype>(tasks_.size()) > idle_) {
      std::thread(&WorkerPool::loop, this).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "vntksl-worker");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (tasks_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, std::chrono::seconds(15), [this] { return !tasks_.empty(); });
        --idle_;
        // Reached under the lock with no task left and idle_ already lowered, so submit() never
        // counts on a thread that is about to end.
        if (!woken) return;
      }
      Block task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the block captured outside the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> tasks_;
  qsizetype idle_ = 0;
};

// One thread that hands delayed blocks to their queues when they are due.
class DelayedBlocks {
 public:
  static DelayedBlocks& shared() {
    static auto* timers = new DelayedBlocks;
    return *timers;
  }

  // Entries are sorted by due time, and equal times keep the order of adding. The notify matters
  // when the new entry is due before the one the loop is waiting for.
  void add(Clock::time_point due, DispatchQueueRef queue, Block block) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread(&DelayedBlocks::loop, this).detach();
    }
    entries_.emplace(due, Entry{std::move(queue), std::move(block)});
    wake_.notify_one();
  }

 private:
  struct Entry {
    DispatchQueueRef queue;
    Block block;
  };

  void loop() {
    pthread_setname_np(pthread_self(), "vntksl-timers");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto due = entries_.begin()->first;
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      Entry entry = std::move(entries_.begin()->second);
      entries_.erase(entries_.begin());
      lock.unlock();
      entry.queue->async(std::move(entry.block));
      entry = {};
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Entry> entries_;
  bool started_ = false;
};

}  // namespace

struct DispatchQueue::Private {
  struct Item {
    Block block;
    bool barrier;
  };
  std::mutex mutex;
  std::deque<Item> pending;
  // Counts blocks handed to the pool, even if no thread has begun them; it is 1 while exclusive is
  // set.
  int running = 0;
  bool exclusive = false;  // a serial block or a barrier is running
};

DispatchQueue::DispatchQueue(Kind kind, const QString& label, bool marked)
    : kind_(kind), label_(label), marked_(marked), d_(std::make_unique<Private>()) {}

DispatchQueue::~DispatchQueue() = default;

DispatchQueueRef DispatchQueue::makeSerial(const QString& label, bool marked) {
  return DispatchQueueRef(new DispatchQueue(Kind::Serial, label, marked));
}

DispatchQueueRef DispatchQueue::makeConcurrent(const QString& label, bool marked) {
  return DispatchQueueRef(new DispatchQueue(Kind::Concurrent, label, marked));
}

DispatchQueueRef DispatchQueue::main() {
  static auto* queue = new DispatchQueueRef(new DispatchQueue(Kind::Main, QStringLiteral("main-queue"), true));
  return *queue;
}

// The class selects only the queue and its label, such as "global-default"; all classes share one
// pool without thread priorities. The map is never destroyed, so these queues outlive static
// destructors.
DispatchQueueRef DispatchQueue::global(QualityOfService qos) {
  static auto* mutex = new std::mutex;
  static auto* queues = new std::map<int, DispatchQueueRef>;
  std::lock_guard lock(*mutex);
  DispatchQueueRef& q = (*queues)[static_cast<int>(qos)];
  if (!q) {
    QString name;
    switch (qos) {
      case QualityOfService::Background: name = QStringLiteral("background"); break;
      case QualityOfService::Utility: name = QStringLiteral("utility"); break;
      case QualityOfService::Default: name = QStringLiteral("default"); break;
      case QualityOfService::UserInitiated: name = QStringLiteral("user-initiated"); break;
      case QualityOfService::UserInteractive: name = QStringLiteral("user-interactive"); break;
    }
    if (name.isEmpty()) name = QString::number(static_cast<int>(qos));
    q = makeConcurrent(QStringLiteral("global-") + name, false);
  }
  return q;
}

void DispatchQueue::submit(Block block, bool barrier) {
  if (kind_ == Kind::Main) {
    vp::MainQueue::async(std::move(block));
    return;
  }
  {
    std::lock_guard lock(d_->mutex);
    // A serial queue is treated as a concurrent one whose every block is a barrier, which gives
    // one block at a time.
    d_->pending.push_back({std::move(block), barrier || kind_ == Kind::Serial});
  }
  startReadyBlocks();
}

void DispatchQueue::startReadyBlocks() {
  std::lock_guard lock(d_->mutex);
  // Start every block that may run now. Blocks keep their queue alive.
  while (!d_->pending.empty() && !d_->exclusive) {
    const bool alone = d_->pending.front().barrier;
    // With A, B, barrier C and D pending, A and B start and C stops the loop at running 2. When
    // both have ended C starts alone, and exclusive holds D back until C is done.
    if (alone && d_->running > 0) break;
    Block next = std::move(d_->pending.front().block);
    d_->pending.pop_front();
    ++d_->running;
    d_->exclusive = alone;
    WorkerPool::shared().submit([self = shared_from_this(), next = std::move(next)]() mutable {
      {
        CurrentQueueScope scope(self.get());
        next();
        // Destroys what the block captured while current() is still this queue and before a
        // waiting barrier can start.
        next = nullptr;
      }
      {
        std::lock_guard lock(self->d_->mutex);
        --self->d_->running;
        self->d_->exclusive = false;
      }
      self->startReadyBlocks();
    });
  }
}

void DispatchQueue::async(Block block) {
  if (block) submit(std::move(block), false);
}

void DispatchQueue::asyncBarrier(Block block) {
  if (block) submit(std::move(block), true);
}

namespace {
void runAndWait(DispatchQueue* queue, const Block& block, bool barrier) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Block wrapper = [&] {
    block();
    // Notifying under the lock keeps the waiting caller from returning, and so destroying cv and
    // mutex, before notify_one() is done.
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_one();
  };
  if (barrier)
    queue->asyncBarrier(std::move(wrapper));
  else
    queue->async(std::move(wrapper));
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
}
}  // namespace

// Only the queue of the innermost block is recognised as the caller's own. Two serial queues must
// therefore not sync to each other in a circle: each would wait for the other. A barrier run
// inline does not wait for other running blocks.
void DispatchQueue::runSync(const Block& block, bool barrier) {
  if (!block) return;
  if (kind_ == Kind::Main) {
    vp::MainQueue::sync(block);
  } else if (current() == this) {
    block();  // waiting for itself would never end
  } else {
    runAndWait(this, block, barrier);
  }
}

void DispatchQueue::sync(const Block& block) { runSync(block, false); }

void DispatchQueue::syncBarrier(const Block& block) { runSync(block, true); }

void DispatchQueue::asyncAfter(double seconds, Block block) {
  if (!block) return;
  // Whole nanoseconds, truncated; about a century at most.
  const double capped = std::min(seconds, 3.0e9);
  // The cap keeps the product within qint64: 3e9 seconds are 3e18 ns, below about 9.2e18. 0.5
  // gives 500,000,000 ns, while 0.5e-9 truncates to 0 and is queued at once.
  const auto ns = std::chrono::nanoseconds(static_cast<qint64>(capped * 1e9));
  if (ns.count() <= 0) {
    async(std::move(block));
  } else if (kind_ == Kind::Main) {
    vp::MainQueue::asyncAfter(static_cast<double>(ns.count()) / 1e9, std::move(block));
  } else {
    DelayedBlocks::shared().add(Clock::now() + ns, shared_from_this(), std::move(block));
  }
}

DispatchQueue* DispatchQueue::current() {
  if (t_current) return t_current;
  if (vp::MainQueue::isMainThread()) return main().get();
  return nullptr;
}

DispatchQueue* DispatchQueue::currentMark() {
  DispatchQueue* q = current();
  return q && q->marked_ ? q : nullptr;
}

QString DispatchQueue::currentLabel() {
  if (DispatchQueue* q = current()) return q->label_;
  return QThread::currentThread()->objectName();
}

}  // namespace vntksl
