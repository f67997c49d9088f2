// A file lock held by another party, as another process sharing the file
// would hold it: taken on a thread of its own when made, let go when told.
// So that code that wrongly waits for it on the test's thread cannot hang
// the test, it lets go by itself after a bound.
#pragma once

#include "platform/FileLock.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vptest {

class HeldLock {
 public:
  explicit HeldLock(const QString& path, std::chrono::seconds bound = std::chrono::seconds(20))
      : thread_([this, path, bound] {
          auto lock = std::make_unique<vp::FileLock>(path);
          std::unique_lock guard(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait_for(guard, bound, [this] { return letGo_; });
          lock.reset();
          released_ = true;
        }) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return held_; });
  }
  ~HeldLock() {
    letGo();
    thread_.join();
  }
  void letGo() {
    std::lock_guard guard(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  bool released() const {
    std::lock_guard guard(mutex_);
    return released_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, letGo_ = false, released_ = false;
  std::thread thread_;
};

}  // namespace vptest
