// What the stores kept in one property-list file (the user defaults, the
// cloud key-value store) share about taking a new value and about reading
// their file.
#pragma once

#include "platform/FileLock.h"
#include "platform/PropertyList.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QMap>
#include <QStringList>
#include <QObject>
#include <QTimer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <time.h>

namespace vp {

// A store's file with one more value: `dictionary` with `key` set to
// `value`, serialised whole. A value that would take the file past what a
// reader takes (PlistLimits), or that `format` cannot hold, is refused: the
// stores say so and keep saving the rest, where a value kept in memory would
// make every later save fail. Returns the file's bytes and sets the entry;
// on refusal returns nothing, leaves `dictionary` as it was and says why.
QByteArray setWithinLimits(QVariantMap& dictionary, const QString& key, const QVariant& value, PlistFormat format,
                           QString* error = nullptr);

// One version of a file as the file system tells it: any write moves its
// size or times, a replacement its identity. Its change time is this
// machine's own: a sync tool can set the modification time from another
// machine's clock, never the change time.
struct FileVersion {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  static FileVersion of(const QString& path);
  bool operator==(const FileVersion& other) const;
  // When this machine last saw the file change, in ms since the epoch.
  qint64 changedAtMs() const;
  // Its text, as a store notes it in its lock file, and back.
  QByteArray text() const;
  static FileVersion fromText(const QByteArray& text);
};

// A store's file as settledRead() or a SettledReadWait found it.
struct SettledRead {
  enum Outcome {
    Read,          // `value` holds the dictionary the file holds
    Missing,       // there is no file
    Unreadable,    // it is what no store can read (`bytes` as read), an
                   // empty file included, and has been for a good while
    BeingWritten,  // it is torn, empty or new, and changed in the last seconds
    Failed,        // it could not be read at all (permissions, I/O)
  };
  Outcome outcome = Missing;
  QVariantMap value;
  QByteArray bytes;
  // The version read (for Read and Unreadable).
  FileVersion version;
  // Why, for every outcome but Read and Missing: for BeingWritten and a file
  // that does not parse the reason alone, else the reader's
  // "cannot read <path>: <reason>".
  QString error;
  int errorNumber = 0;
};

// How long a store's file must stay as it is, by this machine's clock,
// before it is taken: a file that one of the stores wrote whole (noted in
// the store's lock file, see noteWritten()) is taken at once; any other,
// whole or not, only once it has not changed for `quiet`, since a sync tool
// may be writing it over in place (pausing now and then, truncating it or
// not); and a torn or empty one is unreadable only once it has not changed
// for `unreadableAfter`.
// A store that still cannot read its file `knownWithin` after it started
// goes on from the last version of it that it knew.
struct SettleTimes {
  std::chrono::milliseconds quiet{2000};
  std::chrono::milliseconds unreadableAfter{10000};
  std::chrono::milliseconds knownWithin{30000};

  // What the stores use; tests of other things shorten it.
  static SettleTimes standard();
  static void setStandard(const SettleTimes& times);

  // For a store that knows no version of its file (none read or written
  // here, nothing kept beside its kept changes: a first start): a torn or
  // empty file may be the user's values still arriving, and is unreadable
  // only once it has stayed so, unchanged, for `knownWithin`.
  SettleTimes withNothingKnown() const;
};

// The lock file of a store's file: held while the file is read, merged and
// replaced; it notes the version written last.
QString lockPathOf(const QString& path);

// After a store replaced its file at `path` under `lock`: notes the version
// now there as one written whole, and answers it.
FileVersion noteWritten(FileLock& lock, const QString& path);

// One look at a store's property-list file (a dictionary) at `path`, which
// never waits for it: see SettleTimes for when a file is taken (Read) and
// when it is BeingWritten, Unreadable.
SettledRead settledRead(const QString& path, const SettleTimes& times = SettleTimes::standard());

// The look a store takes when its file changed: settledRead() between two
// saves, under the file's lock, so that no store's save is caught between
// its rename and its note (its whole version would look new and unnoted,
// and be waited for). Nothing while another holds the lock: a save is under
// way, and the caller looks again shortly (StoreFileWatch::lookAgainSoon()).
// Where no lock can be had (its folder is gone or cannot hold the lock
// file) the file is read as it is.
std::optional<SettledRead> settledReadBetweenSaves(const QString& path,
                                                   const SettleTimes& times = SettleTimes::standard());

// A wait on a thread of its own for a store's file to settle: until it
// reads whole and may be taken, or is gone for `quiet`, or has stayed torn
// or empty unchanged for `unreadableAfter`; however long that takes. What
// it then reads is handed to `settled` on `receiver`'s thread. Destroying
// the wait first cancels the hand-over. The receiver keeps the wait and
// destroys it before it goes (a member does).
class SettledReadWait {
 public:
  using Settled = std::function<void(const SettledRead& read)>;
  static std::unique_ptr<SettledReadWait> start(const QString& path, QObject* receiver, Settled settled,
                                                const SettleTimes& times = SettleTimes::standard());
  ~SettledReadWait();
  SettledReadWait(const SettledReadWait&) = delete;
  SettledReadWait& operator=(const SettledReadWait&) = delete;

