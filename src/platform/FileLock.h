// An exclusive lock that processes sharing a file take before they read,
// change and write it back. It is the kernel's lock (flock) on a lock file
// beside the shared one: the kernel drops it when its holder ends, however
// it ends, so a lock left by a process that died never holds anyone up, and
// a live holder is waited for as long as it holds it.
//
// The GUI thread never waits for it: it takes the lock only when it is free
// (tryLock) and otherwise has a thread of its own wait for it and hand it
// over (waitInBackground). The lock belongs to the open lock file, not to a
// thread, so the thread that takes it need not be the one that uses it.
#pragma once

#include "platform/DomainError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vp {

class FileLock {
 public:
  // Opens (creating, mode 0600) the lock file at `path` and waits until the
  // lock is ours. Throws DomainError (POSIX domain) when the lock file
  // cannot be opened or locked.
  explicit FileLock(const QString& path);
  ~FileLock();

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The lock when it is free now; nothing while another holds it. Throws
  // as the constructor does.
  static std::unique_ptr<FileLock> tryLock(const QString& path);

  // A few bytes the holder leaves in the lock file for the next reader (the
  // stores note there which version of their file they wrote last). Said
  // while the lock is held; read by anyone, holding it or not. A note that
  // cannot be written is not there: readers then take less on trust.
  void setNote(const QByteArray& note);
  static QByteArray note(const QString& path);

  // What waitInBackground hands over: the lock, or why it could not be had.
  using Taken = std::function<void(std::unique_ptr<FileLock> lock, std::optional<DomainError> error)>;

  // A wait for the lock on a thread of its own. Destroying it before the
  // lock is handed over cancels the hand-over: `taken` does not run, and a
  // lock the thread takes afterwards is let go at once.
  class Wait {
   public:
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

   private:
    friend class FileLock;
    struct State;
    explicit Wait(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  // Waits for the lock at `path` without blocking the caller; once it is
  // ours, `taken` runs on `receiver`'s thread with it (or with the error
  // when it cannot be had). The receiver keeps the wait and destroys it
  // before it goes (a member does).
  static std::unique_ptr<Wait> waitInBackground(const QString& path, QObject* receiver, Taken taken);

 private:
  FileLock() = default;
  int fd_ = -1;
};

}  // namespace vp
