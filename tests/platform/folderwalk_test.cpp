/*
 * Compares the order and content of what vp::walkNames reports with a simple recursive walk over
 * the same generated tree. makeTree builds the tree, then walked and expected each turn their walk
 * into text lines relative to the root, so that two vectors can be compared directly. Both tests
 * first ask kindsListed whether the file system reports entry kinds, and skip themselves if it
 * does not. A second test throws from the visit callback and checks that the exception reaches the
 * caller and that visiting ends there.
 */
#include "platform/FolderWalk.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// 250 bytes stay within the usual 255-byte limit for one name, while 20 nested levels with their
// slashes add 20 * 251 = 5020 bytes to a path.
const std::string kLongName(250, 'n');

// A line as printed when the test fails: the long names shortened.
std::string shown(std::string line) {
  // Each pass shortens the line, so the loop ends; "/deep" followed by two long levels becomes
  // "/deep/N/N".
  for (size_t at; (at = line.find(kLongName)) != std::string::npos;) line.replace(at, kLongName.size(), "N");
  return line;
}

// One assertion covers both calls: a failed open passes -1 to close, which then fails as well.
void makeFile(const std::string& path) { ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0); }

// A tree large enough for the walk to list folders ahead on its helpers, with
// more folders waiting than it lists ahead at once; hidden and package
// folders, links, and a branch whose paths grow past what the system opens.
void makeTree(const std::string& root) {
  ::mkdir(root.c_str(), 0700);
  // Parents stand before their children, since mkdir creates one level at a time.
  for (const char* folder : {"/w", "/.hidden", "/.hidden/in", "/pkg.app", "/pkg.app/Contents", "/z"})
    ASSERT_EQ(::mkdir((root + folder).c_str(), 0700), 0);
  for (int i = 0; i < 150; ++i) {
    // 7919 shares no factor with 150, so each number from 0 to 149 comes up once, but out of
    // order: 0, 119, 88 and so on. A repeated number would make mkdir fail.
    const std::string folder = root + "/w/d" + std::to_string(i * 7919 % 150);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    makeFile(folder + "/b.jpg");
    makeFile(folder + "/a.txt");
    ASSERT_EQ(::mkdir((folder + "/x").c_str(), 0700), 0);
    makeFile(folder + "/x/c.png");
  }
  for (const char* file : {"/top.jpg", "/.hidden/in/h.jpg", "/pkg.app/Contents/p.jpg", "/z/last.gif"})
    makeFile(root + file);
  // The target is relative to the link's own folder, so this points at the big branch; a walk that
  // followed it would report that branch twice.
  ASSERT_EQ(::symlink("w", (root + "/link").c_str()), 0);
  // 20 levels of 250-byte names: the deepest folders are past PATH_MAX.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::mkdirat(fd, "deep", 0700), 0);
  // From here on each level is made relative to its parent's descriptor, because a full path would
  // become too long to pass to the system.
  int next = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY);
  ::close(fd);
  fd = next;
  for (int level = 0; level < 20; ++level) {
    ASSERT_EQ(::mkdirat(fd, kLongName.c_str(), 0700), 0);
    ASSERT_EQ(::close(::openat(fd, "f.jpg", O_CREAT | O_WRONLY, 0600)), 0);
    next = ::openat(fd, kLongName.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

// Whether listing the folder says each entry's kind (the plain walk below
// relies on it; the walks' answers where it does not are tested with the
// file helpers).
bool kindsListed(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  // Stays true for an empty folder; a single entry of unknown kind makes it false.
  bool listed = true;
  while (dirent* e = ::readdir(dir)) listed = listed && e->d_type != DT_UNKNOWN;
  ::closedir(dir);
  return listed;
}

const char* kindName(vp::WalkKind kind) {
  switch (kind) {
    case vp::WalkKind::File: return "file";
    case vp::WalkKind::Folder: return "folder";
    case vp::WalkKind::Link: return "link";
    default: return "other";
  }
}

// What a walk reports, one line per item or error, in order.
std::vector<std::string> walked(const std::string& root, const vp::WalkOptions& options) {
  std::vector<std::string> lines;
  vp::walkNames(
      QFile::decodeName(root.c_str()), options,
      [&](std::string_view folder, std::string_view name, vp::WalkKind kind) {
        // The views are copied into strings, and the root prefix is cut off so the lines match
        // those of expected, which start at "" for the root.
        lines.push_back(shown(std::string(folder).substr(root.size()) + "/" + std::string(name) + " " + kindName(kind)));
      },
      [&](const QString& folder, const vp::DomainError& error) {
        lines.push_back(shown("error " + bytes(folder).substr(root.size()) + " " + std::to_string(error.code())));
      });
  return lines;
}

// The same answer from the plainest walk: one folder at a time, recursively.
void expected(const std::string& root, const std::string& folder, const vp::WalkOptions& options,
              std::vector<std::string>& lines) {
  const std::string path = root + folder;
  // O_NOFOLLOW refuses a link in the last component. A folder that fails to open yields one error
  // line after its own "folder" line, and nothing beneath it is visited.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    lines.push_back(shown("error " + folder + " " + std::to_string(errno)));
    return;
  }
  // The stream takes over the descriptor, and closedir releases both before any recursion, so
  // depth does not use up descriptors.
  DIR* dir = ::fdopendir(fd);
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* e = ::readdir(dir))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") entries.push_back({e->d_name, e->d_type});
  ::closedir(dir);
  // Names are unique within a folder, so the byte order of the names decides. Unsorted, the
  // entries keep the order readdir gave.
  if (options.sorted) std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    if (options.skipHidden && name[0] == '.') continue;
    const char* kind = type == DT_DIR ? "folder" : type == DT_REG ? "file" : type == DT_LNK ? "link" : "other";
    lines.push_back(shown(folder + "/" + name + " " + kind));
    const bool package = name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
    // A package is still reported and just not entered. The size test above keeps a folder named
    // exactly ".app" from counting as one.
    if (type == DT_DIR && options.deep && !(options.skipPackages && package))
      expected(root, folder + "/" + name, options, lines);
  }
}

