// Changes a store could not write before the application ended, kept for
// the next start: a small file of this machine's, outside the folder the
// store's own file is in (a sync folder, the config folder), named after
// where that file's folder or file is as the file system resolves it. Every
// process of the store keeps its changes in the same file: each adds to what
// is there, under the file's lock, and a start that has written them takes
// out only those it wrote, unchanged since; the file goes once it holds
// nothing. A process that finds another holding that file's lock when it
// keeps does not wait: it keeps in a file of its own beside it, which the
// next start takes into the shared one. What keeps killed half-way left
// beside it is swept first. What goes wrong is said in one line, in the
// store's name.
#pragma once

#include "platform/FileLock.h"
#include "platform/PropertyListStore.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vp {

class KeptChanges {
 public:
  // The kept changes of the store `store` (the name its lines begin with)
  // whose file is `storeFile`, found through `storePath` (its folder or the
  // file, named in any way that leads there), in
  // "<XDG data>/voidpane/<kind>/".
  KeptChanges(const QString& store, const QString& storeFile, const QString& kind, const QString& storePath);

  QString path() const { return path_; }

  // Adds `changes`, which could not be written to the store's file, to what
  // the file holds, each with the value it was made against, and names them
  // in one line: where they wait for the next start, or that they are lost.
  // With `say` false the line waits for sayKept(): a quit keeps its changes
  // before it waits for a file, so that a kill during the wait loses none,
  // and says so only when the wait did not write them. Once kept they are
  // ours (see written()). A kept file that cannot be read (damaged, empty,
  // a folder in its place) is moved aside with one line, and keeping goes on.
  void keep(const OwnChanges& changes, bool say = true);
  void sayKept();

  // What the file holds now, which becomes ours: changes made before
  // anything this run sees, each against its base, to be written only where
  // the store's file still holds it. Keys in `baseUnknown` were kept
  // without their base (by an older version, or made before the store held
  // its file): their base is the value the file holds when it is read. Nothing when there is none, or when
  // it cannot be read (moved aside, said).
  OwnChanges take(QSet<QString>* baseUnknown = nullptr);

  // As take(), without ever waiting for another process that holds the
  // kept file's lock: then it answers nothing now, a thread of its own
  // waits for the lock, and what is taken then is handed to `later` on
  // `receiver`'s thread (the receiver keeps this, a member does).
  OwnChanges takeWithoutWaiting(QObject* receiver, std::function<void(OwnChanges)> later);

  // Ours are in the store's file now: they leave the kept file, where they
  // still stand as we kept or took them. The caller holds the store's own
  // mutex, as for keep() and take(). While another process holds the kept
  // file's lock, a thread of its own takes them out once it is free.
  void written();

  // The last version of the store's file that this store read whole or
  // wrote itself, kept beside the kept changes (0600, written atomically):
  // a store that cannot read its file (damaged, emptied by a power loss,
  // still torn long after the start) goes on from it, never from factory
  // values. rememberVersion() takes the file's bytes as read or written and
  // answers whether they differ from what was kept last: the store then
  // calls keepRememberedVersion() soon after, off its saves (a save is not
  // held up by a second write), and before it goes. A failure is said once
  // and tried again with the next version. lastKnownVersion() answers the
  // version remembered last, nothing when there is none or it cannot be
  // read (said).
  bool rememberVersion(const QByteArray& fileBytes);
  void keepRememberedVersion();
  std::optional<QVariantMap> lastKnownVersion() const;
  QString knownVersionPath() const { return knownPath_; }

  // Files of the store's set aside as unreadable while their writers may
  // still finish them: each is another writer's version until the store
  // merges it back, across restarts too. The store notes each when it sets
  // it aside (all in one file, 0600, written atomically, a failure said),
  // and a later start merges each once it is finished, as the running store
  // would have; a note goes once its file is merged, or once the file is
  // gone. readSetAsides(), at the start before the store reads its file,
  // reads them and numbers them (nextStoreEvent()) before anything that
  // start sees, in the order they were noted in: each version by when it
  // began to be written, the changes made on it while it was being written
  // after it; the changes kept by the run that noted a file keep their
  // place against it too (take() numbers them so), made before it began or
  // after. setAsidesNoted() answers those whose file is still there, oldest
  // first.
  struct SetAside {
    QString path;          // where it lies now
    FileVersion version;   // as it was set aside
    QVariantMap base;      // what the store held of its file then
    OwnChanges madeOnIt;   // see mergeBackSetAside()
    qint64 arrivedAt = 0;  // when it began to arrive (nextStoreEvent())
    QString run;           // the run whose numbering that is, as read
  };
  void readSetAsides();
  // Notes `aside`, or notes it again as it is now (the same path).
  void noteSetAside(const SetAside& aside);
  void forgetSetAside(const QString& path);
  std::vector<SetAside> setAsidesNoted();
  // Whether the store's file is missing because the store set it aside and
  // no store wrote a version in its place since (a full disk): a noted file
  // set aside after the version the store's lock file notes as written last.
  bool setAsideWithNothingInItsPlace();
  QString setAsidePath() const { return asidePath_; }

 private:
  OwnChanges takeUnder(QSet<QString>* baseUnknown);
  QString keepBeside(const OwnChanges& changes);

  QString store_;
  QString storeFile_;
  QString path_;
  QString knownPath_;
  QString asidePath_;
  std::vector<SetAside> notes_;  // noted, not merged yet, as numbered here
  QSet<QString> forgotten_;      // merged or gone since the notes were read
  // Changes kept by the runs that noted those files, by that run and when
  // they were made there: numbered here with the files.
  QMap<std::pair<QString, qint64>, qint64> keptAt_;
  QByteArray rememberedHash_;  // of the version remembered last by this process
  QByteArray toKeep_;          // that version, while it is not kept yet
  bool rememberFailing_ = false;
  OwnChanges ours_;   // kept or taken here, not written yet
  QString besidePath_;  // this process's own, while the shared one was held
  OwnChanges beside_;   // kept there, not written yet
  QString unsaid_;    // the line keep() held back
  std::unique_ptr<FileLock::Wait> takeWait_;  // for the lock, to take

  void writeSetAsides();
};

}  // namespace vp
