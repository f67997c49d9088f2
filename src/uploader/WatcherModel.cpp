#include "WatcherModel.h"

#include "ProfileSettings.h"
#include "UploadStatsManager.h"

#include "helpers/FileHelpers.h"
#include "platform/SafeMove.h"
#include "helpers/TextHelpers.h"
#include "helpers/Bookmarks.h"
#include "helpers/FolderSelection.h"
#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/PhotoCompleteness.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <mutex>

namespace vp {

namespace {

const QString kFamily = QStringLiteral("Inside WatcherModel->");

void line(const QString& op, const QString& tail = QStringLiteral(" .......")) { vp::print(kFamily + op + tail); }


QString describeURL(const std::optional<QUrl>& url) {
  return url ? QStringLiteral("Optional(%1)").arg(url->toString()) : QStringLiteral("nil");
}

QString describeURLs(const std::vector<QUrl>& urls) {
  QStringList parts;
  for (const QUrl& u : urls) parts << u.toString();
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QUrl folderIn(const QUrl& root, const QString& name) {
  return QUrl::fromLocalFile(QDir(root.toLocalFile()).filePath(name) + QLatin1Char('/'));
}

QString plainPath(const QUrl& url) { return QDir::cleanPath(url.toLocalFile()); }

constexpr qint64 kQuietNs = qint64(WatcherModel::quietPeriod * 1e9);

qint64 realTimeNs() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// When the file's last write lies the quiet period back: its modification
// and its change time both count (a writer through a mapping, or one that
// restores the modification time, moves the change time). A time further
// ahead than the quiet period is a clock's error and holds nothing up.
qint64 quietFrom(const ReadLease::Stamp& stamp, qint64 now) {
  qint64 latest = LLONG_MIN;
  for (const qint64 t : {stamp.modifiedNs, stamp.changedNs})
    if (t <= now + kQuietNs) latest = std::max(latest, t);
  return latest == LLONG_MIN ? now : latest + kQuietNs;
}

std::atomic<int> judgedPhotos{0};
std::atomic<int> judgedOnMainThread{0};

// Whether the photo at `path` has been written to its end, as its own
// structure tells (or `instead`, when given); the whole of it may be read.
PhotoCompleteness judge(const QString& path, const std::function<PhotoCompleteness(const QString&)>& instead) {
  ++judgedPhotos;
  if (MainQueue::isMainThread()) ++judgedOnMainThread;
  return instead ? instead(path) : judgePhotoFile(path);
}

bool isImageFileName(const QString& name) {
  const QString ext = QFileInfo(name).suffix();
  return !ext.isEmpty() && allowedImageExtensions().contains(ext.toLower());
}

// "IMG_1.jpg" -> "IMG_1 (2).jpg": the first name in `folder` that is free.
QString freeNumberedPath(const QString& path) {
  const QFileInfo fi(path);
  const QString dir = fi.absolutePath();
  const QString base = fi.completeBaseName();
  const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
  for (int n = 2;; ++n) {
    const QString candidate = QDir(dir).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
  }
}

// Moves `file` to `target`, never replacing anything: when the name is taken
// the file gets the next free numbered name beside it. Throws DomainError.
QString moveNoReplaceNumbered(const QString& file, const QString& target) {
  QDir().mkpath(QFileInfo(target).absolutePath());
  QString to = target;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) to = freeNumberedPath(target);
    try {
      moveItemNoReplace(file, to);
      return to;
    } catch (const DomainError& e) {
      if (e.code() != EEXIST) throw;  // a racing writer took the name: next one
    }
  }
  throw DomainError(DomainError::posixDomain, EEXIST, QStringLiteral("No free name for ") + target);
}

}  // namespace

const QStringList WatcherModel::workingFolderNames = {QStringLiteral("mySourceFolder"), QStringLiteral("myDoneFolder"),
                                                      QStringLiteral("myBadFolder"), QStringLiteral("inSessionFolder")};

WatcherModel::WatcherModel(QObject* parent) : QObject(parent), sent_(sentRecordPath()) {
  auto notify = [this] { emit willChange(); };
  maxConcurrent.setWillChange(notify);
  maxRetries.setWillChange(notify);
  timermodel.setWillChange(notify);
  rootURL.setWillChange(notify);
  sourceURL.setWillChange(notify);
  doneURL.setWillChange(notify);
  badURL.setWillChange(notify);
  insessionURL.setWillChange(notify);
  folderError.setWillChange(notify);
  uploads.setWillChange(notify);
  ispaused.setWillChange(notify);
  somethingchanged.setWillChange(notify);

  timer_ = std::make_unique<TimerModel>();
  timermodel = timer_.get();
  uploadEndpoint = QUrl(defaultUploadURLString());
  selector1 = std::make_unique<FolderSelector>(BookmarkKey::rootFolder);
  selector2 = std::make_unique<FolderSelector>(BookmarkKey::toBeUploadedFolder);
  settingmgr1 = std::make_unique<SettingsManager<MyProfileSettings>>(QStringLiteral("prefAccount1"));

  debounce_.onSettled([this] { folderDidChange(); });
  recheck_.setSingleShot(true);
  connect(&recheck_, &QTimer::timeout, this, [this] { recheckWaiting(); });
  refile_.setSingleShot(true);
  connect(&refile_, &QTimer::timeout, this, [this] { refile(); });
  keepRecord_.setSingleShot(true);
  keepRecord_.setInterval(1000);
  connect(&keepRecord_, &QTimer::timeout, this, [this] { keepRecord(); });

  // 1. The pause switch.
  cancellables.insert(ispaused.sink([](bool v) { vp::print(QStringLiteral("ispaused.newval to: ") + boolText(v)); }));
  // Photos sent and not filed, by this run or an earlier one, are filed
  // only while the engine runs.
  cancellables.insert(ispaused.sink([this](bool paused) {
    if (!paused) refileSoon(0);
  }));
  // 2. The picked source folder.
  applySource(selector2->folderURL());
  connect(selector2.get(), &FolderSelector::folderChanged, this,
          [this](const std::optional<QUrl>& url) { applySource(url); });
  // 3. Its errors.
  folderError = selector2->error();
  connect(selector2.get(), &FolderSelector::errorChanged, this,
          [this](const std::optional<DomainError>& e) { folderError = e; });
  // 4. The folders and the limits: every assignment once all four folders
  // are known resets the watcher and the client.
  auto folderSeen = [this](int index) {
    return [this, index](const OptURL& url) {
      if (!url) return;
      seenFolders_[index] = *url;
      fireResetTrigger();
    };
  };
  cancellables.insert(sourceURL.sink(folderSeen(0)));
  cancellables.insert(doneURL.sink(folderSeen(1)));
  cancellables.insert(badURL.sink(folderSeen(2)));
  cancellables.insert(insessionURL.sink(folderSeen(3)));
  cancellables.insert(maxConcurrent.sink([this](int) { fireResetTrigger(); }));
  cancellables.insert(maxRetries.sink([this](int) { fireResetTrigger(); }));
  // 5. A new limit may free slots.
  cancellables.insert(maxConcurrent.sink([this](int) { scheduleUploads(); }));
  // 6. The account profile.
  settingmgr1->subscribe(this, [this](const MyProfileSettings& p) {
    maxConcurrent = int(p.maxconcurrent);
    handleSettings1Changed(p);
  });
}

WatcherModel::~WatcherModel() {
  vp::print(kFamily + QStringLiteral("deinit ......."));
  debounce_.stop();
  recheck_.stop();
  refile_.stop();
  keepRecord_.stop();
  sent_.keep();
  writerSource_.reset();
  cancellables.clear();
  itemSubscriptions_.clear();
  pendingUploads.clear();
  activeUploads.clear();
  snapshotURLs.clear();
  watcher.reset();
  // Transfers under way go on; their client lives until they have ended.
  uploader.reset();
}

void WatcherModel::handleSettings1Changed(const MyProfileSettings& settings) {
  line(QStringLiteral("handleSettings1Changed(settings:)"));
  maxConcurrent = int(settings.maxconcurrent);
  line(QStringLiteral("handleSettings1Changed(settings:)"),
       QStringLiteral(" .....settings.sourceurl = ") +
           describeURL(settings.sourceurl.isEmpty() ? std::nullopt : OptURL(settings.sourceurl)) +
           QStringLiteral(".."));
  applySource(settings.sourceurl.isEmpty() ? std::nullopt : OptURL(settings.sourceurl));
}

void WatcherModel::applySource(const OptURL& picked) {
  line(QStringLiteral("applySource(_:)"));
  if (!picked) {
    applyRoot(std::nullopt);
    return;
  }
  const QUrl root = QUrl::fromLocalFile(QFileInfo(plainPath(*picked)).absolutePath());
  // A bookmark is made only of a folder that exists, and the root may not
  // yet (the factory folder's, the desktop, in a home without one): it is
  // made first. What cannot be made is said by the bookmark and by
  // createSubfolders(at:).
  try {
    createFolderWithParents(root.toLocalFile());
  } catch (const DomainError&) {
  }
  savetobookmark(root, BookmarkKey::rootFolder);
  applyRoot(root);
}

