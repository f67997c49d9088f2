/*
 * Moves, counts, lists, creates and deletes files with plain POSIX calls and the platform layer's
 * folder walk. Callers pass URLs, which small local helpers turn into paths; for file access, a
 * URL that is no local file becomes an empty path, and the lookups treat that as a missing item.
 * The moves work out the target path, make its folder and then hand over to moveItemNoReplace.
 * Tree scans gather what the walk reports and turn it into URLs, a count or printed lines.
 * Failures travel as DomainError inside; public functions let it through or turn it into false,
 * nothing or a printed message.
 */
#include "helpers/FileHelpers.h"

#include "platform/SafeMove.h"
#include "platform/Folders.h"
#include "platform/FolderWalk.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {

namespace {

const QString kFileManager = QStringLiteral("NSFileManager");

// Type "NSFileManager" and operation "deleteItem(atUrl:)" give "Inside
// NSFileManager->deleteItem(atUrl:)"; the tail follows without a separator, so it must bring its
// own space.
QString familyLine(const QString& type, const QString& operation, const QString& tail) {
  return QStringLiteral("Inside ") + type + QStringLiteral("->") + operation + tail;
}

QString quoted(const QString& path) { return QStringLiteral("\u201C%1\u201D").arg(path); }

// The platform's standardised form of a file URL's path: "." and ".."
// resolved, no trailing "/".
QString standardisedPath(const QUrl& url) {
  // Cleaning works on the text alone and follows no links: two spellings of one folder that differ
  // by a link stay different here, and a prefix test between them fails.
  if (!url.isLocalFile()) return {};
  return QDir::cleanPath(url.toLocalFile());
}

// The empty string for a URL that is no local file is relied on below: lstatPath,
// existsFollowingLinks and isFolderPath answer false for it without asking the system.
QString localPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : QString(); }

// The size test keeps the root "/" whole, while "/a//" becomes "/a". Callers strip the slash
// because QFileInfo gives an empty file name for a path that ends in one.
QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// A URL's path as the messages show it: decoded, without a trailing "/".
QString urlPath(const QUrl& url) { return withoutTrailingSlash(url.isLocalFile() ? url.toLocalFile() : url.path()); }

// The test matters for the root folder: "/" and "a" give "/a", not "//a".
QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Folder URLs are written with a trailing "/", as the enumerations report them.
QUrl urlForPath(const QString& path, bool isFolder) {
  return QUrl::fromLocalFile(isFolder && !path.endsWith(QLatin1Char('/')) ? path + QLatin1Char('/') : path);
}

