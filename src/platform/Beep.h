// The system beep. Every part of the application beeps through here, so
// that tests can replace the player and count the beeps.
#pragma once

#include <functional>

namespace vp {

// Sounds the system beep once, through the installed player.
void beep();
// Replaces the beep player; an empty one restores the system beep.
void setBeepPlayer(std::function<void()> player);

}  // namespace vp
