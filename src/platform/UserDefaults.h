// The user-defaults store: a persistent domain saved as a property list under
// the XDG config folder, over a registration domain that is never saved.
// Every write posts `didChangeNotification` synchronously on the writing
// thread and emits `changed(key)`. A write that cannot be saved (a full
// disk) leaves the file as it was and is said once; the values stay in
// memory and are saved with the next write, or by a retry every few seconds.
// A file that another program is still writing (a sync tool rewriting it in
// place) is not waited for: the store starts without it and takes it once
// it reads whole. The file is watched: a version another writer leaves
// (created, rewritten in place, renamed over) is taken once it has settled,
// merged three ways with the changes made here, and announced. A file set
// aside as unreadable whose writer then finishes it is merged back. Changes
// made meanwhile wait in memory, said once, and are then merged into it and
// saved. At quit they are saved if the file settles
// within a few seconds; else, or when the process ends at once (an
// interrupt), they are named in one line and kept outside the config folder
// for the next start, which saves them merged into the file.
#pragma once

#include "platform/KeptChanges.h"
#include "platform/PropertyListStore.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vp {

class UserDefaults : public QObject {
  Q_OBJECT
 public:
  static constexpr int kQuitWaitMs = 3000;

  // Notification posted after every write; userInfo {"key": key}.
  static inline const QString didChangeNotification = QStringLiteral("UserDefaultsDidChange");

  // The application's store: "<XDG config>/voidpane/Preferences.plist".
  static UserDefaults& standard();

  // A store persisted at `filePath` (an empty path keeps it in memory only).
  explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
  ~UserDefaults() override;

  QString filePath() const { return path_; }

  void registerDefaults(const QVariantMap& defaults);
  QVariantMap registeredDefaults() const;

  // The value of a key in the persistent domain, else the registration
  // domain; an invalid QVariant when neither holds it.
  QVariant object(const QString& key) const;
  bool contains(const QString& key) const { return object(key).isValid(); }
  bool persistentContains(const QString& key) const;