void WatcherModel::applyRoot(const OptURL& root) {
  line(QStringLiteral("applyRoot(_:)"));
  if (!root) {
    rootURL = std::nullopt;
    sourceURL = std::nullopt;
    doneURL = std::nullopt;
    badURL = std::nullopt;
    return;
  }
  // The folders exist before their URLs are announced, so that the watcher
  // that the announcement starts can open the source folder of a new root.
  createSubfolders(*root);
  rootURL = *root;
  sourceURL = folderIn(*root, workingFolderNames[0]);
  doneURL = folderIn(*root, workingFolderNames[1]);
  badURL = folderIn(*root, workingFolderNames[2]);
  insessionURL = folderIn(*root, workingFolderNames[3]);
}

void WatcherModel::createSubfolders(const QUrl& root) {
  for (const QString& name : workingFolderNames) {
    try {
      createFolderWithParents(QDir(root.toLocalFile()).filePath(name));
    } catch (const DomainError& error) {
      vp::print(kFamily + QStringLiteral("createSubfolders(at:) ....error while creating folder name[") + name +
                QStringLiteral("]:"));
      vp::print(error.description());
    }
  }
}

void WatcherModel::fireResetTrigger() {
  // Each folder's latest value counts, also once it was cleared: clearing
  // sets no folder, and a new root resets once for each folder it sets.
  if (!(seenFolders_[0] && seenFolders_[1] && seenFolders_[2] && seenFolders_[3])) return;
  reset(*seenFolders_[0], *seenFolders_[1], *seenFolders_[2], maxConcurrent(), maxRetries());
}

void WatcherModel::reset(const QUrl& src, const QUrl&, const QUrl&, int, int) {
  ++resetCount_;
  const QString op = QStringLiteral("reset(src:done:bad:maxConcurrent:maxRetries:)");
  line(op);
  if (watcher) watcher->stop();
  watcher = std::make_unique<DirectoryWatcher>(src);
  if (auto profile = MyProfileSettings::loadFromUserDefaults(QStringLiteral("prefAccount1"))) {
    // The replaced client finishes what it has started on its own.
    uploader = ImageUploaderWithProgressNEW::create(uploadEndpoint, *profile);
  } else {
    line(op, QStringLiteral(" .....UNABLE to MyProfileSettings.loadFromUserDefaults [prefAccount1] .."));
  }
  connect(watcher.get(), &DirectoryWatcher::didChange, this, [this] { debounce_.start(); });
  if (auto error = watcher->start()) vp::print(QStringLiteral("Failed to start watcher: ") + error->text());
  // Another source folder: the figures shown become its own.
  const QString source = plainPath(src);
  if (!measuredSource_.isEmpty() && measuredSource_ != source) calculateTimeRemaining();
  measuredSource_ = source;
}

WatcherModel::Settling::Settling() {
  for (QTimer* t : {&still_, &longest_}) {
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, t, [this] { settle(); });
  }
  still_.setInterval(kStillMs);
  longest_.setInterval(kLongestMs);
}

void WatcherModel::Settling::start() {
  still_.start();
  if (!longest_.isActive()) longest_.start();
}

void WatcherModel::Settling::stop() {
  still_.stop();
  longest_.stop();
}

void WatcherModel::Settling::settle() {
  stop();
  if (settled_) settled_();
}

void WatcherModel::folderDidChange() {
  const QString op = QStringLiteral("folderDidChange()");
  line(op, QStringLiteral(" .......ispaused = ") + boolText(ispaused()));
  somethingchanged = !somethingchanged();
  if (ispaused()) {
    line(op, QStringLiteral(" .......PAUSED2..."));
    return;
  }
  vp::print(QStringLiteral("snapshot = ") + describeURLs(snapshotURLs));
  if (snapshotURLs.empty()) {
    // The walk under way may have passed the change by: the folder is
    // looked at again once it is done.
    if (walk_) {
      changedWhileSnapshotting_ = true;
      return;
    }
    takeSnapshotOfSource();
  } else {
    line(op, QStringLiteral(" .....snapshotURLs.isEmpty.."));
  }
}

bool WatcherModel::changedSinceSnapshot(const QUrl& file) const {
  const auto it = snapshotStamps_.find(plainPath(file));
  return changedSince(it == snapshotStamps_.end() ? std::nullopt : std::optional(it->second), file, nullptr);
}

bool WatcherModel::changedSince(const std::optional<ReadLease::Stamp>& sent, const QUrl& file, const ReadLease* held) {
  if (!sent) return held && !held->untouched();
  // The same file (device and inode) at its path, nothing done to it...
  const auto now = ReadLease::Stamp::of(file.toLocalFile());
  if (!now || !now->untouched(*sent)) return true;
  // ...and the one that was read, with no writer since and the size and
  // times it had when it was read.
  return held && (!held->stamp().untouched(*sent) || !held->untouched());
}

template <typename Work, typename Then>
void WatcherModel::offMain(Work work, Then then) {
  QPointer<WatcherModel> self(this);
  auto done = std::make_shared<Then>(std::move(then));
  QThreadPool::globalInstance()->start([self, work = std::move(work), done]() mutable {
    auto result = std::make_shared<decltype(work())>(work());
    // What `then` holds (photos' items among it) is let go on the main thread.
    MainQueue::async([self, done = std::move(done), result] {
      if (self) (*done)(std::move(*result));
    });
  });
}

// A snapshot's walk: the source folder's listing and its photos, handed
// from the worker that reads them to the main thread as they are judged.
struct WatcherModel::SnapshotWalk {
  struct Photo {
    QString path;
    ReadLease::Stamp stamp;
    std::optional<PhotoCompleteness> verdict;  // when it was quiet
    // Sent before and not filed: whether it still holds what was sent.
    enum class Sent { no, same, changed } sent = Sent::no;
    // Not listed under its path, it holds what was sent as this one.
    QString sentAs = {};
  };
  // Given by the main thread before the walk starts.
  QPointer<WatcherModel> owner;  // read on the main thread only
  QUrl source;
  Verdicts known;
  PhotoJudge judge;
  std::map<QString, SentPhotos::Photo> sent;
  // Written by the worker before it hands anything over.
  QString allLine;
  qint64 now = 0;
  bool listed = false;
  std::vector<QString> seen;  // every photo the walk found
  // The main thread takes no more of it (paused, or another folder chosen).
  std::atomic<bool> dropped{false};
  std::mutex mutex;
  std::vector<Photo> ready;  // judged, not yet taken by the main thread
  bool ended = false;
  // On the main thread: the photos taken into the pass, for the last line.
  std::vector<QUrl> taken;
};

