/*
 * Turns inotify events on a folder into work on the main thread. One shared helper sets up the
 * watch and queues a callback per batch; FolderObserver adds a text line for it, while
 * FolderMonitor calls a function that Folder uses to list its directory again. Since a queued
 * callback can run after its owner has stopped or gone, each path checks a shared flag or counter,
 * held weakly, before touching the owner.
 */
#include "views/FolderObserver.h"

#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"

#include <QDir>

#include <sys/inotify.h>

namespace vp {

namespace {

// What a write on a folder stands for: an entry added, removed or renamed.
constexpr quint32 kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Watches `folder`; after each batch runs `onBatch` on the main thread
// while `alive` is set. Nothing when the folder cannot be watched.
std::unique_ptr<InotifySource> watchFolderEntries(const QUrl& folder, std::weak_ptr<bool> alive,
                                                  std::function<void()> onBatch) {
  if (!folder.isLocalFile()) return nullptr;
  return InotifySource::watch(folder.toLocalFile(), kEntryEvents,
                              [alive, onBatch](const QVector<InotifySource::Event>&) {
                                // The flag is tested when the queued block runs, not when it is
                                // queued, so a batch that arrived just before a stop is dropped.
                                MainQueue::async([alive, onBatch] {
                                  auto a = alive.lock();
                                  if (a && *a) onBatch();
                                });
                              });
}

}  // namespace

FolderObserver::FileSystemEventStream::FileSystemEventStream(const QUrl& url) : folderURL(url) {
  fileSystemEventStream = watchFolderEntries(folderURL, alive_, [this] { events.set(Modified{folderURL}); });
  if (!fileSystemEventStream) print(QStringLiteral("Failed to open folder for observation"));
}

FolderObserver::FileSystemEventStream::~FileSystemEventStream() {
  *alive_ = false;
  stop();
}

// Stopping is final for a stream, as its flag is never set again; startObserving() builds a new
// stream instead.
void FolderObserver::FileSystemEventStream::stop() {
  *alive_ = false;
  if (fileSystemEventStream) fileSystemEventStream->stop();
}

FolderObserver::~FolderObserver() {
  print(QStringLiteral("FolderObserver......"));
  ++*generation_;
}

namespace {
// The file-system path of a URL, without the "/" that ends a folder's URL.
QString pathOf(const QUrl& url) {
  QString path = url.toLocalFile();
  // The length test keeps the root folder "/" whole, while "/home/a/" becomes "/home/a".
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}
}  // namespace

QString FolderObserver::changeText(const FileSystemEventStream::FileSystemEvent& event) {
  using S = FileSystemEventStream;
  if (auto* e = std::get_if<S::Created>(&event)) return QStringLiteral("Created: ") + pathOf(e->url);
  if (auto* e = std::get_if<S::Deleted>(&event)) return QStringLiteral("Deleted: ") + pathOf(e->url);
  if (auto* e = std::get_if<S::Modified>(&event)) return QStringLiteral("Modified: ") + pathOf(e->url);
  const auto& r = std::get<S::Renamed>(event);
  return QStringLiteral("Renamed: ") + pathOf(r.from) + QStringLiteral(" to ") + pathOf(r.to);
}

void FolderObserver::startObserving(const QUrl& folderURL) {
  print(QStringLiteral("started startObserving..."));
  // Replacing the stream destroys any earlier one, which ends its watch. Lines already in the list
  // stay.
  fileSystemEventStream = std::make_unique<FileSystemEventStream>(folderURL);
  // Each start and stop raises the counter, and a block runs only under the number it was queued
  // with. The first start gives 1 and a stop then makes it 2, so a line still queued under 1 is
  // not added.
  const quint64 generation = ++*generation_;
  std::weak_ptr<quint64> current = generation_;
  cancellable = fileSystemEventStream->events.sink(
      [this, current, generation](const FileSystemEventStream::FileSystemEvent& event) {
        print(QStringLiteral("hello"));
        MainQueue::async([this, current, generation, event] {
          auto g = current.lock();
          if (!g || *g != generation) return;  // stopped or released meanwhile
          QStringList list = changes.value();
          list << changeText(event);
          changes = list;
        });
      },
      false);
}

void FolderObserver::stopObserving() {
  print(QStringLiteral("stopObserving..."));
  ++*generation_;
  if (fileSystemEventStream) fileSystemEventStream->stop();
  fileSystemEventStream.reset();
  cancellable.cancel();
}

FolderMonitor::FolderMonitor(const QUrl& u) : url(u) {}

FolderMonitor::~FolderMonitor() {
  *alive_ = false;
  stopMonitoring();
}

void FolderMonitor::startMonitoring() {
  // A second call while watching does nothing. If the watch could not be set up the source is
  // still null, so a later call tries again.
  if (folderMonitorSource_) return;
  folderMonitorSource_ = watchFolderEntries(url, alive_, [this] {
    if (folderDidChange) folderDidChange();
  });
}

void FolderMonitor::stopMonitoring() {
  folderMonitorSource_.reset();
  *alive_ = false;  // batches already on their way are dropped
  // A fresh flag lets monitoring start again, while blocks queued earlier still refer to the old
  // one and stay dropped.
  alive_ = std::make_shared<bool>(true);
}

int FolderMonitor::monitoredFolderFileDescriptor() const {
  return folderMonitorSource_ ? folderMonitorSource_->descriptor() : -1;
}

Folder::Folder() : url(QUrl::fromLocalFile(Folders::documents())) {
  // The callback is set and the watch started before the first listing, so an entry added in
  // between leads to another listing instead of being missed.
  folderMonitor().folderDidChange = [this] { handleChanges(); };
  folderMonitor().startMonitoring();
  handleChanges();
}

FolderMonitor& Folder::folderMonitor() {
  if (!folderMonitor_) folderMonitor_ = std::make_unique<FolderMonitor>(url);
  return *folderMonitor_;
}

void Folder::handleChanges() {
  QList<QUrl> urls;
  const QDir dir(url.toLocalFile());
  // Lists one level only, hidden entries included, sorted by name; a folder that does not exist
  // gives an empty list.
  for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
    urls << QUrl::fromLocalFile(dir.filePath(name));
  files = urls;
}

}  // namespace vp
