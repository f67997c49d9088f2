/*
 * Checks the life of the session folder inside the documents folder: making and listing it,
 * renaming its items and writing their companion property lists, moving photos back, and cleaning
 * up. The tests work on the same real documents folder, so each first clears it, and the table
 * test does so again for each case. Results are mostly compared as whole folder trees, so a stray
 * or lost file shows up as well as a wrong name.
 */
#include "helpers/SessionFolder.h"

#include "platform/Folders.h"
#include "platform/PropertyList.h"
#include "TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vp;
using helperstest::readFile;
using helperstest::writeFile;

namespace {

QString documents() { return Folders::documents(); }
QString session() { return documents() + "/SessionFolder"; }

// Empty documents folder and session folder.
void resetFolders() {
  QDir(documents()).removeRecursively();
  // mkpath also makes the documents folder again, which the line before removed.
  QDir().mkpath(session());
}

// Every item below `folder`, relative, sorted; folders end in "/".
QStringList tree(const QString& folder) {
  QStringList out;
  // Hidden and system entries are skipped by default; listing them lets an unexpected leftover
  // fail the comparison.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out << QDir(folder).relativeFilePath(path) + (QFileInfo(path).isDir() ? "/" : "");
  }
  // The order goes by character code, so "d_m1.plist" comes before "d_m1/", because '.' sorts
  // before '/'. Expected lists have to be written in that order.
  out.sort();
  return out;
}

