#include "views/FolderObserver.h"

#include "platform/Folders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace vp;

namespace {

void touchFile(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Whether `fd` is still an open inotify descriptor of this process.
bool isOpenInotify(int fd) {
  return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget().contains("inotify");
}

}  // namespace

TEST(FolderObserverTest, EntryChangesAppendModifiedLinesOfTheFolder) {
  const QString dir = vptest::freshFolder("observed");
  touchFile(dir + "/existing.txt");
  vptest::CapturedOutput out;
  FolderObserver observer;
  QStringList seen;
  Cancellable watch = observer.changes.sink([&](const QStringList& l) { seen = l; });
  observer.startObserving(QUrl::fromLocalFile(dir));
  EXPECT_TRUE(out.contains("started startObserving..."));

  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"add", [&] { touchFile(dir + "/new.txt"); }},
      {"remove", [&] { QFile::remove(dir + "/existing.txt"); }},
      {"rename", [&] { QFile::rename(dir + "/new.txt", dir + "/renamed.txt"); }},
  };
  for (const Step& s : steps) {
    const qsizetype before = observer.changes().size();
    s.act();
    ASSERT_TRUE(vptest::waitUntil([&] { return observer.changes().size() > before; })) << s.what;
  }
  for (const QString& line : observer.changes()) EXPECT_EQ(line, "Modified: " + dir);
  EXPECT_EQ(seen, observer.changes());
  EXPECT_TRUE(out.contains("hello"));

  const int fd = observer.fileSystemEventStream->fileSystemEventStream->descriptor();
  ASSERT_TRUE(isOpenInotify(fd));
  const QStringList kept = observer.changes();
  observer.stopObserving();
  EXPECT_FALSE(isOpenInotify(fd));
  touchFile(dir + "/after-stop.txt");
  QFile::remove(dir + "/renamed.txt");
  vptest::spinFor(300);
  EXPECT_EQ(observer.changes(), kept);

  out.clear();
  observer.stopObserving();
  EXPECT_EQ(out.lines(), QStringList{"stopObserving..."});
}

TEST(FolderObserverTest, MissingFolderReportsAndStaysSilent) {
  const QString dir = vptest::freshFolder("absent") + "/gone";
  vptest::CapturedOutput out;
  {
    FolderObserver observer;
    observer.startObserving(QUrl::fromLocalFile(dir));
    EXPECT_TRUE(out.contains("Failed to open folder for observation"));
    QDir().mkpath(dir);
    touchFile(dir + "/late.txt");
    vptest::spinFor(200);
    EXPECT_TRUE(observer.changes().isEmpty());
    observer.stopObserving();
    EXPECT_TRUE(out.contains("stopObserving..."));
  }
  EXPECT_EQ(out.lines().last(), "FolderObserver......");
}

// A folder's URL ends in "/"; its path in the lines does not.
TEST(FolderObserverTest, LinesGiveThePathWithoutATrailingSlash) {
  const QString dir = vptest::freshFolder("slashed");
  FolderObserver observer;
  observer.startObserving(QUrl::fromLocalFile(dir + "/"));
  touchFile(dir + "/new.txt");
  ASSERT_TRUE(vptest::waitUntil([&] { return !observer.changes().isEmpty(); }));
  EXPECT_EQ(observer.changes().first(), "Modified: " + dir);
  observer.stopObserving();

  using S = FolderObserver::FileSystemEventStream;
  const auto url = [](const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); };
  EXPECT_EQ(FolderObserver::changeText(S::Renamed{url("/a/b c/"), url("/a/d/")}), "Renamed: /a/b c to /a/d");
  EXPECT_EQ(FolderObserver::changeText(S::Created{url("/a/file.txt")}), "Created: /a/file.txt");
  EXPECT_EQ(FolderObserver::changeText(S::Deleted{url("/")}), "Deleted: /");
}

TEST(FolderObserverTest, DocumentsFolderListsItsEntriesAgainOnChange) {
  const QString docs = Folders::documents();
  touchFile(docs + "/first.txt");
  Folder folder;
  EXPECT_TRUE(folder.files().contains(QUrl::fromLocalFile(docs + "/first.txt")));
  touchFile(docs + "/second.txt");
  EXPECT_TRUE(vptest::waitUntil([&] { return folder.files().contains(QUrl::fromLocalFile(docs + "/second.txt")); }));
  QFile::remove(docs + "/first.txt");
  EXPECT_TRUE(vptest::waitUntil([&] { return !folder.files().contains(QUrl::fromLocalFile(docs + "/first.txt")); }));
}
