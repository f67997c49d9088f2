// The photo uploader's engine. It keeps four working folders under one root
// ("mySourceFolder", "myDoneFolder", "myBadFolder", "inSessionFolder"),
// watches the source folder, takes a snapshot of its image files, uploads up
// to `maxConcurrent` of them at once and sorts each file into the done folder
// or, once its retries are used up, into the failed folder. With the forever
// loop on, a countdown moves the done files back and the next pass starts.
// Every photo ends, with its bytes intact, in exactly one of the source, done
// or failed folders. A photo is sent once: one that its folder cannot take
// stays where it is, shown as not filed, and is not sent again while its
// content stays the same (kept across runs, see SentPhotos). Its state
// lives on the main thread; reading the source folder's photos for a
// snapshot, looking for the writers of photos and filing sent photos are
// done on worker threads.
#pragma once

#include "DirectoryWatcher.h"
#include "ImageUploaderWithProgressNEW.h"
#include "SentPhotos.h"
#include "platform/DomainError.h"
#include "platform/PhotoCompleteness.h"
#include "platform/Published.h"
#include "TimerModel.h"
#include "UploadItem.h"

#include "settings/MySettingsStore.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vp {

class FolderSelector;

class WatcherModel : public QObject {
  Q_OBJECT
 public:
  explicit WatcherModel(QObject* parent = nullptr);
  ~WatcherModel() override;

  using OptURL = std::optional<QUrl>;

  Published<int> maxConcurrent{10};
  Published<int> maxRetries{2};
  Published<TimerModel*> timermodel{nullptr};
  Published<OptURL> rootURL;
  Published<OptURL> sourceURL;
  Published<OptURL> doneURL;
  Published<OptURL> badURL;
  Published<OptURL> insessionURL;
  Published<std::optional<DomainError>> folderError;
  Published<std::vector<UploadItemPtr>> uploads;
  Published<bool> ispaused{true};
  Published<bool> somethingchanged{false};

  std::deque<UploadItemPtr> pendingUploads;
  std::vector<UploadItemPtr> activeUploads;
  std::vector<QUrl> snapshotURLs;
  std::unique_ptr<DirectoryWatcher> watcher;
  std::shared_ptr<ImageUploaderWithProgressNEW> uploader;
  QUrl uploadEndpoint;
  std::unique_ptr<SettingsManager<MyProfileSettings>> settingmgr1;

  // Seconds a failed upload waits before it is queued again (10.0).
  double retryDelay() const { return retryDelay_; }
  void setRetryDelay(double seconds) { retryDelay_ = seconds; }

  static const QStringList workingFolderNames;  // in creation order
  static void createSubfolders(const QUrl& root);

  // The start-and-pause action: pauses a running engine; otherwise checks
  // the account, resolves the stored folders and, 0.5 s later, unpauses and
  // hands the root (or nothing) to `onPicked`.
  void startProcess(std::function<void(std::optional<QUrl>)> onPicked);
  bool validateAccount();
  int getCountOfSourceURL();
  int getCountOfDoneURL();
  int getCountOfBadURL();
  // The three counts above, walked on a worker (a folder of many photos
  // takes long to walk): `done` gets them on the main thread while the
  // engine exists.
  struct FolderCounts {
    int bad = 0, done = 0, source = 0;
  };
  void countFolders(std::function<void(const FolderCounts&)> done);
  // Folders walked for their counts on the main thread so far, by every
  // engine (tests).
  static int foldersCountedOnMainThread();
  void retryBadOnes();
  void retryDoneOnes();
  void calculateTimeRemaining();
  void clearUploads();
  void toggleSomethingChanged();
  void showdebugstuff();

  // Applies a picked source folder: its parent becomes the root.
  void applySource(const OptURL& picked);

  // Resets (the folder-and-limit trigger) run so far (tests).
  int resetCount() const { return resetCount_; }
  // Photos of the pass whose state the engine follows: those started and
  // not yet sorted (tests).
  int followedItems() const { return int(itemSubscriptions_.size()); }

  // A photo is sent only once its modification and change times are this
  // many seconds old: a writer that pauses for less, or closes the file
  // between its chunks, is not sent a part of the photo.
  static constexpr double quietPeriod = 2.0;
  // Photos left out of the passes until they are quiet and no process has
  // them open for writing (tests).
  int waitingPhotos() const { return int(waiting_.size()); }