  // Typed reads. A value of another type reads as absent (or 0 / false),
  // except that numbers read as text and numeric text reads as a number.
  std::optional<QString> string(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;
  std::optional<QVariantList> array(const QString& key) const;
  std::optional<QStringList> stringArray(const QString& key) const;
  std::optional<QVariantMap> dictionary(const QString& key) const;
  bool boolValue(const QString& key) const;
  qint64 integer(const QString& key) const;
  double doubleValue(const QString& key) const;

  // Writes a value (an invalid QVariant removes the key).
  void set(const QString& key, const QVariant& value);
  // Writes a value that its writer built on `madeAgainst` (what it showed:
  // a factory value, a lock that read as locked): the change is merged
  // against that with a value the file brings for it, and is a change
  // wherever it differs from it, even where the store holds it already.
  void set(const QString& key, const QVariant& value, const QVariant& madeAgainst);
  void remove(const QString& key);
  // Writes a value derived from stored values (a factory value made a stored
  // one, an older key migrated, a leftover cleaned up; an invalid QVariant
  // removes the key). Saved as set() saves it, but it is never the user's
  // change: in any merge with a version of the file (another writer's, a
  // file set aside and finished later) that version's value wins.
  void setDerived(const QString& key, const QVariant& value);

  // Everything visible: registration domain overlaid by the persistent one.
  QVariantMap dictionaryRepresentation() const;
  QVariantMap persistentDomain() const;

  // Before the application quits: changes waiting for a file still being
  // written are saved once it has settled, waiting up to `bound` for that,
  // with one line saying that the quit waits. What still cannot be saved is
  // named in one line and kept for the next start of a store of this file.
  // True when nothing is left waiting. The application's store does this by
  // itself at quit.
  bool writeBeforeQuit(std::chrono::milliseconds bound = std::chrono::milliseconds(kQuitWaitMs));

  // Before the process ends at once (an interrupt): what waits is kept for
  // the next start, as writeBeforeQuit() keeps it, without waiting first.
  // True when nothing was waiting.
  bool keepBeforeExit();

  // Where changes that could not be saved before a quit wait for the next
  // start.
  QString keptChangesPath() const { return keptFile_.path(); }

  // Re-reads the file (used at start and by tests that simulate a restart).
  void reload();

  // Whether the store holds what its file holds: false while a file still
  // being written is awaited (the values then are the registered ones and
  // the changes made here).
  bool holdsItsFile() const;

  // Whether what the store holds is what the user saved: false from the
  // start while the file is awaited. A store that cannot read its file (set
  // aside as unreadable, gone, or still being written `knownWithin` after
  // the start) goes on from the last version of it that it read or wrote
  // itself (kept beside the kept changes), with the changes made here over
  // it, and knows its values from then on; a version of the file finished
  // later is merged with them as another writer's.
  bool knowsItsValues() const;

  // What a start derives from the stored values (factory values made stored
  // ones, older keys migrated, leftovers cleaned up) is derived from what
  // the file holds, never in its place: `derive` runs on `context`'s thread
  // at once when the store holds its file, else once the file has been read
  // whole, before the store announces what it brought.
  void whenItHoldsItsFile(QObject* context, std::function<void()> derive);

  // As whenItHoldsItsFile(), but until the store knows its values
  // (knowsItsValues()): once the file has been read whole and, where a file
  // was set aside as unreadable, once its writer finished it and it was
  // merged back. What is built on stored values (a screen's state, what a
  // start derives) waits for this; it may never come.
  void whenItKnowsItsValues(QObject* context, std::function<void()> fn);

  // While a batch lives, changes (from any thread) are kept in memory and
  // then saved together, once, when the outermost batch ends.
  class Batch {
   public:
    explicit Batch(UserDefaults& defaults);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    UserDefaults& defaults_;
  };

 signals:
  void changed(const QString& key);
  // After changed(): the new value came from the file (another writer's
  // change, or the file's values once it read whole), not from this process.
  void changedInFile(const QString& key);

 private:
  static constexpr int kRetryMs = 2000;
  static constexpr int kLockRetryMs = 50;
  static constexpr int kKeepKnownMs = 1000;
  static constexpr int kLooksPerSave = 8;

  void load();
  void awaitFile();
  // The file changed, or something beside it; `forChange`: a change of ours
  // is about to be made (see noticeVersion()).
  void noticeChange(bool forChange = false);
  void pickUpExternalChanges();
  void watchSetAside(const QString& aside, const SettledRead& read);
  void watchAside(const KeptChanges::SetAside& note);
  void takeSetAside(const QString& aside, const SettledRead& read);
  void watchNotedSetAside();
  void announceNow(const QStringList& keys);
  qint64 arrivedAt();
  // `mayTurnUp`: a version of the file may still turn up (one still being
  // written, one set aside), which what the store goes on from gives way to.
  bool goOnFromKnown(bool mayTurnUp);
  // How long the file is waited for: longer while the store knows no
  // version of it (SettleTimes::withNothingKnown()).
  SettleTimes settleTimes() const;
  void remember(const QByteArray& fileBytes);
  void knownBoundReached();
  QStringList takeVersion(const SettledRead& read);
  void moveUnreadableAside(const SettledRead& read);
  // Takes what the file holds as the persistent domain; what no store can
  // read is moved aside.
  void take(const SettledRead& read);
  // The file once it has settled, with the changes made meanwhile over it.
  void settle(const SettledRead& read);
  bool save();
  bool saveUnder(std::unique_ptr<FileLock> heldLock, int looks);
  bool sayWaiting();
  void saveUnsaved();
  void runDerivations();
  void runWhenKnown();
  void announce(const QString& key);
  void announceLater(const QStringList& keys);
  bool hasUnwritten() const;
  OwnChanges unwritten() const;
  bool keepForNextStart();
  OwnChanges toKeep();
  void takeKeptChanges();
  void adoptKept(OwnChanges kept);
  void setValue(const QString& key, const QVariant& value, const QVariant* madeAgainst, bool derived);

  QString path_;
  mutable std::recursive_mutex mutex_;
  QVariantMap registered_;
  QVariantMap persistent_;
  bool unsaved_ = false;
  int batches_ = 0;
  bool batchChanged_ = false;
  QTimer retry_;
  std::unique_ptr<SettledReadWait> fileWait_;  // while the file is being written
  OwnChanges own_;                             // ours, not shown by another writer's version yet
  FileVersion lastVersion_;                    // the version of the file read or written last
  qint64 changeSeen_ = 0;                      // when we first saw the file differ from it
                                               // (nextStoreEvent(); 0: not since)
  SeenFile changeSeenFile_;                    // the file seen then
  bool saidWaiting_ = false;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> derivations_;  // until it holds its file
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenKnown_;    // until it knows its values
  KeptChanges keptFile_;
  bool awaitedAtStart_ = false;                // no version of the file held yet
  std::unique_ptr<StoreFileWatch> fileWatch_;  // versions other writers leave
  // Each unreadable file set aside and not merged back yet, by where it
  // lies: noted, watched, and the keys written against what was seen since.
  // Its base is what the store held of the file then, or what a writer saw
  // since where it said so.
  struct Aside {
    KeptChanges::SetAside note;
    std::unique_ptr<SetAsideWatch> watch;
    QSet<QString> seen;
  };
  std::map<QString, Aside> asides_;
  bool knows_ = false;                         // see knowsItsValues()
  bool nothingKnown_ = false;                  // no version kept here at the start
  // Gone on from nothing while a version of the file may still turn up:
  // changes made now are made on values the store does not know.
  bool fromNothing_ = false;
  std::optional<QVariantMap> knownAtStart_;    // the last version known here then
  QTimer knownBound_;                          // from the start, while it does not
  QTimer keepKnown_;                           // keeps the version remembered last
};

}  // namespace vp
