// Sleep and wake of the system handed to observers' callbacks. Messages come
// from a power source (systemd-logind here; tests inject their own) one at a
// time on the "VNTKSL_SystemSleep" queue; the callbacks of one message run
// side by side on the global queue, and a message that needs an answer is
// answered once all of them have finished: allowed, or cancelled when a
// "may it sleep?" callback said no.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QString>

#include <functional>
#include <memory>

namespace vntksl {

enum PowerMessage : quint32 {
  kPowerCanSystemSleep = 0xE0000270,
  kPowerSystemWillSleep = 0xE0000280,
  kPowerSystemHasPoweredOn = 0xE0000300,
  kPowerSystemWillPowerOn = 0xE0000320,
};

// Where power messages come from and where their answers go.
class PowerSource {
 public:
  using Deliver = std::function<void(quint32 message, qintptr argument)>;
  virtual ~PowerSource() = default;
  // Starts delivering messages to `deliver` (from any thread).
  virtual void start(Deliver deliver) = 0;
  virtual void allowPowerChange(qintptr argument) = 0;
  virtual void cancelPowerChange(qintptr argument) = 0;
};

// systemd-logind on the system bus: holds a "sleep" "delay" inhibitor, which
// it lets go when sleep is allowed, and takes again after waking.
std::unique_ptr<PowerSource> makeLogindPowerSource();

class VNTKSL_SystemSleep {
 public:
  using CanSleep = std::function<bool()>;
  using Block = std::function<void()>;

  static DispatchQueueRef sharedSerialQueue();
  // Observers are held weakly: one that has ended gets nothing. Without any
  // callback the observer's entry is removed. Makes the shared object (with
  // the logind source, unless another source was set) on first use.
  static void addObserver(const std::shared_ptr<void>& observer, CanSleep canSleep, Block willSleep, Block willWake,
                          Block didWake);
  static void removeObserver(const std::shared_ptr<void>& observer);
  static int observerCount();

  // The shared object's source; set before the first observer to use another.
  static void setPowerSource(std::unique_ptr<PowerSource> source);
  // Hands one message to the observers (on the shared queue).
  static void dispatch(quint32 message, qintptr argument);
};

}  // namespace vntksl
