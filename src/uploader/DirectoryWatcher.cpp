#include "DirectoryWatcher.h"

#include "platform/Print.h"

#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace vp {

namespace {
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
  if (notifier_) return std::nullopt;

  const QByteArray path = QFile::encodeName(folderURL.toLocalFile());
  UploaderError cannotOpen{QStringLiteral("DirectoryWatcher"), 1, QStringLiteral("Cannot open folder"), {}};
  if (path.isEmpty() || !QFileInfo(folderURL.toLocalFile()).isDir()) return cannotOpen;

  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return cannotOpen;
  wd_ = inotify_add_watch(fd_, path.constData(), kEntryEvents | IN_ONLYDIR);
  if (wd_ < 0) {
    ::close(fd_);
    fd_ = -1;
    return cannotOpen;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
  return std::nullopt;
}

void DirectoryWatcher::stop() {
  vp::print(QStringLiteral("Inside DirectoryWatcher->stop() ......."));
  if (!notifier_) return;
  notifier_->setEnabled(false);
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);  // also drops the watch
  fd_ = -1;
  wd_ = -1;
}

void DirectoryWatcher::readEvents() {
  alignas(inotify_event) char buf[16 * 1024];
  int events = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      if (ev->mask & kEntryEvents) ++events;
      off += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  // Each event may stop this watcher (a subscriber can replace it), so
  // check after every one.
  QPointer<DirectoryWatcher> self(this);
  for (int i = 0; i < events && self && notifier_; ++i) emit didChange();
}

void DirectoryWatcher::showdebugstuff() const {
  vp::print(QStringLiteral("Inside DirectoryWatcher->showdebugstuff() ......."));
  vp::print(QStringLiteral("Inside DirectoryWatcher->showdebugstuff() ...folderURL = ") + folderURL.toString());
}

}  // namespace vp
