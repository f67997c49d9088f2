/*
 * Visits the items below a root folder depth-first on the calling thread, reading each folder
 * whole before its items are visited. walk wraps walkNames, whose Walker opens the root and
 * recurses through descend, sharing one path buffer that grows on entering a folder and is cut
 * back on leaving it. Once enough folders have been walked, descend hands coming sub-folders to a
 * Lister as Ahead records and picks up each listing when the walk gets there. Helpers only fill
 * these records, while visits and error reports stay with the walk, so thread timing cannot change
 * their order.
 */
#include "platform/FolderWalk.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {

namespace {

QString quoted(const QString& path) { return QStringLiteral("\u201C%1\u201D").arg(path); }

QString decoded(std::string_view bytes) { return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size()))); }

// A name's extension as bytes: what follows its last dot, empty when it has
// none (a leading dot is no extension separator).
std::string_view suffixOf(std::string_view name) {
  // "a.tar.gz" gives "gz"; ".profile" and "name." both give an empty suffix.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool isAscii(std::string_view bytes) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // below 0x80.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

const SuffixSet& packageSuffixes() {
  static const SuffixSet set(packageExtensions());
  return set;
}

// A walk lists this many folders itself before it starts listing ahead, so
// small trees cost no threads.
constexpr size_t kListedBeforeHelpers = 16;
// At most this many folders are listed ahead and not yet walked.
constexpr size_t kAheadWindow = 64;
constexpr unsigned kMaxHelpers = 4;

// One folder to be listed ahead of the walk.
struct Ahead {
  size_t item = 0;   // its index in its parent's listing
  std::string path;  // as bytes
  // Both errors are kept as numbers until the walk reaches this folder, because a helper must not
  // run the error callback itself.
  int openError = 0;
  int listError = 0;
  FolderListing listing;
  // Touched by the walk's thread alone, so it needs no lock, unlike `started`.
  bool submitted = false;
  bool started = false;  // guarded by the lister's mutex
  std::atomic<bool> done{false};

  void list(bool sorted) {
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after its parent was
    // listed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      openError = errno;
    else
      listError = readFolderListing(fd, sorted, listing);
    // Must come last: a thread that sees `done` set reads the errors and the listing without a
    // lock.
    done.store(true);
  }
};

// Helper threads listing folders in the order they were handed over. While
// the walk waits for a folder, it lists the next ones itself, and it takes
// back a folder that no helper has started yet, so it seldom sleeps.
class Lister {
 public:
  Lister(bool sorted, unsigned helpers) : sorted_(sorted) {
    try {
      for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer helpers (or none: the walk then lists every folder itself).
    }
  }

  ~Lister() {
    {
      // A helper in the middle of a folder still finishes it before it can be joined; folders
      // merely queued are dropped.
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void submit(const std::shared_ptr<Ahead>& ahead) {
    ahead->submitted = true;
    std::lock_guard lock(mutex_);
    queue_.push_back(ahead);
    if (idle_ > 0) wake_.notify_one();
  }

  // Returns once `ahead` is listed.
  void wait(Ahead& ahead) {
    // Needs a folder that was submitted before. Each round either takes that folder back, lists
    // another queued one and looks again, or sleeps when the queue is empty.
    while (!ahead.done.load()) {
      std::shared_ptr<Ahead> next;
      bool takenBack = false;
      {
        std::lock_guard lock(mutex_);
        if (!ahead.started) {
          ahead.started = true;
          takenBack = true;
          // A submitted folder that is not started is still in the queue, so the search finds it;
          // erasing the end iterator would be undefined.
          queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const auto& a) { return a.get() == &ahead; }));
        } else if (!queue_.empty()) {
          next = takeFront();
        }
      }
      if (takenBack) {
        ahead.list(sorted_);
        return;
      }
      if (!next) {
        // A helper has it and nothing else is waiting: sleep until it is done.
        std::unique_lock lock(mutex_);
        // Set before `done` is checked, while a helper sets `done` before it reads this. With the
        // default sequentially consistent order at least one side sees the other, so the wake-up
        // cannot be missed.
        waitingFor_.store(&ahead);
        finished_.wait(lock, [&] { return ahead.done.load(); });
        waitingFor_.store(nullptr);
        return;
      }
      next->list(sorted_);
      finished(*next);
    }
  }

 private:
  std::shared_ptr<Ahead> takeFront() {
    std::shared_ptr<Ahead> front = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the removal from the queue, so that a folder is listed by one
    // thread only.
    front->started = true;
    return front;
  }

  // Wakes the walk if it sleeps waiting for `ahead`.
  void finished(const Ahead& ahead) {
    if (waitingFor_.load() != &ahead) return;
    // Taking the mutex keeps the notification from falling between the walk's check of `done` and
    // its going to sleep.
    std::lock_guard lock(mutex_);
    finished_.notify_one();
  }

  void work() {
    for (;;) {
      std::shared_ptr<Ahead> ahead;
      {
        std::unique_lock lock(mutex_);
        while (!stop_ && queue_.empty()) {
          // Counted under the mutex, so submit can skip the notification when every helper is
          // busy; a busy one looks at the queue again before it sleeps.
          ++idle_;
          wake_.wait(lock);
          --idle_;
        }
        if (stop_) return;
        ahead = takeFront();
      }
      ahead->list(sorted_);
      finished(*ahead);
    }
  }

  const bool sorted_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Ahead>> queue_;
  unsigned idle_ = 0;
  bool stop_ = false;
  std::atomic<const Ahead*> waitingFor_{nullptr};
  std::vector<std::thread> threads_;
};

