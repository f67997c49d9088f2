// The cloud key-value store: a property-list file in a sync folder that a
// sync tool may share between machines. Every write reads, merges and
// replaces the file atomically while holding the folder's lock (FileLock),
// so that no process loses another's keys; changes that another process or
// machine makes to the file are announced once, with the reason and the
// changed keys, never our own. A change that cannot be written (a full disk)
// leaves the file as it was, is said once, stays in memory and is written
// with the next change, synchronize() or a retry every few seconds. While
// another process holds the lock the changes wait in memory too: one line
// says so, a thread of its own waits for the lock, and they are written
// once it is free; the caller (the GUI thread) never waits for it. A file
// that a sync tool is rewriting in place is not waited for either: a thread
// of its own watches it, the changes wait in memory (one line says so), and
// they are merged into it and written once it reads whole; a start takes it
// then. What this store wrote is kept as its own until the file reads whole
// again: a writer whose pieces landed in our new file, leaving it unreadable,
// gets it moved aside and our values written again; should that writer
// still finish the file moved aside, it is merged back. A folder that is not there (a share
// not mounted yet) is never made in its place: the changes wait in memory
// and are tried again every few seconds. At quit, what still waits is
// written if that can be done within a few seconds; else it is named and
// kept outside the sync folder, added to what other processes kept there,
// and the next start writes it. A value that would take the file past what
// a reader takes is refused.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include "platform/FileLock.h"
#include "platform/KeptChanges.h"
#include "platform/PropertyListStore.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vp {

class CloudKeyValueStore : public QObject {
  Q_OBJECT
 public:
  static constexpr int kQuitWaitMs = 3000;

  enum ChangeReason { ServerChange = 0, InitialSyncChange = 1, QuotaViolationChange = 2, AccountChange = 3 };

  // Posted on the notification centre (sender: the store) for external
  // changes; userInfo {reasonKey: int, changedKeysKey: [text]}.
  static inline const QString didChangeExternallyNotification =
      QStringLiteral("CloudKeyValueStoreDidChangeExternally");
  static inline const QString reasonKey = QStringLiteral("reason");
  static inline const QString changedKeysKey = QStringLiteral("changedKeys");

  // The application's store in $VOIDPANE_CLOUD_DIR, else
  // "<XDG data>/voidpane/cloud", which is made when it is not there.
  static CloudKeyValueStore& defaultStore();

  // The store of the file in `folder`, which is used as it is: a folder
  // that is not there is waited for, not made.
  explicit CloudKeyValueStore(const QString& folder, QObject* parent = nullptr);
  ~CloudKeyValueStore() override;

  QString folder() const { return folder_; }
  QString filePath() const;

