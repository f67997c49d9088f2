// What a screen or model shows of stored values follows the store.
//
// While the store does not know its values yet (its file is still being
// written by another program, or a file set aside as unreadable may still
// be finished by its writer), what a screen reads of it are factory values.
// A StoreFollower tells its owner to read again once the store knows its
// values, and whenever the file brings a new value for one of its keys
// (another process's change, or the file's values once it read whole).
//
// What the owner builds on what it read (a record the user changes a part
// of: a placement, a profile) it holds off until known() answers true:
// saved before, it would carry the factory's parts over the user's. The
// owner's controls wait meanwhile (knownChanged() tells when they may act).
// A value the user chooses whole (a folder, a service) is saved at once:
// the store records it against what it showed and merges it with the file's.
#pragma once

#include "platform/UserDefaults.h"

#include <QLabel>
#include <QObject>
#include <QWidget>
#include <QStringList>

#include <functional>

namespace vp {

class StoreFollower : public QObject {
  Q_OBJECT
 public:
  // `reread` runs on `owner`'s thread, after the store has taken the value.
  // The follower is a child of `owner` and goes with it.
  StoreFollower(const QStringList& keys, std::function<void()> reread, QObject* owner,
                UserDefaults& store = UserDefaults::standard());

  // Whether the values read are the user's: true once the store has known
  // its values since the follower was made (a file rewritten later by
  // another program changes what it brings, not whose the values are).
  bool known() const { return known_; }

  QStringList keys() const { return keys_; }

  // Keeps `control` disabled until the store knows its values: a control
  // that edits a stored value waits as the values it shows do.
  void disableUntilKnown(QWidget* control);

 signals:
  // Once, when the store comes to know its values, before the reread.
  void knownChanged(bool known);

 private:
  QStringList keys_;
  std::function<void()> reread_;
  bool known_ = false;
};

// What a screen says while the values it shows wait for the store: the one
// wording every screen uses.
QString waitingForValuesText();

// A line that says waitingForValuesText() while the store does not know its
// values, and is hidden once it does (with the owner's follower, when it
// has one, so that the line goes as the owner's controls come back).
class StoreWaitNotice : public QLabel {
  Q_OBJECT
 public:
  explicit StoreWaitNotice(QWidget* parent, StoreFollower* follower = nullptr);

  // Whether it says so (also while its screen is not shown).
  bool waiting() const { return !isHidden(); }
};

}  // namespace vp