  // A quiet photo whose own structure shows that it has not been written to
  // its end (a JPEG short of its end marker, a PNG without its last chunk,
  // ...) waits as one being written does; one that stays so, unchanged, for
  // this many seconds is a damaged photo and is sent as it is (60.0); so is
  // one with parts not written (holes, space set aside) where its format
  // has no zeros. A file that holds nothing yet (no start) waits past it
  // until it is whole; one of nothing but written zeros that stays so for
  // as long is left alone, unsent, until it changes.
  double incompleteWait() const { return incompleteWait_; }
  void setIncompleteWait(double seconds) { incompleteWait_ = seconds; }
  // A photo of which its file system says that parts have not been written
  // yet (holes, space set aside), even where its format allows zeros, is
  // whole only if it stays so: a finished sparse copy looks as a photo set
  // to its full size whose writer has more to write. It goes once it has
  // been unchanged, and no writer has held it, for this many seconds (8.0):
  // more than the writers seen pausing between their pieces (up to 5 s),
  // far more than a copy tool ever leaves a file unchanged while it copies
  // (0.1 s), and little enough that a finished sparse copy goes within
  // about ten seconds. One with parts where its format has no zeros waits
  // incompleteWait() too.
  double settlingTime() const { return settlingTime_; }
  void setSettlingTime(double seconds) { settlingTime_ = seconds; }
  // Photos read so far, by every engine, to judge whether they are whole,
  // and those of them read on the main thread (tests).
  static int photosJudged();
  static int photosJudgedOnMainThread();

  // A photo sent (or failed for good) that its folder could not take stays
  // where it is, is not sent again while its content stays the same, and
  // is tried again after this many seconds, and at every snapshot (10.0).
  double refileDelay() const { return refileDelay_; }
  void setRefileDelay(double seconds) { refileDelay_ = seconds; }
  // Tries so far to file photos that could not be filed before (tests).
  int filingAttempts() const { return filingAttempts_; }
  // Where the photos sent and not yet filed are kept across runs.
  static QString sentRecordPath();

  // Tests: runs with the photo's path after the server has taken it and it
  // has been checked, just before it is moved out of the source folder.
  void setBeforeFilingForTesting(std::function<void(const QString& path)> hook) { beforeFiling_ = std::move(hook); }
  // Tests: runs on the worker with the photo's new path right after it has
  // been moved into its folder, before the move is checked (which, without
  // a lease, means looking through every process).
  void setAfterFilingForTesting(std::function<void(const QString& path)> hook) { afterFiling_ = std::move(hook); }
  // Tests: tells in place of judgePhotoFile() whether the photo at the path
  // is whole; run on the snapshot's worker thread.
  using PhotoJudge = std::function<PhotoCompleteness(const QString& path)>;
  void setJudgeForTesting(PhotoJudge judge) { judgeForTesting_ = std::move(judge); }
  // Tests: whether the photo at `path`, as it is now, waits for the rest of
  // it to be written (its structure was judged so when it was as it is).
  bool waitsForTheRestOf(const QString& path) const;

 signals:
  void willChange();