// Describes a link itself, not what it points to. When the system call fails, errno holds the
// reason for the caller; an empty path fails without a call and leaves errno as it was.
bool lstatPath(const QString& path, struct stat* st) {
  return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Unlike lstatPath this follows links, so a link whose target is gone does not exist here.
bool existsFollowingLinks(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isFolderPath(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a folder and its missing parents; an existing folder is no error.
void makePath(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (isFolderPath(clean)) return;
  // For "/a/b/c" the parts are "", "a", "b" and "c". The empty first part is skipped, and mkdir is
  // tried on "/a", "/a/b" and "/a/b/c" in turn. An empty path has no usable part, so nothing is
  // made and nothing is thrown.
  const QStringList parts = clean.split(QLatin1Char('/'));
  QString current = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
  for (const QString& part : parts) {
    if (part.isEmpty()) continue;
    current = current.isEmpty() ? part : joinPath(current, part);
    const QByteArray c = QFile::encodeName(current);
    if (::mkdir(c.constData(), 0777) == 0) continue;
    // Kept at once, because the stat call inside isFolderPath can overwrite errno.
    const int err = errno;
    // Trying mkdir first and looking afterwards also copes with a folder that another process
    // makes in the meantime. A link to a folder passes too. If something else holds the name, the
    // error becomes ENOTDIR, which tells the user more than "exists".
    if (err == EEXIST && isFolderPath(current)) continue;
    throw DomainError::fromErrno(err == EEXIST ? ENOTDIR : err,
                                 QStringLiteral("Cannot create the folder %1").arg(quoted(current)));
  }
}

// Removes a file, a link or a whole folder tree. The kind comes from lstat, so a link to a folder,
// given without a trailing "/", is unlinked and the folder behind it keeps its contents.
void removeItemAt(const QString& path) {
  struct stat st {};
  if (!lstatPath(path, &st)) throw DomainError::fromErrno(errno, QStringLiteral("Cannot remove %1").arg(quoted(path)));
  if (S_ISDIR(st.st_mode)) {
    // removeRecursively answers only true or false, so EACCES is reported whatever the cause was.
    // It also goes on past items it cannot delete, so part of the tree may be gone after a
    // failure.
    if (!QDir(path).removeRecursively())
      throw DomainError::fromErrno(EACCES, QStringLiteral("Cannot remove %1").arg(quoted(path)));
  } else if (::unlink(QFile::encodeName(path).constData()) != 0) {
    throw DomainError::fromErrno(errno, QStringLiteral("Cannot remove %1").arg(quoted(path)));
  }
}

struct Entry {
  QByteArray name;
  unsigned char type;  // a DT_* value; DT_UNKNOWN when the file system does not say
};

// Lists a folder's entries (without "." and ".."); throws when it cannot.
std::vector<Entry> listFolder(int dirfd, const QString& pathForMessages, bool sorted) {
  FolderListing listing;
  if (const int err = readFolderListing(dirfd, sorted, listing))
    throw DomainError::fromErrno(err, QStringLiteral("Cannot list %1").arg(quoted(pathForMessages)));
  std::vector<Entry> entries;
  entries.reserve(listing.items.size());
  for (const FolderListing::Item& item : listing.items) {
    const std::string_view name = listing.name(item);
    // The name is copied as raw bytes, so the entries do not depend on the listing, which ends
    // with this call. Callers decode the bytes when they need text.
    entries.push_back({QByteArray(name.data(), qsizetype(name.size())), item.type});
  }
  return entries;
}

using Kind = WalkKind;

// Passed to the walks as their failure handler. The item that failed is taken for a folder, hence
// the trailing "/" in the printed URL.
void printEnumerationFailure(const QString& failing, const DomainError& error) {
  print(QStringLiteral("Failed to enumerate ") + describeURL(urlForPath(failing, true)) + QStringLiteral(": ") +
        error.description());
}

QString lowerSuffix(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  // A leading dot of a name is no extension separator.
  if (dot <= slash + 1) return {};
  return path.mid(dot + 1).toLower();
}

}  // namespace

QString describeURL(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

void createFolderWithParents(const QString& path) { makePath(path); }

const QSet<QString>& allowedImageExtensions() {
  static const QSet<QString> extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("tiff"),
                                        QStringLiteral("heic")};
  return extensions;
}

// Judged by the name alone: the disk is not asked, so the path need not exist or be a folder.
bool isPackageFolder(const QString& path) {
  return packageExtensions().contains(lowerSuffix(withoutTrailingSlash(path)));
}

void moveFilePreservingSubpath(const QUrl& fileURL, const QUrl& sourceRoot, const QUrl& destinationRoot,
                               bool overwrite) {
  const QString filePath = standardisedPath(fileURL);
  const QString rootPath = standardisedPath(sourceRoot);
  // The closing "/" keeps a neighbour out: with the root "/a/src" the prefix is "/a/src/", which
  // "/a/src2/x.jpg" does not start with. A root that is "/" already has its slash.
  const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
  // The size test catches the one case where a path equals the prefix, the root "/" given as both
  // file and source root, which would leave an empty relative path.
  if (filePath.isEmpty() || rootPath.isEmpty() || !filePath.startsWith(prefix) || filePath.size() == prefix.size())
    throw DomainError(kMoveFilePreservingSubpathDomain, 1, QStringLiteral("The fileURL is not under the sourceRootURL"));

  // File "/a/src/2024/x.jpg" below "/a/src" gives "2024/x.jpg", so with the destination "/b" the
  // target is "/b/2024/x.jpg" and the folder "/b/2024" is made first.
  const QString relative = filePath.mid(prefix.size());
  const QString target = joinPath(localPath(destinationRoot), relative);
  makePath(QFileInfo(target).path());

  if (overwrite) {
    struct stat st {};
    // moveItemNoReplace refuses a name that is taken, so the old item has to go first. The lstat
    // also finds a link whose target is gone, which still holds the name.
    if (lstatPath(target, &st)) removeItemAt(target);
  }
  moveItemNoReplace(localPath(fileURL), target);
}

QUrl moveItemToDirectory(const QUrl& item, const QUrl& folder) {
  const QString folderPath = localPath(folder);
  makePath(folderPath);
  // A folder URL usually ends in "/"; without the strip its name would come out empty and the
  // target would be the destination folder itself.
  const QString name = QFileInfo(withoutTrailingSlash(localPath(item))).fileName();
  const QString target = joinPath(folderPath, name);
  moveItemNoReplace(localPath(item), target);
  return QUrl::fromLocalFile(target);
}

QList<QUrl> moveContents(const QUrl& source, const QUrl& destination) {
  const QString sourcePath = localPath(source);
  if (!isFolderPath(sourcePath))
    throw DomainError(kMoveContentsDomain, 1,
                      QStringLiteral("Source URL is not a directory: ") + urlPath(source));
  const int fd = ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw DomainError::fromErrno(errno, QStringLiteral("Cannot open %1").arg(quoted(sourcePath)));
  QList<QUrl> moved;
  // The whole listing is read before the first move, so taking items out of the folder cannot
  // disturb the loop. When a move throws, the list of new URLs is lost to the caller, though the
  // earlier items have moved.
  for (const Entry& entry : listFolder(fd, sourcePath, true)) {
    if (entry.name.startsWith('.')) continue;
    const QString path = joinPath(sourcePath, QFile::decodeName(entry.name));
    moved.append(moveItemToDirectory(QUrl::fromLocalFile(path), destination));
  }
  return moved;
}

qint64 countFilesRecursively(const QUrl& folder, const QStringList& extensions) {
  const QString path = localPath(folder);
  if (!isFolderPath(path))
    throw DomainError(kCountFilesDomain, 1, QStringLiteral("Not a directory: ") + urlPath(folder));
  QSet<QString> wanted;
  // Lower-casing here merges "JPG" and "jpg" into one entry.
  for (const QString& e : extensions) wanted.insert(e.toLower());

  WalkOptions options;
  options.skipHidden = true;
  options.skipPackages = true;
  // A count does not depend on the order, so the walk is spared the sorting.
  options.sorted = false;
  {
    // Opened only as a test: a root that is a folder but cannot be read gives code 2, while code 1
    // means that it is no folder at all.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      throw DomainError(kCountFilesDomain, 2, QStringLiteral("Could not enumerate ") + urlPath(folder));
    ::close(fd);
  }
  const SuffixSet suffixes(wanted);
  qint64 count = 0;
  walkNames(
      withoutTrailingSlash(path), options,
      [&](std::string_view, std::string_view name, Kind kind) {
        // Only regular files count, so neither a link nor a folder named "x.jpg" adds to the
        // total.
        if (kind == Kind::File && suffixes.matches(name)) ++count;
      },
      printEnumerationFailure);
  return count;
}

bool enumerateFolderTree(const QUrl& folder, const std::function<void(const QString& path, WalkKind kind)>& visit) {
  WalkOptions options;
  options.skipHidden = true;
  options.skipPackages = true;
  const QString root = withoutTrailingSlash(localPath(folder));
  // Tests the root before the walk, so that false means exactly that it could not be opened. A
  // walk that breaks off later prints its error and still gives true; the items visited until then
  // stand.
  const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  try {
    walk(root, options, visit, printEnumerationFailure);
  } catch (const DomainError& error) {  // an item whose kind cannot be read ends the walk
    printEnumerationFailure(root, error);
  }
  return true;
}

std::optional<QList<FolderTreeItem>> enumerateFolderTree(const QUrl& folder) {
  QList<FolderTreeItem> items;
  const bool opened = enumerateFolderTree(folder, [&](const QString& path, Kind kind) {
    items.append({urlForPath(path, kind == Kind::Folder), kind == Kind::Folder, kind == Kind::Link});
  });
  // Nothing means that the folder could not be opened; an empty list means that it was opened and
  // no item was reported.
  if (!opened) return std::nullopt;
  return items;
}

qint64 countFilesRecursively(const QUrl& folder) {
  // Both iterators come from the same static set, which is what makes them a valid pair.
  return countFilesRecursively(folder, QStringList(allowedImageExtensions().cbegin(), allowedImageExtensions().cend()));
}

std::optional<QList<QUrl>> listTreeDeep(const QUrl& folder) {
  const QString path = withoutTrailingSlash(localPath(folder));
  if (path.isEmpty()) return std::nullopt;
  QList<QUrl> found;
  try {
    walk(
        path, WalkOptions{}, [&](const QString& item, Kind kind) { found.append(urlForPath(item, kind == Kind::Folder)); },
        [](const QString&, const DomainError&) {});
  } catch (const DomainError&) {
    // A walk that throws discards what was found so far, whereas enumerateFolderTree keeps it.
    return std::nullopt;
  }
  return found;
}

bool deleteItem(const std::optional<QUrl>& url) {
  const QString name = url ? QStringLiteral("Optional(\"%1\")").arg(QFileInfo(withoutTrailingSlash(localPath(*url))).fileName())
                           : QStringLiteral("nil");
  const QString line = familyLine(kFileManager, QStringLiteral("deleteItem(atUrl:)"),
                                  QStringLiteral(" => trying to delete: ") + name);
  print(line);
  if (!url) return false;
  const QString path = localPath(*url);
  // Follows links, so a link whose target is gone counts as absent and is left alone, although
  // removeItemAt could unlink it.
  if (!existsFollowingLinks(path)) return false;
  print(line);
  try {
    removeItemAt(path);
  } catch (const DomainError& error) {
    print(error.description());
    return false;
  }
  return true;
}

std::optional<QUrl> documentDirectoryPath() {
  const QString path = Folders::documents();
  if (path.isEmpty()) return std::nullopt;
  return urlForPath(path, true);
}

std::optional<QUrl> documentDirectoryURL() { return documentDirectoryPath(); }

// Gives the same folder as documentDirectoryPath, but prints an error when there is none.
std::optional<QUrl> getDocumentFolder() {
  const QString path = Folders::documents();
  if (path.isEmpty()) {
    print(DomainError::fromErrno(ENOENT, QStringLiteral("No documents folder")).description());
    return std::nullopt;
  }
  return urlForPath(path, true);
}

bool myCreateDirectoryAt(const std::optional<QString>& path) {
  if (!path) return false;
  struct stat st {};
  // Anything that holds the name counts as success, even a file or a link whose target is gone.
  // Callers that need a real folder should use createFolderWithParents, which throws in those
  // cases.
  if (lstatPath(*path, &st)) return true;
  try {
    makePath(*path);
  } catch (const DomainError&) {
    return false;
  }
  return true;
}

// The error itself is swallowed, so a caller learns of a failure only by comparing the result with
// `url`.
QUrl rename(const QUrl& url, const QUrl& target) {
  try {
    moveItemNoReplace(localPath(url), localPath(target));
    return target;
  } catch (const DomainError&) {
    print(QStringLiteral("Inside URL->rename(tourl:).......failed to rename = ") + describeURL(target));
    return url;
  }
}

bool isDirectory(const QUrl& url) {
  struct stat st {};
  // A link to a folder is no folder here, unless the URL ends in "/", which makes the system
  // follow the link.
  return lstatPath(localPath(url), &st) && S_ISDIR(st.st_mode);
}

bool isHidden(const QUrl& url) {
  const QString path = withoutTrailingSlash(localPath(url));
  struct stat st {};
  // An item that does not exist is not hidden, even when its name starts with a dot.
  if (!lstatPath(path, &st)) return false;
  return QFileInfo(path).fileName().startsWith(QLatin1Char('.'));
}

bool isImageType(const QUrl& url) {
  const QString suffix = lowerSuffix(withoutTrailingSlash(url.isLocalFile() ? url.toLocalFile() : url.path()));
  if (suffix.isEmpty()) return false;
  static const QMimeDatabase db;
  // Only the suffix is looked up, behind a neutral name, so nothing else in the file name can sway
  // the match and no file is read. One suffix may belong to several types; one image type among
  // them, or among their ancestors, is enough.
  const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + suffix);
  return std::any_of(types.cbegin(), types.cend(), [](const QMimeType& t) {
    if (t.name().startsWith(QLatin1String("image/"))) return true;
    const QStringList ancestors = t.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(),
                       [](const QString& a) { return a.startsWith(QLatin1String("image/")); });
  });
}

