// Walking folder trees on the raw entries of directories: names stay bytes
// (no text per entry), an entry's kind comes from the listing where the file
// system gives it, and links are never followed. On a large tree, folders
// further along the walk are listed ahead by a few helper threads while the
// walk goes on; what the walk reports and in which order does not change.
#pragma once

#include "platform/DomainError.h"

#include <QSet>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vp {

enum class WalkKind { File, Folder, Link, Other };

struct WalkOptions {
  bool deep = true;           // into sub-folders
  bool skipHidden = false;    // names starting with "." are neither reported nor entered
  bool skipPackages = false;  // package folders are reported but not entered
  bool sorted = true;         // a folder's entries in byte order of their names; else as listed
};

// Extensions (lower case) that make a folder a package: "app", "bundle", … .
const QSet<QString>& packageExtensions();

// A set of extensions matched against the bytes of entry names. An ASCII
// extension is compared with ASCII case folding, without decoding the name;
// a name whose extension holds other bytes is decoded and lower-cased as text,
// so the answer is the same as comparing lower-cased strings.
class SuffixSet {
 public:
  explicit SuffixSet(const QSet<QString>& lowered);
  bool matches(std::string_view name) const;

 private:
  QSet<QString> text_;
  std::vector<std::string> ascii_;
};

// A folder's entries (without "." and ".."), their names packed in one
// buffer, so listing a folder costs a few allocations whatever it holds.
struct FolderListing {
  struct Item {
    size_t offset;
    size_t length;
    unsigned char type;  // a DT_* value; DT_UNKNOWN when the file system does not say
  };
  std::string names;
  std::vector<Item> items;
  std::string_view name(const Item& item) const { return {names.data() + item.offset, item.length}; }
};

// Fills `out` with the entries of the folder open at `dirfd` (which it takes
// over and closes). Returns 0 or the errno that stopped it.
int readFolderListing(int dirfd, bool sorted, FolderListing& out);

// Walks the tree below `root` in pre-order (a folder is reported, then its
// contents). `visit(folder, name, kind)` gets the folder's path and the
// item's name as bytes; `onError(folder, error)` is told about folders that
// cannot be opened or listed and the walk goes on. Throws DomainError when
// the root cannot be opened or the kind of an item cannot be read. Only the
// calling thread runs the callbacks.
using WalkVisit = std::function<void(std::string_view folder, std::string_view name, WalkKind kind)>;
using WalkError = std::function<void(const QString& folder, const DomainError& error)>;
void walkNames(const QString& root, const WalkOptions& options, const WalkVisit& visit, const WalkError& onError);

// The same walk for callers that want each item's whole path as text.
void walk(const QString& root, const WalkOptions& options, const std::function<void(const QString&, WalkKind)>& visit,
          const WalkError& onError);

}  // namespace vp
