#include "helpers/Bookmarks.h"

#include "platform/Print.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vp {

namespace {

const QString kFormat = QStringLiteral("voidpane-bookmark");
constexpr int kVersion = 1;

// What tells one file apart from another that later takes its name: device
// and inode, and the birth time where the file system keeps one (inode
// numbers are reused at once).
struct Identity {
  quint64 device = 0;
  quint64 inode = 0;
  qint64 birthNs = 0;  // 0 when unknown
  bool operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && (birthNs == 0 || o.birthNs == 0 || birthNs == o.birthNs);
  }
};

std::optional<Identity> identityOf(const QString& path) {
  struct statx sx {};
  if (path.isEmpty() ||
      ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  Identity id{quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor)), quint64(sx.stx_ino), 0};
  if (sx.stx_mask & STATX_BTIME) id.birthNs = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  return id;
}

QString cleanLocalPath(const QUrl& url) { return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString(); }

QUrl urlFor(const QString& path) { return QUrl::fromLocalFile(path); }

// Looks for the item in its old folder under another name.
std::optional<QString> findRenamed(const QString& oldPath, const Identity& identity) {
  const QString folder = QFileInfo(oldPath).path();
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  while (dirent* e = ::readdir(dir)) {
    if (quint64(e->d_ino) != identity.inode) continue;
    const QString candidate = folder + QLatin1Char('/') + QFile::decodeName(e->d_name);
    if (identityOf(candidate) == identity) return candidate;
  }
  return std::nullopt;
}

std::mutex accessMutex;
QHash<QString, int>& accessCounts() {
  static QHash<QString, int> counts;
  return counts;
}

}  // namespace

QString toString(BookmarkError error) {
  switch (error) {
    case BookmarkError::noBookmark: return QStringLiteral("noBookmark");
    case BookmarkError::staleBookmark: return QStringLiteral("staleBookmark");
    case BookmarkError::resolutionFailed: return QStringLiteral("resolutionFailed");
  }
  return {};
}

QByteArray createBookmarkData(const QUrl& url, bool readOnly) {
  const QString path = cleanLocalPath(url);
  if (path.isEmpty())
    throw DomainError(DomainError::urlDomain, DomainError::unsupportedURL,
                      QStringLiteral("Only local files can be bookmarked: ") + url.toString());
  errno = 0;
  const std::optional<Identity> id = identityOf(path);
  if (!id) throw DomainError::fromErrno(errno ? errno : ENOENT, QStringLiteral("Cannot bookmark \u201C%1\u201D").arg(path));
  QJsonObject record{
      {QStringLiteral("format"), kFormat},
      {QStringLiteral("version"), kVersion},
      {QStringLiteral("path"), path},
      {QStringLiteral("device"), QString::number(id->device)},
      {QStringLiteral("inode"), QString::number(id->inode)},
      {QStringLiteral("birth"), QString::number(id->birthNs)},
      {QStringLiteral("readOnly"), readOnly},
  };
  return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

ResolvedBookmark resolveBookmarkData(const QByteArray& data) {
  const QJsonObject record = QJsonDocument::fromJson(data).object();
  const QString path = record.value(QStringLiteral("path")).toString();
  bool deviceOk = false;
  bool inodeOk = false;
  const Identity identity{record.value(QStringLiteral("device")).toString().toULongLong(&deviceOk),
                          record.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk),
                          record.value(QStringLiteral("birth")).toString().toLongLong()};
  if (record.value(QStringLiteral("format")).toString() != kFormat || path.isEmpty() || !deviceOk || !inodeOk)
    throw DomainError(kBookmarkErrorDomain, 259, QStringLiteral("The bookmark data is not in the correct format."));

  ResolvedBookmark resolved;
  resolved.readOnly = record.value(QStringLiteral("readOnly")).toBool(true);
  if (const std::optional<Identity> now = identityOf(path)) {
    resolved.url = urlFor(path);
    resolved.isStale = !(*now == identity);
    return resolved;
  }
  if (const std::optional<QString> renamed = findRenamed(path, identity)) {
    resolved.url = urlFor(*renamed);
    resolved.isStale = true;
    return resolved;
  }
  throw DomainError::fromErrno(ENOENT, QStringLiteral("The bookmarked item \u201C%1\u201D cannot be found").arg(path));
}

bool startAccessingSecurityScopedResource(const QUrl& url) {
  const QString path = cleanLocalPath(url);
  if (path.isEmpty()) return false;
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::stat(p.constData(), &st) != 0) return false;
  const int mode = S_ISDIR(st.st_mode) ? (R_OK | X_OK) : R_OK;
  if (::access(p.constData(), mode) != 0) return false;
  std::lock_guard lock(accessMutex);
  ++accessCounts()[path];
  return true;
}

void stopAccessingSecurityScopedResource(const QUrl& url) {
  const QString path = cleanLocalPath(url);
  std::lock_guard lock(accessMutex);
  auto it = accessCounts().find(path);
  if (it == accessCounts().end()) return;
  if (--it.value() <= 0) accessCounts().erase(it);
}

int securityScopedAccessCount(const QUrl& url) {
  std::lock_guard lock(accessMutex);
  return accessCounts().value(cleanLocalPath(url), 0);
}

void savetobookmark(const QUrl& url, const QString& key) {
  QByteArray data;
  try {
    data = createBookmarkData(url, true);
  } catch (const DomainError& error) {
    print(QStringLiteral("savetobookmark error: ") + error.description());
    return;
  }
  UserDefaults::standard().set(key, data);
  startAccessingSecurityScopedResource(url);
}

std::optional<QUrl> restoreBookmarkedFolder(const QString& key, std::optional<BookmarkError>* failure) {
  if (failure) failure->reset();
  UserDefaults& defaults = UserDefaults::standard();
  const std::optional<QByteArray> data = defaults.data(key);
  if (!data) return std::nullopt;
  std::optional<BookmarkError> error;
  std::optional<QUrl> folder;
  try {
    const ResolvedBookmark resolved = resolveBookmarkData(*data);
    if (resolved.isStale)
      error = BookmarkError::staleBookmark;
    else if (!startAccessingSecurityScopedResource(resolved.url))
      error = BookmarkError::resolutionFailed;
    else
      folder = resolved.url;
  } catch (const DomainError&) {
    error = BookmarkError::resolutionFailed;
  }
  if (error) {
    defaults.remove(key);
    if (failure) *failure = error;
  }
  return folder;
}

}  // namespace vp