void WatcherModel::walkSource(const QUrl& source, const std::shared_ptr<SnapshotWalk>& walk) {
  // Hands what is ready to the main thread: one turn of its queue takes
  // every photo judged by then.
  auto handOver = [&walk](std::optional<SnapshotWalk::Photo> photo) {
    bool idle = false;  // no turn of the main queue is to take what is ready
    {
      std::lock_guard lock(walk->mutex);
      idle = walk->ready.empty();
      if (photo)
        walk->ready.push_back(std::move(*photo));
      else
        walk->ended = true;
    }
    if (!idle) return;
    MainQueue::async([walk] {
      // The engine, when it still exists, owns the walk it takes.
      if (WatcherModel* self = walk->owner.data()) self->snapshotPart(walk);
    });
  };
  const QDir dir(plainPath(source));
  const QFileInfoList top = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
  QStringList topNames;
  for (const auto& fi : top) topNames << QUrl::fromLocalFile(fi.absoluteFilePath()).toString();
  walk->allLine = QStringLiteral("all[%1] contents = [%2]").arg(top.size()).arg(topNames.join(", "));
  vp::print(walk->allLine);
  walk->now = realTimeNs();
  std::vector<SnapshotWalk::Photo> photos;
  walk->listed = enumerateFolderTree(source, [&](const QString& path, WalkKind kind) {
    // Only files are photos (a folder named "x.jpg" is not one); a link
    // counts when it leads to a file.
    if (kind == WalkKind::Folder || !isImageFileName(path)) return;
    const auto stamp = ReadLease::Stamp::of(path);
    if (!stamp || !stamp->regular) return;
    photos.push_back({path, *stamp, std::nullopt});
  });
  // Taken in the order of their paths (as text, before they become URLs).
  std::sort(photos.begin(), photos.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
  for (const auto& photo : photos) walk->seen.push_back(QDir::cleanPath(photo.path));
  // Only a photo of the size of one sent is read for its digest.
  std::set<qint64> sentSizes;
  for (const auto& [path, sent] : walk->sent)
    if (!sent.sha256.isEmpty()) sentSizes.insert(sent.stamp.size);
  for (SnapshotWalk::Photo& photo : photos) {
    if (walk->dropped) break;
    // Sent before and not filed: not sent again, nor judged, while it holds
    // what was sent, at its path or at another.
    const auto sent = walk->sent.find(QDir::cleanPath(photo.path));
    if (sent != walk->sent.end()) {
      const bool same = SentPhotos::holdsWhatWasSent(sent->second, photo.path, photo.stamp);
      photo.sent = same ? SnapshotWalk::Photo::Sent::same : SnapshotWalk::Photo::Sent::changed;
    } else if (sentSizes.count(photo.stamp.size)) {
      photo.sentAs = SentPhotos::withContent(walk->sent, photo.stamp.size, SentPhotos::digestOf(photo.path));
      if (!photo.sentAs.isEmpty()) photo.sent = SnapshotWalk::Photo::Sent::same;
    }
    if (photo.sent == SnapshotWalk::Photo::Sent::same) {
      handOver(std::move(photo));
      continue;
    }
    // One written moments ago waits for its writer before it is judged; one
    // judged before, untouched since, is not read again.
    if (quietFrom(photo.stamp, walk->now) <= walk->now) {
      const auto known = walk->known.find(QDir::cleanPath(photo.path));
      if (known != walk->known.end() && photo.stamp.provenUntouched(known->second.stamp))
        photo.verdict = known->second.verdict;
      else
        photo.verdict = judge(photo.path, walk->judge);
    }
    handOver(std::move(photo));
  }
  handOver(std::nullopt);
}

void WatcherModel::takeSnapshotOfSource() {
  line(QStringLiteral("takeSnapshotOfSource()"));
  if (!sourceURL()) {
    enqueueSnapshotItems(snapshotURLs);
    calculateTimeRemaining();
    return;
  }
  auto walk = std::make_shared<SnapshotWalk>();
  walk->owner = this;
  walk->source = *sourceURL();
  walk->known = verdicts_;
  walk->judge = judgeForTesting_;
  walk->sent = sent_.photos();
  walk_ = walk;
  snapshotStamps_.clear();
  snapshotFolders_ = {*sourceURL(), doneURL().value_or(QUrl()), badURL().value_or(QUrl())};
  // The engine may be gone by the time the walk hands photos over: only the
  // main thread looks at it, and only through the walk's guard.
  QThreadPool::globalInstance()->start([walk] { walkSource(walk->source, walk); });
}

void WatcherModel::snapshotPart(const std::shared_ptr<SnapshotWalk>& walk) {
  if (walk != walk_) return;
  std::vector<SnapshotWalk::Photo> photos;
  bool ended = false;
  {
    std::lock_guard lock(walk->mutex);
    photos = std::exchange(walk->ready, {});
    ended = walk->ended;
  }
  // Paused meanwhile, or another folder chosen: the rest of the folder is
  // not taken (the photos queued already go on as any of a pass do).
  if (ispaused() || !sourceURL() || plainPath(*sourceURL()) != plainPath(walk->source)) walk->dropped = true;
  std::vector<QUrl> taken;
  if (!walk->dropped) {
    const qint64 now = walk->now;
    bool incomplete = false;
    bool notFiled = false;
    for (const SnapshotWalk::Photo& photo : photos) {
      const QString clean = QDir::cleanPath(photo.path);
      if (photo.sent == SnapshotWalk::Photo::Sent::same) {
        // Listed under its path, or else the same bytes under another
        // (renamed, copied): listed under this one too.
        const SentPhotos::Photo* kept = sent_.find(clean);
        if (!kept && !photo.sentAs.isEmpty()) kept = sent_.find(photo.sentAs);
        if (kept) {
          // The same bytes with new times (touched, or written again):
          // known by these from now on.
          if (!kept->stamp.untouched(photo.stamp) || !sent_.find(clean)) {
            SentPhotos::Photo now = *kept;
            now.stamp = photo.stamp;
            sent_.put(clean, now);
          }
          showNotFiled(clean, *sent_.find(clean));
          notFiled = true;
          // What it holds was sent whole: nothing of it is waited for.
          if (const auto waiting = waiting_.find(clean); waiting != waiting_.end()) stopWaiting(waiting);
          continue;
        }
        // Filed meanwhile: looked at as any other.
      }
      if (photo.verdict) verdicts_[clean] = {photo.stamp, *photo.verdict};
      const auto waiting = waiting_.find(clean);
      if (waiting != waiting_.end() && waiting->second.writer) continue;  // its writer had it open
      if (quietFrom(photo.stamp, now) > now || !photo.verdict) {  // written moments ago
        waitForWriter(clean);
        continue;
      }
      qint64 recheckAt = LLONG_MAX;
      if (waitsForItsEnd(clean, photo.stamp, now, &recheckAt, &*photo.verdict) != EndWait::over) {
        incomplete = true;
        continue;
      }
      if (waiting != waiting_.end()) stopWaiting(waiting);
      // Not what was sent before: sent in its own right; the record keeps
      // what was sent until this is filed.
      hideNotFiledRow(clean);
      taken.push_back(QUrl::fromLocalFile(photo.path));
      snapshotStamps_.emplace(clean, photo.stamp);
    }
    keepRecord();
    // Photos found incomplete are looked at again as every waiting one is.
    if (incomplete) recheck_.start(0);
    // Whether their folder takes them now.
    if (notFiled) refileSoon(0);
    snapshotURLs.insert(snapshotURLs.end(), taken.begin(), taken.end());
    walk->taken.insert(walk->taken.end(), taken.begin(), taken.end());
    if (!taken.empty()) enqueueSnapshotItems(taken);
  }
  if (ended) snapshotEnded(*walk);
}

void WatcherModel::snapshotEnded(const SnapshotWalk& walk) {
  const QString op = QStringLiteral("takeSnapshotOfSource()");
  walk_.reset();
  const bool changedMeanwhile = std::exchange(changedWhileSnapshotting_, false);
  // What is known of photos no longer in the folder is let go.
  if (!walk.dropped && walk.listed) {
    Verdicts kept;
    for (const QString& path : walk.seen) {
      auto it = verdicts_.find(path);
      if (it != verdicts_.end()) kept.insert(verdicts_.extract(it));
    }
    verdicts_ = std::move(kept);
  }
  if (ispaused()) {
    line(op, QStringLiteral(" .......PAUSED2..."));
    return;
  }
  // Another folder chosen meanwhile: that one is looked at instead.
  if (!sourceURL() || plainPath(*sourceURL()) != plainPath(walk.source)) {
    folderDidChange();
    return;
  }
  if (!walk.listed) {
    vp::print(QStringLiteral("very bad..."));
  } else {
    vp::print(walk.allLine);
    vp::print(QStringLiteral("snapshots  = ") + describeURLs(walk.taken));
    // Every photo it took has been sent already: the pass is over, and the
    // next snapshot, taken now, makes the loop's check.
    if (changedMeanwhile && snapshotURLs.empty()) {
      folderDidChange();
      return;
    }
    foreverLoopCheck();
  }
  if (walk.taken.empty()) enqueueSnapshotItems({});
  calculateTimeRemaining();
  if (changedMeanwhile) folderDidChange();
}

void WatcherModel::foreverLoopCheck() {
  auto& defaults = UserDefaults::standard();
  if (!defaults.boolValue(BookmarkKey::doForeverLoop)) return;
  // Photos waiting for their writers do not hold the loop up: each comes
  // back by itself once its writer is done.
  if (!snapshotURLs.empty()) return;
  double delay = defaults.doubleValue(BookmarkKey::doForeverLoopDelay);
  if (delay > 7200) delay = 7200;
  if (delay <= 0) delay = 5;
  const QString local = toLocalString(delay, DateStyle::medium, DateStyle::medium);
  vp::print(QStringLiteral("delay.toVerboseTime() ") + toVerboseTime(delay));
  vp::print(QStringLiteral("delay.toHMS() ") + toHMS(delay));
  vp::print(QStringLiteral("delay.toLocalString() ") + local);
  line(QStringLiteral("takeSnapshotOfSource()"), QStringLiteral(" .......WILL AUTO FOREVER LOOP at: ") + local +
                                                     QStringLiteral("...."));
  const qint64 seconds = qint64(delay);
  QPointer<WatcherModel> self(this);
  MainQueue::async([self, seconds] {
    if (!self || !self->timermodel()) return;
    self->timermodel()->startTimer(seconds, [self] {
      if (!self) return;
      line(QStringLiteral("takeSnapshotOfSource()"), QStringLiteral(" .......RETRIGGERING LOOP AGAIN...."));
      self->clearUploads();
      self->retryDoneOnes();
    });
  }, this);
}

void WatcherModel::enqueueSnapshotItems(const std::vector<QUrl>& urls) {
  const QString op = QStringLiteral("enqueueSnapshotItems()");
  line(op);
  if (ispaused()) {
    line(op, QStringLiteral(" .......PAUSED2..."));
    return;
  }
  std::vector<UploadItemPtr> items;
  items.reserve(urls.size());
  const QString added = kFamily + op + QStringLiteral(" ....add uploadItem...");
  for (const QUrl& url : urls) {
    vp::print(added);
    items.push_back(UploadItem::make(url));
    itemFolders_[items.back()->id] = snapshotFolders_;
  }
  MainQueue::async([this, items = std::move(items)] {
    line(QStringLiteral("enqueueSnapshotItems()"), QStringLiteral(" ....Will Call scheduleUploads..."));
    pendingUploads.insert(pendingUploads.end(), items.begin(), items.end());
    scheduleUploads();
  }, this);
}

void WatcherModel::scheduleUploads(When when) {
  const QString op = QStringLiteral("scheduleUploads()");
  line(op);
  if (ispaused()) {
    line(op, QStringLiteral(" .......PAUSED2..."));
    return;
  }
  // Already on the main queue (an upload has just been sorted): its slot is
  // filled at once instead of one more turn of the loop later.
  if (when == When::now) {
    startWaitingUploads();
    return;
  }
  MainQueue::async([this] { startWaitingUploads(); }, this);
}

void WatcherModel::startWaitingUploads() {
  if (ispaused()) return;  // paused after this was scheduled: start nothing new
  const int free = maxConcurrent() - int(activeUploads.size());
  if (free < 1) return;
  const int n = std::min(free, int(pendingUploads.size()));
  if (n < 1) return;
  std::vector<UploadItemPtr> starting(pendingUploads.begin(), pendingUploads.begin() + n);
  pendingUploads.erase(pendingUploads.begin(), pendingUploads.begin() + n);
  for (const auto& item : starting) {
    if (!itemSubscriptions_.count(item->id)) item->retriesLeft = int(settingmgr1->settings().maxretries);
    auto active = activeUploads;
    active.push_back(item);
    setActive(std::move(active));
    startObservingAndUpload(item);
  }
}

void WatcherModel::setActive(std::vector<UploadItemPtr> active) {
  activeUploads = std::move(active);
  MainQueue::async([this] { uploads = shownRows(); }, this);
}

std::vector<UploadItemPtr> WatcherModel::shownRows() const {
  std::vector<UploadItemPtr> rows = activeUploads;
  for (const auto& entry : notFiledRows_) {
    const UploadItemPtr& item = entry.second;
    const auto active = [&](const UploadItemPtr& a) { return sameItem(a, item); };
    if (std::none_of(activeUploads.begin(), activeUploads.end(), active)) rows.push_back(item);
  }
  return rows;
}

void WatcherModel::startObservingAndUpload(const UploadItemPtr& item) {
  line(QStringLiteral("startObservingAndUpload(_:)"), QStringLiteral(" .......item = ") + item->description());
  if (!itemSubscriptions_.count(item->id)) {
    std::weak_ptr<UploadItem> weakItem = item;
    QPointer<WatcherModel> self(this);
    itemSubscriptions_.emplace(item->id, item->state.sink([self, weakItem](const UploadState& s) {
      auto it = weakItem.lock();
      if (self && it) self->handleState(it, s);
    }));
  }
  vp::print(QStringLiteral("uploader is ") +
            (uploader ? QStringLiteral("Optional(ImageUploaderWithProgressNEW)") : QStringLiteral("nil")));
  if (changedSinceSnapshot(item->fileURL)) {
    // Still being written (or gone): never send a partial photo. The next
    // pass takes it up again once it is quiet.
    line(QStringLiteral("startObservingAndUpload(_:)"),
         QStringLiteral(" ....file changed since the snapshot, left for the next pass: ") +
             item->fileURL.fileName());
    finish(item);
    return;
  }
  if (!uploader) return;
  // Held from here until the file is sorted: no process may have it open
  // for writing while it is sent. The hold is taken on a worker: without a
  // lease it means looking through every process.
  // Where the file system cannot prove the photo unchanged since it was
  // judged (its change time follows the modification time, which a writer
  // can put back), it is judged again, held, right before it is sent.
  struct Hold {
    std::shared_ptr<ReadLease> lease;
    ReadLease::Outcome outcome = ReadLease::Outcome::failed;
    std::optional<PhotoCompleteness> verdict;
  };
  const QString path = item->fileURL.toLocalFile();
  offMain(
      [path, judgeInstead = judgeForTesting_] {
        Hold hold;
        hold.lease = ReadLease::take(path, &hold.outcome);
        if (hold.lease && !hold.lease->stamp().changeKept) hold.verdict = judge(path, judgeInstead);
        return hold;
      },
      [this, item](Hold hold) {
        const QString clean = plainPath(item->fileURL);
        if (hold.outcome == ReadLease::Outcome::writer) {
          waitForWriter(clean, true);
          finish(item);
          return;
        }
        if (hold.verdict) {
          const ReadLease::Stamp& stamp = hold.lease->stamp();
          verdicts_[clean] = {stamp, *hold.verdict};
          qint64 recheckAt = LLONG_MAX;
          if (waitsForItsEnd(clean, stamp, realTimeNs(), &recheckAt, &*hold.verdict) != EndWait::over) {
            // Not written to its end after all: it waits as one the
            // snapshot found so.
            recheck_.start(0);
            finish(item);
            return;
          }
        }
        // None when the file cannot be read: the client reports that.
        item->lease = std::move(hold.lease);
        if (uploader) uploader->upload(item);
      });
}

void WatcherModel::handleState(const UploadItemPtr& item, const UploadState& state) {
  switch (state.kind()) {
    case UploadState::Kind::waiting:
    case UploadState::Kind::waitingtoretry:
    case UploadState::Kind::uploading:
      return;
    // The state is set on the main queue: the item's slot is given to the
    // next upload at once.
    case UploadState::Kind::success:
      moveToDone(item);
      return;
    case UploadState::Kind::failed: {
      // Every way an upload fails ends here: its reason is said once (its
      // row shows it from the item's state).
      const QString reason = state.error().reason();
      line(QStringLiteral("handleState(_:)"),
           QStringLiteral(" ....upload of %1 failed: %2%3")
               .arg(item->fileURL.fileName(), reason.isEmpty() ? state.error().text() : reason,
                    item->retriesLeft > 0 ? QStringLiteral(" (tried again in %1 s)").arg(retryDelay_)
                                          : QStringLiteral(" (to the failed folder)")));
      if (item->retriesLeft > 0)
        retry(item);
      else
        moveToBad(item);
      return;
    }
  }
}

struct WatcherModel::Filing {
  bool changed = false;  // not the photo the server got: it stays
  bool filed = false;    // moved out of the source folder
  QString back;          // filed, then moved back to be sent in its own right
  // Not filed: the file as it stayed, and the digest of what it holds.
  ReadLease::Stamp stamp;
  QByteArray digest;
};

WatcherModel::Filing WatcherModel::moveOutOfSource(const QUrl& fileURL, const std::optional<ReadLease::Stamp>& sent,
                                                   const std::shared_ptr<ReadLease>& lease, const QUrl& source,
                                                   const QUrl& target,
                                                   const std::function<void(const QString&)>& beforeFiling,
                                                   const std::function<void(const QString&)>& moved) {
  Filing filing;
  const QString file = plainPath(fileURL);
  if (changedSince(sent, fileURL, lease.get())) {
    // Written to, or replaced by another file, while it was being sent:
    // what the server got is not what the folder holds, so the file stays
    // and is sent in its own right once it is quiet.
    line(QStringLiteral("moveOutOfSource(_:)"),
         QStringLiteral(" ....file changed during its upload, left for the next pass: ") + fileURL.fileName());
    filing.changed = true;
    return filing;
  }
  const QString src = plainPath(source);
  const QString rel = file.startsWith(src + QLatin1Char('/')) ? file.mid(src.size() + 1) : QString();
  const QString dest = rel.isEmpty() ? QString() : QDir(plainPath(target)).filePath(rel);
  if (beforeFiling) beforeFiling(file);
  QString movedTo;
  try {
    moveFilePreservingSubpath(fileURL, source, target, false);
    movedTo = dest;
  } catch (const DomainError&) {
    // A file of that name is already there: never overwrite it, never leave
    // the photo to be sent again for ever; it takes the next free name.
    if (dest.isEmpty()) return filing;
    if (!QFileInfo::exists(dest) && !QFileInfo(dest).isSymLink()) return filing;
    try {
      movedTo = moveNoReplaceNumbered(file, dest);
      line(QStringLiteral("moveOutOfSource(_:)"), QStringLiteral(" ....name taken, moved as: ") + movedTo);
    } catch (const DomainError&) {
      return filing;
    }
  }
  filing.filed = true;
  if (moved) moved(movedTo);
  // The filed file must be the one that was sent. Another file renamed over
  // the photo after the check above was moved instead of it (the move goes
  // by path), and a writer may have opened the photo meanwhile: either way
  // the filed file goes back to be sent in its own right.
  if (lease && !movedTo.isEmpty()) {
    const bool replaced = !lease->isAt(movedTo);
    if (replaced || !lease->intact()) {
      const QString why = replaced ? QStringLiteral("replaced by another file") : QStringLiteral("opened for writing");
      try {
        filing.back = moveNoReplaceNumbered(movedTo, file);
        line(QStringLiteral("moveOutOfSource(_:)"),
             QStringLiteral(" ....file %1 while it was filed, back for the next pass: ").arg(why) + filing.back);
      } catch (const DomainError& e) {
        line(QStringLiteral("moveOutOfSource(_:)"),
             QStringLiteral(" ....file %1 while it was filed, cannot move it back: ").arg(why) + e.description());
      }
    }
  }
  return filing;
}

std::function<void(const QString&)> WatcherModel::announceMoves() {
  QPointer<WatcherModel> self(this);
  return [self, afterFiling = afterFiling_](const QString& movedTo) {
    MainQueue::async([self] {
      if (self) self->foldersChanged();
    });
    if (afterFiling) afterFiling(movedTo);
  };
}

void WatcherModel::foldersChanged() { somethingchanged = !somethingchanged(); }

WatcherModel::PassFolders WatcherModel::foldersOf(const UploadItemPtr& item) const {
  const auto it = itemFolders_.find(item->id);
  if (it != itemFolders_.end()) return it->second;
  return {sourceURL().value_or(QUrl()), doneURL().value_or(QUrl()), badURL().value_or(QUrl())};
}

void WatcherModel::moveToDone(const UploadItemPtr& item) {
  line(QStringLiteral("moveToDone(_:)"));
  fileAndFinish(item, foldersOf(item).done, QStringLiteral("moveToDone(_:)"),
                QStringLiteral(" .......hmm - CANNOT move to doneURL folder???"));
}

void WatcherModel::moveToBad(const UploadItemPtr& item) {
  line(QStringLiteral("moveToBad(_:)"));
  fileAndFinish(item, foldersOf(item).bad, QStringLiteral("moveToBad(_:)"),
                QStringLiteral(" .......hmm - CANNOT move to badurl folder???"));
}

void WatcherModel::fileAndFinish(const UploadItemPtr& item, const QUrl& target, const QString& op,
                                 const QString& cannot) {
  // The hold ends with the move, whatever happens.
  const std::shared_ptr<ReadLease> lease = std::exchange(item->lease, nullptr);
  const QUrl source = foldersOf(item).source;
  if (target.isEmpty() || source.isEmpty()) {
    calculateTimeRemaining();
    finish(item, When::now);
    return;
  }
  const QString file = plainPath(item->fileURL);
  const auto stamp = snapshotStamps_.find(file);
  const std::optional<ReadLease::Stamp> sent =
      stamp == snapshotStamps_.end() ? std::nullopt : std::optional(stamp->second);
  offMain(
      [fileURL = item->fileURL, sent, lease, source, target, beforeFiling = beforeFiling_, moved = announceMoves()] {
        Filing filing = moveOutOfSource(fileURL, sent, lease, source, target, beforeFiling, moved);
        if (filing.filed || filing.changed) return filing;
        // It stays: what it holds is taken down while it is still held, so
        // that it is known again, whatever its times say, and not sent twice.
        const QString path = plainPath(fileURL);
        const auto before = ReadLease::Stamp::of(path);
        filing.digest = SentPhotos::digestOf(path);
        const auto after = ReadLease::Stamp::of(path);
        if (!before || !after || !after->untouched(*before) || (lease && !lease->untouched()))
          filing.changed = true;
        else
          filing.stamp = *after;
        return filing;
      },
      [this, item, file, op, cannot, source, target](const Filing& filing) {
        if (filing.changed) {
          waitForWriter(file);
        } else if (!filing.filed) {
          SentPhotos::Photo kept;
          kept.source = plainPath(source);
          kept.target = plainPath(target);
          kept.failed = item->state().kind() == UploadState::Kind::failed;
          kept.stamp = filing.stamp;
          kept.sha256 = filing.digest;
          keepNotFiled(item, file, kept, op, cannot);
        } else {
          sendAsIs_.erase(file);
          forgetNotFiled(file);
          keepRecord();
          if (!filing.back.isEmpty()) waitForWriter(filing.back);
        }
        calculateTimeRemaining();
        finish(item, When::now);
      });
}

void WatcherModel::keepNotFiled(const UploadItemPtr& item, const QString& path, const SentPhotos::Photo& photo,
                                const QString& op, const QString& cannot) {
  // Kept before anything says it was not filed: a process killed from then
  // on does not send it again.
  sent_.put(path, photo);
  keepRecord();
  line(op, cannot);
  showNotFiled(path, photo, item);
  refileSoon(refileDelay_);
}

void WatcherModel::showNotFiled(const QString& path, const SentPhotos::Photo& photo, const UploadItemPtr& sentItem) {
  // The item of a later send (of other bytes) takes the place of the row.
  if (sentItem) hideNotFiledRow(path);
  UploadItemPtr& row = notFiledRows_[path];
  if (row) return;
  if (toldNotFiled_.insert(path).second)
    line(QStringLiteral("keepNotFiled(_:)"),
         QStringLiteral(" ....not filed, left where it is and not sent again until its folder can take it: ") +
             QFileInfo(path).fileName());
  if (sentItem) {
    row = sentItem;
  } else {  // sent by an earlier run
    row = UploadItem::make(QUrl::fromLocalFile(path));
    row->state = photo.failed ? UploadState::failed(UploaderError{}) : UploadState::success();
  }
  row->notFiled = true;
  MainQueue::async([this] { uploads = shownRows(); }, this);
}

void WatcherModel::forgetNotFiled(const QString& path) {
  sent_.remove(path);
  toldNotFiled_.erase(path);
  changeSeen_.erase(path);
  hideNotFiledRow(path);
}

void WatcherModel::hideNotFiledRow(const QString& path) {
  const auto it = notFiledRows_.find(path);
  if (it == notFiledRows_.end()) return;
  it->second->notFiled = false;
  notFiledRows_.erase(it);
  MainQueue::async([this] { uploads = shownRows(); }, this);
}

void WatcherModel::keepRecord() {
  if (sent_.keep())
    keepRecord_.stop();
  else if (!keepRecord_.isActive())
    keepRecord_.start();
}

void WatcherModel::refileSoon(double seconds) {
  if (sent_.empty()) return;
  const int ms = int(std::clamp(seconds * 1000.0, 0.0, double(INT_MAX)));
  if (refile_.isActive() && refile_.remainingTime() <= ms) return;
  refile_.start(ms);
}

struct WatcherModel::Refiled {
  enum class Outcome {
    kept,     // its folder did not take it
    filed,    // moved into its folder
    changed,  // no longer what was sent: sent again
    gone,     // no longer in its folder
    moved,    // its bytes found at another path of its folder: `movedTo`
  };
  QString path;
  Outcome outcome = Outcome::kept;
  std::optional<ReadLease::Stamp> stamp;  // the same bytes, found with new times (or at `movedTo`)
  QString back;                           // as Filing::back
  QString movedTo;
};

void WatcherModel::refile() {
  // Whatever another program did to the record's file is undone.
  keepRecord();
  if (refiling_ || sent_.empty() || ispaused()) return;  // unpausing starts it again
  refiling_ = true;
  ++filingAttempts_;
  // Those being sent again (other bytes) are filed by their pass.
  std::set<QString> inPass;
  for (const QUrl& url : snapshotURLs) inPass.insert(plainPath(url));
  std::vector<std::pair<QString, SentPhotos::Photo>> photos;
  for (const auto& entry : sent_.photos())
    if (!inPass.count(entry.first)) photos.push_back(entry);
  // A gone photo is looked for among the others of its folder.
  std::set<QString> known = std::move(inPass);
  for (const auto& entry : sent_.photos()) known.insert(entry.first);
  offMain(
      [photos, known, moved = announceMoves()] {
        std::vector<Refiled> results;
        results.reserve(photos.size());
        for (const auto& [path, photo] : photos) results.push_back(refileOne(path, photo, moved));
        findMoved(photos, known, results);
        return results;
      },
      [this](const std::vector<Refiled>& results) { refiled(results); });
}

WatcherModel::Refiled WatcherModel::refileOne(const QString& path, const SentPhotos::Photo& photo,
                                              const std::function<void(const QString&)>& moved) {
  Refiled r;
  r.path = path;
  const auto now = ReadLease::Stamp::of(path);
  if (!now) {
    // Gone from a folder that is there; a folder that is not (a disk not
    // mounted) keeps what was sent from it.
    if (QFileInfo(photo.source).isDir() && !QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
      r.outcome = Refiled::Outcome::gone;
    return r;
  }
  r.stamp = *now;
  if (!now->regular || !SentPhotos::holdsWhatWasSent(photo, path, *now)) {
    r.outcome = Refiled::Outcome::changed;
    return r;
  }
  ReadLease::Outcome held = ReadLease::Outcome::failed;
  const std::shared_ptr<ReadLease> lease = ReadLease::take(path, &held);
  if (held == ReadLease::Outcome::writer) return r;  // its writer may change it: looked at again later
  const Filing filing = moveOutOfSource(QUrl::fromLocalFile(path), *now, lease, QUrl::fromLocalFile(photo.source),
                                        QUrl::fromLocalFile(photo.target), nullptr, moved);
  if (filing.changed) {
    r.outcome = Refiled::Outcome::changed;
  } else if (filing.filed) {
    r.outcome = Refiled::Outcome::filed;
    r.back = filing.back;
  }
  return r;
}

void WatcherModel::findMoved(const std::vector<std::pair<QString, SentPhotos::Photo>>& photos,
                             const std::set<QString>& known, std::vector<Refiled>& results) {
  std::map<QString, std::vector<size_t>> goneFrom;  // by source folder
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].outcome == Refiled::Outcome::gone && !photos[i].second.sha256.isEmpty())
      goneFrom[photos[i].second.source].push_back(i);
  for (const auto& entry : goneFrom) {
    const QString& source = entry.first;
    const std::vector<size_t>& gone = entry.second;
    std::set<qint64> sizes;
    for (const size_t i : gone) sizes.insert(photos[i].second.stamp.size);
    std::set<QString> taken = known;
    enumerateFolderTree(QUrl::fromLocalFile(source), [&](const QString& path, WalkKind kind) {
      const QString clean = QDir::cleanPath(path);
      if (kind == WalkKind::Folder || !isImageFileName(path) || taken.count(clean)) return;
      const auto stamp = ReadLease::Stamp::of(path);
      if (!stamp || !stamp->regular || !sizes.count(stamp->size)) return;
      const QByteArray digest = SentPhotos::digestOf(path);
      for (const size_t i : gone) {
        Refiled& r = results[i];
        const SentPhotos::Photo& photo = photos[i].second;
        if (r.outcome != Refiled::Outcome::gone || photo.stamp.size != stamp->size || photo.sha256 != digest) continue;
        r.outcome = Refiled::Outcome::moved;
        r.movedTo = clean;
        r.stamp = *stamp;
        taken.insert(clean);
        return;
      }
    });
  }
}

