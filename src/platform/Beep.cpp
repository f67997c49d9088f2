/*
 * Keeps the process's one beep player behind a mutex, shared by beep() and setBeepPlayer().
 */
#include "platform/Beep.h"

#include <QApplication>

#include <mutex>

namespace vp {

namespace {
std::mutex& playerMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& beepPlayer() {
  static std::function<void()> player = [] { QApplication::beep(); };
  return player;
}
}  // namespace

void beep() {
  std::function<void()> player;
  {
    // Only the copy is made under the lock, so a player may itself call setBeepPlayer() without
    // deadlock.
    std::lock_guard lock(playerMutex());
    player = beepPlayer();
  }
  player();
}

void setBeepPlayer(std::function<void()> player) {
  std::lock_guard lock(playerMutex());
  beepPlayer() = player ? std::move(player) : [] { QApplication::beep(); };
}

}  // namespace vp
