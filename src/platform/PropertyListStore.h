// What the stores kept in one property-list file (the user defaults, the
// cloud key-value store) share about taking a new value and about reading
// their file.
#pragma once

#include "platform/PropertyList.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>

namespace vp {

// A store's file with one more value: `dictionary` with `key` set to
// `value`, serialised whole. A value that would take the file past what a
// reader takes (PlistLimits), or that `format` cannot hold, is refused: the
// stores say so and keep saving the rest, where a value kept in memory would
// make every later save fail. Returns the file's bytes and sets the entry;
// on refusal returns nothing, leaves `dictionary` as it was and says why.
QByteArray setWithinLimits(QVariantMap& dictionary, const QString& key, const QVariant& value, PlistFormat format,
                           QString* error = nullptr);

// A store's file as settledRead() or a SettledReadWait found it.
struct SettledRead {
  enum Outcome {
    Read,          // `value` holds the dictionary the file holds
    Missing,       // there is no file
    Empty,         // the file is empty, and has been for a good while
    Unreadable,    // it is what no store can read (`bytes` as read), and has
                   // been for a good while
    BeingWritten,  // it is torn or empty, and changed in the last seconds
    Failed,        // it could not be read at all (permissions, I/O)
  };
  Outcome outcome = Missing;
  QVariantMap value;
  QByteArray bytes;
  // Why, for every outcome but Read and Missing: for Empty, BeingWritten
  // and a file that does not parse the reason alone, else the reader's
  // "cannot read <path>: <reason>".
  QString error;
  int errorNumber = 0;
};

// How long a store's file must stay as it is before it is judged: a whole
// file so long untouched is what its writers left (`quiet`), and a torn or
// empty one is unreadable only once it has not changed for `unreadableAfter`.
// Until then it is being written, by a sync tool rewriting it in place
// (truncated, then written piece by piece, pausing now and then) or by
// another program.
struct SettleTimes {
  std::chrono::milliseconds quiet{2000};
  std::chrono::milliseconds unreadableAfter{10000};
};

// One look at a store's property-list file (a dictionary) at `path`, which
// never waits for it: what reads whole is Read; what is torn or empty is
// BeingWritten while it changed within `times.unreadableAfter` (by its
// modification time), else Empty or Unreadable.
SettledRead settledRead(const QString& path, const SettleTimes& times = {});

// A wait on a thread of its own for a store's file to settle: until it
// reads whole and has not changed for `quiet`, or is gone as long, or has
// stayed torn or empty unchanged for `unreadableAfter`; however long that
// takes. What it then reads is handed to `settled` on `receiver`'s thread.
// Destroying the wait first cancels the hand-over. The receiver keeps the
// wait and destroys it before it goes (a member does).
class SettledReadWait {
 public:
  using Settled = std::function<void(const SettledRead& read)>;
  static std::unique_ptr<SettledReadWait> start(const QString& path, QObject* receiver, Settled settled,
                                                const SettleTimes& times = {});
  ~SettledReadWait();
  SettledReadWait(const SettledReadWait&) = delete;
  SettledReadWait& operator=(const SettledReadWait&) = delete;

 private:
  struct State;
  explicit SettledReadWait(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vp