bool isReachable(const QUrl& url) {
  struct stat st {};
  return url.isLocalFile() && lstatPath(url.toLocalFile(), &st);
}

void ensureReachable(const QUrl& url) {
  if (!url.isLocalFile()) throw DomainError(DomainError::urlDomain, DomainError::unsupportedURL, QStringLiteral("unsupported URL"));
  struct stat st {};
  if (!lstatPath(url.toLocalFile(), &st))
    throw DomainError::fromErrno(errno ? errno : ENOENT,
                                 QStringLiteral("The file %1 couldn\u2019t be opened").arg(quoted(url.fileName())));
}

std::optional<QList<QUrl>> getUrlsIn(const std::optional<QUrl>& folderURL, bool deepSearch) {
  const QString line = familyLine(kFileManager, QStringLiteral("getUrlsIn(folderURL:deepSearch:)"), QString());
  if (!folderURL) {
    print(line + QStringLiteral("...unable to convert NSURL to URL????......."));
    return std::nullopt;
  }
  WalkOptions options;
  options.deep = deepSearch;
  options.skipHidden = true;
  options.skipPackages = true;
  // The walk skips hidden items and says which items are folders, so no item
  // is looked at again.
  QList<std::pair<QUrl, bool>> found;  // an item, and whether it is a folder
  try {
    walk(
        withoutTrailingSlash(localPath(*folderURL)), options,
        [&](const QString& path, Kind kind) {
          found.append({urlForPath(path, kind == Kind::Folder), kind == Kind::Folder});
        },
        [](const QString&, const DomainError&) {});
  } catch (const DomainError&) {
    print(line + QStringLiteral("...folder might be empty or problem......."));
    return std::nullopt;
  }
  QList<QUrl> kept;
  for (const auto& [url, isFolder] : found) {
    print(QStringLiteral("item = ") + describeURL(url));
    // Folders are dropped whatever their name, so a folder called "x.jpg" is not offered as an
    // image. Links stay in and are judged by their own names.
    if (isFolder) continue;
    if (isImageType(url))
      kept.append(url);
    else
      print(QStringLiteral("NOT a ValidImage => ") + url.fileName());
  }
  // An empty result is given as nothing, so callers cannot tell a folder without images from one
  // that could not be walked.
  if (kept.isEmpty()) return std::nullopt;
  return kept;
}