void WatcherModel::refiled(const std::vector<Refiled>& results) {
  refiling_ = false;
  bool filed = false, changed = false;
  for (const Refiled& r : results) {
    const SentPhotos::Photo* kept = sent_.find(r.path);
    if (!kept) continue;  // left the record meanwhile
    switch (r.outcome) {
      case Refiled::Outcome::kept:
        changeSeen_.erase(r.path);
        if (r.stamp && !kept->stamp.untouched(*r.stamp)) {
          SentPhotos::Photo now = *kept;
          now.stamp = *r.stamp;
          sent_.put(r.path, now);
        }
        break;
      case Refiled::Outcome::filed:
        line(QStringLiteral("refile()"), QStringLiteral(" ....filed: ") + QFileInfo(r.path).fileName());
        forgetNotFiled(r.path);
        if (!r.back.isEmpty()) waitForWriter(r.back);
        filed = true;
        break;
      case Refiled::Outcome::changed: {
        // Written in place (which the folder's watcher does not see): the
        // next snapshot sends it, once for each change.
        auto seen = changeSeen_.find(r.path);
        if (seen == changeSeen_.end() || !r.stamp || !seen->second.untouched(*r.stamp)) {
          if (r.stamp) changeSeen_[r.path] = *r.stamp;
          changed = true;
        }
        break;
      }
      case Refiled::Outcome::gone:
        forgetNotFiled(r.path);
        break;
      case Refiled::Outcome::moved: {
        // Renamed, or moved within its folder: the same photo, known and
        // filed at its new path.
        SentPhotos::Photo now = *kept;
        now.stamp = *r.stamp;
        const bool told = toldNotFiled_.count(r.path) > 0;
        forgetNotFiled(r.path);
        if (sent_.find(r.movedTo)) break;
        line(QStringLiteral("refile()"), QStringLiteral(" ....%1 is now %2, not sent again")
                                             .arg(QFileInfo(r.path).fileName(), QFileInfo(r.movedTo).fileName()));
        sent_.put(r.movedTo, now);
        if (told) toldNotFiled_.insert(r.movedTo);
        showNotFiled(r.movedTo, now);
        break;
      }
    }
  }
  keepRecord();
  if (changed) debounce_.start();
  if (filed) calculateTimeRemaining();
  refileSoon(refileDelay_);
}

