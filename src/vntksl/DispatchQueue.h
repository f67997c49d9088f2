// The library's own small threading layer: named serial and concurrent
// queues over one shared, growing pool of worker threads, plus the main
// queue (the Qt event loop of the GUI thread) and the global queues.
//
// - A serial queue runs one block at a time, in submission order.
// - A concurrent queue runs its blocks side by side; a barrier block waits
//   for every block submitted before it, runs alone, and holds back every
//   block submitted after it until it has finished.
// - The main queue runs blocks on the main thread through vp::MainQueue.
// - Every thread knows the queue it is running for, so that the logger can
//   name it and callers can ask "am I already on this queue?".
//
// A queue stays alive while blocks are pending on it, even when its last
// owner has let go.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace vntksl {

using Block = std::function<void()>;

// Quality-of-service classes of the global queues (the values are the
// conventional class numbers).
enum class QualityOfService : int {
  Background = 9,
  Utility = 17,
  Default = 21,
  UserInitiated = 25,
  UserInteractive = 33,
};

class DispatchQueue;
using DispatchQueueRef = std::shared_ptr<DispatchQueue>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Serial, Concurrent, Main };

  // A new queue. `marked` queues carry the library's identity mark, which is
  // what isCurrentlyMarked() and the "already on this queue?" tests read.
  static DispatchQueueRef makeSerial(const QString& label, bool marked = true);
  static DispatchQueueRef makeConcurrent(const QString& label, bool marked = true);

  // The main queue (label "main-queue"), marked.
  static DispatchQueueRef main();
  // The process-wide concurrent queue of a quality-of-service class
  // (label "global-qos-<value>"), not marked.
  static DispatchQueueRef global(QualityOfService qos = QualityOfService::Default);

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const QString& label() const { return label_; }
  Kind kind() const { return kind_; }
  bool isMarked() const { return marked_; }

  // Queues `block` and returns at once.
  void async(Block block);
  // Runs `block` on the queue and waits for it. Called from a block that is
  // already running on this queue (or, for the main queue, from the main
  // thread) it runs inline instead of waiting for itself.
  void sync(const Block& block);
  // The barrier forms; on a serial queue and the main queue they are the
  // plain forms.
  void asyncBarrier(Block block);
  void syncBarrier(const Block& block);
  // Queues `block` `seconds` from now (whole nanoseconds, truncated; zero or
  // less means now).
  void asyncAfter(double seconds, Block block);

  // The queue the calling thread is running a block for: the main queue on
  // the main thread, the queue of the block on a worker, else nothing.
  static DispatchQueue* current();
  // The identity mark seen from the calling thread: current() when that
  // queue is marked, else nothing.
  static DispatchQueue* currentMark();
  // The label of current(). On a thread that runs no queue: the thread's
  // object name when it has one, else empty text.
  static QString currentLabel();

  struct Private;

 private:
  DispatchQueue(Kind kind, const QString& label, bool marked);
  void submit(Block block, bool barrier);
  void startReadyBlocks();
  void runSync(const Block& block, bool barrier);

  const Kind kind_;
  const QString label_;
  const bool marked_;
  std::unique_ptr<Private> d_;
};

}  // namespace vntksl