std::optional<QList<QUrl>> showDirectoryItems(const std::optional<QUrl>& dirURL) {
  if (!dirURL) return std::nullopt;
  const QString folder = withoutTrailingSlash(localPath(*dirURL));
  try {
    walk(
        folder, WalkOptions{},
        [](const QString& path, Kind kind) { print(QStringLiteral("url = ") + describeURL(urlForPath(path, kind == Kind::Folder))); },
        [](const QString&, const DomainError&) {});
  } catch (const DomainError&) {
  }
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    try {
      const std::vector<Entry> entries = listFolder(fd, folder, true);
      for (const Entry& e : entries) {
        const QString path = joinPath(folder, QFile::decodeName(e.name));
        // isFolderPath follows links, so a link to a folder is printed with a trailing "/" here,
        // while the walk above reports it as a link and prints none.
        print(QStringLiteral("obj = ") + describeURL(urlForPath(path, isFolderPath(path))));
      }
      for (const Entry& e : entries) print(QStringLiteral("obj = ") + QFile::decodeName(e.name));
    } catch (const DomainError&) {
    }
  }
  // Nothing is returned even after a successful listing; the printed lines are the whole result.
  return std::nullopt;
}

void showContentsOfDocumentFolder(const QString& label) {
  const std::optional<QUrl> documents = getDocumentFolder();
  if (!documents) return;
  const QString folder = withoutTrailingSlash(localPath(*documents));
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  try {
    // Thrown inside the try so that a failed open and a failed listing are printed by the same
    // handler.
    if (fd < 0) throw DomainError::fromErrno(errno, QStringLiteral("Cannot open %1").arg(quoted(folder)));
    QVariantList names;
    for (const Entry& e : listFolder(fd, folder, true)) names.append(QFile::decodeName(e.name));
    print(familyLine(kFileManager, QStringLiteral("showContentsOfDocumentFolder(_:)"),
                     QStringLiteral(" => ") + label + QLatin1Char(' ') + describe(names)));
  } catch (const DomainError& error) {
    print(error.description());
  }
}