// Makes deleting anything inside `dir` fail for as long as it lives: the
// folder is made immutable (root) or read-only (anyone else).
class UndeletableFolder {
 public:
  explicit UndeletableFolder(const QString& dir) : dir_(dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flag is added to those just read, since setting flags replaces the whole set and would
      // clear the others.
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    // Removing an entry needs write permission on its folder, which 0555 takes away. Root is not
    // bound by that, so for root this fallback would only pretend to work and is not tried.
    if (!immutable_ && ::geteuid() != 0) readOnly_ = ::chmod(QFile::encodeName(dir).constData(), 0555) == 0;
  }
  // Undoes whichever lock was set; as long as it stayed, later tests could not clear the documents
  // folder.
  ~UndeletableFolder() {
    if (immutable_) {
      const int fd = ::open(QFile::encodeName(dir_).constData(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    if (readOnly_) ::chmod(QFile::encodeName(dir_).constData(), 0755);
  }
  // False when neither lock could be set, for instance as root on a file system without the
  // immutable flag. The caller has to check it before expecting deletions to fail.
  bool works() const { return immutable_ || readOnly_; }

 private:
  QString dir_;
  bool immutable_ = false;
  bool readOnly_ = false;
};

}  // namespace

TEST(SessionFolder, IsMadeInTheDocumentsFolderAndListedByName) {
  QDir(documents()).removeRecursively();
  const std::optional<QUrl> folder = getSessionFolderURL();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(QFileInfo(session()).isDir());
  writeFile(session() + "/b.jpg", "b");
  writeFile(session() + "/sub/a.jpg", "a");
  writeFile(session() + "/.hidden", "h");
  const std::optional<QList<QUrl>> items = getPhotosItemsInSessionFolder();
  ASSERT_TRUE(items);
  QStringList names;
  // A folder's URL may end in "/", which would give an empty file name. The comparison yields 1 or
  // 0, the number of characters cut off, so "/sub/" becomes "/sub" and then "sub".
  for (const QUrl& u : *items) names << QFileInfo(u.toLocalFile().chopped(u.toLocalFile().endsWith('/'))).fileName();
  // Hidden files, sub-folders and their contents are included, ordered by file name and not by
  // path: a.jpg from sub comes before b.jpg.
  EXPECT_EQ(names, QStringList({".hidden", "a.jpg", "b.jpg", "sub"}));
}

TEST(SessionFolder, RenamesToTheSessionIdentifierAndWritesCompanions) {
  struct Case {
    // The part of the name after the last "_" is replaced by muid without its hyphens, or by
    // nothing if there is no muid. With m1, d_x/p_y.jpg becomes d_m1/p_m1.jpg, and folder and
    // photo each get a .plist beside them.
    const char* what;
    QVariantMap dictionary;
    QStringList before;
    QStringList after;  // the session folder's tree afterwards
  } cases[] = {
      {"no muid: the last piece is emptied", {{"x", 1}}, {"IMG_0007_ab12.jpg"}, {"IMG_0007_.jpg", "IMG_0007_.plist"}},
      {"a name without '_' becomes the identifier", {{"muid", "ab-12"}}, {"photo.jpg"}, {"ab12.jpg", "ab12.plist"}},
      {"same identifier in another case: not renamed", {{"muid", "AB12"}}, {"IMG_0007_ab12.jpg"},
       {"IMG_0007_ab12.jpg", "IMG_0007_ab12.plist"}},
      {"sub-folders and their items are renamed as well", {{"muid", "m1"}}, {"d_x/p_y.jpg"},
       {"d_m1.plist", "d_m1/", "d_m1/p_m1.jpg", "d_m1/p_m1.plist"}},
      {"an identifier holding '/' renames nothing", {{"muid", "../x"}}, {"photo.jpg"}, {"photo.jpg", "photo.plist"}},
      {"an identifier making the name '..' renames nothing", {{"muid", ".."}}, {"a"}, {"a", "a.plist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFolders();
    for (const QString& f : c.before) writeFile(session() + "/" + f, "photo");
    saveForEachPhotoInSessionFolder(c.dictionary);
    EXPECT_EQ(tree(session()), c.after);
    // The session folder has to remain the sole entry in documents; with "../x", a rename taken
    // literally would have put the photo here.
    EXPECT_EQ(QDir(documents()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"SessionFolder"}))
        << "nothing left the folder";
    for (const QString& f : c.after) {
      if (!f.endsWith(".plist")) continue;
      // Each companion holds the whole dictionary, also where the item itself was not renamed.
      EXPECT_EQ(readPropertyListFile(session() + "/" + f).toMap(), c.dictionary) << f.toStdString();
    }
  }
}

TEST(SessionFolder, CopyBackMovesPhotosWithTheirCompanionsAndNeverReplaces) {
  resetFolders();
  // Upper-case JPG is accepted, while a.png and b.jpeg stay behind: the extension has to be jpg,
  // in either case.
  writeFile(session() + "/A.JPG", "A");
  writeFile(session() + "/A.plist", "Aplist");
  writeFile(session() + "/a.png", "png");
  writeFile(session() + "/b.jpeg", "jpeg");
  writeFile(session() + "/lone.jpg", "lone");
  writeFile(session() + "/clash.jpg", "session clash");
  // The same name already exists at the destination, so the move has to fail and leave both files
  // with their own content.
  writeFile(documents() + "/clash.jpg", "documents clash");
  vptest::CapturedOutput out;

  const std::optional<QList<QUrl>> moved = copySessionPhotosBackToUploadFolder();
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 1);
  EXPECT_EQ(moved->first().toLocalFile(), documents() + "/A.JPG");
  EXPECT_EQ(tree(session()), QStringList({"a.png", "b.jpeg", "clash.jpg"}));
  EXPECT_EQ(readFile(documents() + "/A.JPG"), "A");
  EXPECT_EQ(readFile(documents() + "/A.plist"), "Aplist");
  EXPECT_EQ(readFile(documents() + "/lone.jpg"), "lone");  // moved, but without its companion: not reported
  EXPECT_EQ(readFile(documents() + "/clash.jpg"), "documents clash");
  EXPECT_EQ(readFile(session() + "/clash.jpg"), "session clash");
  EXPECT_TRUE(out.contains("unable to move photo from session folder to upload folder.. "));
  // This comes from lone.jpg, which has no companion to move.
  EXPECT_TRUE(out.contains("unable to move photoPlist from session folder to upload folder.. "));
  EXPECT_TRUE(out.contains("skipping NON-jpg ... a.png"));
}

TEST(SessionFolder, CleanupsAnswerWhetherEveryDeletionSucceeded) {
  // Everything, sub-folders included; items gone with their folder count.
  resetFolders();
  writeFile(session() + "/a.jpg", "a");
  writeFile(session() + "/sub/deeper/b.plist", "b");
  EXPECT_TRUE(cleanupSessionFolder());
  EXPECT_EQ(tree(session()), QStringList());

  // With an argument only property lists go.
  writeFile(session() + "/a.jpg", "a");
  writeFile(session() + "/a.plist", "p");
  // Covers an upper-case extension and a nested file at once. The list is deleted, but its folder
  // stays, as the tree below shows.
  writeFile(session() + "/sub/c.PLIST", "p");
  // The presence of an argument matters, not its text: "anything" here and "plist" further down
  // both remove property lists. An empty optional acts like no argument.
  EXPECT_TRUE(cleanupSessionFolder(QStringLiteral("anything")));
  EXPECT_EQ(tree(session()), QStringList({"a.jpg", "sub/"}));
  EXPECT_TRUE(cleanupSessionFolder(std::nullopt));
  EXPECT_EQ(tree(session()), QStringList());

  // A deletion that fails makes both answer false.
  writeFile(session() + "/locked/kept.plist", "k");
  writeFile(session() + "/free.plist", "f");
  {
    // The inner scope releases the lock before the last cleanup, and also when the test is skipped
    // from within.
    UndeletableFolder lock(session() + "/locked");
    if (!lock.works()) GTEST_SKIP() << "cannot make a folder undeletable here";
    EXPECT_FALSE(cleanupSessionFolder(QStringLiteral("plist")));
    EXPECT_TRUE(QFileInfo::exists(session() + "/locked/kept.plist"));
    // One failed deletion does not stop the others; free.plist is gone although the answer was
    // false.
    EXPECT_FALSE(QFileInfo::exists(session() + "/free.plist"));
    EXPECT_FALSE(cleanupSessionFolder());
  }
  // With the lock released the same call succeeds, so the false answers came from the lock, and
  // nothing is left for later tests.
  EXPECT_TRUE(cleanupSessionFolder());
}
