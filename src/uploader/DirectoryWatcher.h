// Reports changes of one folder's own entries (an entry added, removed or
// renamed) as plain events. Files written inside the folder's subfolders and
// new contents of existing files are not reported. Events are not collapsed:
// a burst of changes gives several events.
#pragma once

#include "UploaderError.h"
#include "platform/InotifySource.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace vp {

class DirectoryWatcher : public QObject {
  Q_OBJECT
 public:
  explicit DirectoryWatcher(const QUrl& folderURL, QObject* parent = nullptr);
  ~DirectoryWatcher() override;

  const QUrl folderURL;

  // Starts watching. A running watcher is not started twice. Fails with
  // ("DirectoryWatcher", 1, "Cannot open folder") when the folder cannot be
  // opened; then no event is ever sent.
  std::optional<UploaderError> start();
  void stop();
  bool isRunning() const { return source_ != nullptr; }
  int fileDescriptor() const;

  void showdebugstuff() const;

 signals:
  // One per reported change; sent on the main thread.
  void didChange();

 private:
  std::unique_ptr<InotifySource> source_;
  quint64 generation_ = 0;
};

}  // namespace vp