 private:
  void handleSettings1Changed(const MyProfileSettings& settings);
  void applyRoot(const OptURL& root);
  void fireResetTrigger();
  void reset(const QUrl& src, const QUrl& done, const QUrl& bad, int maxConcurrent, int maxRetries);
  void folderDidChange();
  // Starts the snapshot: on a worker thread the source folder is walked and
  // each quiet photo in it read, in the order of their paths, as far as it
  // takes to tell whether it is whole. The photos are handed to the main
  // thread as they are judged (snapshotPart()), which queues them at once:
  // the first go out while later ones are still being read.
  void takeSnapshotOfSource();
  struct SnapshotWalk;
  // On the worker: uses nothing of the engine.
  static void walkSource(const QUrl& source, const std::shared_ptr<SnapshotWalk>& walk);
  void snapshotPart(const std::shared_ptr<SnapshotWalk>& walk);
  void snapshotEnded(const SnapshotWalk& walk);
  void foreverLoopCheck();
  void enqueueSnapshotItems(const std::vector<QUrl>& urls);
  // Starts waiting uploads while slots are free: on the next turn of the
  // main queue, or at once when the caller already runs on it.
  enum class When { later, now };
  void scheduleUploads(When when = When::later);
  void startWaitingUploads();
  void startObservingAndUpload(const UploadItemPtr& item);
  void handleState(const UploadItemPtr& item, const UploadState& state);
  // Files a sent photo into the done or the failed folder, then finishes it.
  // The photo is checked and moved on a worker (without a lease, whether a
  // writer opened it means looking through every process), the engine's
  // state is brought up to date on the main thread.
  void moveToDone(const UploadItemPtr& item);
  void moveToBad(const UploadItemPtr& item);
  void fileAndFinish(const UploadItemPtr& item, const QUrl& target, const QString& op, const QString& cannot);
  struct Filing;
  // The folders a pass reads its photos from and files them into: those of
  // its snapshot, whatever folder is chosen while it runs.
  struct PassFolders {
    QUrl source, done, bad;
  };
  PassFolders foldersOf(const UploadItemPtr& item) const;
  // On the worker: uses nothing of the engine. `sent` is the photo as the
  // snapshot had it.
  // `moved` runs with the new path as soon as the photo is in `target`.
  static Filing moveOutOfSource(const QUrl& fileURL, const std::optional<ReadLease::Stamp>& sent,
                                const std::shared_ptr<ReadLease>& lease, const QUrl& source, const QUrl& target,
                                const std::function<void(const QString&)>& beforeFiling,
                                const std::function<void(const QString&)>& moved);
  // What runs on a worker as a photo lands in one of the folders: the
  // engine announces a change at once, so that whatever counts the folders
  // follows the move, not the checks after it.
  std::function<void(const QString&)> announceMoves();
  void foldersChanged();
  // A photo sent (or failed for good) that its folder could not take: kept
  // in the record as it was sent, then said (`op`, `cannot`), shown as not
  // filed.
  void keepNotFiled(const UploadItemPtr& item, const QString& path, const SentPhotos::Photo& photo,
                    const QString& op, const QString& cannot);
  // Shows the row of a photo the record holds (made when there is none).
  void showNotFiled(const QString& path, const SentPhotos::Photo& photo, const UploadItemPtr& sentItem = nullptr);
  // Filed, or gone: out of the record (kept by the caller), its row gone.
  void forgetNotFiled(const QString& path);
  void hideNotFiledRow(const QString& path);
  // Writes the record's changes now, or whatever another program did to
  // its file undone; one that cannot be written is tried again every
  // second until it is.
  void keepRecord();
  // Tries to file every photo of the record on a worker: those still as
  // they were sent are filed when their folder takes them; those changed
  // are sent again by the next snapshot, and stay in the record until that
  // send is filed (a writer that puts the same bytes back sends nothing);
  // those gone leave it.
  void refileSoon(double seconds);
  void refile();
  struct Refiled;
  static Refiled refileOne(const QString& path, const SentPhotos::Photo& photo,
                           const std::function<void(const QString&)>& moved);
  // On the worker: each photo of `photos` found gone is looked for, by its
  // content, among the photos of its source folder not `known` (listed, or
  // in the pass); one found there is `moved`.
  static void findMoved(const std::vector<std::pair<QString, SentPhotos::Photo>>& photos,
                        const std::set<QString>& known, std::vector<Refiled>& results);
  void refiled(const std::vector<Refiled>& results);
  // What the visible list holds: the active items and the rows of photos
  // not filed.
  std::vector<UploadItemPtr> shownRows() const;
  void retry(const UploadItemPtr& item);
  // Takes a sorted item out of the pass (at once, or on the next turn of the
  // main queue) and starts the next.
  void finish(const UploadItemPtr& item, When when = When::later);
  void setActive(std::vector<UploadItemPtr> active);
  // Whether the file at `file` is no longer the one of the snapshot (another
  // file, or written, or touched in any way since); with the hold it was
  // read through, also whether that file was opened for writing or touched.
  bool changedSinceSnapshot(const QUrl& file) const;
  static bool changedSince(const std::optional<ReadLease::Stamp>& sent, const QUrl& file, const ReadLease* held);
  // Runs `work` on a worker thread and then, while the engine exists, `then`
  // with its result on the main thread. What takes long outside the engine
  // (reading photos, looking through the processes) never holds up the
  // thread the window shares.
  template <typename Work, typename Then>
  void offMain(Work work, Then then);
  void moveBack(const OptURL& from);
  // A photo that is being written, or was moments ago, stays out of the
  // passes until its times are `quietPeriod` old and no process this one
  // can see has it open for writing (one inotify watch per photo tells when
  // its writer closes it; where none can be had it is looked at again after
  // each quiet period). Then the folder counts as changed.
  void waitForWriter(const QString& path, bool writerSeen = false);
  // Whether the quiet photo at `path` still waits for the rest of it (see
  // incompleteWait()), given what its structure showed when it was as
  // `stamp` (read on a worker); lowers `recheckAt` to when it is to be
  // looked at again. Without `verdict`, a photo whose structure would have
  // to be read again is `toBeRead`: the next snapshot reads it.
  enum class EndWait { goesOn, over, toBeRead };
  EndWait waitsForItsEnd(const QString& path, const ReadLease::Stamp& stamp, qint64 now, qint64* recheckAt,
                         const PhotoCompleteness* verdict);
  // Looks at the waiting photos again: on the main thread what the file
  // system tells, on a worker whether a process has the quiet ones open
  // for writing (writersFound() takes the answer).
  void recheckWaiting();
  void writersFound(const std::vector<QString>& paths, const std::vector<bool>& writers);
  void recheckAfter(qint64 next, qint64 now);
  void writerEvents(const QVector<int>& watches);
  struct Waiting {
    int watch = -1;        // the close of its writer is watched
    bool writer = false;   // a process had it open for writing when last seen
    bool closed = false;   // an event on it came since
    bool toldWriter = false;
    // Its structure showed it incomplete, when it was as `judged`, since
    // `incompleteSinceNs` (real time).
    bool incomplete = false;
    bool unwritten = false;  // and nothing of it written yet
    bool zeros = false;      // or all of it written, and zeros
    bool holes = false;      // or parts of it not written where its format has no zeros
    bool sparse = false;     // or only where its format allows zeros
    // When a writer last let go of it (real time): it settles from then on.
    qint64 heldUntilNs = 0;
    bool leftAlone = false;  // so for incompleteWait(): not looked at again until it changes
    ReadLease::Stamp judged;
    qint64 incompleteSinceNs = 0;
  };
  std::map<QString, Waiting>::iterator stopWaiting(std::map<QString, Waiting>::iterator it);
  int watchWriter(const QString& path);
  void printTotalsSoon(qint64 size, double estimate, int count);