std::optional<QList<QUrl>> getContentsOfDirectoryDeep() {
  const std::optional<QUrl> documents = getDocumentFolder();
  if (!documents) return std::nullopt;
  const QString folder = withoutTrailingSlash(localPath(*documents));
  const QString parent = QFileInfo(folder).path();
  QList<QUrl> found;
  try {
    walk(
        folder, WalkOptions{}, [&](const QString& path, Kind kind) { found.append(urlForPath(path, kind == Kind::Folder)); },
        [](const QString&, const DomainError&) {});
  } catch (const DomainError&) {
    return std::nullopt;
  }
  if (found.isEmpty()) return std::nullopt;
  QList<QUrl> kept;
  for (const QUrl& url : found) {
    const QString encoded = url.path(QUrl::FullyEncoded);
    // Cuts off everything up to the parent of the documents folder. With the parent "/home/u", the
    // path "/home/u/Documents/a.jpg" splits into "" and "/Documents/a.jpg", and the last piece is
    // kept, so results still start with the documents folder's own name.
    const QStringList pieces = parent.isEmpty() ? QStringList{encoded} : encoded.split(parent);
    const QUrl relative(pieces.last(), QUrl::StrictMode);
    if (relative.isValid()) kept.append(relative);
  }
  // Compares without regard to case; the stable sort leaves paths that differ only in case in the
  // order of the walk.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const QUrl& a, const QUrl& b) { return a.path().toLower() < b.path().toLower(); });
  return kept;
}

}  // namespace vp