TEST(FolderWalk, ListingFoldersAheadReportsWhatAPlainWalkReportsInTheSameOrder) {
  const std::string root = bytes(vptest::freshFolder("walk-ahead")) + "/tree";
  makeTree(root);
  if (!kindsListed(root)) GTEST_SKIP() << "this file system does not say the kinds of entries while listing";
  struct Case {
    bool sorted, skipHidden, skipPackages;
  };
  for (const Case& c : {Case{true, false, false}, Case{false, true, true}, Case{true, true, false}}) {
    vp::WalkOptions options;
    options.sorted = c.sorted;
    options.skipHidden = c.skipHidden;
    options.skipPackages = c.skipPackages;
    std::vector<std::string> want;
    expected(root, "", options, want);
    const std::vector<std::string> got = walked(root, options);
    ASSERT_EQ(got, want) << "sorted " << c.sorted << " hidden skipped " << c.skipHidden << " packages skipped "
                         << c.skipPackages;
    // Even with hidden and package contents skipped, 150 "d" folders, their 150 "x" folders, and
    // w, z, pkg.app and deep make 304, before the long names.
    EXPECT_GT(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.ends_with(" folder"); }), 300);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.starts_with("error "); }), 1)
        << "the first folder past the longest path cannot be opened";
  }
}

TEST(FolderWalk, StopsCleanlyWhenTheVisitThrowsWhileFoldersAreListedAhead) {
  const std::string root = bytes(vptest::freshFolder("walk-throw")) + "/tree";
  makeTree(root);
  if (!kindsListed(root)) GTEST_SKIP() << "this file system does not say the kinds of entries while listing";
  int seen = 0;
  EXPECT_THROW(vp::walkNames(
                   QFile::decodeName(root.c_str()), vp::WalkOptions{},
                   [&](std::string_view, std::string_view, vp::WalkKind) {
                     // The numbered folders alone give 750 entries, so the throw comes with much
                     // of the tree still unvisited.
                     if (++seen == 200) throw std::runtime_error("enough");
                   },
                   [](const QString&, const vp::DomainError&) {}),
               std::runtime_error);
  // A visit made after the exception would raise the count above 200.
  EXPECT_EQ(seen, 200);
}

}  // namespace
