/*
 * Answers questions about files, folders, volumes and images named by a QUrl, and copies, moves,
 * re-dates, re-tags or opens them through Qt, Linux system calls, Exiv2 and GIO. Failures come
 * back as an empty optional, false, an error text or a logged message, not as an exception. Type
 * checks run through conformsToUTType, which looks at the file on disk, so a path that doesn't
 * exist conforms to nothing. Image edits meet in changeImageProperties, which rewrites the
 * metadata in memory and then replaces the target atomically. Volume queries match a path against
 * the mount table, and the application calls end in launchWith.
 */
#include "vntksl/VNTKSL_URL.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FolderWalk.h"
#include "platform/SafeMove.h"
#include "vntksl/ImageSource.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_AlertNotification.h"
#include "vntksl/VNTKSL_Dispatch.h"
#include "vntksl/VNTKSL_Plist.h"
#include "vntksl/VNTKSL_String.h"
#include "vntksl/VNTKSL_Timer.h"
#include "vntksl/UTTypes.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStyle>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <exiv2/exiv2.hpp>
// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vntksl {

namespace {

const QString kGroup = QStringLiteral("-[QUrl(VNTKSL_Extras_NSURL) %1]");
// Builds the method label used in log messages: opName("setDateModified:") gives
// "-[QUrl(VNTKSL_Extras_NSURL) setDateModified:]".
QString opName(const char* selector) { return kGroup.arg(QLatin1String(selector)); }

// A URL that isn't a local file gives an empty path, which the system calls below then refuse as
// not found.
QByteArray encodedPath(const QUrl& url) { return QFile::encodeName(url.toLocalFile()); }

// A file that has vanished has no type, so the message then shows an empty type text.
void logNotAnImage(const char* selector, const QUrl& url) {
  Logger::setError(QStringLiteral("ERROR calling %1\n\t\t file with UT Type \"%2\" at \"%3\" is not recognized as an image type")
                       .arg(opName(selector), UTI(url).value_or(QString()), url.toString()));
}

// ---- statx ----
std::optional<struct statx> statOf(const QUrl& url, unsigned mask) {
  struct statx st {};
  // The last path component is followed if it is a link, as no flag asks otherwise. A filled
  // result doesn't prove that each requested field is there: the file system may lack one, and
  // stx_mask tells which were given.
  if (!url.isLocalFile() || ::statx(AT_FDCWD, encodedPath(url).constData(), 0, mask, &st) != 0) return std::nullopt;
  return st;
}

// Keeps milliseconds and drops the rest: 1 s and 500,700,000 ns become 1500 ms.
QDateTime timeOf(const statx_timestamp& t) {
  return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

bool setModification(const QUrl& url, const QDateTime& date) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; the seconds beside it are then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  const qint64 ms = date.toMSecsSinceEpoch();
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns. On
  // failure errno holds the cause, which setDateModified puts in its message.
  times[1].tv_sec = time_t(ms / 1000);
  times[1].tv_nsec = long((ms % 1000) * 1000000);
  return ::utimensat(AT_FDCWD, encodedPath(url).constData(), times, 0) == 0;
}

}  // namespace

// ---- paths ----

bool hasParentDirectory(const QUrl& url, const QUrl& base, QString* relativePath) {
  // A pure text comparison of the two paths: neither has to exist, and links or ".." are not
  // resolved. An empty base path contains nothing.
  QString prefix = base.path();
  if (prefix.isEmpty()) return false;
  // The closing slash keeps the match on whole names: base "/a/b" becomes "/a/b/", so "/a/bc" is
  // outside and "/a/b/c" gives "c". The base written without its slash doesn't count as inside
  // itself.
  if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
  const QString path = url.path();
  if (!path.startsWith(prefix)) return false;
  // Written on success only, so the caller's string keeps its old value when the answer is false.
  if (relativePath) *relativePath = path.mid(prefix.size());
  return true;
}

// Falls back to the full path of the URL when it doesn't lie below the base, so the caller can't
// take the result as relative without checking.
QString relativePathFromBase(const QUrl& url, const QUrl& base) {
  QString relative;
  return hasParentDirectory(url, base, &relative) ? relative : url.path();
}

bool makeAsFolder(const QUrl& url) {
  // A folder that is already there ends the call without touching the disk.
  if (conformsToUTType(url, QStringLiteral("public.folder"))) return true;
  const QString path = url.toLocalFile();
  // mkpath also creates missing parents. The empty path is excluded first, since it is what a URL
  // that isn't a local file turns into.
  if (!path.isEmpty() && QDir().mkpath(path) && QFileInfo(path).isDir()) return true;
  displayErrorAlert(vp::DomainError::fromErrno(errno ? errno : EEXIST, QStringLiteral("Cannot create the folder %1").arg(path)));
  return false;
}

