/*
 * Keeps the photos of a session and their property lists together in one folder: makes the folder,
 * stamps each item's name with the session identifier, moves finished pairs out and empties it.
 * Each public function starts from getSessionFolderURL(), so even a cleanup creates the folder
 * first, and then works on a listing taken once by listTreeDeep(). Later steps therefore meet
 * items whose surroundings earlier steps have already changed. No state is held between calls;
 * what links a photo to its data is the shared base name alone.
 */
#include "helpers/SessionFolder.h"

#include "helpers/FileHelpers.h"
#include "helpers/PlistHelpers.h"
#include "platform/SafeMove.h"
#include "platform/DomainError.h"
#include "platform/Print.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace vp {

namespace {

void printFamily(const QString& operation, const QString& tail) {
  print(QStringLiteral("Inside NSFileManager->") + operation + tail);
}

// Trailing slashes go because QFileInfo finds an empty file name in "/a/b/", while "/a/b" gives
// "b". The size test keeps the root "/" from becoming an empty path.
QString pathOf(const QUrl& url) {
  QString path = url.toLocalFile();
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString fileName(const QUrl& url) { return QFileInfo(pathOf(url)).fileName(); }

// The extension of a name: what follows its last dot, unless that dot leads
// the name.
QString extensionOf(const QString& name) {
  // Both "no dot" (-1) and "leading dot" (0) mean no extension: "a.b.jpg" gives "jpg", ".hidden"
  // gives an empty string.
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot <= 0 ? QString() : name.mid(dot + 1);
}

// Must split at the same dot as extensionOf(), since the renaming below joins the two halves
// again: "a.b.jpg" gives "a.b", ".hidden" stays whole.
QString withoutExtension(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot <= 0 ? name : name.left(dot);
}

// The path beside `url` with its extension replaced by `extension`.
QString withExtension(const QUrl& url, const QString& extension) {
  // "/s/IMG_0007_ab12.jpg" with "plist" gives "/s/IMG_0007_ab12.plist". A path that already has
  // the extension comes back unchanged, so a property list is its own companion.
  const QString path = pathOf(url);
  const QFileInfo info(path);
  return info.path() + QLatin1Char('/') + withoutExtension(info.fileName()) + QLatin1Char('.') + extension;
}

// lstat does not follow symbolic links, so a link whose target is missing still counts as
// existing.
bool existsHere(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Compares UTF-16 code units without regard to locale or numbers: "IMG_10" sorts before "IMG_9"
// and "Z" before "a". Equal names from different sub-folders keep their listed order.
void sortByFileName(QList<QUrl>& urls) {
  std::stable_sort(urls.begin(), urls.end(), [](const QUrl& a, const QUrl& b) { return fileName(a) < fileName(b); });
}

QString describeList(const QList<QUrl>& urls) {
  QStringList parts;
  for (const QUrl& u : urls) parts << describeURL(u);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Deletes one listed item; true when it is gone afterwards.
bool deleteListed(const QUrl& url) {
  // The listing is older than the deletions, so an item may have vanished along with a folder
  // deleted before it. The second look counts that as success.
  if (deleteItem(url)) return true;
  return !existsHere(pathOf(url));
}

}  // namespace

std::optional<QUrl> getSessionFolderURL() {
  printFamily(QStringLiteral("getSessionFolderURL"), QStringLiteral(" ... "));
  const std::optional<QUrl> documents = getDocumentFolder();
  if (!documents) return std::nullopt;
  const QString path = pathOf(*documents) + QStringLiteral("/SessionFolder");
  // The trailing slash marks the URL as a folder; pathOf() removes it again wherever a plain path
  // is needed.
  if (myCreateDirectoryAt(path)) return QUrl::fromLocalFile(path + QLatin1Char('/'));
  printFamily(QStringLiteral("getSessionFolderURL"), QStringLiteral(" ... FAILED to create session folder ???"));
  return std::nullopt;
}

// Sorting by bare name mixes the levels of the tree. saveForEachPhotoInSessionFolder() depends on
// the listing order and so calls listTreeDeep() itself instead of using this result.
std::optional<QList<QUrl>> getPhotosItemsInSessionFolder() {
  const std::optional<QUrl> folder = getSessionFolderURL();
  if (!folder) return std::nullopt;
  std::optional<QList<QUrl>> items = listTreeDeep(*folder);
  if (!items) return std::nullopt;
  sortByFileName(*items);
  print(QStringLiteral("sortedurls = ") + describeList(*items));
  return items;
}

void saveForEachPhotoInSessionFolder(const QVariantMap& dictionary) {
  // The type is tested first because toString() would also turn a number into text; an identifier
  // that is not a string counts as empty.
  const QString muid = dictionary.value(QStringLiteral("muid")).typeId() == QMetaType::QString
                           ? dictionary.value(QStringLiteral("muid")).toString().remove(QLatin1Char('-'))
                           : QString();
  const std::optional<QUrl> folder = getSessionFolderURL();
  if (!folder) return;
  const std::optional<QList<QUrl>> items = listTreeDeep(*folder);
  if (!items) return;
  // Deepest items first, so that renaming a sub-folder never strands the
  // listed items inside it.
  for (auto it = items->crbegin(); it != items->crend(); ++it) {
    QUrl item = *it;
    print(QStringLiteral("need to create companion plist file corresponding to url = ") + describeURL(item));
    const QString name = fileName(item);
    const QString extension = extensionOf(name);
    // With the identifier "AB-12", held here as "AB12", "IMG_0007_old.jpg" splits into IMG, 0007,
    // old and becomes "IMG_0007_AB12.jpg". split() returns at least one piece, so last() is valid;
    // a name without "_" is replaced whole, "photo.jpg" becoming "AB12.jpg". The comparison
    // ignores case, so a name ending in "_ab12" is left alone.
    QStringList pieces = withoutExtension(name).split(QLatin1Char('_'));
    if (pieces.last().toLower() != muid.toLower()) {
      pieces.last() = muid;
      QString newName = pieces.join(QLatin1Char('_'));
      if (!extension.isEmpty()) newName += QLatin1Char('.') + extension;
      print(QStringLiteral("need to rename oldmuid[%1] TO curMUID[%1]....").arg(name));
      if (newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)) || newName == QLatin1String(".") ||
          newName == QLatin1String("..")) {
        print(QStringLiteral("not renaming ") + name + QStringLiteral(": the identifier would take it out of the session folder"));
      } else {
        const QString target = QFileInfo(pathOf(item)).path() + QLatin1Char('/') + newName;
        // pathOf() dropped the slash that marks a folder, so it is read from the original URL and
        // put back on the target.
        const bool isFolder = item.toLocalFile().endsWith(QLatin1Char('/'));
        // The item is replaced by the result of the rename, because the property list below takes
        // its path from it.
        item = rename(item, QUrl::fromLocalFile(isFolder ? target + QLatin1Char('/') : target));
      }
    }
    saveToFile(dictionary, withExtension(item, QStringLiteral("plist")));
  }
}

std::optional<QList<QUrl>> copySessionPhotosBackToUploadFolder() {
  const std::optional<QUrl> folder = getSessionFolderURL();
  const std::optional<QUrl> documents = getDocumentFolder();
  if (!folder || !documents) return std::nullopt;
  const std::optional<QList<QUrl>> items = listTreeDeep(*folder);
  if (!items) return std::nullopt;
  const QString target = pathOf(*documents);
  QList<QUrl> moved;
  for (const QUrl& photo : *items) {
    const QString name = fileName(photo);
    // Only the exact extension "jpg" passes, in either case; "jpeg" is skipped. Companions are
    // skipped here as well and travel with their photo further down.
    if (extensionOf(name).toLower() != QLatin1String("jpg")) {
      print(QStringLiteral("skipping NON-jpg ... ") + name);
      continue;
    }
    // Only the name is kept, so photos from sub-folders land directly in the documents folder.
    const QString photoTarget = target + QLatin1Char('/') + name;
    try {
      // The photo goes first: if it cannot move, the loop continues before its companion is
      // touched and the pair stays together.
      moveItemNoReplace(pathOf(photo), photoTarget);
    } catch (const DomainError& error) {
      print(QStringLiteral("unable to move photo from session folder to upload folder.. ") + error.description());
      continue;
    }
    const QUrl companion = QUrl::fromLocalFile(withExtension(photo, QStringLiteral("plist")));
    const QUrl companionTarget = QUrl::fromLocalFile(target + QLatin1Char('/') + fileName(companion));
    print(QStringLiteral("want to copy plist FROM: ") + describeURL(companion));
    print(QStringLiteral("  want to copy plist TO: ") + describeURL(companionTarget));
    try {
      moveItemNoReplace(pathOf(companion), pathOf(companionTarget));
    } catch (const DomainError& error) {
      print(QStringLiteral("unable to move photoPlist from session folder to upload folder.. ") + error.description());
      continue;
    }
    print(QStringLiteral("successully moved JPG/Plist pari for [%1]/[%2]").arg(name, fileName(companion)));
    moved.append(QUrl::fromLocalFile(photoTarget));
  }
  sortByFileName(moved);
  return moved;
}

namespace {

// Deletes what the session folder holds (only property lists when
// `onlyPropertyLists`); true when every deletion tried succeeded.
bool cleanup(const QString& operation, bool onlyPropertyLists, bool forExtWording) {
  printFamily(operation, QStringLiteral(" ... "));
  const std::optional<QUrl> folder = getSessionFolderURL();
  if (!folder) return false;
  const std::optional<QList<QUrl>> items = listTreeDeep(*folder);
  if (!items) return false;
  bool allDeleted = true;
  for (const QUrl& item : *items) {
    print(QStringLiteral("need to delete url = ") + describeURL(item));
    if (onlyPropertyLists && extensionOf(fileName(item)).toLower() != QLatin1String("plist")) {
      printFamily(operation, QStringLiteral(" ... item NOT-deleted = ") + fileName(item) + QLatin1Char(' '));
      continue;
    }
    // The deletion stands on the left of && so that it still runs after an earlier failure; the
    // other way round, one failure would stop all later deletions.
    allDeleted = deleteListed(item) && allDeleted;
    printFamily(operation, (forExtWording ? QStringLiteral(" ... item deleted = ") : QStringLiteral(" ... item = ")) +
                               fileName(item) + QLatin1Char(' '));
  }
  return allDeleted;
}

}  // namespace

bool cleanupSessionFolder() { return cleanup(QStringLiteral("cleanupSessionFolder"), false, false); }

// Only the presence of the argument picks the mode: an empty string still limits the deletion to
// property lists, std::nullopt removes everything.
bool cleanupSessionFolder(const std::optional<QString>& forExt) {
  return cleanup(QStringLiteral("cleanupSessionFolderForExt:"), forExt.has_value(), true);
}

}  // namespace vp
