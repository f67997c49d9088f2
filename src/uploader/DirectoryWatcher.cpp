/*
 * Turns inotify events on one folder into one signal per change. The source's callback counts the
 * wanted events of a batch and posts the count to the watcher's own thread, where the signals are
 * emitted. Stopping drops the source, and batches still queued from it then emit nothing.
 */
#include "DirectoryWatcher.h"

#include "platform/Print.h"

#include <QFileInfo>
#include <QPointer>

#include <sys/inotify.h>

namespace vp {

namespace {
// The two SELF events report the folder itself being deleted or moved, not one of its entries.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
}

DirectoryWatcher::DirectoryWatcher(const QUrl& url, QObject* parent) : QObject(parent), folderURL(url) {
  vp::print(QStringLiteral("Inside DirectoryWatcher->init(folderURL:) ......."));
}

DirectoryWatcher::~DirectoryWatcher() {
  vp::print(QStringLiteral("Inside DirectoryWatcher->deinit ......."));
  stop();
}

std::optional<UploaderError> DirectoryWatcher::start() {
  vp::print(QStringLiteral("Inside DirectoryWatcher->start() ......."));
  if (source_) return std::nullopt;

  UploaderError cannotOpen{QStringLiteral("DirectoryWatcher"), 1, QStringLiteral("Cannot open folder"), {}};
  const QString path = folderURL.toLocalFile();
  if (path.isEmpty() || !QFileInfo(path).isDir()) return cannotOpen;

  // A batch may still be queued when stop() and start() run in turn. source_ is then set again,
  // and only the number, 2 now against 1 in the batch, shows that the batch is old.
  const quint64 generation = ++generation_;
  QPointer<DirectoryWatcher> self(this);
  source_ = InotifySource::watch(path, kEntryEvents | IN_ONLYDIR, [self, generation](const QVector<InotifySource::Event>& batch) {
    int events = 0;
    // A batch can also carry events that were not asked for, such as IN_IGNORED when a watch ends;
    // the mask leaves them out.
    for (const auto& e : batch)
      if (e.mask & kEntryEvents) ++events;
    if (events == 0) return;
    QMetaObject::invokeMethod(self, [self, generation, events] {
      // Each event may stop this watcher (a subscriber can replace it), so
      // check after every one.
      for (int i = 0; i < events && self && self->source_ && self->generation_ == generation; ++i)
        emit self->didChange();
    }, Qt::QueuedConnection);
  });
  if (!source_) return cannotOpen;
  return std::nullopt;
}

void DirectoryWatcher::stop() {
  vp::print(QStringLiteral("Inside DirectoryWatcher->stop() ......."));
  source_.reset();
}

int DirectoryWatcher::fileDescriptor() const { return source_ ? source_->descriptor() : -1; }

void DirectoryWatcher::showdebugstuff() const {
  vp::print(QStringLiteral("Inside DirectoryWatcher->showdebugstuff() ......."));
  vp::print(QStringLiteral("Inside DirectoryWatcher->showdebugstuff() ...folderURL = ") + folderURL.toString());
}

}  // namespace vp
