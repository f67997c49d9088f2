// File moves that keep sub-paths, folder scans and small file-system helpers.
// Operations that "throw" raise vp::DomainError; the others print what went
// wrong and answer false or nothing. Everything runs on the calling thread.
#pragma once

#include "platform/DomainError.h"
#include "platform/FolderWalk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace vp {

// Domains and messages of the errors raised here.
inline const QString kMoveFilePreservingSubpathDomain = QStringLiteral("FileManager.moveFilePreservingSubpath");
inline const QString kMoveContentsDomain = QStringLiteral("URL+MoveContents");
inline const QString kCountFilesDomain = QStringLiteral("URLCountFilesError");

// A URL as the printed lines show it: fully percent-encoded.
QString describeURL(const QUrl& url);

// The image extensions the uploader accepts, lower case without a dot:
// jpg, jpeg, png, gif, bmp, tiff, heic. Callers lower-case an extension
// before looking it up.
const QSet<QString>& allowedImageExtensions();

// Moves `fileURL`, which must lie below `sourceRoot`, to the same relative
// sub-path below `destinationRoot` (2024/May/a.jpg stays 2024/May/a.jpg),
// creating the missing folders. Without `overwrite` an existing target makes
// the move fail and both files keep their bytes; with it the target is
// removed first. Works across file systems.
void moveFilePreservingSubpath(const QUrl& fileURL, const QUrl& sourceRoot, const QUrl& destinationRoot,
                               bool overwrite);

// Moves an item into `folder` (created when missing), keeping its name.
// Returns the new URL; never replaces an item of that name.
QUrl moveItemToDirectory(const QUrl& item, const QUrl& folder);

// Moves every visible item of the folder `source` (files and whole
// sub-folders, in name order) into `destination`. Hidden items stay. Stops
// at the first failure; what moved stays moved. Returns the new URLs.
QList<QUrl> moveContents(const QUrl& source, const QUrl& destination);

// Counts the regular files below `folder` (hidden items and package
// folders skipped, links not followed) whose extension, compared without
// regard to case, is in `extensions`.
qint64 countFilesRecursively(const QUrl& folder, const QStringList& extensions);
qint64 countFilesRecursively(const QUrl& folder);  // with allowedImageExtensions()

// Every item below `folder`: hidden ones, sub-folders (written with a
// trailing "/") and their contents, each folder before its contents, in
// name order; links are listed, never followed. Nothing when the folder
// cannot be opened; sub-folders that cannot be listed are skipped.
std::optional<QList<QUrl>> listTreeDeep(const QUrl& folder);

// Every item below `folder`, each folder before its contents and in name
// order within a folder; hidden items are skipped, package folders are not
// entered and links are not followed. A folder below that cannot be listed
// prints "Failed to enumerate <url>: <error>" and the walk goes on. Nothing
// when `folder` itself cannot be opened.
struct FolderTreeItem {
  QUrl url;
  bool isFolder = false;
  bool isLink = false;
};
std::optional<QList<FolderTreeItem>> enumerateFolderTree(const QUrl& folder);

// The same walk for callers that want each item's path rather than a URL:
// `visit(path, kind)` gets the items enumerateFolderTree lists, in its order,
// and failures print as there. False when `folder` itself cannot be opened.
bool enumerateFolderTree(const QUrl& folder, const std::function<void(const QString& path, WalkKind kind)>& visit);

// Removes the item at `url`; false when there is none or it cannot be
// removed. Prints what it tries.
bool deleteItem(const std::optional<QUrl>& url);

// The user's documents folder (empty when there is none).
std::optional<QUrl> documentDirectoryPath();
std::optional<QUrl> documentDirectoryURL();
std::optional<QUrl> getDocumentFolder();

// Creates the folder and its missing parents; a folder already there is no
// error. Throws DomainError with the system's reason otherwise (a file in
// the way, no permission, a read-only disk, ...).
void createFolderWithParents(const QString& path);

// Creates the folder and its missing parents. True when something already
// exists at the path (even a file) or the folder was made.
bool myCreateDirectoryAt(const std::optional<QString>& path);

// Renames the item to `target` (never replacing anything there). Returns
// `target` on success, else `url` unchanged after printing the failure.
QUrl rename(const QUrl& url, const QUrl& target);

// The image files in a folder (only its top level unless `deepSearch`),
// hidden items skipped; nothing when the folder holds none.
std::optional<QList<QUrl>> getUrlsIn(const std::optional<QUrl>& folderURL, bool deepSearch);

bool isDirectory(const QUrl& url);
bool isHidden(const QUrl& url);
// True when the file name's extension names an image type.
bool isImageType(const QUrl& url);
bool isReachable(const QUrl& url);
// Throws the file-system error of a file URL that cannot be reached, and
// NSURLErrorDomain / unsupportedURL for any other URL.
void ensureReachable(const QUrl& url);

// Listings that only print what they find.
std::optional<QList<QUrl>> showDirectoryItems(const std::optional<QUrl>& dirURL);
void showContentsOfDocumentFolder(const QString& label);
std::optional<QList<QUrl>> getContentsOfDirectoryDeep();

// True for folders that the file browser shows as a single item (application
// bundles, photo libraries and the like), whose contents scans skip.
bool isPackageFolder(const QString& path);

}  // namespace vp