std::optional<QString> moveItemToDirectory(const QUrl& url, const QUrl& folder) {
  // The result is not needed here: without the folder the move below fails too, and its text is
  // what the caller gets. The user may have seen an alert by then.
  makeAsFolder(folder);
  try {
    // Keeps the item's own name and refuses one already taken in the folder. An empty optional
    // means success, a text means failure.
    vp::moveItemNoReplace(url.toLocalFile(), QDir(folder.toLocalFile()).filePath(url.fileName()));
  } catch (const vp::DomainError& e) {
    return e.localizedDescription();
  }
  return std::nullopt;
}

std::optional<QByteArray> contentsAsData(const QUrl& url) {
  QFile f(url.toLocalFile());
  // An empty optional means the file couldn't be opened; an empty file gives an empty array
  // instead.
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

QUrl currentWorkingDirectory() {
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return QUrl(QStringLiteral("./"));
  QString path = QFile::decodeName(buffer);
  // With the closing slash, a relative name resolved against this URL lands inside the folder
  // rather than beside it.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return QUrl::fromLocalFile(path);
}

std::optional<quint64> getFileDescriptorTableSize() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // Despite being a getter, this raises the process's soft limit on open files when there is room,
  // and then reports the limit in force.
  const rlim_t first = limit.rlim_cur;
  // The loop would stop at the first value the system refuses: above the
  // hard limit, or above fs.nr_open for an unlimited one.
  rlim_t ceiling = limit.rlim_max;
  QFile nrOpen(QStringLiteral("/proc/sys/fs/nr_open"));
  if (nrOpen.open(QIODevice::ReadOnly)) {
    bool ok = false;
    const rlim_t n = nrOpen.readAll().trimmed().toULongLong(&ok);
    if (ok && n < ceiling) ceiling = n;
  }
  // Raises only if at least a tenfold gain is possible: a soft limit of 1024 under a ceiling of
  // 524288 goes up to it, while 1024 under 4096 stays. Dividing the ceiling instead of multiplying
  // the soft limit can't overflow.
  if (first <= ceiling / 10) {
    limit.rlim_cur = ceiling;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      limit.rlim_cur = first * 10;  // at least the tenfold value was accepted
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  // Read back rather than assumed, because either attempt to raise the limit may have been
  // refused.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return quint64(first);
  return quint64(limit.rlim_cur);
}

QUrl percentEscapedURL(const QUrl& url) {
  // Takes each part fully decoded and sets it as decoded text, so that QUrl escapes it afresh. A
  // path "/my%20disk" is read as "/my disk" and stored escaped again, not escaped twice.
  QUrl out;
  out.setScheme(url.scheme());
  out.setUserName(url.userName(QUrl::FullyDecoded), QUrl::DecodedMode);
  out.setPassword(url.password(QUrl::FullyDecoded), QUrl::DecodedMode);
  out.setHost(url.host(QUrl::FullyDecoded), QUrl::DecodedMode);
  out.setPort(url.port());
  out.setPath(url.path(QUrl::FullyDecoded), QUrl::DecodedMode);
  // Set only if present: an empty query or fragment would otherwise be added to a URL that has
  // none, changing its text.
  if (url.hasQuery()) out.setQuery(url.query(QUrl::FullyDecoded), QUrl::DecodedMode);
  if (url.hasFragment()) out.setFragment(url.fragment(QUrl::FullyDecoded), QUrl::DecodedMode);
  return out;
}

// ---- observers ----

std::shared_ptr<PathObserver> waitForMove(const QUrl& url, double seconds) {
  // The handler does nothing by itself; the observer is what the caller gets to work with.
  auto observer = PathObserver::create(url, PathObserver::AllEvents, dispatchQueueGlobal(), [](quint64) {});
  // Written as a negated comparison so that a NaN also counts as no timeout, as zero and negative
  // values do.
  if (!observer || !(seconds > 0.0)) return observer;
  performAtInterval<std::shared_ptr<PathObserver>>(
      observer,
      [](PathObserver& o) {
        // The timeout reports through the same handler as real events, with 0 as the event value,
        // meaning no event bit is set.
        if (auto h = o.handler()) h(0);
        return 0.0;
      },
      observer->queue(), [seconds](PathObserver&) { return seconds; });
  return observer;
}

std::shared_ptr<PathObserver> afterContentsModified(const QUrl& url, std::function<void()> callback) {
  // Attrib is watched beside Write and Extend, so a change of attributes such as the modification
  // time also runs the callback, even if the bytes stay the same.
  return PathObserver::create(url, PathObserver::Write | PathObserver::Extend | PathObserver::Attrib,
                              dispatchQueueGlobal(), [callback](quint64) {
                                if (callback) callback();
                              });
}

// ---- copies ----

namespace {

// Copies `from` to `to` through a temporary name in the target's folder:
// `to` gets the whole copy or stays as it was, and nothing is left behind on
// failure. With NoReplace the copy takes the name only if it is free.
bool copyFileTo(const QString& from, const QString& to, QString* error,
                vp::AtomicWriteMode mode = vp::AtomicWriteMode::Replace) {
  // The error text is optional: a null pointer is accepted and only drops the message.
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) {
    if (error) *error = source.errorString();
    return false;
  }
  try {
    vp::copyFileAtomically(source, to, mode);
    return true;
  } catch (const vp::DomainError& e) {
    if (error) *error = e.localizedDescription();
    return false;
  }
}

// Copies without ever replacing what `to` names.
bool copyNoReplace(const QString& from, const QString& to, QString* error) {
  // A taken name fails before anything is copied.
  if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
    if (error) *error = QString::fromLocal8Bit(::strerror(EEXIST));
    return false;
  }
  // NoReplace still matters after the check above, as another process may take the name in
  // between.
  return copyFileTo(from, to, error, vp::AtomicWriteMode::NoReplace);
}

}  // namespace