void WatcherModel::retry(const UploadItemPtr& item) {
  vp::print(kFamily + QStringLiteral("retry(_:) .......RETRYING[%1] => %2 ")
                          .arg(item->retriesLeft)
                          .arg(item->fileURL.fileName()));
  item->retriesLeft -= 1;
  item->lease.reset();  // taken again when the next attempt starts
  MainQueue::asyncAfter(retryDelay_, [this, item] {
    item->state = UploadState::waiting();
    item->bytesSent = 0;
    item->totalBytes = 0;
    item->progress = 0.0;
    pendingUploads.push_front(item);
    auto active = activeUploads;
    std::erase_if(active, [&](const UploadItemPtr& a) { return sameItem(a, item); });
    setActive(std::move(active));
    scheduleUploads();
  }, this);
}

void WatcherModel::finish(const UploadItemPtr& item, When when) {
  item->lease.reset();
  auto sorted = [this, item] {
    // Its state is no longer followed (this may run inside that very
    // announcement, which outlives the subscription).
    itemSubscriptions_.erase(item->id);
    itemFolders_.erase(item->id);
    auto active = activeUploads;
    std::erase_if(active, [&](const UploadItemPtr& a) { return sameItem(a, item); });
    setActive(std::move(active));
    // A photo not filed keeps its row.
    auto list = uploads();
    if (!item->notFiled() && std::erase_if(list, [&](const UploadItemPtr& a) { return sameItem(a, item); }) > 0)
      uploads = list;
    // Items are made from the snapshot's own URLs: look for that first, and
    // compare paths only when it is not there.
    auto same = std::find(snapshotURLs.begin(), snapshotURLs.end(), item->fileURL);
    if (same != snapshotURLs.end()) {
      snapshotURLs.erase(same);
    } else {
      const QString path = plainPath(item->fileURL);
      std::erase_if(snapshotURLs, [&](const QUrl& u) { return plainPath(u) == path; });
    }
    if (!snapshotURLs.empty())
      scheduleUploads(When::now);
    else
      folderDidChange();
  };
  if (when == When::now)
    sorted();
  else
    MainQueue::async(sorted, this);
}