  double retryDelay_ = 10.0;
  std::unique_ptr<TimerModel> timer_;
  std::unique_ptr<FolderSelector> selector1;
  std::unique_ptr<FolderSelector> selector2;
  CancellableSet cancellables;
  // The folder's changes, settled: acted on once the folder has been still
  // for `kStillMs`, and at the latest `kLongestMs` after the first change
  // not yet acted on, so that photos arriving one after another, faster
  // than the folder is ever still, are looked at all the same.
  class Settling {
   public:
    static constexpr int kStillMs = 500;
    static constexpr int kLongestMs = 1000;
    Settling();
    void onSettled(std::function<void()> settled) { settled_ = std::move(settled); }
    void start();  // another change
    void stop();

   private:
    void settle();
    QTimer still_, longest_;
    std::function<void()> settled_;
  };
  Settling debounce_;
  // One per item started in this pass, until the item is sorted: its
  // retries keep it, its end releases it.
  std::map<QUuid, Cancellable> itemSubscriptions_;
  std::map<QString, ReadLease::Stamp> snapshotStamps_;
  std::map<QString, Waiting> waiting_;
  // Photos that stayed incomplete for incompleteWait(), as they were then:
  // sent as they are while they stay so.
  std::map<QString, ReadLease::Stamp> sendAsIs_;
  double incompleteWait_ = 60.0;
  double settlingTime_ = 8.0;
  double refileDelay_ = 10.0;
  int filingAttempts_ = 0;
  // What was sent and not filed, by path; the rows that show it.
  SentPhotos sent_;
  std::map<QString, UploadItemPtr> notFiledRows_;
  std::set<QString> toldNotFiled_;  // said in the log, once
  // Found changed by a try to file it, as it was then.
  std::map<QString, ReadLease::Stamp> changeSeen_;
  QTimer refile_;
  QTimer keepRecord_;
  bool refiling_ = false;
  std::function<void(const QString&)> beforeFiling_;
  std::function<void(const QString&)> afterFiling_;
  PassFolders snapshotFolders_;
  std::map<QUuid, PassFolders> itemFolders_;  // until the item is sorted
  QString measuredSource_;  // the source folder the figures were last asked for by a reset
  // One instance watches the writers of every waiting photo.
  std::unique_ptr<InotifySource> writerSource_;
  std::map<int, std::set<QString>> watchedPaths_;  // a watch serves each link to its file
  QTimer recheck_;
  // Waiting photos are being looked at on a worker; the timer ran meanwhile.
  bool surveying_ = false;
  bool recheckAgain_ = false;
  struct Totals {
    qint64 size;
    double estimate;
    int count;
  };
  std::vector<Totals> totalsToPrint_;
  int resetCount_ = 0;
  // What the structure of each photo of the source folder showed, and of
  // the file as it was then: a photo is read again only once it is another
  // file or something has been done to it, or wherever its file system
  // cannot prove that nothing has (ReadLease::Stamp::changeKept); there it
  // is also read again, held, right before each time it is sent.
  struct Verdict {
    ReadLease::Stamp stamp;
    PhotoCompleteness verdict;
  };
  using Verdicts = std::map<QString, Verdict>;
  Verdicts verdicts_;
  PhotoJudge judgeForTesting_;
  // A snapshot's walk is under way (the one whose photos are taken); the
  // folder changed meanwhile.
  std::shared_ptr<SnapshotWalk> walk_;
  bool changedWhileSnapshotting_ = false;
  OptURL seenFolders_[4];  // the latest folder set of each of the four
};

}  // namespace vp