class Walker {
 public:
  Walker(const WalkOptions& options, const WalkVisit& visit, const WalkError& onError)
      : options_(options), visit_(visit), onError_(onError) {}

  void run(const QString& root) {
    path_ = QFile::encodeName(root).toStdString();
    // The root itself may be reached through a link; items below it never are.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw DomainError::fromErrno(errno, QStringLiteral("Cannot open %1").arg(quoted(root)));
    listAndDescend(fd);
  }

 private:
  // The sub-folders of a listing that the walk will enter, in order.
  struct Frame {
    std::vector<std::shared_ptr<Ahead>> ahead;
    // Index of the first folder not yet handed over. Entries before it may have been moved out and
    // be null, so it must never fall behind the walk.
    size_t nextToSubmit = 0;
  };

  struct FramePush {
    // Frames live on the stack of descend; popping in a destructor keeps a dangling pointer out of
    // the list when a callback throws.
    FramePush(std::vector<Frame*>& frames, Frame& frame) : frames_(frames) { frames_.push_back(&frame); }
    ~FramePush() { frames_.pop_back(); }
    std::vector<Frame*>& frames_;
  };

  QString decodedPath() const { return decoded(path_); }

  void listAndDescend(int dirfd) {
    FolderListing listing;
    // The descriptor belongs to readFolderListing from here on, also when it fails. Entries read
    // before an error are not visited.
    if (const int err = readFolderListing(dirfd, options_.sorted, listing)) {
      onError_(decodedPath(), DomainError::fromErrno(err, QStringLiteral("Cannot list %1").arg(quoted(decodedPath()))));
      return;
    }
    descend(listing);
  }

  bool skipped(std::string_view name) const { return options_.skipHidden && name.front() == '.'; }
  bool entered(std::string_view name) const {
    return options_.deep && !(options_.skipPackages && packageSuffixes().matches(name));
  }