void WatcherModel::moveBack(const OptURL& from) {
  if (!from || !sourceURL()) return;
  // Merge the tree file by file: a subfolder that also exists in the source
  // folder (emptied by an earlier pass) gets the files, instead of the whole
  // move stopping at it.
  const QString fromRoot = plainPath(*from);
  const QString toRoot = plainPath(*sourceURL());
  const auto tree = listTreeDeep(QUrl::fromLocalFile(fromRoot));
  if (!tree) return;
  // Hidden items and whatever lies in hidden folders stay, as do links to
  // folders; links are moved as links, never followed.
  QStringList files, folders;
  for (const QUrl& url : *tree) {
    QString path = url.toLocalFile();
    const bool isFolder = path.endsWith(QLatin1Char('/'));
    if (isFolder) path.chop(1);
    const QString rel = path.mid(fromRoot.size() + 1);
    if (rel.startsWith(QLatin1Char('.')) || rel.contains(QLatin1String("/."))) continue;
    if (isFolder) {
      folders << path;
      continue;
    }
    const QFileInfo fi(path);
    if (fi.isSymLink() && fi.isDir()) continue;
    files << path;
  }
  files.sort();
  int moved = 0;
  for (const QString& file : files) {
    const QString rel = file.mid(fromRoot.size() + 1);
    try {
      moveNoReplaceNumbered(file, QDir(toRoot).filePath(rel));
      ++moved;
    } catch (const DomainError& e) {
      vp::print(kFamily + QStringLiteral("moveBack(_:) ....cannot move ") + file + QStringLiteral(": ") +
                e.description());
    }
  }
  // Remove the subfolders the merge emptied (never the folder itself, never
  // a folder that still holds something).
  std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& f : folders) QDir().rmdir(f);
  if (moved > 0) foldersChanged();
  // The watcher sees only the source folder's own entries: files that went
  // back into its subfolders change it as much.
  if (moved > 0) debounce_.start();
}

