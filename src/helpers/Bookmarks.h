// Bookmarks of user-picked files and folders, kept in the user-defaults store
// so that a folder chosen once is found again at the next launch.
//
// A bookmark is a small record of our own: the item's path and its identity
// (device and inode), with a read-only flag. Resolving it finds the item
// again and says whether the bookmark is stale: the path now names another
// item, or the item was found under a new name in its old folder.
#pragma once

#include "platform/DomainError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace vp {

// Why a stored bookmark gave no folder.
enum class BookmarkError {
  noBookmark,        // the key holds nothing
  staleBookmark,     // it resolved, but to a different or moved item
  resolutionFailed,  // it did not resolve, or the item cannot be accessed
};
QString toString(BookmarkError error);

inline const QString kBookmarkErrorDomain = QStringLiteral("BookmarkError");

// Makes bookmark data of a local file or folder. Throws DomainError when the
// URL is not a local file or the item cannot be read.
QByteArray createBookmarkData(const QUrl& url, bool readOnly = true);

struct ResolvedBookmark {
  QUrl url;
  bool isStale = false;
  bool readOnly = true;
};

// Finds the item of bookmark data again. Throws DomainError when the data is
// not a bookmark, or when neither its path nor its identity can be found.
ResolvedBookmark resolveBookmarkData(const QByteArray& data);

// Access to a bookmarked item, counted per item: true when the item can be
// read now (a folder can also be listed). Each successful start should be
// balanced by a stop; an unbalanced one lasts until the process ends.
bool startAccessingSecurityScopedResource(const QUrl& url);
void stopAccessingSecurityScopedResource(const QUrl& url);
int securityScopedAccessCount(const QUrl& url);

// Stores a read-only bookmark of `url` under `key` in the standard
// user-defaults store (replacing what was there) and starts access to it.
// When no bookmark can be made it prints "savetobookmark error: " and the
// error, and the store keeps its previous value.
void savetobookmark(const QUrl& url, const QString& key);

// Restores the folder stored under `key`, starting access to it. A key that
// holds nothing gives no folder and changes nothing. A bookmark that does not
// resolve, resolves stale, or whose item cannot be accessed is removed from
// the store; `failure` then says why.
std::optional<QUrl> restoreBookmarkedFolder(const QString& key, std::optional<BookmarkError>* failure = nullptr);

}  // namespace vp