 private:
  struct State;
  explicit SettledReadWait(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Whether two property-list values are the same, type for type.
bool sameValue(const QVariant& a, const QVariant& b);
bool sameValue(const std::optional<QVariant>& a, const std::optional<QVariant>& b);

// Milliseconds since the epoch, by this machine's clock.
qint64 nowMs();

// Starts the single-shot `timer` on its own thread unless it runs already:
// it fires at most its interval after the first of many starts, however
// often they come, where a start that restarted it would put it off for as
// long as they keep coming.
void startUnlessRunning(QTimer& timer);

// The order of what the stores of this process see and do: each change made
// here, and each version of a file at the moment this process first sees it
// begin, takes the next number. A change is later than a version when its
// number is greater: never a comparison of clock readings, which can tie or
// jump.
qint64 nextStoreEvent();

// The file in which a store first saw a version other than the one it
// holds begin to arrive (see noticeVersion()).
struct SeenFile {
  ino_t ino = 0;
  // That file as it read whole when a change of ours was made after it was
  // seen: finished then, so that a write to it since begins a version of
  // its own.
  FileVersion wholeAtChange;
  FileVersion looked;  // the file as it was last read for that
};

// Notes in `seenAt` (nextStoreEvent(); 0 while nothing was seen since the
// version the store holds, `held`) when this process first saw the version
// of the store's file at `path` now there begin to arrive. Another file
// renamed in over the one first seen is a version of its own, first seen
// now; one written in place is the same version however long its writing
// takes, unless it read whole when a change of ours was made on it: a write
// to it since began after that change. `forChange`: a change of ours is
// about to take its number, and the file is looked at for that.
void noticeVersion(const QString& path, const FileVersion& held, qint64& seenAt, SeenFile& seen,
                   bool forChange = false);

// How a value that both sides changed is merged where ours is the later
// change. A value is one value, taken whole from the later change: a pair,
// a point, a record, a service. Only a value that is a collection of
// separate user items is merged by its parts, and only as the code that
// owns its key declares it (declareMergeShape()):
// - Fields: a dictionary (or a JSON object kept as data) merged field by
//   field, each field by its own shape (whole unless named, or unless the
//   shape says how every other field is merged);
// - Items: a list (or a JSON list kept as data) merged by the items each
//   side added and took out.
// A value that is not of the declared kind on every side is taken whole.
struct MergeShape {
  enum Kind { Whole, Fields, Items };
  Kind kind = Whole;
  // Fields: these fields' shapes (held apart: a shape cannot hold a list of
  // shapes while it is still being declared).
  std::shared_ptr<const std::vector<std::pair<QString, MergeShape>>> named;
  std::shared_ptr<const MergeShape> others;  // Fields: every other field's; whole when none

  static MergeShape whole();
  static MergeShape items();
  static MergeShape fields(std::vector<std::pair<QString, MergeShape>> named);
  static MergeShape fields(std::vector<std::pair<QString, MergeShape>> named, const MergeShape& others);
  // The shape of one field of a Fields value.
  MergeShape field(const QString& name) const;
};

// Declares how both stores merge the value under `key`. Process-wide; the
// code that owns the key declares it before it writes it (a namespace-scope
// MergeShapeDeclaration does). A key declared again takes the new shape.
void declareMergeShape(const QString& key, const MergeShape& shape);
MergeShape mergeShapeOf(const QString& key);

struct MergeShapeDeclaration {
  MergeShapeDeclaration(const QString& key, const MergeShape& shape) { declareMergeShape(key, shape); }
};

// A change this process made to one key of a store's file, against its
// base: what the key held in the version of the file the change was made
// on. Once a version of the file holds the change (we wrote it, or read it
// back), that version is its base: a version seen after it that changes the
// key, sets it back or removes it is a change made there.
struct OwnChange {
  std::optional<QVariant> value;  // nullopt: removed
  std::optional<QVariant> base;   // what the key held when it was changed
  qint64 madeAt = 0;              // when, as nextStoreEvent() orders it; 0
                                  // for a change kept from an earlier run,
                                  // older than anything seen
  // When, by this machine's clock: kept with a change kept without its base,
  // for telling at a later start whether the file was made after it.
  qint64 madeAtMs = 0;
  bool written = false;           // in the file as we wrote it last
  // Made while the store held no version of its file yet (it was still
  // being written): `base` is what the store showed, not what the file
  // holds. Kept for the next start so, the base is the file's value then.
  bool baseShownOnly = false;
  // Kept without its base (made while the file was still being written).
  // Against a version of the file that was being written then, it stands;
  // a version another writer made after it wins: see `keptWhileWritten`.
  bool baseUnknown = false;
  // For a change kept without its base: the file as it was while being
  // written when the change was kept (nothing when unknown).
  FileVersion keptWhileWritten;
  // Derived from stored values by this process, not made by the user: in
  // any merge it is the earlier change, so a change made elsewhere wins.
  bool derived = false;
  // Kept by another run of the store, and not numbered in this one: that
  // run (KeptChanges) and `madeAt` there, for ordering it against the files
  // that run set aside.
  QString keptRun;
  qint64 keptAt = 0;
  // Made on values the store did not know: it went on from nothing while a
  // version of its file could still turn up (a file still being written at
  // the bound, one set aside), and `shown` is what it showed for the key
  // then (a factory value, nothing). Against the version that turns up it
  // is the edit it is: a record carries only the fields it changed from
  // `shown`, a removal removes. Kept until it is merged with such a version.
  bool onUnknown = false;
  std::optional<QVariant> shown;
  // Kept without its base: what the key held in the last version of the
  // file known here when the change was taken back (`knownBase` is valid
  // only with `hasKnownBase`). A version another writer made after the
  // change changed the key only where it differs from that.
  bool hasKnownBase = false;
  std::optional<QVariant> knownBase;
  // Kept for a later start after it was made on a version of the file that
  // the store had seen begin and not taken yet (still being written, or not
  // lain still long enough): that version as it was when the change was
  // kept (see keepLaterThanFile()). Against it the change stays the later
  // one: against that file as it was where `laterThanWhole` (it read whole
  // when a change was made on it, so that a write to it since began after
  // the change), else against that file however it was finished in place.
  FileVersion laterThan;
  bool laterThanWhole = false;
};
using OwnChanges = QMap<QString, OwnChange>;

// Records that `key` changes from `before` to `value` now. A key changed
// again keeps the base of its first change. `fileHeld` false: the store
// holds no version of its file yet. `derived`: the value is derived from
// stored values, not the user's change.
// `onUnknown`: the store went on from nothing while a version of its file
// may still turn up (OwnChange::onUnknown).
void recordChange(OwnChanges& changes, const QString& key, const std::optional<QVariant>& before,
                  const std::optional<QVariant>& value, bool fileHeld = true, bool derived = false,
                  bool onUnknown = false);

// Kept changes taken back without their base get, as the base a version made
// after them is measured against, what `known` (the last version of the
// file known here, as it was before this start read anything) holds.
void giveKnownBase(OwnChanges& kept, const std::optional<QVariantMap>& known);

// Before `changes` are kept for a later start: each made after this process
// first saw the version of the store's file now at `path` begin (`seenAt`
// and `seen` as noticeVersion() keeps them, the store holding `held`) notes
// that version, so that it stays the later change against it then, as it
// is in this run. The caller calls noticeVersion() first.
void keepLaterThanFile(OwnChanges& changes, const QString& path, const FileVersion& held, qint64 seenAt,
                       const SeenFile& seen);

// Our changes are in the file as we wrote it: each one's base is now the
// value written.
void markWritten(OwnChanges& changes);

// What a store changed in `now` since it held `then`, each against `then`'s
// value, made at `madeAt` (nextStoreEvent()). Compared as they read: a key neither holds
// reads as what lies `underneath` (registered defaults).
OwnChanges changesBetween(const QVariantMap& then, const QVariantMap& now, qint64 madeAt,
                          const QVariantMap& underneath = {});

// What a store held of its file before `changes` (those not written yet)
// were made to `values`.
QVariantMap withoutUnwritten(const QVariantMap& values, const OwnChanges& changes);

// Watches a store's file for the versions other writers leave: created,
// rewritten in place, renamed over. `noticed` runs at once for each event
// of the file or of its folder (for noting when a version began to arrive),
// `look` once they have stopped for a moment; both on `owner`'s thread,
// which keeps the watch. A folder that is not there yet is watched once
// watch() finds it (the stores call it after every write and look).
class StoreFileWatch {
 public:
  StoreFileWatch(const QString& path, QObject* owner, std::function<void()> noticed, std::function<void()> look);
  StoreFileWatch(const StoreFileWatch&) = delete;
  StoreFileWatch& operator=(const StoreFileWatch&) = delete;
  void watch();
  // `look` runs again a moment from now, as after an event (another
  // store's save under way kept the owner from looking now).
  void lookAgainSoon();

 private:
  QString path_, folder_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
};

// A store's file that was set aside as unreadable (torn and left so for
// long), watched in case its writer was only slow: once it changes and then
// reads whole and settles, `whole` runs on `owner`'s thread with what it
// holds. A file that changes and stays torn is waited for again.
class SetAsideWatch {
 public:
  using Whole = std::function<void(const SettledRead& read)>;
  // `asidePath` holds the file as `setAsideAs` found it.
  SetAsideWatch(const QString& asidePath, const FileVersion& setAsideAs, QObject* owner, Whole whole);
  ~SetAsideWatch();
  SetAsideWatch(const SetAsideWatch&) = delete;
  SetAsideWatch& operator=(const SetAsideWatch&) = delete;
  QString path() const { return path_; }

 private:
  void changed();
  QString path_;
  QObject* owner_;
  Whole whole_;
  FileVersion seen_;
  QFileSystemWatcher watcher_;
  std::unique_ptr<SettledReadWait> wait_;
};

// A three-way merge of our changes into `theirs`, a version of the file that
// another writer made and that this process first saw begin at `theirsAt`
// (nextStoreEvent()).
// For each of our changes, against its base:
// - the file still holds the base: ours stands, and is to be written;
// - the file holds our value: the other side has it, the change is no
//   longer only ours;
// - the file changed it too: the later change wins. Ours is later when it
//   was made after this process first saw their version begin to be
//   written, so a version that was being written when our change was made,
//   however late it is finished, never wins over it. The later change is taken whole, unless the key is declared
//   to merge by its parts (see MergeShape): then a later change of ours
//   carries only the fields it changed, or the items it added (after
//   theirs) and took out; a later change of theirs is taken whole. A value
//   derived here (OwnChange::derived) is never the later change.
// A change kept without its base is made on what `theirsVersion` holds,
// unless that is a version another writer made after it (another file,
// changed since): then that version's value stands.
// `underneath` is what a key the file does not hold reads as (registered
// defaults), for telling what changed. Answers the merged dictionary; the
// changes that still stand stay in `changes` (not written, against `theirs`),
// the others leave it, and those of ours that a later change beat are named
// in `beaten`.
QVariantMap mergeOwnChanges(const QVariantMap& theirs, OwnChanges& changes, qint64 theirsAt,
                            const QVariantMap& underneath = {}, QStringList* beaten = nullptr,
                            const FileVersion& theirsVersion = {});

// The changes of ours not written yet that were made before the store held
// any version of its file (made while it was being written, or kept so by
// an earlier run): made on that version, whatever it holds once finished.
OwnChanges madeBeforeItsFileWasHeld(const OwnChanges& changes);

// A store's file set aside as unreadable and then finished by its writer:
// `finished` is that version, first seen begin at `arrivedAt`. The store held
// `base` when it set the file aside and holds `held` now; `own` are its
// changes, and `madeOnIt` those made on that version before the store held
// any (madeBeforeItsFileWasHeld() as it set the file aside), which stand
// against it whatever `base` holds. What changed since `base`, and those,
// are merged into `finished` as changes of ours (made when `own` says,
// where it knows), a later change of either side winning. Answers the
// merged values; `back` gets the changes of ours that turn `held` into
// them, and `beaten` the keys where `finished` won.
QVariantMap mergeBackSetAside(const QVariantMap& finished, qint64 arrivedAt, const QVariantMap& base,
                              const QVariantMap& held, const OwnChanges& own, const OwnChanges& madeOnIt, qint64 now,
                              const QVariantMap& underneath, OwnChanges* back, QStringList* beaten);

// `values` with the changes that are not written yet made to them.
void applyUnwritten(QVariantMap& values, const OwnChanges& changes);

// The changes not written yet, and whether there are any.
OwnChanges unwrittenOf(const OwnChanges& changes);
bool anyUnwritten(const OwnChanges& changes);

}  // namespace vp