void WatcherModel::waitForWriter(const QString& path, bool writerSeen) {
  const auto [it, added] = waiting_.try_emplace(path);
  if (added)
    line(QStringLiteral("waitForWriter(_:)"),
         QStringLiteral(" ....left until it has not been written for %1 s and no process has it open for writing: ")
                 .arg(quietPeriod) +
             QFileInfo(path).fileName());
  // Left out of the snapshots until it has been looked at again.
  if (writerSeen) it->second.writer = true;
  recheck_.start(0);
}

int WatcherModel::watchWriter(const QString& path) {
  if (!writerSource_) {
    // Its events are queued to this engine, which stops the source before
    // it goes.
    writerSource_ = InotifySource::open([this](const QVector<InotifySource::Event>& batch) {
      QVector<int> watches;
      for (const auto& e : batch) watches << e.watch;
      QMetaObject::invokeMethod(this, [this, watches] { writerEvents(watches); }, Qt::QueuedConnection);
    });
    if (!writerSource_) return -1;
  }
  const int watch = writerSource_->addWatch(path, IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
  if (watch >= 0) watchedPaths_[watch].insert(path);
  return watch;
}

std::map<QString, WatcherModel::Waiting>::iterator WatcherModel::stopWaiting(
    std::map<QString, Waiting>::iterator it) {
  const int watch = it->second.watch;
  auto paths = watchedPaths_.find(watch);
  if (paths != watchedPaths_.end()) {
    paths->second.erase(it->first);
    if (paths->second.empty()) {
      watchedPaths_.erase(paths);
      if (writerSource_) writerSource_->removeWatch(watch);
    }
  }
  return waiting_.erase(it);
}

void WatcherModel::writerEvents(const QVector<int>& watches) {
  bool any = false;
  for (const int watch : watches) {
    auto paths = watchedPaths_.find(watch);
    if (paths == watchedPaths_.end()) continue;
    for (const QString& path : paths->second) {
      auto it = waiting_.find(path);
      if (it == waiting_.end()) continue;
      it->second.closed = true;
      any = true;
    }
  }
  if (any) recheck_.start(0);
}

WatcherModel::EndWait WatcherModel::waitsForItsEnd(const QString& path, const ReadLease::Stamp& stamp, qint64 now,
                                                   qint64* recheckAt, const PhotoCompleteness* verdict) {
  const auto asIs = sendAsIs_.find(path);
  if (asIs != sendAsIs_.end()) {
    if (asIs->second.untouched(stamp)) return EndWait::over;
    sendAsIs_.erase(asIs);
  }
  auto it = waiting_.find(path);
  // Judged again only once something has been done to it, or wherever its
  // file system cannot prove that nothing has; its wait goes on while its
  // stamp stays as it was.
  const bool same = it != waiting_.end() && it->second.incomplete && it->second.judged.untouched(stamp);
  if (!(same && stamp.changeKept)) {
    if (!verdict) return EndWait::toBeRead;
    const bool unwritten = *verdict == PhotoCompleteness::unwritten, zeros = *verdict == PhotoCompleteness::zeros;
    const bool holes = *verdict == PhotoCompleteness::holes, sparse = *verdict == PhotoCompleteness::sparse;
    if (*verdict != PhotoCompleteness::incomplete && !unwritten && !zeros && !holes && !sparse) {
      if (it != waiting_.end()) it->second.incomplete = false;
      return EndWait::over;
    }
    if (it == waiting_.end()) it = waiting_.try_emplace(path).first;
    Waiting& w = it->second;
    if (!w.incomplete || w.sparse != sparse)
      line(QStringLiteral("waitForWriter(_:)"),
           sparse ? QStringLiteral(" ....parts not written yet, left until it has been unchanged for %1 s: ")
                            .arg(settlingTime_) +
                        QFileInfo(path).fileName()
                  : QStringLiteral(" ....not written to its end, left until the rest of it is: ") +
                        QFileInfo(path).fileName());
    w.incomplete = true;
    w.unwritten = unwritten;
    w.zeros = zeros;
    w.holes = holes;
    w.sparse = sparse;
    w.judged = stamp;
    if (!same) {
      w.incompleteSinceNs = now;
      w.leftAlone = false;
    }
  }
  Waiting& w = it->second;
  // Parts not written yet may still come, wherever they lie: such a photo
  // goes only once it has been unchanged for the settling time (it was
  // judged a quiet period after its last change at the earliest), and no
  // writer has held it for as long.
  const qint64 settlingNs = qint64(settlingTime_ * 1e9);
  const qint64 settled = std::max(w.incompleteSinceNs - kQuietNs, w.heldUntilNs) + settlingNs;
  // A file that holds nothing yet is no damaged photo: it waits for as long
  // as it stays so.
  const qint64 limit = w.unwritten ? LLONG_MAX
                       : w.sparse  ? settled
                                   : std::max(w.incompleteSinceNs + qint64(incompleteWait_ * 1e9),
                                              w.holes ? settled : LLONG_MIN);
  // A file of nothing but zeros that stays so is no photo at all (the
  // padding a writer added after the photo it took away): it is neither
  // sent nor looked at again until it changes.
  if (now >= limit && w.zeros) {
    if (!std::exchange(w.leftAlone, true))
      line(QStringLiteral("waitForWriter(_:)"),
           QStringLiteral(" ....holds only zeros, unchanged for %1 s, left alone: ").arg(incompleteWait_) +
               QFileInfo(path).fileName());
    return EndWait::goesOn;
  }
  if (now >= limit) {
    // Settled where its format allows zeros: whole, and sent as any other.
    if (!w.sparse)
      line(QStringLiteral("waitForWriter(_:)"),
           (w.holes ? QStringLiteral(" ....parts not written and unchanged for %1 s, sent as it is: ")
                    : QStringLiteral(" ....not written to its end and unchanged for %1 s, sent as it is: "))
                   .arg(incompleteWait_) +
               QFileInfo(path).fileName());
    sendAsIs_[path] = stamp;
    return EndWait::over;
  }
  // A writer that goes on moves its times: looked at again after each quiet
  // period, and at the end of the wait.
  *recheckAt = std::min({*recheckAt, limit, now + kQuietNs});
  return EndWait::goesOn;
}

bool WatcherModel::waitsForTheRestOf(const QString& path) const {
  const auto it = waiting_.find(QDir::cleanPath(path));
  const auto stamp = ReadLease::Stamp::of(path);
  return it != waiting_.end() && it->second.incomplete && stamp && it->second.judged.untouched(*stamp);
}

void WatcherModel::recheckWaiting() {
  // One look through the processes at a time; the photos are looked at again
  // once it has ended.
  if (surveying_) {
    recheckAgain_ = true;
    return;
  }
  const qint64 now = realTimeNs();
  qint64 next = LLONG_MAX;
  bool ready = false;
  std::vector<QString> quiet;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Waiting& w = it->second;
    // Gone: nothing to wait for (a file put in its place is new to the
    // folder and is looked at as such), and the folder has changed.
    const auto stamp = ReadLease::Stamp::of(it->first);
    if (!stamp || !stamp->regular) {
      it = stopWaiting(it);
      ready = true;
      continue;
    }
    if (w.writer && w.watch >= 0 && !w.closed) {  // until its writer closes it
      ++it;
      continue;
    }
    const qint64 quietAt = quietFrom(*stamp, now);
    if (quietAt > now) {
      next = std::min(next, quietAt);
      ++it;
      continue;
    }
    // Watched before it is looked at, so that a writer that closes it in
    // between is not missed.
    if (w.watch < 0) w.watch = watchWriter(it->first);
    w.closed = false;
    quiet.push_back(it->first);
    ++it;
  }
  recheckAfter(next, now);
  // Photos that became quiet together are taken by one pass.
  if (ready) debounce_.start();
  if (quiet.empty()) return;
  surveying_ = true;
  offMain(
      [quiet] {
        std::vector<bool> writers;
        writers.reserve(quiet.size());
        for (const QString& path : quiet) writers.push_back(ReadLease::hasWriter(path));
        return writers;
      },
      [this, quiet](const std::vector<bool>& writers) { writersFound(quiet, writers); });
}

