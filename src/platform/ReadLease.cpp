#include "platform/ReadLease.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vp {

namespace {

// Descriptors that hold (or are about to hold) a lease, for the lease-break
// handler; -1 marks a free slot.
constexpr int kSlots = 1024;
std::atomic<int> g_slots[kSlots];
std::atomic<bool> g_leasesUsable{true};

// A writer is opening a leased file: let every lease that is being broken
// go at once, so that the writer does not wait. Only async-signal-safe calls.
void onLeaseBreak(int, siginfo_t*, void*) {
  const int saved = errno;
  for (auto& slot : g_slots) {
    const int fd = slot.load(std::memory_order_acquire);
    if (fd >= 0 && ::fcntl(fd, F_GETLEASE) == F_UNLCK) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  errno = saved;
}

// The break signal is SIGIO. Leases are used only when this process handles
// it itself (its default action ends the process).
bool breakHandlerInstalled() {
  static const bool installed = [] {
    for (auto& slot : g_slots) slot.store(-1);
    struct sigaction old {};
    if (::sigaction(SIGIO, nullptr, &old) != 0) return false;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) return false;
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) return false;
    struct sigaction action {};
    action.sa_sigaction = onLeaseBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return installed;
}

std::mutex g_slotMutex;

int claimSlot(int fd) {
  std::lock_guard lock(g_slotMutex);
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].load() < 0) {
      g_slots[i].store(fd, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void freeSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(g_slotMutex);
  g_slots[slot].store(-1, std::memory_order_release);
}

std::atomic<bool> g_changeFollowsModification{false};

// Whether the file system `fs` describes keeps change times of its own: the
// local file systems made for Linux (and its memory and overlay ones).
bool keepsChangeTime(const struct statfs& fs) {
  switch (quint32(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0x52654973:  // ReiserFS
    case 0x3153464A:  // JFS
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0x3434:      // NILFS
      return true;
    default:
      return false;
  }
}

// `kept`: whether the file system keeps change times (see keepsChangeTime()).
ReadLease::Stamp stampOf(const struct stat& st, bool kept) {
  const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const bool follows = g_changeFollowsModification.load();
  return ReadLease::Stamp{qint64(st.st_size),
                          modified,
                          quint64(st.st_dev),
                          quint64(st.st_ino),
                          follows ? modified : qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                          S_ISREG(st.st_mode),
                          kept && !follows};
}

ReadLease::Stamp stampOf(int fd, const struct stat& st) {
  struct statfs fs {};
  return stampOf(st, ::fstatfs(fd, &fs) == 0 && keepsChangeTime(fs));
}

// Looks through the descriptors of every process this one may inspect for
// one that is open for writing on the file (device, inode).
std::atomic<int> g_searchDelayMs{0};
std::atomic<void (*)()> g_searchHook{nullptr};

bool writerAmongProcesses(dev_t device, ino_t inode) {
  if (void (*hook)() = g_searchHook.load()) hook();
  if (const int ms = g_searchDelayMs.load()) ::usleep(useconds_t(ms) * 1000);
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    const dirent* process = ::readdir(proc);
    if (!process) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const QByteArray fdFolder = "/proc/" + QByteArray(process->d_name) + "/fd";
    DIR* fds = ::opendir(fdFolder.constData());
    if (!fds) continue;  // gone, or another user's
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fdFolder + '/' + entry->d_name).constData(), &st) != 0) continue;
      if (st.st_dev != device || st.st_ino != inode) continue;
      QFile info(QString::fromLatin1("/proc/%1/fdinfo/%2").arg(process->d_name, entry->d_name));
      if (!info.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("flags:")) continue;
        bool ok = false;
        const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok && (flags & O_ACCMODE) != O_RDONLY) found = true;
        break;
      }
      if (found) break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

void ReadLease::setLeasesUsable(bool usable) { g_leasesUsable = usable; }

void ReadLease::setWriterSearchDelayForTesting(int ms) { g_searchDelayMs = ms; }

void ReadLease::setWriterSearchHookForTesting(void (*hook)()) { g_searchHook = hook; }

void ReadLease::setChangeTimeFollowsModificationForTesting(bool follows) { g_changeFollowsModification = follows; }

std::optional<ReadLease::Stamp> ReadLease::Stamp::of(const QString& path) {
  struct stat st {};
  const QByteArray encoded = QFile::encodeName(path);
  if (path.isEmpty() || ::stat(encoded.constData(), &st) != 0) return std::nullopt;
  struct statfs fs {};
  return stampOf(st, ::statfs(encoded.constData(), &fs) == 0 && keepsChangeTime(fs));
}

std::unique_ptr<ReadLease> ReadLease::take(const QString& path, Outcome* outcome, QString* error) {
  auto fail = [&](int code) -> std::unique_ptr<ReadLease> {
    if (outcome) *outcome = Outcome::failed;
    if (error) *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    return nullptr;
  };
  const QByteArray encoded = QFile::encodeName(path);
  if (encoded.isEmpty()) return fail(ENOENT);
  // Non-blocking: a FIFO placed under a photo's name is refused, not waited on.
  const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  std::unique_ptr<ReadLease> lease(new ReadLease);
  lease->fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  lease->stamp_ = stampOf(fd, st);

  if (g_leasesUsable && breakHandlerInstalled()) {
    // In its slot before the lease exists: a writer may open the file the
    // moment it is granted.
    lease->slot_ = claimSlot(fd);
    if (lease->slot_ >= 0) {
      if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        lease->leased_ = true;
      } else {
        const int code = errno;
        freeSlot(std::exchange(lease->slot_, -1));
        if (code == EAGAIN) {  // open for writing somewhere
          if (outcome) *outcome = Outcome::writer;
          return nullptr;
        }
        // Not the owner, or no leases on this file system: the fallback.
      }
    }
  }
  if (!lease->leased_ && writerAmongProcesses(st.st_dev, st.st_ino)) {
    if (outcome) *outcome = Outcome::writer;
    return nullptr;
  }
  if (outcome) *outcome = Outcome::held;
  return lease;
}

bool ReadLease::hasWriter(const QString& path) {
  Outcome outcome = Outcome::failed;
  take(path, &outcome);
  return outcome == Outcome::writer;
}

ReadLease::~ReadLease() {
  if (fd_ < 0) return;
  freeSlot(slot_);
  if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  ::close(fd_);
}

std::optional<ReadLease::Stamp> ReadLease::currentStamp() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return stampOf(fd_, st);
}

bool ReadLease::intact() const {
  const auto now = currentStamp();
  if (!now || !(*now == stamp_)) return false;
  // A lease that is being broken, or was let go on a break, reads F_UNLCK.
  if (leased_) return ::fcntl(fd_, F_GETLEASE) == F_RDLCK;
  return !writerAmongProcesses(dev_t(stamp_.device), ino_t(stamp_.inode));
}

bool ReadLease::isAt(const QString& path) const {
  const auto there = Stamp::of(path);
  const auto held = currentStamp();
  if (!there || !held) return false;
  if (there->device == held->device) return there->inode == held->inode;
  return there->size == held->size && there->modifiedNs == held->modifiedNs;
}

bool ReadLease::untouched() const {
  const auto now = currentStamp();
  return now && now->untouched(stamp_) && intact();
}

}  // namespace vp