  void descend(const FolderListing& listing) {
    // The first 16 listed folders, the root included, pass without helpers; the 17th starts them.
    // Eight hardware threads give 4 helpers and two give 2, while one, or an unknown count of 0,
    // leaves the walk on its own.
    if (!lister_ && ++listed_ > kListedBeforeHelpers) {
      const unsigned helpers = std::min(kMaxHelpers, std::thread::hardware_concurrency());
      if (helpers > 1) lister_ = std::make_unique<Lister>(options_.sorted, helpers);
    }
    const size_t folderLength = path_.size();
    // A root of "/" already ends in a slash, and a second one would show in the reported paths.
    const bool needsSlash = path_.empty() || path_.back() != '/';
    Frame frame;
    if (lister_) {
      for (size_t i = 0; i < listing.items.size(); ++i) {
        const std::string_view name = listing.name(listing.items[i]);
        // These tests must agree with those of the loop below, which matches the records to items
        // by index. Entries of unknown type are left out, as their kind is not known yet.
        if (listing.items[i].type != DT_DIR || skipped(name) || !entered(name)) continue;
        auto ahead = std::make_shared<Ahead>();
        ahead->item = i;
        enter(name, needsSlash);
        ahead->path = path_;
        path_.resize(folderLength);
        frame.ahead.push_back(std::move(ahead));
      }
    }
    const FramePush push(frames_, frame);
    topUp();
    size_t nextAhead = 0;
    for (size_t i = 0; i < listing.items.size(); ++i) {
      const FolderListing::Item& item = listing.items[i];
      const std::string_view name = listing.name(item);
      if (skipped(name)) continue;
      WalkKind kind;
      switch (item.type) {
        case DT_REG: kind = WalkKind::File; break;
        case DT_DIR: kind = WalkKind::Folder; break;
        case DT_LNK: kind = WalkKind::Link; break;
        case DT_UNKNOWN: {
          enter(name, needsSlash);
          struct stat st {};
          if (::fstatat(AT_FDCWD, path_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw DomainError::fromErrno(errno, QStringLiteral("Cannot read %1").arg(quoted(decodedPath())));
          // Cut back before the visit, which is given the folder's path without the item's name.
          path_.resize(folderLength);
          kind = S_ISREG(st.st_mode) ? WalkKind::File : S_ISDIR(st.st_mode) ? WalkKind::Folder
                 : S_ISLNK(st.st_mode) ? WalkKind::Link : WalkKind::Other;
          break;
        }
        default: kind = WalkKind::Other; break;
      }
      // Both views are good only during the call: the path buffer changes as soon as the walk
      // enters a folder.
      visit_(std::string_view(path_), name, kind);
      if (kind != WalkKind::Folder || !entered(name)) continue;
      enter(name, needsSlash);
      if (nextAhead < frame.ahead.size() && frame.ahead[nextAhead]->item == i) {
        const std::shared_ptr<Ahead> ahead = std::move(frame.ahead[nextAhead++]);
        if (ahead->submitted) {
          lister_->wait(*ahead);
          // Frees a place in the window, which topUp can fill before this folder's own contents
          // are walked.
          --inFlight_;
        } else {
          // Not handed over because the window was full. Moving the index past it keeps topUp from
          // submitting the pointer just moved out.
          frame.nextToSubmit = std::max(frame.nextToSubmit, nextAhead);
          ahead->list(options_.sorted);
        }
        topUp();
        if (ahead->openError)
          onError_(decodedPath(),
                   DomainError::fromErrno(ahead->openError, QStringLiteral("Cannot open %1").arg(quoted(decodedPath()))));
        else if (ahead->listError)
          onError_(decodedPath(),
                   DomainError::fromErrno(ahead->listError, QStringLiteral("Cannot list %1").arg(quoted(decodedPath()))));
        else
          descend(ahead->listing);
      } else {
        // Reached without helpers, by folders whose parent was begun before the helpers started,
        // and by folders whose kind had to be asked for.
        const int child = ::openat(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (child < 0)
          onError_(decodedPath(), DomainError::fromErrno(errno, QStringLiteral("Cannot open %1").arg(quoted(decodedPath()))));
        else
          listAndDescend(child);
      }
      path_.resize(folderLength);
    }
  }

  // Hands folders to the helpers, the walk's next ones first: the deepest
  // folder's sub-folders come before the rest of its parent's.
  void topUp() {
    if (!lister_) return;
    for (auto f = frames_.rbegin(); f != frames_.rend() && inFlight_ < kAheadWindow; ++f) {
      Frame& frame = **f;
      // With 60 folders in flight and 10 left in this frame, 4 are handed over and 6 stay for a
      // later call.
      while (frame.nextToSubmit < frame.ahead.size() && inFlight_ < kAheadWindow) {
        lister_->submit(frame.ahead[frame.nextToSubmit++]);
        ++inFlight_;
      }
    }
  }

  // Leaves the path extended; the caller cuts it back to the length it had before.
  void enter(std::string_view name, bool needsSlash) {
    if (needsSlash) path_.push_back('/');
    path_.append(name);
  }

  const WalkOptions& options_;
  const WalkVisit& visit_;
  const WalkError& onError_;
  std::string path_;  // the folder being listed, as bytes
  size_t listed_ = 0;
  size_t inFlight_ = 0;  // handed to the helpers and not yet walked
  std::vector<Frame*> frames_;
  std::unique_ptr<Lister> lister_;  // last, so its threads stop before the rest goes
};

}  // namespace

const QSet<QString>& packageExtensions() {
  static const QSet<QString> extensions{
      QStringLiteral("app"),    QStringLiteral("bundle"),        QStringLiteral("framework"),
      QStringLiteral("plugin"), QStringLiteral("photoslibrary"), QStringLiteral("rtfd")};
  return extensions;
}

// The entries must be lower case already, since only the name's side is folded. `text_` keeps the
// ASCII ones too: a suffix spelled with the Kelvin sign is not ASCII, yet lower-cases to a plain
// "k" and can equal "framework".
SuffixSet::SuffixSet(const QSet<QString>& lowered) : text_(lowered) {
  for (const QString& e : lowered)
    if (isAscii(e.toStdString())) ascii_.push_back(e.toStdString());
}

bool SuffixSet::matches(std::string_view name) const {
  const std::string_view suffix = suffixOf(name);
  if (!isAscii(suffix)) return text_.contains(decoded(suffix).toLower());
  return std::any_of(ascii_.begin(), ascii_.end(), [&](const std::string& e) {
    return e.size() == suffix.size() &&
           std::equal(e.begin(), e.end(), suffix.begin(), [](char a, char b) { return a == asciiLower(b); });
  });
}

int readFolderListing(int dirfd, bool sorted, FolderListing& out) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    // Saved first because close may change errno. A failed fdopendir leaves the descriptor with
    // us, while after success closedir closes it.
    const int err = errno;
    ::close(dirfd);
    return err;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    const size_t length = std::strlen(n);
    // Offsets stay valid when the buffer grows and moves, where pointers would not. "ab" followed
    // by "cde" gives offsets 0 and 2.
    out.items.push_back({out.names.size(), length, e->d_type});
    out.names.append(n, length);
    errno = 0;
  }
  if (errno != 0) return errno;
  // Only the items move; the packed names stay in place. Bytes compare as unsigned, so "B" comes
  // before "a" and non-ASCII names follow ASCII ones.
  if (sorted)
    std::sort(out.items.begin(), out.items.end(),
              [&](const FolderListing::Item& a, const FolderListing::Item& b) { return out.name(a) < out.name(b); });
  return 0;
}

void walkNames(const QString& root, const WalkOptions& options, const WalkVisit& visit, const WalkError& onError) {
  Walker(options, visit, onError).run(root);
}

void walk(const QString& root, const WalkOptions& options, const std::function<void(const QString&, WalkKind)>& visit,
          const WalkError& onError) {
  // Reused for each item, so its memory is seldom allocated anew.
  std::string joined;
  walkNames(
      root, options,
      [&](std::string_view folder, std::string_view name, WalkKind kind) {
        joined.assign(folder);
        if (joined.empty() || joined.back() != '/') joined.push_back('/');
        joined.append(name);
        visit(decoded(joined), kind);
      },
      onError);
}

}  // namespace vp