  QVariant object(const QString& key) const;
  std::optional<QString> string(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;
  std::optional<QVariantList> array(const QString& key) const;
  std::optional<QVariantMap> dictionary(const QString& key) const;
  bool boolValue(const QString& key) const;
  qint64 integer(const QString& key) const;
  double doubleValue(const QString& key) const;

  // True when the change is in the file; false when it is kept in memory
  // only for now (see above) or the value cannot be stored at all.
  // Changes are written on the store's thread.
  bool set(const QString& key, const QVariant& value);
  bool remove(const QString& key);
  QStringList allKeys() const;
  QVariantMap dictionaryRepresentation() const;

  // Whether changes made here wait in memory to be written.
  bool hasUnwrittenChanges() const;

  // Whether the store holds what its file holds: false while a file still
  // being written is awaited.
  bool holdsItsFile() const;

  // Writes pending changes and reloads the file; announces what others
  // changed since the last look. False when the folder cannot be used.
  bool synchronize();

  // Before the application quits: writes what waits, trying for up to
  // `bound` (the lock held by another process, a file still being written,
  // a full disk), with one line saying that it waits. What still cannot be
  // written is named in one line and kept for the next start of a store on
  // this folder, which writes it as any change. True when nothing is left
  // waiting. The application's store does this by itself at quit.
  bool writeBeforeQuit(std::chrono::milliseconds bound = std::chrono::milliseconds(kQuitWaitMs));

  // Before the process ends at once (an interrupt): what waits is kept for
  // the next start, as writeBeforeQuit() keeps what it cannot write, without
  // trying to write it first. True when nothing was waiting.
  bool keepBeforeExit();

  // Where changes that could not be written before a quit wait for the next
  // start: a file of this machine's, outside the sync folder, named after
  // the folder as the file system resolves it (links followed), however
  // the folder was named.
  QString keptChangesPath() const { return keptFile_.path(); }

 signals:
  void didChangeExternally(int reason, const QStringList& keys);

 private:
  static constexpr int kRetryMs = 2000;
  static constexpr int kKeepKnownMs = 1000;
  static constexpr int kLooksPerWrite = 8;

  bool write(const QString& key, const std::optional<QVariant>& value);
  bool writePending();
  // Writes the pending changes under `fileLock`, or under the lock taken
  // now when it is free; else waits for it.
  // `looks`: how many times this write has looked at the file.
  bool writePendingUnder(std::unique_ptr<FileLock> fileLock, int looks = 1);
  bool waitForLock();
  QByteArray serialiseWithinLimits(QString* error);
  bool cannotWrite(const DomainError& e);
  void changeEvent();
  // The file changed, or something beside it; `forChange`: a change of ours
  // is about to be made (see noticeVersion()).
  void noticeChange(bool forChange = false);
  qint64 arrivedAt();
  QStringList takeVersion(const SettledRead& read);
  void rewriteAllOfOurs();
  // `mayTurnUp`: a version of the file may still turn up (one set aside,
  // one that cannot be read now), which what the store goes on from gives
  // way to.
  QStringList goOnFromKnown(bool mayTurnUp = true);
  // How long the file is waited for: longer while the store knows no
  // version of it (SettleTimes::withNothingKnown()).
  SettleTimes settleTimes() const;
  void remember(const QByteArray& fileBytes);
  OwnChanges unwritten() const;
  void announce(const QStringList& keys);
  void announceLater(const QStringList& keys);
  void pickUpExternalChanges();
  QString problem(const SettledRead& read) const;
  bool moveUnreadableAside(QString* aside);
  void watchSetAside(const QString& aside, const SettledRead& read);
  void watchAside(const KeptChanges::SetAside& note);
  void takeSetAside(const QString& aside, const SettledRead& read);
  void watchNotedSetAside();
  bool waitForFile(const SettledRead& read);
  bool waitForFolder();
  void watchFileUntilSettled();
  void fileSettled(const SettledRead& read);
  void takeKeptChanges();
  void adoptKept(OwnChanges kept);
  bool keepForNextStart();
  OwnChanges toKeep();

  QString folder_;
  KeptChanges keptFile_;
  mutable std::recursive_mutex mutex_;
  QVariantMap values_;       // what this process sees
  OwnChanges own_;           // our changes that another writer's version has not shown yet
  FileVersion lastVersion_;  // the version of the file we read or wrote last
  qint64 changeSeen_ = 0;     // when we first saw the file differ from it
                              // (nextStoreEvent(); 0: not since)
  SeenFile changeSeenFile_;                    // the file seen then
  bool writeFailing_ = false;
  bool fileBusy_ = false;          // the file was still being written at the last try
  bool folderMissing_ = false;     // the folder was not there at the last try
  bool awaitedAtStart_ = false;     // no version of the file held yet
  bool nothingKnown_ = false;       // no version kept here at the start
  // Gone on from nothing while a version of the file may still turn up:
  // changes made now are made on values the store does not know.
  bool fromNothing_ = false;
  // What the store holds is to be written though no change of ours waits
  // (the file it set aside, with nothing written in its place yet).
  bool mustWrite_ = false;
  std::optional<QVariantMap> knownAtStart_;  // the last version known here then
  QTimer retry_;
  QTimer keepKnown_;  // keeps the version remembered last
  std::unique_ptr<FileLock::Wait> lockWait_;  // while another holds the lock
  std::unique_ptr<SettledReadWait> fileWait_;  // until the file has settled
  StoreFileWatch fileWatch_;                   // versions other writers leave
  // Each unreadable file moved aside and not merged back yet, by where it
  // lies: noted (its base is what we held of the file then), and watched.
  struct Aside {
    KeptChanges::SetAside note;
    std::unique_ptr<SetAsideWatch> watch;
  };
  std::map<QString, Aside> asides_;
};

}  // namespace vp