std::optional<QUrl> copyTo(const QUrl& url, const QUrl& destination, bool overwriting, bool incrementing,
                           QString* error) {
  // Tries up to three ways in order: a plain copy to a free name, replacing the old file, then a
  // numbered name. The URL returned is where the copy really went, which may differ from the
  // destination. With both flags set, numbering is used only if replacing fails.
  QUrl target = destination;
  if (conformsToUTType(url, QStringLiteral("public.data")) && conformsToUTType(destination, QStringLiteral("public.folder")))
    target = QUrl::fromLocalFile(QDir(destination.toLocalFile()).filePath(url.fileName()));
  const QString from = url.toLocalFile();
  QString copyError;
  if (copyNoReplace(from, target.toLocalFile(), &copyError)) return target;
  // A target that isn't an existing regular data file means the copy didn't fail over a name that
  // could be replaced or numbered, so the first error is final.
  if (!conformsToUTType(target, QStringLiteral("public.data"))) {
    if (error) *error = copyError;
    return std::nullopt;
  }
  if (overwriting) {
    // Written aside first and renamed over the old file: a failed copy
    // keeps it.
    if (copyFileTo(from, target.toLocalFile(), &copyError)) return target;
  }
  if (incrementing) {
    static const QRegularExpression trailingNumber(QStringLiteral(" [0-9]+$"));
    const QFileInfo info(target.toLocalFile());
    const QString suffix = info.suffix();
    QString candidate = target.toLocalFile();
    // Counts up until a name is free. If "photo.jpg" is taken, "photo 1.jpg" is tried, then "photo
    // 2.jpg".
    while (QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink()) {
      const QFileInfo c(candidate);
      // Without a suffix the whole name is the stem; with one, only the last suffix is split off,
      // so "a.tar.gz" becomes "a.tar 1.gz".
      QString stem = suffix.isEmpty() ? c.fileName() : c.completeBaseName();
      int number = 1;
      const auto m = trailingNumber.match(stem);
      if (m.hasMatch()) {
        // Continues a number already in the name instead of adding a second: from "photo 9" the 9
        // is read, " 9" is cut off and "photo 10" results.
        number = m.captured(0).trimmed().toInt() + 1;
        stem.chop(m.capturedLength(0));
      }
      candidate = info.absolutePath() + QLatin1Char('/') + stem + QStringLiteral(" %1").arg(number) +
                  (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    // If another process takes the candidate after the loop, this fails with an error and leaves
    // that file alone.
    if (copyNoReplace(from, candidate, &copyError)) return QUrl::fromLocalFile(candidate);
  }
  if (error) *error = copyError;
  return std::nullopt;
}

// ---- types ----

QString UTTypeForPathExtension(const QString& extension) {
  // Only the made-up name "x.<extension>" is matched, so no file has to exist and no content is
  // read.
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
  return identifierForMimeType(mime);
}

std::optional<QString> pathExtensionForUTType(const QString& type) {
  const auto name = mimeTypeNameForIdentifier(type);
  if (!name || name->endsWith(QLatin1String("/*"))) return std::nullopt;
  const QMimeType mime = QMimeDatabase().mimeTypeForName(*name);
  if (!mime.isValid() || mime.preferredSuffix().isEmpty()) return std::nullopt;
  return mime.preferredSuffix();
}

QUrl URLByAppendingPathExtensionForUTType(const QUrl& url, const QString& type) {
  const auto extension = pathExtensionForUTType(type);
  // An unknown type leaves the URL as it was; otherwise the extension is added after whatever the
  // path ends in, without replacing an old one.
  if (!extension) return url;
  QUrl out = url;
  out.setPath(url.path() + QLatin1Char('.') + *extension);
  return out;
}

std::optional<QString> UTI(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  const QFileInfo info(url.toLocalFile());
  if (!info.exists()) return std::nullopt;
  if (info.isDir()) return QStringLiteral("public.folder");
  // For an existing file the MIME database may look at the content as well as the name, unlike the
  // lookup by extension above.
  return identifierForMimeType(QMimeDatabase().mimeTypeForFile(info));
}

bool conformsToUTType(const QUrl& url, const QString& type) {
  if (!url.isLocalFile()) return false;
  const QFileInfo info(url.toLocalFile());
  if (!info.exists()) return false;
  // The general type fits whatever exists, folders included, so it has to be tested before the
  // folder cases.
  if (type == QLatin1String("public.item")) return true;
  // A folder fits only "public.folder" here, so a test for "public.data" tells files from folders,
  // which copyTo relies on.
  if (info.isDir()) return type == QLatin1String("public.folder");
  if (type == QLatin1String("public.folder")) return false;
  return mimeTypeConformsToIdentifier(QMimeDatabase().mimeTypeForFile(info), type);
}

void enumerateContentItemsOfType(const QUrl& folder, const std::optional<QString>& type, bool skipHidden,
                                 const ContentItemBlock& block) {
  if (!conformsToUTType(folder, QStringLiteral("public.folder"))) return;
  // Every item in listing order, each folder before its contents; links are
  // not followed, folders that cannot be listed are passed over.
  vp::WalkOptions options;
  options.skipHidden = skipHidden;
  options.sorted = false;
  try {
    vp::walk(
        folder.toLocalFile(), options,
        [&](const QString& path, vp::WalkKind) {
          const QUrl item = QUrl::fromLocalFile(path);
          // Without a type each item walked is passed on, folders too. With a type such as
          // "public.image" folders are not reported, but their contents are still walked.
          if (!type || conformsToUTType(item, *type)) block(item);
        },
        [](const QString&, const vp::DomainError&) {});
  } catch (const vp::DomainError&) {  // the folder went away, or an item's kind could not be read
  }
}

void enumerateContentImageItems(const QUrl& folder, const ContentItemBlock& block) {
  enumerateContentItemsOfType(folder, QStringLiteral("public.image"), true, block);
}

// ---- volumes ----

QList<MountEntry> parseMountInfo(const QByteArray& mountinfo) {
  // Fields are separated by blanks; blanks inside a field are "\040".
  auto unescape = [](const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
      // Takes a backslash and three octal digits as one byte: "my\040disk" has octal 40, that is
      // 32, and gives "my disk". Anything that doesn't parse as octal is kept literally.
      if (field[i] == '\\' && i + 3 < field.size()) {
        bool ok = false;
        const int code = field.mid(i + 1, 3).toInt(&ok, 8);
        if (ok) {
          out += char(code);
          i += 3;
          continue;
        }
      }
      out += field[i];
    }
    return QFile::decodeName(out);
  };
  QList<MountEntry> table;
  for (const QByteArray& line : mountinfo.split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    // A variable number of optional fields comes before the "-", so type and source can only be
    // found relative to it. In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the dash is
    // field 7, the type field 8 and the source field 9.
    const qsizetype dash = f.indexOf("-");
    // Skips short or malformed lines, including the empty one after the last line break, so that
    // the indexing below stays in range.
    if (f.size() < 6 || dash < 6 || dash + 2 >= f.size()) continue;
    table.push_back({QString::fromLatin1(f[2]), unescape(f[4]), unescape(f[dash + 1]), unescape(f[dash + 2])});
  }
  return table;
}

std::optional<MountEntry> mountEntryForPath(const QString& path, const QList<MountEntry>& table) {
  std::optional<MountEntry> best;
  for (const MountEntry& e : table) {
    // The added slash keeps "/mnt" from claiming "/mnt2/x".
    const QString point = e.mountPoint.endsWith(QLatin1Char('/')) ? e.mountPoint : e.mountPoint + QLatin1Char('/');
    if ((path == e.mountPoint || path.startsWith(point) || e.mountPoint == QLatin1String("/")) &&
        (!best || e.mountPoint.size() >= best->mountPoint.size()))
      best = e;
  }
  return best;
}

namespace {
QList<MountEntry> liveMounts() {
  QFile f(QStringLiteral("/proc/self/mountinfo"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return parseMountInfo(f.readAll());
}

std::optional<MountEntry> mountOf(const QUrl& url, const std::optional<QList<MountEntry>>& table = std::nullopt) {
  if (!url.isLocalFile()) return std::nullopt;
  // Resolving links first finds the volume the file really lies on, not the one holding the link.
  // A path that doesn't exist has no canonical form and is only tidied up as text.
  QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
  if (path.isEmpty()) path = QDir::cleanPath(url.toLocalFile());
  // A table passed in replaces the live one, so the lookup can run on given data; otherwise the
  // mounts are read afresh on each call.
  return mountEntryForPath(path, table ? *table : liveMounts());
}

bool isSmb(const MountEntry& e) {
  const QString type = e.fileSystemType.toLower();
  return type == QLatin1String("cifs") || type == QLatin1String("smb3") || type == QLatin1String("smbfs");
}
}  // namespace

std::optional<QUrl> mountInfoSMB(const QUrl& url, const std::optional<QList<MountEntry>>& table) {
  const auto mount = mountOf(url, table);
  if (!mount || !isSmb(*mount) || mount->source.isEmpty()) return std::nullopt;
  return percentEscapedURL(QUrl(QStringLiteral("smb:") + mount->source));
}

std::optional<QString> volumeIdentifier(const QUrl& url) {
  const auto mount = mountOf(url);
  // The device id is the "major:minor" field of the mount table, such as "8:1".
  return mount ? std::optional<QString>(mount->deviceId) : std::nullopt;
}

std::optional<QUrl> volumeURL(const QUrl& url) {
  const auto mount = mountOf(url);
  if (!mount) return std::nullopt;
  return QUrl::fromLocalFile(mount->mountPoint.endsWith(QLatin1Char('/')) ? mount->mountPoint
                                                                           : mount->mountPoint + QLatin1Char('/'));
}

std::optional<QUrl> volumeURLForRemounting(const QUrl& url) { return mountInfoSMB(url); }

std::optional<QUrl> localVolumeURL() { return volumeURL(QUrl::fromLocalFile(QStringLiteral("/"))); }

std::optional<QString> generationID(const QUrl& url) {
  const auto st = statOf(url, STATX_INO | STATX_MTIME | STATX_SIZE);
  if (!st) return std::nullopt;
  // The text changes when the inode, modification time or size does. Inode 12, time 5 s and 7 ns,
  // size 100 give "12-5.7-100"; the nanoseconds aren't padded, so compare it only for equality.
  return QStringLiteral("%1-%2.%3-%4").arg(st->stx_ino).arg(st->stx_mtime.tv_sec).arg(st->stx_mtime.tv_nsec).arg(st->stx_size);
}

// ---- dates and size ----

std::optional<QDateTime> dateCreated(const QUrl& url) {
  const auto st = statOf(url, STATX_BTIME);
  // Not all file systems record a creation time; the call then succeeds with this bit cleared and
  // the field holds nothing usable.
  if (!st || !(st->stx_mask & STATX_BTIME)) return std::nullopt;
  return timeOf(st->stx_btime);
}

std::optional<QDateTime> dateModified(const QUrl& url) {
  const auto st = statOf(url, STATX_MTIME);
  if (!st) return std::nullopt;
  return timeOf(st->stx_mtime);
}

// Linux has no call for setting a file's creation time, so this logs the reason and gives false
// for any input.
bool setDateCreated(const QUrl& url, const QDateTime&) {
  Logger::setError(QStringLiteral("Failed %1 with error :%2")
                       .arg(opName("setDateCreated:"),
                            QStringLiteral("Operation not supported: the file's creation date of \u201C%1\u201D cannot be set")
                                .arg(url.toLocalFile())));
  return false;
}

bool setDateModified(const QUrl& url, const QDateTime& date) {
  if (setModification(url, date)) return true;
  Logger::setError(QStringLiteral("Failed %1 with error :%2").arg(opName("setDateModified:"), QString::fromLocal8Bit(::strerror(errno))));
  return false;
}

bool touch(const QUrl& url) { return setDateModified(url, QDateTime::currentDateTime()); }

qint64 fileSize(const QUrl& url) {
  struct stat st {};
  // Follows links, so the size is that of the target. Callers must check for -1, which stands for
  // failure.
  if (::stat(encodedPath(url).constData(), &st) != 0) return -1;
  return qint64(st.st_size);
}

QImage thumbnail(const QUrl&) {
  QIcon icon = QIcon::fromTheme(QStringLiteral("document-multiple"));
  // Asking for the style needs a running application object, hence the check when the theme has no
  // such icon. The URL plays no part in the picture.
  if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon.pixmap(QSize(64, 64)).toImage();
}

bool isValidJPEGFile(const QUrl& url) {
  const auto data = contentsAsData(url);
  // Looks only at the end-of-image marker FF D9 in the last two bytes, which a truncated file
  // lacks. The rest isn't decoded, and bytes appended after the marker make the answer false.
  return data && data->size() >= 2 && data->endsWith("\xFF\xD9");
}

bool isValidJPEGFileFaster(const QUrl& url) {
  const int fd = ::open(encodedPath(url).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char tail[2] = {0, 0};
  const qint64 size = fileSize(url);
  // Reads just the tail: for 1000 bytes, two bytes at offset 998. A size below 2, including the -1
  // of a failed stat, skips the read so that the offset can't be negative.
  const ssize_t n = size >= 2 ? ::pread(fd, tail, 2, off_t(size - 2)) : 0;
  // Saved before close, which may change errno.
  const int code = n < 0 ? errno : 0;
  ::close(fd);
  Logger::setError(QStringLiteral("a file was closed or an error occured (%1)").arg(code));
  return n == 2 && tail[0] == '\xFF' && tail[1] == '\xD9';
}

// ---- images ----

void changeImageProperties(const QUrl& url, const ImagePropertyChanges& changes, const QUrl& destination) {
  if (!conformsToUTType(url, QStringLiteral("public.image"))) {
    logNotAnImage("changeImageProperties:savingToDestination:", url);
    return;
  }
  const auto original = contentsAsData(url);
  // Proves that the data can be opened as an image before the metadata is edited.
  if (!original || !ImageSource::fromData(*original)) return;
  QByteArray rewritten;
  try {
    initializeImageDecoding();
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(original->constData()), long(original->size()));
    image->readMetadata();
    if (changes.orientation)
      image->exifData()["Exif.Image.Orientation"] = uint16_t(*changes.orientation);
    if (changes.dateTime)
      image->exifData()["Exif.Photo.DateTimeOriginal"] =
          changes.dateTime->toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
    if (changes.metadata) {
      Exiv2::XmpData& xmp = image->xmpData();
      for (const Exiv2::Xmpdatum& d : *changes.metadata) {
        // XmpData::add doesn't check for duplicates, so the old entry with this key is removed
        // first. Keys not named in the changes keep their values.
        auto existing = xmp.findKey(Exiv2::XmpKey(d.key()));
        if (existing != xmp.end()) xmp.erase(existing);
        xmp.add(d);
      }
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Reading starts at the current position, so it has to go back to the start to fetch the whole
    // rewritten image.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf buffer = io.read(long(io.size()));
    // The buffer is freed at the end of this block, so its bytes are copied into the array that
    // outlives it.
    rewritten = QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
  } catch (const std::exception& e) {
    Logger::setError(QStringLiteral("Failed to copy image source at %1:%2").arg(url.toString(), QString::fromStdString(e.what())));
    return;
  }

  // Must be read before the write: with an empty destination the source itself is replaced and its
  // old date would be lost.
  const auto modified = dateModified(url);
  QUrl target = destination.isEmpty() ? url : destination;
  const QString type = UTI(url).value_or(QString());
  // A target that doesn't exist yet conforms to nothing, so its extension decides. For a JPEG
  // source, a target "out" becomes "out.jpg", while "out.jpg" is left alone.
  if (!conformsToUTType(target, type)) {
    const QString extension = QFileInfo(target.toLocalFile()).suffix();
    const QMimeType byExtension = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (extension.isEmpty() || !mimeTypeConformsToIdentifier(byExtension, type)) target = URLByAppendingPathExtensionForUTType(target, type);
  }
  try {
    vp::writeFileAtomically(target.toLocalFile(), rewritten);
  } catch (const vp::DomainError& e) {
    Logger::setError(QStringLiteral("Failed to write image at %1:%2").arg(target.toString(), e.localizedDescription()));
    return;
  }
  // The rewritten picture keeps the source's modification time, so editing metadata doesn't make
  // it look newer.
  if (modified) setDateModified(target, *modified);
}

// The metadata is only borrowed through a pointer and must live until the call returns. Its
// entries replace those with the same key in the image; the others stay.
void mergeImageMetadata(const QUrl& url, const Exiv2::XmpData* metadata, const QUrl& destination) {
  if (!metadata) {
    Logger::setError(QStringLiteral("ERROR: incorrect arg at %1").arg(1500));
    return;
  }
  ImagePropertyChanges changes;
  changes.metadata = metadata;
  changeImageProperties(url, changes, destination);
}

std::optional<QVariantMap> imageProperties(const QUrl& url) {
  if (!conformsToUTType(url, QStringLiteral("public.image"))) {
    logNotAnImage("imageProperties", url);
    return std::nullopt;
  }
  const auto source = ImageSource::fromFile(url.toLocalFile());
  if (!source) return std::nullopt;
  // Index 0 is the first picture, which matters for files that hold several.
  return source->properties(0);
}

std::optional<Exiv2::XmpData> imageMetadata(const QUrl& url) {
  if (!conformsToUTType(url, QStringLiteral("public.image"))) {
    logNotAnImage("imageMetadata", url);
    return std::nullopt;
  }
  const auto source = ImageSource::fromFile(url.toLocalFile());
  if (!source) return std::nullopt;
  return source->xmpData();
}

std::optional<int> imageOrientation(const QUrl& url) {
  const auto properties = imageProperties(url);
  if (!properties) return std::nullopt;
  bool ok = false;
  // A missing entry gives an invalid QVariant, whose conversion fails, so "no orientation" comes
  // back empty rather than as 0.
  const int value = properties->value(QStringLiteral("Orientation")).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

QSizeF imageOrientedSize(const QUrl& url) {
  if (!conformsToUTType(url, QStringLiteral("public.image"))) return QSizeF(0, 0);
  const auto source = ImageSource::fromFile(url.toLocalFile());
  if (!source || source->count() == 0) return QSizeF(0, 0);
  const QSize size = source->pixelSize(0);
  if (!size.isValid()) return QSizeF(0, 0);
  // EXIF orientations 5 to 8 include a quarter turn, so width and height change places: 4000 by
  // 3000 stored with orientation 6 is shown as 3000 by 4000.
  return source->orientation() >= 5 ? QSizeF(size.height(), size.width()) : QSizeF(size);
}

bool imageIsLandscape(const QUrl& url) {
  const QSizeF s = imageOrientedSize(url);
  // A file whose size can't be read counts as 0 by 0, so the answer is false here but true in
  // imageIsLandscapeOrSquare.
  return s.width() > s.height();
}

bool imageIsLandscapeOrSquare(const QUrl& url) {
  const QSizeF s = imageOrientedSize(url);
  return s.width() >= s.height();
}

void setImageOrientation(const QUrl& url, int orientation, const QUrl& destination) {
  // EXIF defines the values 1 to 8; others are not written to the image.
  if (orientation >= 1 && orientation <= 8) {
    ImagePropertyChanges changes;
    changes.orientation = orientation;
    changeImageProperties(url, changes, destination);
  }
  // Has to come after the change, which puts the old modification time back on the file it writes.
  touch(url);
}

std::optional<QDateTime> imageDateAndTime(const QUrl& url) {
  const auto properties = imageProperties(url);
  if (!properties) return std::nullopt;
  const QVariant value = properties->value(QStringLiteral("{Exif}")).toMap().value(QStringLiteral("DateTimeOriginal"));
  // The date may be stored as a date value or still as EXIF text; the text must match the format
  // below exactly, or the result is empty.
  if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
  const QDateTime parsed = QDateTime::fromString(value.toString(), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
}

void setImageDate(const QUrl& url, const QDateTime& date, const QUrl& destination) {
  // An invalid date would turn into empty text and wipe the stored one.
  if (!date.isValid()) return;
  ImagePropertyChanges changes;
  changes.dateTime = date;
  changeImageProperties(url, changes, destination);
}

// Packs the dictionary into one Base64 text and stores it as a single XMP property, which
// imageXMPForPrefix reads back. Without a dictionary an empty one is stored; the property isn't
// removed.
void setImageXMP(const QUrl& url, const std::optional<QVariantMap>& dictionary, const QString& namespaceURI,
                 const QString& prefix, const QString& name) {
  const QVariantMap dict = dictionary.value_or(QVariantMap());
  const auto text = asBase64EncodedString(dict);
  if (!text) {
    Logger::setError(QStringLiteral("Failed to serialize dict %1").arg(QVariant(dict).toString()));
    return;
  }
  Exiv2::XmpData xmp;
  try {
    initializeImageDecoding();
    // Exiv2 rejects a key whose prefix it doesn't know, so the namespace must be registered before
    // the key is built below.
    Exiv2::XmpProperties::registerNs(namespaceURI.toStdString(), prefix.toStdString());
  } catch (const std::exception&) {
    Logger::setError(QStringLiteral("Failed to register metadata namespace '%1' for prefix '%2'").arg(namespaceURI, prefix));
    return;
  }
  const QString path = prefix + QLatin1Char(':') + name;
  try {
    xmp[QStringLiteral("Xmp.%1.%2").arg(prefix, name).toStdString()] = text->toStdString();
  } catch (const std::exception&) {
    Logger::setError(QStringLiteral("Failed to set metadata value at path %1").arg(path));
    return;
  }
  mergeImageMetadata(url, &xmp);
}

std::optional<QVariantMap> imageXMPForPrefix(const QUrl& url, const QString& prefix, const QString& name) {
  const auto metadata = imageMetadata(url);
  if (!metadata) return std::nullopt;
  const std::string key = QStringLiteral("Xmp.%1.%2").arg(prefix, name).toStdString();
  // Compares keys as text, because building an Exiv2 key would throw for a prefix that hasn't been
  // registered yet.
  for (const Exiv2::Xmpdatum& d : *metadata) {
    if (d.key() != key) continue;
    const QString text = QString::fromStdString(d.toString());
    if (text.isEmpty()) return std::nullopt;
    return fromBase64EncodedString(text);
  }
  return std::nullopt;
}

void setKovoXMP(const QUrl& url, const std::optional<QVariantMap>& dictionary) {
  // The prefix and name must stay the same as in kovoXMP, or stored values are no longer found.
  setImageXMP(url, dictionary, kKovoXMPNamespace, QStringLiteral("kovo"), QStringLiteral("image_attr"));
}

std::optional<QVariantMap> kovoXMP(const QUrl& url) {
  return imageXMPForPrefix(url, QStringLiteral("kovo"), QStringLiteral("image_attr"));
}

// ---- applications ----

namespace {
// Launches the application with one file, or with none if the file URL is empty. The second URL
// serves only the log message. The caller keeps its reference to the application and must release
// it.
bool launchWith(GAppInfo* app, const QUrl& file, const QUrl& logged) {
  GError* error = nullptr;
  GList* files = nullptr;
  GFile* g = nullptr;
  if (!file.isEmpty()) {
    g = g_file_new_for_path(encodedPath(file).constData());
    files = g_list_append(files, g);
  }
  // A null application counts as a failed launch; no GError is set then, so the message shows -1.
  const gboolean ok = app && g_app_info_launch(app, files, nullptr, &error);
  if (!ok)
    Logger::setError(QStringLiteral("Failed to launch file (Mac error %1) at %2")
                         .arg(error ? error->code : -1)
                         .arg(logged.toLocalFile()));
  if (error) g_error_free(error);
  if (g) g_object_unref(g);
  // Frees only the list nodes, which is why the GFile is released separately above.
  g_list_free(files);
  return ok;
}
}  // namespace

QList<QUrl> allURLsForBundleIdentifier(const QString& identifier) {
  // Accepts the id with or without its ending: "viewer" is looked up as "viewer.desktop". At most
  // one URL comes back.
  const QByteArray id = (identifier.endsWith(QLatin1String(".desktop")) ? identifier : identifier + QStringLiteral(".desktop")).toUtf8();
  GDesktopAppInfo* info = g_desktop_app_info_new(id.constData());
  if (!info) return {};
  // The filename belongs to the info object, so it is copied into the URL before the object is
  // released.
  QList<QUrl> urls{QUrl::fromLocalFile(QFile::decodeName(g_desktop_app_info_get_filename(info)))};
  g_object_unref(info);
  return urls;
}

bool openInAppAtURL(const QUrl& url, const QUrl& app) {
  GAppInfo* info = nullptr;
  if (!app.isEmpty()) {
    // Gives null if the desktop file can't be loaded; launchWith then logs the failure, so no
    // check is needed here.
    info = G_APP_INFO(g_desktop_app_info_new_from_filename(encodedPath(app).constData()));
  } else {
    const QString mime = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    // FALSE also admits applications that take only paths and not URIs.
    info = g_app_info_get_default_for_type(mime.toUtf8().constData(), FALSE);
  }
  const bool ok = launchWith(info, url, url);
  if (info) g_object_unref(info);
  return ok;
}

bool launchApp(const QUrl& desktopFile) {
  GAppInfo* info = G_APP_INFO(g_desktop_app_info_new_from_filename(encodedPath(desktopFile).constData()));
  const bool ok = launchWith(info, QUrl(), desktopFile);
  if (info) g_object_unref(info);
  return ok;
}

bool openInAppWithBundleIdentifier(const QUrl& url, const QString& identifier) {
  const QList<QUrl> apps = allURLsForBundleIdentifier(identifier);
  if (apps.isEmpty()) {
    Logger::setError(QStringLiteral("Failed to launch file (Mac error %1) at %2").arg(-1).arg(url.toLocalFile()));
    return false;
  }
  // The first entry is safe to take, as the empty list has been handled above.
  return openInAppAtURL(url, apps.first());
}

// The empty application URL selects the default for the file's MIME type.
bool openInDefaultApp(const QUrl& url) { return openInAppAtURL(url, QUrl()); }

}  // namespace vntksl
