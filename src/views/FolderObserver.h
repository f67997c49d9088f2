// Watches one folder and keeps a growing list of one-line descriptions of
// what changed in it: one "Modified: <folder path>" line per batch of
// entry changes (an entry added, removed or renamed). The list changes on
// the main thread only.
#pragma once

#include "platform/InotifySource.h"
#include "platform/Published.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>

namespace vp {

class FolderObserver {
 public:
  class FileSystemEventStream {
   public:
    struct Created { QUrl url; };
    struct Deleted { QUrl url; };
    struct Modified { QUrl url; };
    struct Renamed { QUrl from, to; };
    using FileSystemEvent = std::variant<Created, Deleted, Modified, Renamed>;

    // Opens the folder and starts reading; on failure prints "Failed to open
    // folder for observation" and never sends an event.
    explicit FileSystemEventStream(const QUrl& folderURL);
    ~FileSystemEventStream();
    void stop();

    // Sends each event on the main thread.
    Published<FileSystemEvent> events;
    const QUrl folderURL;
    std::unique_ptr<InotifySource> fileSystemEventStream;

   private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  };

  FolderObserver() = default;
  ~FolderObserver();

  Published<QStringList> changes;
  std::unique_ptr<FileSystemEventStream> fileSystemEventStream;
  Cancellable cancellable;

  void startObserving(const QUrl& folderURL);
  void stopObserving();

  static QString changeText(const FileSystemEventStream::FileSystemEvent& event);

 private:
  std::shared_ptr<quint64> generation_ = std::make_shared<quint64>(0);  // a new one per start and stop
};

// Calls folderDidChange on the main thread after each batch of entry
// changes of one folder, while monitoring.
class FolderMonitor {
 public:
  explicit FolderMonitor(const QUrl& url);
  ~FolderMonitor();
  void startMonitoring();
  void stopMonitoring();

  const QUrl url;
  std::function<void()> folderDidChange;
  int monitoredFolderFileDescriptor() const;

 private:
  std::unique_ptr<InotifySource> folderMonitorSource_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The documents folder's entries, listed again whenever they change.
class Folder {
 public:
  Folder();
  Published<QList<QUrl>> files;
  const QUrl url;
  FolderMonitor& folderMonitor();
  void handleChanges();

 private:
  std::unique_ptr<FolderMonitor> folderMonitor_;
};

}  // namespace vp