void WatcherModel::writersFound(const std::vector<QString>& paths, const std::vector<bool>& writers) {
  surveying_ = false;
  const qint64 now = realTimeNs();
  qint64 next = LLONG_MAX;
  bool ready = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto it = waiting_.find(paths[i]);
    if (it == waiting_.end()) continue;
    Waiting& w = it->second;
    if (writers[i]) {
      w.writer = true;
      w.heldUntilNs = now;
      if (!w.toldWriter) {
        w.toldWriter = true;
        line(QStringLiteral("waitForWriter(_:)"),
             QStringLiteral(" ....file open for writing, left until it is closed: ") + QFileInfo(it->first).fileName());
      }
      // No watch to be had: looked at again after a quiet period.
      if (w.watch < 0) next = std::min(next, now + kQuietNs);
      continue;
    }
    // Let go of by its writer: it settles from now on.
    if (std::exchange(w.writer, false)) w.heldUntilNs = now;
    // Written to or gone while the processes were looked through: looked at
    // again as any other.
    const auto stamp = ReadLease::Stamp::of(it->first);
    if (!stamp || !stamp->regular || quietFrom(*stamp, now) > now) {
      recheckAgain_ = true;
      continue;
    }
    // A quiet photo with no writer: its wait goes on while it is known to be
    // incomplete and untouched since. Any other is left to the next
    // snapshot, which reads it on a worker; one found incomplete before
    // stays listed until then, so that its wait is counted on.
    const EndWait wait = waitsForItsEnd(it->first, *stamp, now, &next, nullptr);
    if (wait == EndWait::goesOn) continue;
    ready = true;
    if (wait == EndWait::toBeRead && w.incomplete) {
      w.writer = false;
      continue;
    }
    stopWaiting(it);
  }
  if (std::exchange(recheckAgain_, false)) next = now;
  recheckAfter(next, now);
  if (ready) debounce_.start();
}

void WatcherModel::recheckAfter(qint64 next, qint64 now) {
  if (next == LLONG_MAX) return;
  // Never later than a look already due.
  const qint64 ms = std::max<qint64>((next - now) / 1000000 + 1, 0);
  if (recheck_.isActive() && recheck_.remainingTime() <= ms) return;
  recheck_.start(int(std::min<qint64>(ms, INT_MAX)));
}

void WatcherModel::retryBadOnes() {
  line(QStringLiteral("retryBadOnes()"));
  moveBack(badURL());
}

void WatcherModel::retryDoneOnes() {
  line(QStringLiteral("retryDoneOnes()"));
  moveBack(doneURL());
}

void WatcherModel::clearUploads() {
  MainQueue::async([this] { uploads = std::vector<UploadItemPtr>{}; }, this);
}

void WatcherModel::calculateTimeRemaining() {
  line(QStringLiteral("calculateTimeRemaining()"), QStringLiteral(" .......ispaused = ") + boolText(ispaused()));
  if (!sourceURL()) return;
  QPointer<WatcherModel> self(this);
  UploadStatsManager::shared().computeTotalImageSizeAndEstimateUploadTime(
      *sourceURL(), [self](qint64 size, double estimate, int count) {
        if (self) self->printTotalsSoon(size, estimate, count);
      });
}

void WatcherModel::printTotalsSoon(qint64 size, double estimate, int count) {
  // The figures of every request one measurement answered are printed by
  // one deferred block, in the order of the requests.
  const bool scheduled = !totalsToPrint_.empty();
  totalsToPrint_.push_back({size, estimate, count});
  if (scheduled) return;
  MainQueue::asyncAfter(0.001, [this] {
    for (const Totals& t : std::exchange(totalsToPrint_, {})) {
      vp::print(QString());
      vp::print(QStringLiteral("   totalItems to Upload = %1").arg(t.count));
      vp::print(QStringLiteral("    totalSize to Upload = %1").arg(t.size));
      vp::print(QStringLiteral("estimatedTime to Upload = ") + describe(QVariant(t.estimate)));
      vp::print(QStringLiteral("estimatedTime to Upload = ") + toVerboseTime(t.estimate));
      vp::print(QString());
    }
  }, this);
}

QString WatcherModel::sentRecordPath() {
  return Folders::applicationSupport() + QStringLiteral("/Uploader/sent-not-filed.plist");
}

int WatcherModel::photosJudged() { return judgedPhotos; }

int WatcherModel::photosJudgedOnMainThread() { return judgedOnMainThread; }

namespace {

std::atomic<int> countedOnMainThread{0};

// The image files in `folder` and its subfolders; 0 without a folder or
// when it cannot be listed.
int imagesIn(const std::optional<QUrl>& folder) {
  if (!folder) return 0;
  if (MainQueue::isMainThread()) ++countedOnMainThread;
  try { return int(countFilesRecursively(*folder)); } catch (const DomainError&) { return 0; }
}

}  // namespace

int WatcherModel::getCountOfSourceURL() {
  line(QStringLiteral("getCountOfSourceURL()"));
  return imagesIn(sourceURL());
}

int WatcherModel::getCountOfDoneURL() {
  line(QStringLiteral("getCountOfDoneURL()"));
  return imagesIn(doneURL());
}

int WatcherModel::getCountOfBadURL() {
  line(QStringLiteral("getCountOfBadURL()"));
  return imagesIn(badURL());
}

int WatcherModel::foldersCountedOnMainThread() { return countedOnMainThread; }

void WatcherModel::countFolders(std::function<void(const FolderCounts&)> done) {
  line(QStringLiteral("getCountOfBadURL()"));
  line(QStringLiteral("getCountOfDoneURL()"));
  line(QStringLiteral("getCountOfSourceURL()"));
  offMain([bad = badURL(), doneFolder = doneURL(),
           source = sourceURL()] { return FolderCounts{imagesIn(bad), imagesIn(doneFolder), imagesIn(source)}; },
          std::move(done));
}

bool WatcherModel::validateAccount() {
  line(QStringLiteral("validateAccount()"));
  auto profile = MyProfileSettings::loadFromUserDefaults(QStringLiteral("prefAccount1"));
  if (!profile) {
    line(QStringLiteral("validateAccount()"), QStringLiteral(" .......UNABLE to get acctsettings for prefAccount1"));
    return false;
  }
  vp::print(QStringLiteral("accountsetting1.account  => ") + profile->account);
  vp::print(QStringLiteral("accountsetting1.location => ") + profile->location);
  // An account whose photos would have nowhere to go is no account to
  // start with: each photo would fail in turn and end in the failed folder.
  const QString problem = uploadAddressProblem(profile->uploadurlstring);
  if (!problem.isEmpty()) {
    line(QStringLiteral("validateAccount()"), QStringLiteral(" .......") + problem);
    return false;
  }
  return true;
}

void WatcherModel::startProcess(std::function<void(std::optional<QUrl>)> onPicked) {
  const QString op = QStringLiteral("startProcess(onPicked:)");
  line(op, QStringLiteral(" .......ispaused = ") + boolText(ispaused()));
  // Pausing never depends on the account: a running engine always stops
  // taking new uploads when asked.
  if (!ispaused()) {
    ispaused = true;
    return;
  }
  if (!validateAccount()) {
    line(op, QStringLiteral(" .......Please Check Acct Information "));
    MainQueue::asyncAfter(0.1, [onPicked] { onPicked(std::nullopt); });
    return;
  }
  // The root kept, or else the parent of the source folder kept: the
  // working folders are made in the root either way.
  std::optional<QUrl> root = restoreBookmarkedFolder(BookmarkKey::rootFolder);
  if (!root) {
    if (auto source = restoreBookmarkedFolder(BookmarkKey::toBeUploadedFolder))
      root = QUrl::fromLocalFile(QFileInfo(plainPath(*source)).absolutePath());
  }
  if (!root) {
    line(op, QStringLiteral(" .......FAILED.....for bookmark: prefRootFolderBookmark"));
    onPicked(std::nullopt);
    return;
  }
  createSubfolders(*root);
  QPointer<WatcherModel> self(this);
  const QUrl picked = *root;
  MainQueue::asyncAfter(0.5, [self, onPicked, picked] {
    if (self) {
      self->ispaused = false;
      if (self->watcher) emit self->watcher->didChange();
      // Items left waiting by the pause start now, not at the next
      // profile change.
      self->scheduleUploads();
    }
    onPicked(picked);
  });
}

void WatcherModel::toggleSomethingChanged() {
  line(QStringLiteral("toggleSomethingChanged()"));
  somethingchanged = !somethingchanged();
}

void WatcherModel::showdebugstuff() {
  line(QStringLiteral("showdebugstuff()"));
  line(QStringLiteral("showdebugstuff()"), QStringLiteral(" .....rootURL = ") + describeURL(rootURL()) +
                                               QStringLiteral(".."));
  if (watcher) watcher->showdebugstuff();
  if (timermodel()) timermodel()->showdebugstuff();
  vp::print(QStringLiteral("SettingsManager<MyProfileSettings>:\nsettings: ") + describe(settingmgr1->settings()));
  vp::print(describe(settingmgr1->settings()));
}

}  // namespace vp
