// The upload engine end to end against a local server: every photo ends,
// bytes intact, in exactly one of the source, done or failed folders.
#include "UploaderTestUtil.h"

#include "uploader/UploadStatsManager.h"
#include "uploader/WatcherModel.h"

#include "helpers/Bookmarks.h"
#include "helpers/FileHelpers.h"
#include "platform/ReadLease.h"

#include "platform/Print.h"
#include "platform/PropertyList.h"

#include "support/NoisyPicture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace vp;
using namespace uptest;

namespace {

// Presses Start and waits for its answer: the root folder it started with,
// or none when it refused.
std::optional<QUrl> startAndWaitForTheAnswer(WatcherModel& model) {
  struct Answer {
    bool given = false;
    std::optional<QUrl> root;
  };
  auto answer = std::make_shared<Answer>();
  model.startProcess([answer](std::optional<QUrl> root) {
    answer->given = true;
    answer->root = std::move(root);
  });
  EXPECT_TRUE(vptest::waitUntil([&] { return answer->given; }));
  return answer->root;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = vptest::freshFolder(QStringLiteral("root"));
    src = root + "/mySourceFolder";
    done = root + "/myDoneFolder";
    bad = root + "/myBadFolder";
    for (const char* k : {"prefDoForeverLoop", "prefDoForeverLoopDelay", "prefRootFolderBookmark",
                          "prefToBeUploadedFolderBookmark", "prefDefaultUploadXMLData", "prefAccountSettings1"})
      UserDefaults::standard().remove(QString::fromLatin1(k));
    // What an earlier test's engine sent and could not file is of no
    // concern to this one.
    QFile::remove(WatcherModel::sentRecordPath());
    UploadStatsManager::shared().resetForTesting();
  }

  void TearDown() override {
    if (model) {
      EXPECT_TRUE(noLoss()) << "a photo was lost or duplicated";
    }
    model.reset();
    ReadLease::setChangeTimeFollowsModificationForTesting(false);
    vptest::spinFor(50);
  }

  // Creates the engine on `root`, with the given limits, and starts it.
  void startEngine(int maxconcurrent, int maxretries, double retryDelay = 0.3) {
    saveProfile(server.url(), maxconcurrent, maxretries, 10.0, QUrl::fromLocalFile(root + "/picked"));
    model = std::make_unique<WatcherModel>();
    model->setRetryDelay(retryDelay);
    ASSERT_TRUE(QFileInfo(src).isDir());
    bool called = false;
    std::optional<QUrl> picked;
    model->startProcess([&](std::optional<QUrl> url) {
      called = true;
      picked = url;
    });
    ASSERT_TRUE(vptest::waitUntil([&] { return called; }));
    ASSERT_TRUE(picked);
    EXPECT_EQ(QDir::cleanPath(picked->toLocalFile()), root);
    ASSERT_FALSE(model->ispaused());
  }

  QString photo(const QString& rel, int size = 3000) {
    const QString p = writePhoto(src, rel, size);
    starting[rel] = sha256OfFile(p);
    return p;
  }

  bool idle() const {
    return model->snapshotURLs.empty() && model->activeUploads.empty() && model->pendingUploads.empty();
  }

  // Waits until every photo has left the source folder and the pass is over.
  bool waitForPassEnd(int timeoutMs = 20000) {
    return vptest::waitUntil([&] { return countImages(src) == 0 && idle(); }, timeoutMs);
  }

  static int countImages(const QString& folder) {
    int n = 0;
    for (const auto& [rel, sha] : treeDigests(folder))
      if (!rel.startsWith('.') && !rel.contains("/.") &&
          allowedImageExtensions().contains(QFileInfo(rel).suffix().toLower()))
        ++n;
    return n;
  }

  // The set of (relative path, SHA-256) over the three folders equals the
  // starting set: nothing lost, nothing doubled, no byte changed.
  bool noLoss() const {
    std::map<QString, std::string> now;
    int total = 0;
    for (const QString& folder : {src, done, bad}) {
      for (const auto& [rel, sha] : treeDigests(folder)) {
        if (!starting.count(rel)) continue;  // files the test put elsewhere
        now[rel] = sha;
        ++total;
      }
    }
    return now == starting && total == int(starting.size());
  }

  // Ends one case of a table run on one engine after another: nothing lost,
  // and the next engine starts with leases, no done photos and no expected
  // ones.
  void endCase() {
    EXPECT_TRUE(noLoss());
    model.reset();
    ReadLease::setLeasesUsable(true);
    QDir(done).removeRecursively();
    starting.clear();
  }

  RecordingServer server;
  QString root, src, done, bad;
  std::map<QString, std::string> starting;
  std::unique_ptr<WatcherModel> model;
};

TEST_F(EngineTest, UploadsEverySnapshotPhotoAndSortsItIntoDone) {
  server.hold();
  startEngine(3, 0);
  photo("a.jpg");
  photo("B.JPG");
  photo("c.png", 100000);
  photo("2024/May/d.jpeg");
  photo("2024/e.heic");
  photo("f.gif");
  writePhoto(src, "notes.txt");
  writePhoto(src, "noext");
  writePhoto(src, ".hidden.jpg");
  QDir().mkpath(src + "/folder.jpg");

  // Exactly three at once, never more.
  ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 3; }, 10000));
  vptest::spinFor(300);
  EXPECT_EQ(server.inFlight(), 3);
  server.release();
  ASSERT_TRUE(waitForPassEnd());

  EXPECT_EQ(server.peakInFlight(), 3);
  EXPECT_TRUE(server.violations().empty());
  std::multiset<std::string> sent;
  for (const auto& p : server.accepted()) sent.insert(p.sha256);
  std::multiset<std::string> expected;
  for (const auto& [rel, sha] : starting) expected.insert(sha);
  EXPECT_EQ(sent, expected);
  for (const auto& [rel, sha] : starting) EXPECT_TRUE(QFileInfo::exists(done + "/" + rel)) << rel.toStdString();
  // What is not a photo stays where it was.
  for (const char* rel : {"notes.txt", "noext", ".hidden.jpg", "folder.jpg"})
    EXPECT_TRUE(QFileInfo::exists(src + "/" + rel)) << rel;
  EXPECT_TRUE(QFileInfo(src + "/2024/May").isDir());  // emptied subfolders stay
  EXPECT_EQ(model->getCountOfDoneURL(), 6);
  EXPECT_EQ(model->getCountOfSourceURL(), 0);
  EXPECT_TRUE(vptest::waitUntil([&] { return model->uploads().empty(); }));
  EXPECT_TRUE(vptest::waitUntil([&] { return UploadStatsManager::shared().totalUploads() == 6; }));
}

const std::string kDeepName(250, 'd');

// A folder nested so deep that its path is longer than the system takes:
// it is there, but it cannot be opened by its path, not even by root.
void makeTooDeepFolder(const QString& base) {
  const std::string& name = kDeepName;
  int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 17; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

// The snapshot leaves the contents of package folders alone, and a folder
// it cannot list is reported and passed by.
TEST_F(EngineTest, SnapshotSkipsPackagesAndGoesOnPastFoldersItCannotList) {
  photo("a.jpg");
  photo("sub/b.jpg");
  writePhoto(src, "Holiday.photoslibrary/originals/c.jpg");
  writePhoto(src, "Viewer.app/icon.png");
  makeTooDeepFolder(src + "/sub");
  vptest::CapturedOutput out;
  startEngine(2, 0);
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return QFileInfo::exists(done + "/a.jpg") && QFileInfo::exists(done + "/sub/b.jpg") && idle(); }, 20000));
  EXPECT_EQ(server.accepted().size(), 2u);
  EXPECT_TRUE(QFileInfo::exists(src + "/Holiday.photoslibrary/originals/c.jpg"));
  EXPECT_TRUE(QFileInfo::exists(src + "/Viewer.app/icon.png"));
  bool reported = false;
  for (const QString& line : out.lines())
    reported = reported || (line.startsWith("Failed to enumerate " + QUrl::fromLocalFile(src + "/sub/").toString()) &&
                            line.contains("dddd") && line.contains(": "));
  EXPECT_TRUE(reported);
}

TEST_F(EngineTest, FailedUploadIsRetriedAfterTheDelayAndEndsInDone) {
  server.setStatusRule([](const std::string&, int attempt) { return attempt < 3 ? 500 : 200; });
  vptest::CapturedOutput out;
  startEngine(2, 2, 0.4);
  photo("sub/x.jpg");
  ASSERT_TRUE(waitForPassEnd());
  EXPECT_TRUE(QFileInfo::exists(done + "/sub/x.jpg"));
  const auto times = server.attemptTimes("x.jpg");
  ASSERT_EQ(times.size(), 3u);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(400));
  EXPECT_TRUE(out.contains("Inside WatcherModel->retry(_:) .......RETRYING[2] => x.jpg "));
  EXPECT_TRUE(out.contains("Inside WatcherModel->retry(_:) .......RETRYING[1] => x.jpg "));
}

TEST_F(EngineTest, RetriesUsedUpSendTheFileToTheFailedFolder) {
  struct Case {
    int maxretries;
  };
  for (const Case tc : {Case{0}, Case{2}}) {
    SCOPED_TRACE(tc.maxretries);
    server.setStatusRule([](const std::string& name, int) { return name.rfind("bad", 0) == 0 ? 404 : 200; });
    startEngine(4, tc.maxretries, 0.1);
    const QString name = QStringLiteral("bad%1.jpg").arg(tc.maxretries);
    photo("deep/" + name);
    photo(QStringLiteral("good%1.jpg").arg(tc.maxretries));
    ASSERT_TRUE(waitForPassEnd());
    EXPECT_TRUE(QFileInfo::exists(bad + "/deep/" + name));
    EXPECT_EQ(server.attemptTimes(name.toStdString()).size(), size_t(tc.maxretries + 1));
    EXPECT_EQ(model->getCountOfBadURL(), 1);
    EXPECT_TRUE(noLoss());
    model.reset();
    QDir(bad).removeRecursively();
    QDir(done).removeRecursively();
    starting.clear();
  }
}

// The engine follows a photo's state from its start until it is sorted,
// through its retries, and no longer: what it keeps does not grow with the
// number of photos sent.
TEST_F(EngineTest, PhotosAreFollowedOnlyUntilTheyAreSorted) {
  server.setStatusRule([](const std::string& name, int attempt) {
    if (name.rfind("bad", 0) == 0) return 404;
    return name.rfind("again", 0) == 0 && attempt == 1 ? 500 : 200;
  });
  server.hold();
  startEngine(3, 1, 0.1);
  const char* kinds[] = {"bad", "again", "ok", "ok"};
  for (int i = 0; i < 12; ++i) photo(QStringLiteral("%1%2.jpg").arg(kinds[i % 4]).arg(i));
  ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 3; }, 10000));
  EXPECT_EQ(model->followedItems(), 3);
  server.release();
  ASSERT_TRUE(waitForPassEnd());
  EXPECT_EQ(countImages(done), 9);
  EXPECT_EQ(countImages(bad), 3);
  EXPECT_EQ(model->followedItems(), 0);

  // A second pass starts from nothing again.
  for (int i = 0; i < 5; ++i) photo(QStringLiteral("later%1.jpg").arg(i));
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 14 && idle(); }, 20000));
  EXPECT_EQ(model->followedItems(), 0);
}

TEST_F(EngineTest, PauseLetsRunningUploadsFinishAndResumeGoesOnAtOnce) {
  server.hold();
  startEngine(2, 0);
  for (int i = 0; i < 6; ++i) photo(QStringLiteral("p%1.jpg").arg(i));
  ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 2; }, 10000));

  // Pausing does not depend on the account check.
  UserDefaults::standard().remove(QStringLiteral("prefAccount1"));
  model->startProcess([](std::optional<QUrl>) { ADD_FAILURE() << "pausing reports no folder"; });
  EXPECT_TRUE(model->ispaused());
  server.release();
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 2 && model->activeUploads.empty(); }));
  vptest::spinFor(800);
  EXPECT_EQ(server.requestCount(), 2);  // no new connection while paused
  EXPECT_EQ(countImages(src), 4);

  saveProfile(server.url(), 2, 0, 10.0, QUrl::fromLocalFile(root + "/picked"));
  bool resumed = false;
  model->startProcess([&](std::optional<QUrl> url) { resumed = url.has_value(); });
  ASSERT_TRUE(vptest::waitUntil([&] { return resumed; }));
  ASSERT_TRUE(waitForPassEnd());
  EXPECT_EQ(countImages(done), 6);
  EXPECT_EQ(server.peakInFlight(), 2);
}

// The countdown moves the done files back, wherever they land (a subfolder
// that the pass emptied included), and the second pass sends them again.
TEST_F(EngineTest, ForeverLoopStartsTheNextPassAfterTheCountdown) {
  const std::vector<std::vector<QString>> cases = {{"one.jpg", "sub/two.jpg"}, {"sub/only.jpg"}};
  for (const auto& photos : cases) {
    SCOPED_TRACE(photos.front().toStdString());
    UserDefaults::standard().set(QStringLiteral("prefDoForeverLoop"), true);
    UserDefaults::standard().set(QStringLiteral("prefDoForeverLoopDelay"), 1.0);
    vptest::CapturedOutput out;
    const size_t before = server.accepted().size();
    const size_t n = photos.size();
    startEngine(4, 0);
    for (const QString& rel : photos) photo(rel);
    ASSERT_TRUE(vptest::waitUntil([&] { return server.accepted().size() >= before + n; }, 15000));
    ASSERT_TRUE(vptest::waitUntil([&] { return model->timermodel()->isRunning(); }));
    EXPECT_TRUE(out.contains("Inside WatcherModel->takeSnapshotOfSource() .......WILL AUTO FOREVER LOOP at: "));
    EXPECT_TRUE(out.contains("delay.toHMS() 00:00:01"));
    ASSERT_TRUE(vptest::waitUntil([&] { return server.accepted().size() >= before + 2 * n; }, 15000));
    EXPECT_TRUE(out.contains("Inside WatcherModel->takeSnapshotOfSource() .......RETRIGGERING LOOP AGAIN...."));
    UserDefaults::standard().set(QStringLiteral("prefDoForeverLoop"), false);
    ASSERT_TRUE(waitForPassEnd());
    ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == int(n) && idle(); }));
    EXPECT_TRUE(noLoss());
    model.reset();
    QDir(done).removeRecursively();
    QDir(src).removeRecursively();
    QDir().mkpath(src);
    starting.clear();
  }
}

// A photo kept open by its writer does not hold the loop up: the countdown
// starts once the others are done, and the photo comes back by itself when
// its writer closes it.
TEST_F(EngineTest, ForeverLoopGoesOnWhileAPhotoIsHeldOpenForWriting) {
  UserDefaults::standard().set(QStringLiteral("prefDoForeverLoop"), true);
  UserDefaults::standard().set(QStringLiteral("prefDoForeverLoopDelay"), 3600.0);
  startEngine(4, 0);
  const QString held = src + "/held.jpg";
  const int fd = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const QByteArray bytes(4000, 'h');
  ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
  starting["held.jpg"] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  photo("done.jpg");
  const bool counting = vptest::waitUntil(
      [&] { return QFileInfo::exists(done + "/done.jpg") && model->timermodel()->isRunning(); }, 15000);
  EXPECT_EQ(model->waitingPhotos(), 1);
  ::close(fd);
  ASSERT_TRUE(counting);
  UserDefaults::standard().set(QStringLiteral("prefDoForeverLoop"), false);
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 2 && countImages(src) == 0 && idle(); }, 15000));
}

TEST_F(EngineTest, NameTakenInDoneGetsANumberedNameAndIsNotSentAgain) {
  startEngine(2, 0);
  writePhoto(done, "dup.jpg", 10);  // an earlier photo of the same name
  const std::string earlier = sha256OfFile(done + "/dup.jpg");
  const QString p = photo("dup.jpg");
  const std::string mine = starting["dup.jpg"];
  starting.clear();  // the relative path changes: checked below instead
  ASSERT_TRUE(waitForPassEnd());
  vptest::spinFor(1200);
  EXPECT_EQ(server.accepted().size(), 1u);
  EXPECT_EQ(sha256OfFile(done + "/dup.jpg"), earlier);
  EXPECT_EQ(sha256OfFile(done + "/dup (2).jpg"), mine);
  EXPECT_FALSE(QFileInfo::exists(p));
}

// Makes a folder take nothing while it lives, not even from root: the
// immutable flag; where it cannot be set and the test does not run as root,
// a folder without write permission does the same.
class Unwritable {
 public:
  explicit Unwritable(QString folder) : folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    set(true);
  }
  ~Unwritable() { set(false); }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  void lift() { set(false); }
  // Nothing can be made in it.
  bool holds() const {
    if (!QFileInfo(folder_).isDir()) return false;
    const QByteArray probe = QFile::encodeName(folder_ + "/.probe");
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.constData());
    return false;
  }

 private:
  void set(bool on) {
    const int fd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    if (!done && ::geteuid() != 0) ::chmod(QFile::encodeName(folder_).constData(), on ? 0555 : 0755);
  }
  QString folder_;
};

// The engine's row of a photo, if it shows one.
UploadItemPtr rowOf(const WatcherModel& model, const QString& path) {
  for (const UploadItemPtr& item : model.uploads())
    if (QDir::cleanPath(item->fileURL.toLocalFile()) == QDir::cleanPath(path)) return item;
  return nullptr;
}

int linesWith(const vptest::CapturedOutput& out, const QString& text) {
  int n = 0;
  for (const QString& l : out.lines()) n += l.contains(text) ? 1 : 0;
  return n;
}

// A photo that was sent (or failed for good) and cannot be filed, because
// its folder takes nothing, is sent once: it stays where it is, its row
// shows it as not filed and the log says so once, however often the engine
// tries again. Once the folder can take it, it is filed, and not sent again.
TEST_F(EngineTest, SentPhotoThatCannotBeFiledIsSentOnceAndFiledOnceItCanBe) {
  struct Case {
    const char* name;
    int status;
    const char* cannot;
  };
  for (const Case tc : {Case{"sent.jpg", 200, "CANNOT move to doneURL folder???"},
                        Case{"refused.jpg", 404, "CANNOT move to badurl folder???"}}) {
    SCOPED_TRACE(tc.name);
    const int status = tc.status;
    server.setStatusRule([status](const std::string&, int) { return status; });
    const QString target = status == 200 ? done : bad;
    Unwritable shut(target);
    ASSERT_TRUE(shut.holds());
    vptest::CapturedOutput out;
    const size_t before = server.all().size();
    startEngine(2, 0, 0.1);
    model->setRefileDelay(0.05);
    const QString p = photo(tc.name);
    ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }, 15000));
    // The engine has tried to file it again, and taken another snapshot
    // meanwhile (the later photo is sent by a pass of its own).
    const int tried = model->filingAttempts();
    photo(QStringLiteral("later-%1").arg(tc.name));
    ASSERT_TRUE(vptest::waitUntil(
        [&] { return server.all().size() >= before + 2 && model->filingAttempts() >= tried + 3 && idle(); }, 15000));
    EXPECT_EQ(server.attemptTimes(tc.name).size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(p));
    EXPECT_EQ(linesWith(out, tc.cannot), 2);  // once for each of the two photos
    EXPECT_EQ(linesWith(out, QStringLiteral("not filed")), 2);

    shut.lift();
    ASSERT_TRUE(vptest::waitUntil([&] { return countImages(src) == 0 && countImages(target) == 2; }, 15000));
    EXPECT_TRUE(vptest::waitUntil([&] { return model->uploads().empty(); }));
    EXPECT_EQ(server.attemptTimes(tc.name).size(), 1u);
    EXPECT_EQ(server.all().size(), before + 2);
    EXPECT_TRUE(noLoss());
    model.reset();
    QDir(target).removeRecursively();
    starting.clear();
  }
}

// What was sent and not filed is kept across a restart of the engine: the
// photo is not sent again while its content stays the same (a new time, or
// the same bytes written again, change nothing), and is sent again once its
// content changes.
TEST_F(EngineTest, SentPhotoNotFiledIsSentAgainOnlyOnceItsContentChanges) {
  Unwritable shut(done);
  ASSERT_TRUE(shut.holds());
  startEngine(2, 0);
  model->setRefileDelay(0.2);
  const QString p = photo("kept.jpg");
  ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }, 15000));

  // Sends `rel` and waits until it has been sent: a snapshot was taken
  // after whatever came before.
  auto sendAnother = [&](const QString& rel) {
    photo(rel);
    return vptest::waitUntil([&] { return server.attemptTimes(rel.toStdString()).size() == 1 && idle(); }, 15000);
  };
  model.reset();
  startEngine(2, 0);
  model->setRefileDelay(0.2);
  ASSERT_TRUE(sendAnother("after-restart.jpg"));
  EXPECT_EQ(server.attemptTimes("kept.jpg").size(), 1u);
  ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }));

  // The same bytes with new times; as another file put in its place; and
  // written over it in place, seen while they were being written.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
  ASSERT_TRUE(sendAnother("after-touch.jpg"));
  EXPECT_EQ(model->waitingPhotos(), 0);
  const QByteArray same = [&] { QFile f(p); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  {
    QFile f(src + "/.kept.jpg.part");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(same), same.size());
  }
  ASSERT_EQ(::rename(QFile::encodeName(src + "/.kept.jpg.part").constData(), QFile::encodeName(p).constData()), 0);
  ASSERT_TRUE(sendAnother("after-copy.jpg"));
  EXPECT_EQ(model->waitingPhotos(), 0);
  const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAnother("while-written.jpg"));
  EXPECT_EQ(model->waitingPhotos(), 1);
  ASSERT_EQ(::write(fd, same.constData(), size_t(same.size())), same.size());
  ::close(fd);
  ASSERT_TRUE(vptest::waitUntil([&] { return model->waitingPhotos() == 0; }, 15000));
  ASSERT_TRUE(sendAnother("after-written.jpg"));
  EXPECT_EQ(model->waitingPhotos(), 0);
  // Emptied and left so until it is judged (nothing written yet: it waits),
  // then its bytes written back.
  { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)); }
  ASSERT_TRUE(vptest::waitUntil([&] { return model->waitsForTheRestOf(p); }, 15000));
  { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); ASSERT_EQ(f.write(same), same.size()); }
  ASSERT_TRUE(vptest::waitUntil([&] { return model->waitingPhotos() == 0; }, 15000));
  ASSERT_TRUE(sendAnother("after-refilled.jpg"));
  EXPECT_EQ(model->waitingPhotos(), 0);
  EXPECT_EQ(server.attemptTimes("kept.jpg").size(), 1u);
  EXPECT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }));

  // Other bytes of the same size: sent again.
  QByteArray changed = same;
  changed[100] = char(changed[100] ^ 0x5a);
  { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)); f.write(changed); }
  starting["kept.jpg"] = sha256Hex(changed.constData(), size_t(changed.size()));
  ASSERT_TRUE(vptest::waitUntil([&] { return server.attemptTimes("kept.jpg").size() == 2 && idle(); }, 15000));
  EXPECT_EQ(server.all().back().sha256, starting["kept.jpg"]);

  shut.lift();
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(src) == 0 && countImages(done) == 7; }, 15000));
  EXPECT_EQ(server.attemptTimes("kept.jpg").size(), 2u);
}

// The paths the record of photos sent and not filed lists, as its file is
// on disk (nothing when it is a link, or not a record).
std::set<QString> recorded() {
  const QString file = WatcherModel::sentRecordPath();
  std::set<QString> paths;
  if (QFileInfo(file).isSymLink()) return paths;
  QString error;
  for (const QVariant& entry : toList(toMap(readPropertyListFile(file, &error)).value("photos")))
    paths.insert(toMap(entry).value("path").toString());
  return paths;
}

QByteArray contentsOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts a sparse file of `bytes` at `path` in one rename, as another program
// replacing it would.
bool replaceWithLargeFile(const QString& path, qint64 bytes) {
  const QString part = path + ".other";
  QFile f(part);
  if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)) return false;
  f.close();
  return ::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0;
}

// A photo that cannot be filed is in the record on disk before anything
// says so: a process killed from then on does not send it again.
TEST_F(EngineTest, ANotFiledPhotoIsRecordedBeforeItIsSaidNotFiled) {
  Unwritable shut(done);
  ASSERT_TRUE(shut.holds());
  startEngine(2, 0);
  const QString p = src + "/first.jpg";
  std::atomic<int> said{0}, recordedWhenSaid{0};
  vp::PrintCapture earlier;
  earlier = vp::setPrintCapture([&](const QString& l) {
    if (l.contains("CANNOT move to doneURL folder???")) {
      ++said;
      recordedWhenSaid += recorded().count(QDir::cleanPath(p)) ? 1 : 0;
    }
    if (earlier) earlier(l);
  });
  photo("first.jpg");
  const bool shown = vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }, 15000);
  const bool inRecord = recorded().count(QDir::cleanPath(p)) > 0;
  vp::setPrintCapture(earlier);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(inRecord);
  EXPECT_EQ(said, 1);
  EXPECT_EQ(recordedWhenSaid, 1);
}

// Where the record cannot be written (its folder on a full disk, or made
// immutable), the photo stays known for the run, the failure is said once
// however often the record is tried, and the record is written as soon as
// it can be: after a restart the photo is not sent again.
TEST_F(EngineTest, TheRecordIsTriedUntilItIsWrittenAndSaidOnce) {
  const QString recordFolder = QFileInfo(WatcherModel::sentRecordPath()).absolutePath();
  QDir().mkpath(recordFolder);
  enum class Kind { fullDisk, immutable };
  for (const Kind kind : {Kind::fullDisk, Kind::immutable}) {
    const QString name = kind == Kind::fullDisk ? "full-disk.jpg" : "immutable.jpg";
    SCOPED_TRACE(name.toStdString());
    {
      Unwritable shut(done);
      ASSERT_TRUE(shut.holds());
      std::optional<vptest::SmallDisk> disk;
      std::optional<Unwritable> closed;
      if (kind == Kind::fullDisk) {
        disk.emplace(recordFolder);
        ASSERT_TRUE(disk->isMounted()) << disk->why().toStdString();
        disk->fill();
      } else {
        closed.emplace(recordFolder);
        ASSERT_TRUE(closed->holds());
      }
      vptest::CapturedOutput out;
      startEngine(2, 0);
      model->setRefileDelay(0.05);
      const QString p = photo(name);
      ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }, 15000));
      // Said, then tried again and again.
      ASSERT_TRUE(vptest::waitUntil([&] { return linesWith(out, "SentPhotos: cannot keep the record") > 0; }));
      const int tried = model->filingAttempts();
      ASSERT_TRUE(vptest::waitUntil([&] { return model->filingAttempts() >= tried + 3; }));
      EXPECT_TRUE(recorded().empty());
      EXPECT_EQ(linesWith(out, "SentPhotos: cannot keep the record"), 1);

      if (disk) disk->makeRoom();
      if (closed) closed->lift();
      EXPECT_TRUE(vptest::waitUntil([&] { return recorded().count(QDir::cleanPath(p)) > 0; }));
      model.reset();
      startEngine(2, 0);
      photo("after-" + name);
      ASSERT_TRUE(vptest::waitUntil([&] {
        return server.attemptTimes(("after-" + name).toStdString()).size() == 1 && idle();
      }, 15000));
      EXPECT_EQ(server.attemptTimes(name.toStdString()).size(), 1u);
      EXPECT_EQ(linesWith(out, "SentPhotos: cannot keep the record"), 1);
      model.reset();
    }
    endCase();
    // The record went with its disk: the photos left are of no concern to
    // the next case.
    QDir(src).removeRecursively();
    QDir().mkpath(src);
    QFile::remove(WatcherModel::sentRecordPath());
  }
}

// The record is a file of the engine's own: whatever another program puts
// in its place (a file too large to be a record, before the start or while
// the engine runs; a damaged record; nothing; a link) is replaced by the
// record, written whole, and a link is never written through. After a
// restart the photo is not sent again.
TEST_F(EngineTest, TheRecordIsWrittenAgainOverWhateverIsPutInItsPlaceAndNeverThroughALink) {
  const QString record = WatcherModel::sentRecordPath();
  QDir().mkpath(QFileInfo(record).absolutePath());
  const QString elsewhere = vptest::freshFolder("elsewhere") + "/record.plist";
  Unwritable shut(done);
  ASSERT_TRUE(shut.holds());

  ASSERT_TRUE(replaceWithLargeFile(record, qint64(300) << 20));
  startEngine(2, 0);
  model->setRefileDelay(0.05);
  const QString p = QDir::cleanPath(photo("kept.jpg"));
  ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }, 15000));
  EXPECT_TRUE(vptest::waitUntil([&] { return recorded().count(p) > 0; }));

  const QByteArray emptyRecord = writePropertyList(QVariantMap{{"photos", QVariantList{}}}, PlistFormat::Xml);
  {
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(emptyRecord);
  }
  const std::vector<std::pair<const char*, std::function<bool()>>> spoils = {
      {"a large file", [&] { return replaceWithLargeFile(record, qint64(300) << 20); }},
      {"damaged",
       [&] {
         QFile f(record);
         return f.open(QIODevice::ReadWrite) && f.write("damaged") == 7;
       }},
      {"removed", [&] { return QFile::remove(record); }},
      {"a link",
       [&] {
         return QFile::remove(record) &&
                ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(record).constData()) == 0;
       }},
  };
  for (const auto& [what, spoil] : spoils) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(recorded().count(p));
    ASSERT_TRUE(spoil());
    EXPECT_TRUE(vptest::waitUntil([&] { return recorded().count(p) > 0; }));
    EXPECT_FALSE(QFileInfo(record).isSymLink());
  }
  EXPECT_EQ(contentsOf(elsewhere), emptyRecord);

  // Started with a link to a record: read through it, never written there.
  model.reset();
  ASSERT_TRUE(QFile::copy(record, elsewhere + ".copy"));
  const QByteArray before = contentsOf(elsewhere + ".copy");
  ASSERT_TRUE(QFile::remove(record));
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + ".copy").constData(), QFile::encodeName(record).constData()), 0);
  startEngine(2, 0);
  const QString later = QDir::cleanPath(photo("later.jpg"));
  ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, later); return row && row->notFiled() && idle(); },
                                15000));
  EXPECT_EQ(server.attemptTimes("kept.jpg").size(), 1u);
  EXPECT_FALSE(QFileInfo(record).isSymLink());
  EXPECT_EQ(recorded(), (std::set<QString>{p, later}));
  EXPECT_EQ(contentsOf(elsewhere + ".copy"), before);
  EXPECT_EQ(contentsOf(elsewhere), emptyRecord);

  // What was set aside is left beside the record, and is of no further use here.
  model.reset();
  for (const QString& aside : QDir(QFileInfo(record).absolutePath()).entryList({"*.corrupt-*"}, QDir::Files))
    QFile::remove(QFileInfo(record).absolutePath() + "/" + aside);
}

// A folder put in the record's place while the engine runs is set aside as
// it is, as a start sets it aside, and the record is written again: after
// a restart the photo sent and not filed is not sent again.
TEST_F(EngineTest, AFolderPutInTheRecordsPlaceIsSetAsideAndNoPhotoIsSentTwice) {
  const QString record = WatcherModel::sentRecordPath();
  const QString recordFolder = QFileInfo(record).absolutePath();
  const auto setAside = [&] {
    return QDir(recordFolder).entryList({QFileInfo(record).fileName() + ".corrupt-*"}, QDir::Dirs);
  };
  QDir().mkpath(recordFolder);
  Unwritable shut(done);
  ASSERT_TRUE(shut.holds());
  startEngine(2, 0);
  model->setRefileDelay(0.05);
  const QString p = QDir::cleanPath(photo("kept.jpg"));
  ASSERT_TRUE(vptest::waitUntil([&] { auto row = rowOf(*model, p); return row && row->notFiled(); }, 15000));
  ASSERT_TRUE(vptest::waitUntil([&] { return recorded().count(p) > 0; }));

  ASSERT_TRUE(QFile::remove(record));
  ASSERT_TRUE(QDir().mkpath(record + "/inside"));
  EXPECT_TRUE(vptest::waitUntil([&] { return recorded().count(p) > 0; }));

  model.reset();
  startEngine(2, 0);
  photo("after.jpg");
  ASSERT_TRUE(vptest::waitUntil([&] { return server.attemptTimes("after.jpg").size() == 1 && idle(); }, 15000));
  EXPECT_EQ(server.attemptTimes("kept.jpg").size(), 1u);
  EXPECT_EQ(recorded(), (std::set<QString>{p, QDir::cleanPath(src + "/after.jpg")}));
  ASSERT_EQ(setAside().size(), 1);
  EXPECT_TRUE(QFileInfo(recordFolder + "/" + setAside().first() + "/inside").isDir());

  // What was set aside is of no further use here.
  for (const QString& aside : setAside()) QDir(recordFolder + "/" + aside).removeRecursively();
}

// A photo is known by its content: renamed, or copied into a subfolder of
// its folder, a photo sent and not filed is not sent again, before or after
// a restart, and each is filed once its folder takes it.
TEST_F(EngineTest, ANotFiledPhotoIsKnownByItsContentAtAnyPath) {
  auto sends = [&](const QString& rel) {
    const auto all = server.all();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.sha256 == starting.at(rel); });
  };
  auto notFiled = [&](const QString& rel) {
    auto row = rowOf(*model, src + "/" + rel);
    return row && row->notFiled();
  };
  auto sendAnother = [&](const QString& rel) {
    photo(rel);
    return vptest::waitUntil([&] { return server.attemptTimes(rel.toStdString()).size() == 1 && idle(); }, 15000);
  };
  {
    Unwritable shut(done);
    ASSERT_TRUE(shut.holds());
    startEngine(2, 0);
    model->setRefileDelay(0.05);
    photo("first.jpg");
    ASSERT_TRUE(vptest::waitUntil([&] { return notFiled("first.jpg"); }, 15000));

    ASSERT_EQ(::rename(QFile::encodeName(src + "/first.jpg").constData(),
                       QFile::encodeName(src + "/renamed.jpg").constData()),
              0);
    starting["renamed.jpg"] = starting.at("first.jpg");
    starting.erase("first.jpg");
    ASSERT_TRUE(vptest::waitUntil([&] { return notFiled("renamed.jpg") && !notFiled("first.jpg"); }, 15000));
    QDir().mkpath(src + "/sub");
    ASSERT_TRUE(QFile::copy(src + "/renamed.jpg", src + "/sub/copy.jpg"));
    starting["sub/copy.jpg"] = starting.at("renamed.jpg");
    ASSERT_TRUE(sendAnother("after-copy.jpg"));
    ASSERT_TRUE(vptest::waitUntil([&] { return notFiled("sub/copy.jpg"); }, 15000));
    EXPECT_EQ(sends("renamed.jpg"), 1);

    model.reset();
    startEngine(2, 0);
    model->setRefileDelay(0.05);
    ASSERT_TRUE(sendAnother("after-restart.jpg"));
    EXPECT_TRUE(vptest::waitUntil([&] { return notFiled("renamed.jpg") && notFiled("sub/copy.jpg"); }));
    EXPECT_EQ(sends("renamed.jpg"), 1);
  }
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(src) == 0 && countImages(done) == 4; }, 15000));
  EXPECT_EQ(sends("renamed.jpg"), 1);
  EXPECT_TRUE(QFileInfo::exists(done + "/renamed.jpg"));
  EXPECT_TRUE(QFileInfo::exists(done + "/sub/copy.jpg"));
}

// Started with no root folder kept, only the picked source folder /A/B: the
// root is its parent /A, and the working folders are made there.
TEST_F(EngineTest, StartWithOnlyTheSourceFolderKeptMakesTheFoldersInItsParent) {
  saveProfile(server.url(), 2, 0, 10.0, QUrl::fromLocalFile(root + "/picked"));
  model = std::make_unique<WatcherModel>();
  const QString a = vptest::freshFolder(QStringLiteral("A"));
  QDir().mkpath(a + "/B");
  UserDefaults::standard().remove(QStringLiteral("prefRootFolderBookmark"));
  savetobookmark(QUrl::fromLocalFile(a + "/B"), QStringLiteral("prefToBeUploadedFolderBookmark"));
  std::optional<QUrl> picked;
  model->startProcess([&](std::optional<QUrl> url) { picked = url; });
  ASSERT_TRUE(vptest::waitUntil([&] { return picked.has_value(); }));
  EXPECT_EQ(QDir::cleanPath(picked->toLocalFile()), a);
  for (const QString& name : WatcherModel::workingFolderNames) {
    EXPECT_TRUE(QFileInfo(a + "/" + name).isDir()) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(a + "/B/" + name)) << name.toStdString();
  }
}

TEST_F(EngineTest, MovingBackMergesFolderTreesFileByFile) {
  startEngine(2, 0);
  model->ispaused = true;
  // A finished pass left this behind: files in done, emptied folders in source.
  writePhoto(done, "2024/a.jpg");
  writePhoto(done, "2024/May/b.jpg");
  writePhoto(done, "c.jpg");
  QDir().mkpath(src + "/2024/May");
  writePhoto(src, "c.jpg", 77);  // a new photo of the same name
  // Moved too: a package folder's contents, a link to a file (as a link).
  writePhoto(done, "Trip.photoslibrary/d.jpg");
  ASSERT_TRUE(QFile::link(done + "/c.jpg", done + "/to-c.jpg"));
  // Left where they are: hidden files, hidden folders' contents, links to folders.
  writePhoto(done, ".e.jpg");
  writePhoto(done, ".cache/f.jpg");
  ASSERT_TRUE(QFile::link(done + "/2024", done + "/to-2024"));
  const auto before = treeDigests(done);
  model->retryDoneOnes();
  auto left = treeDigests(done);
  left.erase("to-2024");  // the link to a folder, checked below
  EXPECT_EQ(left, (std::map<QString, std::string>{{".e.jpg", before.at(".e.jpg")},
                                                  {".cache/f.jpg", before.at(".cache/f.jpg")}}));
  EXPECT_TRUE(QFileInfo(done + "/to-2024").isSymLink());
  // The emptied subfolders are gone, the folder itself stays.
  EXPECT_EQ(QDir(done).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{".cache", ".e.jpg", "to-2024"}));
  for (const char* rel : {"2024/a.jpg", "2024/May/b.jpg", "Trip.photoslibrary/d.jpg"})
    EXPECT_EQ(sha256OfFile(src + "/" + rel), before.at(rel)) << rel;
  EXPECT_EQ(sha256OfFile(src + "/c (2).jpg"), before.at("c.jpg"));
  EXPECT_EQ(QFileInfo(src + "/c.jpg").size(), 77);
  EXPECT_TRUE(QFileInfo(src + "/to-c.jpg").isSymLink());
}

TEST_F(EngineTest, PhotoWrittenDuringItsUploadIsSentAgainWhole) {
  server.hold();
  startEngine(2, 0);
  const QString p = photo("growing.jpg", 1000);
  ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 1; }, 10000));
  {  // the writer goes on after the snapshot
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(5000, 'z'));
  }
  starting["growing.jpg"] = sha256OfFile(p);
  server.release();
  // The first attempt ends either way (sent as it was, or broken off when
  // the client saw the file change); the next one sends it whole.
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return !server.accepted().empty() && server.accepted().back().sha256 == starting["growing.jpg"]; },
      15000));
  ASSERT_TRUE(waitForPassEnd());
  EXPECT_LE(server.accepted().size(), 2u);
  EXPECT_EQ(sha256OfFile(done + "/growing.jpg"), starting["growing.jpg"]);
}

TEST_F(EngineTest, PhotosStillBeingWrittenAreSentOnlyWholeAndOnce) {
  startEngine(4, 0);
  // Ten photos written at once by a writer that keeps each one open and
  // pauses between its chunks; two of them in a subfolder.
  std::vector<QString> rels;
  for (int i = 0; i < 10; ++i) rels.push_back(QString::fromLatin1(i < 8 ? "slow%1.jpg" : "later/slow%1.jpg").arg(i));
  QDir().mkpath(src + "/later");
  std::vector<int> fds;
  for (const QString& rel : rels) {
    fds.push_back(::open(QFile::encodeName(src + "/" + rel).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(fds.back(), 0);
  }
  std::atomic<bool> written{false};
  std::vector<QByteArray> contents(fds.size());
  std::thread writer([&] {
    QRandomGenerator gen(7);
    QByteArray chunk(30 * 1024, Qt::Uninitialized);
    for (int round = 0; round < 6; ++round) {
      for (size_t i = 0; i < fds.size(); ++i) {
        for (auto& c : chunk) c = char(gen.bounded(256));
        if (::write(fds[i], chunk.constData(), size_t(chunk.size())) != chunk.size()) return;
        contents[i] += chunk;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (int fd : fds) ::close(fd);
    written = true;
  });
  const bool finished = vptest::waitUntil([&] { return written.load(); }, 20000);
  writer.join();
  ASSERT_TRUE(finished);
  for (size_t i = 0; i < rels.size(); ++i)
    starting[rels[i]] = sha256Hex(contents[i].constData(), size_t(contents[i].size()));

  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 10 && idle(); }, 30000));
  // Each photo reached the server once, whole; and the filed one is what
  // was sent.
  std::map<std::string, std::string> whole;
  for (const QString& rel : rels) whole[QFileInfo(rel).fileName().toStdString()] = starting[rel];
  std::map<std::string, int> sent;
  for (const ReceivedPhoto& p : server.all()) {
    ++sent[p.fileName];
    EXPECT_EQ(p.sha256, whole[p.fileName]) << p.fileName << ": " << p.bytes << " bytes";
  }
  EXPECT_EQ(server.all().size(), 10u);
  for (const QString& rel : rels) {
    EXPECT_EQ(sent[QFileInfo(rel).fileName().toStdString()], 1) << rel.toStdString();
    EXPECT_EQ(sha256OfFile(done + "/" + rel), starting[rel]) << rel.toStdString();
  }
}

// A photo replaced while it is sent, by a file of the same size given the
// same modification time (a copy moved over it and its time restored, or
// its bytes rewritten in place by a writer that has since closed it), is
// not the photo the server got: it stays and is sent in its own right.
TEST_F(EngineTest, PhotoReplacedDuringItsUploadWithTheSameSizeAndTimeIsSentInItsOwnRight) {
  struct Case {
    const char* name;
    bool inPlace;
    bool leases;
  };
  for (const Case tc : {Case{"moved-over.jpg", false, true}, Case{"in-place.jpg", true, true},
                        Case{"in-place-unleased.jpg", true, false}}) {
    SCOPED_TRACE(tc.name);
    ReadLease::setLeasesUsable(tc.leases);
    server.hold();
    startEngine(2, 0);
    const QString name = QString::fromLatin1(tc.name);
    const QString p = photo(name, 3000);
    // Whole seconds, as a camera's files have.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
    const std::string original = starting[name];
    ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 1; }, 15000));

    QByteArray other(3000, Qt::Uninitialized);
    for (int i = 0; i < other.size(); ++i) other[i] = char(i * 7 + 1);
    const QString writeTo = tc.inPlace ? p : root + "/replacement.tmp";
    const int fd = ::open(QFile::encodeName(writeTo).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.constData(), size_t(other.size()), 0), other.size());
    ::close(fd);
    if (!tc.inPlace) {
      ASSERT_EQ(::rename(QFile::encodeName(writeTo).constData(), QFile::encodeName(p).constData()), 0);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
    const std::string replacement = sha256Hex(other.constData(), size_t(other.size()));
    starting[name] = replacement;
    server.release();

    ASSERT_TRUE(vptest::waitUntil(
        [&] {
          for (const auto& got : server.accepted())
            if (got.fileName == tc.name && got.sha256 == replacement) return idle() && countImages(src) == 0;
          return false;
        },
        20000));
    EXPECT_EQ(sha256OfFile(done + "/" + name), replacement);
    EXPECT_EQ(countImages(done), 1);
    endCase();
  }
}

// Another file of the same size and time renamed over a photo between the
// server's answer and the filing (after the check before the move) is not
// what the server got: it goes back to the source folder and is sent in its
// own right, with or without a lease on the photo.
TEST_F(EngineTest, PhotoReplacedAsItIsFiledIsSentInItsOwnRight) {
  for (const bool leases : {true, false}) {
    SCOPED_TRACE(leases ? "leased" : "unleased");
    const size_t earlier = server.accepted().size();  // by the cases before
    ReadLease::setLeasesUsable(leases);
    startEngine(2, 0);
    const QString name = QStringLiteral("raced.jpg");
    const QString p = photo(name, 3000);
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
    const std::string original = starting[name];
    QByteArray other(3000, Qt::Uninitialized);
    for (int i = 0; i < other.size(); ++i) other[i] = char(i * 13 + 5);
    const std::string replacement = sha256Hex(other.constData(), size_t(other.size()));
    bool replaced = false;
    model->setBeforeFilingForTesting([&](const QString& path) {
      if (replaced || path != QDir::cleanPath(p)) return;
      replaced = true;
      const QString tmp = root + "/replacement.tmp";
      QFile f(tmp);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(other);
      f.close();
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(tmp).constData(), times, 0), 0);
      ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(p).constData()), 0);
    });
    starting[name] = replacement;

    auto sent = [&](const std::string& sha) {
      const auto accepted = server.accepted();
      int n = 0;
      for (size_t i = earlier; i < accepted.size(); ++i)
        n += accepted[i].fileName == "raced.jpg" && accepted[i].sha256 == sha;
      return n;
    };
    ASSERT_TRUE(vptest::waitUntil([&] { return sent(replacement) == 1 && idle() && countImages(src) == 0; }, 20000));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(sent(original), 1);
    EXPECT_EQ(sha256OfFile(done + "/" + name), replacement);
    EXPECT_EQ(countImages(done), 1);
    endCase();
  }
}

// A writer that closes the photo after every chunk and pauses longer than
// the quiet period between them: the photo's own structure tells that it is
// not whole, so it is sent once, whole, with or without a lease on it.
TEST_F(EngineTest, PhotoWrittenInChunksWithPausesLongerThanTheQuietPeriodIsSentOnceWhole) {
  const QByteArray whole = vptest::noisyPicture(400, 300, "JPG", 60);
  ASSERT_GT(whole.size(), 30000);
  for (const bool leases : {true, false}) {
    SCOPED_TRACE(leases ? "leased" : "unleased");
    ReadLease::setLeasesUsable(leases);
    startEngine(2, 0);
    const QString name = leases ? QStringLiteral("slow-leased.jpg") : QStringLiteral("slow-unleased.jpg");
    starting[name] = sha256Hex(whole.constData(), size_t(whole.size()));
    std::atomic<bool> written{false};
    std::thread writer([&] {
      const QByteArray path = QFile::encodeName(src + "/" + name);
      const qsizetype chunk = whole.size() / 3 + 1;
      for (qsizetype at = 0; at < whole.size(); at += chunk) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        const QByteArray part = whole.mid(at, chunk);
        const bool ok = ::write(fd, part.constData(), size_t(part.size())) == part.size();
        ::close(fd);
        if (!ok) return;
      }
      written = true;
    });
    const bool ended = vptest::waitUntil(
        [&] { return written.load() && countImages(done) >= 1 && countImages(src) == 0 && idle(); }, 40000);
    writer.join();
    ASSERT_TRUE(ended);
    int sent = 0;
    for (const ReceivedPhoto& got : server.all()) {
      if (got.fileName != name.toStdString()) continue;
      ++sent;
      EXPECT_EQ(got.sha256, starting[name]) << got.bytes << " of " << whole.size() << " bytes";
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(QDir(done).entryList(QDir::Files), QStringList{name});
    endCase();
  }
}

// A photo that stays incomplete and unchanged (a damaged one) is sent as it
// is once the wait is over, with one line saying so; a whole one is not held
// up at all.
TEST_F(EngineTest, PhotoThatStaysIncompleteIsSentAsItIsAfterTheWait) {
  vptest::CapturedOutput out;
  startEngine(2, 0);
  model->setIncompleteWait(1.0);
  const QByteArray whole = vptest::noisyPicture(400, 300, "JPG", 60);
  const QByteArray damaged = whole.left(whole.size() / 2);
  for (const auto& [rel, bytes] : {std::pair{QStringLiteral("damaged.jpg"), damaged},
                                   std::pair{QStringLiteral("whole.jpg"), whole}}) {
    QFile f(src + "/" + rel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    starting[rel] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  }
  ASSERT_TRUE(waitForPassEnd());
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 2; }));
  EXPECT_EQ(server.all().size(), 2u);
  int told = 0;
  for (const QString& l : out.lines()) told += l.contains("sent as it is: damaged.jpg");
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(out.contains("sent as it is: whole.jpg"));
  EXPECT_FALSE(out.contains("left until the rest of it is: whole.jpg"));
}

// How a copy leaves space after a photo's bytes: none, a hole, or space
// reserved, never cut back.
enum class SpaceAfter { none, hole, reserved };

// Writes `bytes` beside the source folder as a sparse copy does (each
// block of nothing but zeros left a hole), with 256 KB of `space` after
// them, and moves the file in as `rel`; answers whether the file has a part
// not written. Its bytes, as read, are noted as the photo's.
bool copyInSparse(const QString& root, const QString& src, const QString& rel, const QByteArray& bytes, SpaceAfter space,
                  std::map<QString, std::string>* starting) {
  const QString staged = root + "/staged-" + rel;
  const QByteArray name = QFile::encodeName(staged);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  constexpr qint64 kBlock = 4096;
  const qint64 size = bytes.size() + (space == SpaceAfter::none ? 0 : 256 * 1024);
  bool ok = space != SpaceAfter::reserved || ::posix_fallocate(fd, 0, off_t(size)) == 0;
  for (qint64 at = 0; ok && at < bytes.size(); at += kBlock) {
    const QByteArray piece = bytes.mid(at, kBlock);
    if (piece.count('\0') == piece.size()) continue;
    ok = ::pwrite(fd, piece.constData(), size_t(piece.size()), off_t(at)) == piece.size();
  }
  ok = ok && ::ftruncate(fd, off_t(size)) == 0 && ::fsync(fd) == 0;
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  ok = ::close(fd) == 0 && ok && (space == SpaceAfter::reserved || (hole >= 0 && hole < off_t(size)));
  (*starting)[rel] = sha256OfFile(staged);
  return ok && ::rename(name.constData(), QFile::encodeName(src + "/" + rel).constData()) == 0;
}

// Sparse copies and writers that set aside more than they write leave
// parts of a photo not written: where its format allows zeros (padding
// after its end, space after it) it is sent whole once it has settled,
// without a word of damage; elsewhere (in its coded data) it is a photo
// whose pieces may still come, sent as it is once it stays so for the
// wait, with one line.
TEST_F(EngineTest, PhotosWithHolesAreSentOnceSettledWhereTheirFormatAllowsZerosElseAfterTheWait) {
  vptest::CapturedOutput out;
  startEngine(3, 0);
  model->setIncompleteWait(600);
  model->setSettlingTime(1.0);
  const QByteArray picture = vptest::noisyPicture(400, 300, "JPG", 60);
  ASSERT_TRUE(copyInSparse(root, src, "padded.jpg", picture + QByteArray(65536, '\0'), SpaceAfter::none, &starting));
  ASSERT_TRUE(copyInSparse(root, src, "hole-after.jpg", picture, SpaceAfter::hole, &starting));
  ASSERT_TRUE(copyInSparse(root, src, "reserved-after.jpg", picture, SpaceAfter::reserved, &starting));
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 3 && idle(); }, 30000));
  for (const char* name : {"padded.jpg", "hole-after.jpg", "reserved-after.jpg"})
    EXPECT_TRUE(out.contains(QStringLiteral("....parts not written yet, left until it has been unchanged for 1 s: ") + name))
        << name;
  EXPECT_FALSE(out.contains("left until the rest of it is"));
  EXPECT_FALSE(out.contains("sent as it is"));

  model->setIncompleteWait(1.0);
  // Zeros inside its coded data, after a byte that starts no marker.
  const qsizetype scan = picture.indexOf("\xFF\xDA");
  ASSERT_GT(scan, 0);
  qsizetype at = scan + 2 + ((uchar(picture[scan + 2]) << 8) | uchar(picture[scan + 3])) + 100;
  while (uchar(picture[at - 1]) == 0xFF) ++at;
  const QByteArray holes = QByteArray(picture).insert(at, QByteArray(65536, '\0'));
  ASSERT_TRUE(copyInSparse(root, src, "holes.jpg", holes, SpaceAfter::none, &starting));
  ASSERT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(done + "/holes.jpg") && idle(); }, 30000));
  int told = 0;
  for (const QString& l : out.lines())
    told += l.contains("Inside WatcherModel->waitForWriter(_:) ....parts not written and unchanged for 1 s, sent as it is: holes.jpg");
  EXPECT_EQ(told, 1);
  std::map<std::string, int> sent;
  for (const ReceivedPhoto& got : server.all()) {
    ++sent[got.fileName];
    EXPECT_EQ(got.sha256, starting[QString::fromStdString(got.fileName)]) << got.fileName;
  }
  EXPECT_EQ(sent, (std::map<std::string, int>{{"padded.jpg", 1}, {"hole-after.jpg", 1}, {"reserved-after.jpg", 1}, {"holes.jpg", 1}}));
}

// Star fields (a black sky with scattered stars) as a sparse copy leaves
// them, a BMP and an uncompressed TIFF with thousands of holes, each where
// their pixels may be zeros: finished photos, sent whole once they have
// settled, no sooner than the settling time after their last change, not
// after the wait of a damaged photo and without a word of one.
TEST_F(EngineTest, StarFieldsCopiedSparseAreSentOnceSettledNotAsDamaged) {
  vptest::CapturedOutput out;
  startEngine(2, 0);
  model->setIncompleteWait(600);
  const double settling = model->settlingTime();
  qint64 lastChangeNs = 0;
  for (const QString& name : {QStringLiteral("stars.bmp"), QStringLiteral("stars.tiff")}) {
    const QString path = src + "/" + name;
    ASSERT_TRUE(vptest::sparseStarField(path, name.endsWith(".tiff"), 4500));
    const auto stamp = ReadLease::Stamp::of(path);
    ASSERT_TRUE(stamp);
    lastChangeNs = std::max({lastChangeNs, stamp->modifiedNs, stamp->changedNs});
    starting[name] = sha256OfFile(path);
  }
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 2 && idle(); }, 120000));
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_GE(qint64(now.tv_sec) * 1000000000 + now.tv_nsec - lastChangeNs, qint64(settling * 1e9));
  EXPECT_TRUE(out.contains("....parts not written yet, left until it has been unchanged for 8 s: stars.bmp"));
  EXPECT_FALSE(out.contains("sent as it is"));
  std::map<std::string, int> sent;
  for (const ReceivedPhoto& got : server.all()) {
    ++sent[got.fileName];
    EXPECT_EQ(got.sha256, starting[QString::fromStdString(got.fileName)]) << got.fileName;
  }
  EXPECT_EQ(sent, (std::map<std::string, int>{{"stars.bmp", 1}, {"stars.tiff", 1}}));
}

// Reading a photo to tell whether it has been written to its end (all of
// it, for a photo with data after its end marker, as a maker's trailer
// leaves) is done on a worker, never on the thread the window shares:
// while the photos wait for their writers to be done and when the pass's
// snapshot takes them. Each is still sent once, whole.
TEST_F(EngineTest, PhotosAreReadToJudgeThemOffTheMainThread) {
  startEngine(2, 0);
  const int judgedBefore = WatcherModel::photosJudged();
  const int onMainBefore = WatcherModel::photosJudgedOnMainThread();
  const QByteArray picture = vptest::noisyPicture(400, 300, "JPG", 60);
  for (int i = 0; i < 4; ++i) {
    const QString rel = QStringLiteral("trailer%1.jpg").arg(i);
    const QByteArray bytes = picture + QByteArray("trailer") + QByteArray::number(i);
    QFile f(src + "/" + rel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    starting[rel] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  }
  ASSERT_TRUE(waitForPassEnd());
  EXPECT_EQ(server.all().size(), 4u);
  EXPECT_GE(WatcherModel::photosJudged() - judgedBefore, 4);
  EXPECT_EQ(WatcherModel::photosJudgedOnMainThread() - onMainBefore, 0);
}

// Counts, by file name, the photos an engine reads to judge them.
struct JudgeCounter {
  std::mutex mutex;
  std::map<std::string, int> counts;
  WatcherModel::PhotoJudge judge() {
    return [this](const QString& path) {
      {
        std::lock_guard lock(mutex);
        ++counts[QFileInfo(path).fileName().toStdString()];
      }
      return judgePhotoFile(path);
    };
  }
  std::map<std::string, int> get() {
    std::lock_guard lock(mutex);
    return counts;
  }
};

// A photo that waits for the rest of it is read once while it stays as it
// is, however many passes the photos that come meanwhile make, and read
// again once it has been written to.
TEST_F(EngineTest, PhotoIsJudgedAgainOnlyOnceItHasChanged) {
  startEngine(2, 0);
  JudgeCounter counter;
  model->setJudgeForTesting(counter.judge());
  const QByteArray whole = vptest::noisyPicture(400, 300, "JPG", 60);
  const QString path = src + "/waiting.jpg";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(whole.left(whole.size() / 2));
  }
  starting["waiting.jpg"] = sha256Hex(whole.constData(), size_t(whole.size()));
  ASSERT_TRUE(vptest::waitUntil([&] { return counter.get()["waiting.jpg"] == 1; }, 15000));
  for (int i = 0; i < 3; ++i) {
    const QString rel = QStringLiteral("later%1.jpg").arg(i);
    photo(rel);
    ASSERT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(done + "/" + rel) && idle(); }, 15000));
  }
  EXPECT_EQ(counter.get()["waiting.jpg"], 1);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(whole.mid(whole.size() / 2));
  }
  ASSERT_TRUE(waitForPassEnd());
  const auto counts = counter.get();
  EXPECT_EQ(counts, (std::map<std::string, int>{{"waiting.jpg", 2}, {"later0.jpg", 1}, {"later1.jpg", 1}, {"later2.jpg", 1}}));
  EXPECT_EQ(server.all().size(), 4u);
}

// What the engine has read of each photo to judge it: the digests of the
// contents it judged, by file name (only contents that stayed the same
// while they were judged).
struct JudgedContents {
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> seen;
  WatcherModel::PhotoJudge judge() {
    return [this](const QString& path) {
      const std::string before = sha256OfFile(path);
      const PhotoCompleteness verdict = judgePhotoFile(path);
      if (sha256OfFile(path) == before) {
        std::lock_guard lock(mutex);
        seen[QFileInfo(path).fileName().toStdString()].insert(before);
      }
      return verdict;
    };
  }
  bool judged(const QString& name, const QByteArray& contents) {
    const std::string digest = sha256Hex(contents.constData(), size_t(contents.size()));
    std::lock_guard lock(mutex);
    return seen[name.toStdString()].count(digest) > 0;
  }
};

// A motion photo as a phone's tools leave it: a picture whose metadata,
// written by exiftool with its properties as elements, declares the video
// (its data, then its index) that follows it.
QByteArray motionPhotoByExiftool(const QString& folder, const QByteArray& video) {
  const QString path = folder + QStringLiteral("/tagged.jpg");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(vptest::noisyPicture(400, 300, "JPG", 60)) <= 0) return {};
  f.close();
  const QStringList arguments = {"-q", "-overwrite_original", "-XMP-GCamera:MicroVideo=1",
                                 "-XMP-GCamera:MicroVideoOffset=" + QString::number(video.size()), path};
  if (QProcess::execute(QStringLiteral("exiftool"), arguments) != 0 || !f.open(QIODevice::ReadOnly)) return {};
  const QByteArray picture = f.readAll();
  f.close();
  QFile::remove(path);
  return picture + video;
}

// Writers that set a photo aside at its full size (a hole, or space
// reserved) and fill it front to back, or write its last piece, then its
// first, then those between (as download managers and torrent clients do;
// one of them an uncompressed TIFF whose black pixels are zeros, its
// directory last: black pixels not yet written cannot be told from those
// written), and one
// that appends a motion photo part by part, each opening the photo again
// for every part and pausing until the engine has looked at the photo as it
// is and left it to wait (or taken it away): none is sent before it is
// whole, and each is sent once. Among them writers whose pieces still to
// come lie where zeros may be: the last 60 % of a colour BMP or of an
// uncompressed TIFF whose directory comes first (as file sharing servers
// write them, a hole or space reserved to the end), the middle of a BMP's
// rows or of a JPEG's Exif thumbnail. Such a photo waits for the settling
// time, the engine's own, which its writer's pause does not reach.
TEST_F(EngineTest, PhotosSetAsideOrWrittenInPartsAreSentOnlyOnceWhole) {
  startEngine(3, 0);
  model->setIncompleteWait(600);
  ASSERT_EQ(model->settlingTime(), 8.0);
  JudgedContents judged;
  model->setJudgeForTesting(judged.judge());
  // A video as a recorder writes it: its file type, its data, its index last.
  QByteArray data(20000, Qt::Uninitialized);
  QRandomGenerator gen(3);
  for (auto& c : data) c = char(1 + gen.bounded(255));
  auto box = [](const char* type, const QByteArray& payload) {
    const quint32 n = quint32(payload.size() + 8);
    const char size[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(size, 4) + QByteArray(type, 4) + payload;
  };
  const QByteArray video =
      box("ftyp", QByteArray("mp42\0\0\0\0", 8)) + box("mdat", data) + box("moov", box("mvhd", QByteArray(100, '\x01')));
  const QByteArray motion = motionPhotoByExiftool(root, video);
  ASSERT_FALSE(motion.isEmpty());
  const qsizetype picture = motion.size() - video.size();

  enum class Start { hole, reserved, nothing };
  using Pieces = std::vector<std::pair<qsizetype, qsizetype>>;  // from and to, in the order written
  struct Writer {
    QString name;
    QByteArray whole;
    Start start;
    Pieces pieces;
    size_t taken = 0;  // steps taken: its start (when any), then its pieces
    QByteArray now;    // what the photo holds
    size_t steps() const { return pieces.size() + (start == Start::nothing ? 0 : 1); }
  };
  auto inOrder = [](const std::vector<qsizetype>& ends) {
    Pieces pieces;
    for (size_t i = 0; i < ends.size(); ++i) pieces.emplace_back(i == 0 ? 0 : ends[i - 1], ends[i]);
    return pieces;
  };
  // The last piece, the first, then two between; of whole blocks, so that
  // what is missing is a part the file system has not had written.
  auto outOfOrder = [](qsizetype size) {
    constexpr qsizetype kBlock = 4096;
    const qsizetype last = (size - 1) / kBlock * kBlock, middle = (kBlock + last) / 2 / kBlock * kBlock;
    return Pieces{{last, size}, {0, kBlock}, {kBlock, middle}, {middle, last}};
  };
  auto endLast = [&outOfOrder](qsizetype size) {
    const Pieces p = outOfOrder(size);
    return Pieces{p[2], p[1], p[3], p[0]};
  };
  const QByteArray jpeg = vptest::noisyPicture(500, 400, "JPG", 60);
  QByteArray blackTiff;
  {
    QBuffer buffer(&blackTiff);
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && black.save(&buffer, "TIFF"));
  }
  const QByteArray bmp = vptest::noisyPicture(300, 200, "BMP"), tiff = vptest::noisyTiff(300, 200);
  // Its first 40 %, then the rest.
  auto twoFifths = [&inOrder](qsizetype size) { return inOrder({size * 2 / 5, size}); };
  // All but the whole blocks from `from` to `to`, then those.
  auto allBut = [](qsizetype size, qsizetype from, qsizetype to) {
    constexpr qsizetype kBlock = 4096;
    const qsizetype a = (from + kBlock - 1) / kBlock * kBlock, b = to / kBlock * kBlock;
    return Pieces{{0, a}, {b, size}, {a, b}};
  };
  // A JPEG with 60 KB of thumbnail in its Exif segment, from byte 12 on.
  QByteArray thumbnail = jpeg;
  {
    QByteArray payload(60000, Qt::Uninitialized);
    for (auto& c : payload) c = char(1 + gen.bounded(255));
    payload.prepend(QByteArray("Exif\0\0", 6));
    const qsizetype n = payload.size() + 2;
    thumbnail.insert(2, QByteArray("\xFF\xE1", 2) + char(n >> 8) + char(n & 0xFF) + payload);
  }
  std::vector<Writer> writers = {
      {"hole.jpg", jpeg, Start::hole, inOrder({jpeg.size() / 3, jpeg.size() * 2 / 3, jpeg.size()}), 0, {}},
      {"reserved.jpg", jpeg, Start::reserved, inOrder({jpeg.size() / 2, jpeg.size()}), 0, {}},
      {"motion.jpg", motion, Start::nothing, inOrder({picture, picture + video.size() / 2, motion.size()}), 0, {}},
      {"reordered-reserved.jpg", jpeg, Start::reserved, outOfOrder(jpeg.size()), 0, {}},
      {"reordered-hole.tiff", blackTiff, Start::hole, endLast(blackTiff.size()), 0, {}},
      {"full-size-hole.bmp", bmp, Start::hole, twoFifths(bmp.size()), 0, {}},
      {"full-size-reserved.bmp", bmp, Start::reserved, twoFifths(bmp.size()), 0, {}},
      {"full-size-hole.tiff", tiff, Start::hole, twoFifths(tiff.size()), 0, {}},
      {"full-size-reserved.tiff", tiff, Start::reserved, twoFifths(tiff.size()), 0, {}},
      {"rows-missing.bmp", bmp, Start::hole, allBut(bmp.size(), bmp.size() / 3, bmp.size() * 2 / 3), 0, {}},
      {"thumbnail-missing.jpg", thumbnail, Start::hole, allBut(thumbnail.size(), 12, 12 + 60000), 0, {}},
  };
  for (const Writer& w : writers) starting[w.name] = sha256Hex(w.whole.constData(), size_t(w.whole.size()));
  // The writer's next step, the photo opened again for it: once it has
  // been taken away, no step can be made.
  auto step = [&](Writer& w) {
    const int fd = ::open(QFile::encodeName(src + "/" + w.name).constData(), O_WRONLY | (w.taken == 0 ? O_CREAT : 0), 0644);
    if (fd < 0) {
      ADD_FAILURE() << w.name.toStdString() << " taken away before step " << w.taken + 1 << " of " << w.steps();
      w.taken = w.steps();
      return false;
    }
    const qsizetype size = w.whole.size();
    bool ok = false;
    if (w.start != Start::nothing && w.taken == 0) {
      ok = (w.start == Start::hole ? ::ftruncate(fd, size) : ::posix_fallocate(fd, 0, size)) == 0;
      w.now = QByteArray(size, '\0');
    } else {
      const auto [from, to] = w.pieces[w.taken - (w.start == Start::nothing ? 0 : 1)];
      ok = ::pwrite(fd, w.whole.constData() + from, size_t(to - from), from) == to - from;
      if (w.start == Start::nothing)
        w.now = w.whole.left(to);
      else
        w.now.replace(from, to - from, w.whole.mid(from, to - from));
    }
    ::close(fd);
    ++w.taken;
    return ok;
  };
  bool failed = false;
  const bool ended = vptest::waitUntil(
      [&] {
        bool written = true;
        for (Writer& w : writers) {
          if (w.taken == w.steps()) continue;
          written = false;
          const QString path = src + "/" + w.name;
          const bool looked = judged.judged(w.name, w.now) && model->waitsForTheRestOf(path);
          if (w.taken == 0 || looked || !QFileInfo::exists(path)) failed = !step(w) || failed;
        }
        return written && countImages(done) >= int(writers.size()) && countImages(src) == 0 && idle();
      },
      90000);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(ended);
  std::map<std::string, int> sent;
  for (const ReceivedPhoto& got : server.all()) {
    ++sent[got.fileName];
    EXPECT_EQ(got.sha256, starting[QString::fromStdString(got.fileName)]) << got.fileName << ", " << got.bytes << " bytes";
  }
  std::map<std::string, int> once;
  for (const Writer& w : writers) once[w.name.toStdString()] = 1;
  EXPECT_EQ(sent, once);
}

// A JPEG appended in pauses is sent once it reaches its end marker; the
// zeros its writer pads it with afterwards make a file of zeros where it
// was. That file, unchanged for the wait of a damaged photo, is left alone
// with one line: neither sent nor waited for, while other photos come and
// go.
TEST_F(EngineTest, AFileOfZerosThatStaysSoIsLeftAloneWithOneLine) {
  vptest::CapturedOutput out;
  startEngine(2, 0);
  model->setIncompleteWait(1.0);
  JudgedContents judged;
  model->setJudgeForTesting(judged.judge());
  const QByteArray whole = vptest::noisyPicture(400, 300, "JPG", 60);
  const QString path = src + "/padded.jpg";
  starting["padded.jpg"] = sha256Hex(whole.constData(), size_t(whole.size()));
  auto append = [&](const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
  };
  ASSERT_TRUE(append(whole.left(whole.size() / 2)));
  ASSERT_TRUE(vptest::waitUntil([&] { return judged.judged("padded.jpg", whole.left(whole.size() / 2)); }, 15000));
  ASSERT_TRUE(append(whole.mid(whole.size() / 2)));
  ASSERT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(done + "/padded.jpg") && idle(); }, 15000));
  const QByteArray padding(3000, '\0');
  ASSERT_TRUE(append(padding));
  const QString told = "Inside WatcherModel->waitForWriter(_:) ....holds only zeros, unchanged for 1 s, left alone: padded.jpg";
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains(told); }, 15000));
  photo("later.jpg");
  ASSERT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(done + "/later.jpg") && idle(); }, 15000));
  int lines = 0;
  for (const QString& l : out.lines()) lines += l.contains(told);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(server.all().size(), 2u);
  EXPECT_EQ(sha256OfFile(path), sha256Hex(padding.constData(), size_t(padding.size())));
  QFile::remove(path);  // not a photo of the test's
}

// A photo file that holds nothing yet is not a damaged photo: it waits past
// the wait after which one is sent as it is, and is sent once it is whole.
TEST_F(EngineTest, PhotoThatHoldsNothingYetWaitsUntilItIsWritten) {
  vptest::CapturedOutput out;
  startEngine(2, 0);
  model->setIncompleteWait(1.0);
  JudgedContents judged;
  model->setJudgeForTesting(judged.judge());
  const QByteArray whole = vptest::noisyPicture(400, 300, "JPG", 60);
  const QString path = src + "/reserved.jpg";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(whole.size()));
  }
  starting["reserved.jpg"] = sha256Hex(whole.constData(), size_t(whole.size()));
  ASSERT_TRUE(vptest::waitUntil([&] { return judged.judged("reserved.jpg", QByteArray(whole.size(), '\0')); }, 15000));
  // A damaged photo judged after it waits out its time and is sent as it is.
  const QByteArray damaged = whole.left(whole.size() / 2);
  {
    QFile f(src + "/damaged.jpg");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
  }
  starting["damaged.jpg"] = sha256Hex(damaged.constData(), size_t(damaged.size()));
  ASSERT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(done + "/damaged.jpg") && idle(); }, 15000));
  EXPECT_TRUE(out.contains("Inside WatcherModel->waitForWriter(_:) ....not written to its end and unchanged for 1 s, sent as it is: damaged.jpg"));
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(server.all().size(), 1u);

  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(whole), whole.size());
  }
  ASSERT_TRUE(waitForPassEnd());
  EXPECT_EQ(server.all().size(), 2u);
  EXPECT_EQ(sha256OfFile(done + "/reserved.jpg"), starting["reserved.jpg"]);
}

// Where a photo's change time follows its modification time (exFAT), an
// unchanged stamp proves nothing: a photo rewritten in place while it waits
// to be sent again, its times put back, is judged again right before it is
// sent and waits while it is not whole; filled in, its times put back again,
// it is sent whole at once, not after the wait of a damaged photo.
TEST_F(EngineTest, PhotoChangedWithItsTimesPutBackIsJudgedAgainBeforeEachSend) {
  ReadLease::setChangeTimeFollowsModificationForTesting(true);
  server.setStatusRule([](const std::string&, int attempt) { return attempt == 1 ? 500 : 200; });
  vptest::CapturedOutput out;
  startEngine(2, 2, 3.0);
  model->setIncompleteWait(600);
  const QByteArray whole = vptest::noisyPicture(400, 300, "JPG", 60);
  const QString path = src + "/card.jpg";
  const QByteArray encoded = QFile::encodeName(path);
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  auto rewrite = [&](const QByteArray& bytes) {
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0), bytes.size());
    ::close(fd);
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
  };
  rewrite(whole);
  starting["card.jpg"] = sha256Hex(whole.constData(), size_t(whole.size()));

  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("Inside WatcherModel->retry(_:) .......RETRYING[2] => card.jpg "); },
                                15000));
  rewrite(whole.left(whole.size() / 2) + QByteArray(whole.size() - whole.size() / 2, '\0'));
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return out.contains("Inside WatcherModel->waitForWriter(_:) ....not written to its end, left until the rest of it is: card.jpg"); },
      15000));
  rewrite(whole);
  ASSERT_TRUE(waitForPassEnd(30000));
  for (const ReceivedPhoto& got : server.accepted()) EXPECT_EQ(got.sha256, starting["card.jpg"]) << got.bytes << " bytes";
  EXPECT_EQ(server.accepted().size(), 1u);
  EXPECT_EQ(sha256OfFile(done + "/card.jpg"), starting["card.jpg"]);
}

// The first photos of a snapshot are sent while later ones are still being
// read: here the last one's reading waits for the server's first request.
TEST_F(EngineTest, FirstPhotosAreSentWhileLaterOnesAreStillJudged) {
  startEngine(2, 0);
  std::atomic<bool> requestBeforeLastJudged{false};
  model->setJudgeForTesting([&](const QString& path) {
    if (path.endsWith("/z-last.jpg")) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (server.requestCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      requestBeforeLastJudged = server.requestCount() > 0;
    }
    return judgePhotoFile(path);
  });
  for (const char* rel : {"a.jpg", "b.jpg", "c.jpg", "z-last.jpg"}) photo(rel);
  ASSERT_TRUE(waitForPassEnd(30000));
  EXPECT_TRUE(requestBeforeLastJudged);
  EXPECT_EQ(server.all().size(), 4u);
}

// Without leases (photos of another user) the engine looks through the
// processes for writers, which takes long on a busy machine: the thread the
// window shares goes on answering meanwhile, never looking itself.
std::atomic<int> g_searchesOnMainThread{0};
std::atomic<int> g_searches{0};

TEST_F(EngineTest, LookingForWritersNeverHoldsUpTheMainThread) {
  struct SlowSearch {
    SlowSearch() {
      ReadLease::setLeasesUsable(false);
      ReadLease::setWriterSearchDelayForTesting(600);
      ReadLease::setWriterSearchHookForTesting([] {
        ++g_searches;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++g_searchesOnMainThread;
      });
    }
    ~SlowSearch() {
      ReadLease::setWriterSearchHookForTesting(nullptr);
      ReadLease::setWriterSearchDelayForTesting(0);
      ReadLease::setLeasesUsable(true);
    }
  } slow;
  g_searches = 0;
  g_searchesOnMainThread = 0;
  startEngine(2, 0);
  for (const char* rel : {"a.jpg", "b.jpg", "sub/c.jpg"}) photo(rel);
  ASSERT_TRUE(waitForPassEnd(60000));
  EXPECT_EQ(server.all().size(), 3u);
  EXPECT_GE(g_searches.load(), 3);
  EXPECT_EQ(g_searchesOnMainThread.load(), 0);
}

// A new source folder chosen while the server holds its answers: the photos
// of the old one are filed in the old one's done folder, nothing is sent
// twice, and the figures shown become the new folder's.
TEST_F(EngineTest, FolderSwitchDuringAHeldSendFilesInTheOldFolderAndSendsNothingTwice) {
  server.hold();
  startEngine(2, 0);
  for (int i = 0; i < 6; ++i) photo(QStringLiteral("a%1.jpg").arg(i));
  ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 2; }, 10000));
  const QString other = vptest::freshFolder(QStringLiteral("other"));
  WatcherModel::createSubfolders(QUrl::fromLocalFile(other));
  for (int i = 0; i < 3; ++i) writePhoto(other + "/mySourceFolder", QStringLiteral("b%1.jpg").arg(i));
  model->applySource(QUrl::fromLocalFile(other + "/picked"));
  ASSERT_EQ(model->sourceURL()->toLocalFile(), other + "/mySourceFolder/");
  // The figures are those of the folder shown, not of the one being sent.
  EXPECT_TRUE(vptest::waitUntil([&] { return UploadStatsManager::shared().totalItems() == 3; }));
  server.release();

  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == 6 && countImages(other + "/myDoneFolder") == 3 && idle(); },
                                30000));
  EXPECT_EQ(countImages(src), 0);
  // Back on the first folder, a new look finds nothing left to send.
  vptest::CapturedOutput out;
  model->applySource(QUrl::fromLocalFile(root + "/picked"));
  emit model->watcher->didChange();
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("snapshots  = []") && idle(); }));
  std::map<std::string, int> sent;
  for (const ReceivedPhoto& got : server.all()) ++sent[got.fileName];
  EXPECT_EQ(sent.size(), 9u);
  for (const auto& [fileName, n] : sent) EXPECT_EQ(n, 1) << fileName;
}

// Two photos written in chunks of 50 KB with 0.3 s between them: one by a
// writer that keeps it open, one by a writer that closes it after every
// chunk. Written from `srcFolder`'s own thread; the contents are those of
// slowPhotoWhole().
constexpr int kSlowChunks = 8;
const char* const kSlowNames[] = {"held_open.jpg", "slow_reopen.jpg"};

QByteArray slowChunk(int photo, int chunk) {
  QByteArray bytes(50 * 1024, Qt::Uninitialized);
  QRandomGenerator gen(quint32(photo * 100 + chunk + 1));
  for (auto& c : bytes) c = char(gen.bounded(256));
  return bytes;
}

QByteArray slowPhotoWhole(int photo) {
  QByteArray whole;
  for (int chunk = 0; chunk < kSlowChunks; ++chunk) whole += slowChunk(photo, chunk);
  return whole;
}

bool writeSlowly(const QString& srcFolder) {
  const QByteArray held = QFile::encodeName(srcFolder + "/" + kSlowNames[0]);
  const QByteArray reopened = QFile::encodeName(srcFolder + "/" + kSlowNames[1]);
  const int fd = ::open(held.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (int chunk = 0; chunk < kSlowChunks && ok; ++chunk) {
    if (chunk > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QByteArray a = slowChunk(0, chunk), b = slowChunk(1, chunk);
    ok = ::write(fd, a.constData(), size_t(a.size())) == a.size();
    const int again = ::open(reopened.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ok = ok && again >= 0 && ::write(again, b.constData(), size_t(b.size())) == b.size();
    if (again >= 0) ::close(again);
  }
  ::close(fd);
  return ok;
}

// The engine side of the slow writers: each photo reaches the server once,
// whole, and is filed whole under its own name.
void expectSlowPhotosSentWholeAndOnce(const RecordingServer& server, const QString& done) {
  std::map<std::string, std::string> whole;
  for (int i = 0; i < 2; ++i) {
    const QByteArray bytes = slowPhotoWhole(i);
    whole[kSlowNames[i]] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  }
  std::map<std::string, int> sent;
  for (const ReceivedPhoto& p : server.all()) {
    ++sent[p.fileName];
    EXPECT_EQ(p.sha256, whole[p.fileName]) << p.fileName << ": " << p.bytes << " bytes";
  }
  for (const auto& [name, sha] : whole) {
    EXPECT_EQ(sent[name], 1) << name;
    EXPECT_EQ(sha256OfFile(done + "/" + QString::fromStdString(name)), sha) << name;
  }
  EXPECT_EQ(QDir(done).entryList(QDir::Files), (QStringList{kSlowNames[0], kSlowNames[1]}));
}

TEST_F(EngineTest, PhotosWrittenInChunksAreSentWholeAndOnceWhetherTheirWriterHoldsThemOpenOrNot) {
  startEngine(4, 0);
  for (int i = 0; i < 2; ++i) {
    const QByteArray bytes = slowPhotoWhole(i);
    starting[kSlowNames[i]] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  }
  std::atomic<bool> written{false}, ok{false};
  std::thread writer([&] {
    ok = writeSlowly(src);
    written = true;
  });
  const bool finished = vptest::waitUntil([&] { return written.load(); }, 30000);
  writer.join();
  ASSERT_TRUE(finished && ok);
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) >= 2 && countImages(src) == 0 && idle(); }, 30000));
  expectSlowPhotosSentWholeAndOnce(server, done);
}

// The writers run as another user than the engine: the engine can take no
// lease on their photos and cannot see their descriptors. Run as root, the
// writers stay here and the engine runs as "nobody" in a child.
TEST_F(EngineTest, PhotosOfAnotherUsersWriterAreSentOnlyWhole) {
  const char* kShared = "VP_TEST_WRITERS_ROOT";
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty(kShared)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/voidpane-writers-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const QString shared = QString::fromStdString(folder);
    ASSERT_TRUE(QDir().mkpath(shared + "/mySourceFolder"));
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((folder + "/mySourceFolder").c_str(), 0777), 0);
    qputenv(kShared, QFile::encodeName(shared));
    std::atomic<bool> over{false}, ok{false};
    std::thread writer([&] {
      // Paced by the child: it writes once the engine runs there.
      while (!over && !QFileInfo::exists(shared + "/engine-ready"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!over) ok = writeSlowly(shared + "/mySourceFolder");
    });
    vptest::rerunUnprivileged();
    over = true;
    writer.join();
    EXPECT_TRUE(ok);
    qunsetenv(kShared);
    vptest::removeTree(folder);
    return;
  }
  const QString shared = qEnvironmentVariable(kShared);
  if (!shared.isEmpty()) {
    root = shared;
    src = root + "/mySourceFolder";
    done = root + "/myDoneFolder";
    bad = root + "/myBadFolder";
  }
  startEngine(4, 0);
  for (int i = 0; i < 2; ++i) {
    const QByteArray bytes = slowPhotoWhole(i);
    starting[kSlowNames[i]] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  }
  std::thread writer;  // an ordinary user's run has no other user: the writer is this one
  if (shared.isEmpty())
    writer = std::thread([&] { writeSlowly(src); });
  else
    QFile(root + "/engine-ready").open(QIODevice::WriteOnly);
  const bool ended =
      vptest::waitUntil([&] { return countImages(done) >= 2 && countImages(src) == 0 && idle(); }, 40000);
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(ended);
  expectSlowPhotosSentWholeAndOnce(server, done);
}

// The inotify instances this process holds.
int inotifyInstances() {
  int n = 0;
  for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
    char target[64] = {};
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
    if (::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strcmp(target, "anon_inode:inotify") == 0)
      ++n;
  }
  return n;
}

// 200 photos whose writers keep them open: they wait together, watched by
// one instance, without starting passes of their own or repeating lines,
// and each is sent once when its writer closes it.
TEST_F(EngineTest, ManyPhotosHeldOpenWaitTogetherWithoutPassesOfTheirOwn) {
  vptest::CapturedOutput out;
  startEngine(8, 0);
  const int instancesBefore = inotifyInstances();  // the folder's watcher among them
  constexpr int kPhotos = 200;
  std::vector<int> fds;
  for (int i = 0; i < kPhotos; ++i) {
    const QString rel = QStringLiteral("held%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    const int fd = ::open(QFile::encodeName(src + "/" + rel).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    QByteArray bytes(2000, char('a' + i % 26));
    bytes.prepend(rel.toUtf8());
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    starting[rel] = sha256Hex(bytes.constData(), size_t(bytes.size()));
  }
  const QString openLine = QStringLiteral("file open for writing, left until it is closed: ");
  auto seenOpen = [&] {
    std::set<QString> names;
    for (const QString& l : out.lines())
      if (l.contains(openLine)) names.insert(l.mid(l.indexOf(openLine) + openLine.size()));
    return int(names.size());
  };
  ASSERT_TRUE(vptest::waitUntil([&] { return seenOpen() == kPhotos; }, 30000));
  out.clear();
  vptest::spinFor(3000);
  int passes = 0;
  for (const QString& l : out.lines())
    if (l == QLatin1String("Inside WatcherModel->takeSnapshotOfSource() .......")) ++passes;
  EXPECT_EQ(passes, 0);
  EXPECT_LT(out.lines().size(), 20) << out.lines().mid(0, 20).join('\n').toStdString();
  EXPECT_LE(inotifyInstances(), instancesBefore + 1);  // one for every waiting photo
  EXPECT_EQ(server.requestCount(), 0);

  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(vptest::waitUntil([&] { return countImages(done) == kPhotos && idle(); }, 60000));
  EXPECT_EQ(server.all().size(), size_t(kPhotos));
}

TEST_F(EngineTest, FolderEventsAreDebouncedAndResetsFollowEveryAssignment) {
  saveProfile(server.url(), 2, 0, 10.0, QUrl::fromLocalFile(root + "/picked"));
  vptest::CapturedOutput out;
  model = std::make_unique<WatcherModel>();
  // Creation: the four folders are set once all are known (one reset), then
  // each further assignment of a folder or a limit resets again.
  const int atCreation = model->resetCount();
  EXPECT_GE(atCreation, 1);
  model->maxConcurrent = model->maxConcurrent();
  EXPECT_EQ(model->resetCount(), atCreation + 1);
  model->applySource(QUrl::fromLocalFile(root + "/picked"));
  EXPECT_EQ(model->resetCount(), atCreation + 5);
  // Clearing the folders resets nothing; choosing a root again resets once
  // for each of the four folders it sets, as the folders known before count.
  model->applySource(std::nullopt);
  EXPECT_EQ(model->resetCount(), atCreation + 5);
  model->applySource(QUrl::fromLocalFile(root + "/picked"));
  EXPECT_EQ(model->resetCount(), atCreation + 9);

  out.clear();
  for (int i = 0; i < 3; ++i) writePhoto(src, QStringLiteral("burst%1.jpg").arg(i));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("folderDidChange() .......PAUSED2..."); }));
  vptest::spinFor(800);
  int changes = 0;
  for (const QString& l : out.lines())
    if (l.startsWith("Inside WatcherModel->folderDidChange() .......ispaused")) ++changes;
  EXPECT_EQ(changes, 1);
  model.reset();
}

// Photos arriving one after another, faster than the folder's changes
// settle: each is sent once it has been quiet for the quiet period, however
// many others keep arriving meanwhile.
TEST_F(EngineTest, EachPhotoOfASteadyStreamIsSentSoonAfterItsLastWrite) {
  startEngine(4, 0);
  using Clock = std::chrono::steady_clock;
  struct Written {
    std::string name, sha;
    Clock::time_point at;  // its last write had ended
  };
  std::vector<Written> written;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_until(start + i * std::chrono::milliseconds(300));
      const QString rel = QStringLiteral("stream%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
      const QString path = writePhoto(src, rel);
      written.push_back({rel.toStdString(), sha256OfFile(path), Clock::now()});
    }
    writing = false;
  });
  const bool wrote = vptest::waitUntil([&] { return !writing; }, 120000);
  writer.join();
  ASSERT_TRUE(wrote);
  for (const Written& w : written) starting[QString::fromStdString(w.name)] = w.sha;
  ASSERT_TRUE(waitForPassEnd(60000));

  // Sent within the quiet period and a few seconds for a busy machine; a
  // photo held up by those that came after it would wait for the rest of
  // the stream, up to 12 s.
  const auto bound = std::chrono::milliseconds(int(WatcherModel::quietPeriod * 1000) + 4000);
  std::vector<double> waits;
  for (const Written& w : written) {
    const auto times = server.attemptTimes(w.name);
    ASSERT_EQ(times.size(), 1u) << w.name;
    waits.push_back(std::chrono::duration<double>(times.front() - w.at).count());
    EXPECT_LE(times.front() - w.at, bound) << w.name << " waited " << waits.back() << " s";
  }
  std::sort(waits.begin(), waits.end());
  vp::print(QStringLiteral("stream: median wait %1 s, longest %2 s").arg(waits[waits.size() / 2]).arg(waits.back()));
}

TEST_F(EngineTest, StartRefusesWithoutAccountAndWithoutFolders) {
  saveProfile(server.url(), 2, 0);
  model = std::make_unique<WatcherModel>();
  UserDefaults::standard().remove(QStringLiteral("prefAccount1"));
  bool called = false;
  std::optional<QUrl> got = QUrl("x:");
  model->startProcess([&](std::optional<QUrl> u) {
    called = true;
    got = u;
  });
  EXPECT_FALSE(called);  // told 0.1 s later
  ASSERT_TRUE(vptest::waitUntil([&] { return called; }));
  EXPECT_FALSE(got);
  EXPECT_TRUE(model->ispaused());

  saveProfile(server.url(), 2, 0);
  UserDefaults::standard().remove(QStringLiteral("prefRootFolderBookmark"));
  UserDefaults::standard().remove(QStringLiteral("prefToBeUploadedFolderBookmark"));
  called = false;
  model->startProcess([&](std::optional<QUrl> u) {
    called = true;
    got = u;
  });
  EXPECT_TRUE(called);  // at once
  EXPECT_FALSE(got);
  EXPECT_TRUE(model->ispaused());
  model.reset();
}


// An account whose upload URL is no address: Start refuses, as it does
// without an account, with the words the login panel shows; no photo moves.
TEST_F(EngineTest, StartRefusesWhileTheUploadURLIsNoAddress) {
  const QString stays = photo(QStringLiteral("stays.jpg"));
  for (const std::string url : {"photos.example/upload", "ftp://127.0.0.1/upload", ""}) {
    SCOPED_TRACE(url);
    saveProfile(url, 2, 0, 10.0, QUrl::fromLocalFile(root + "/picked"));
    model = std::make_unique<WatcherModel>();
    EXPECT_FALSE(model->validateAccount());
    vptest::CapturedOutput out;
    EXPECT_FALSE(startAndWaitForTheAnswer(*model));
    EXPECT_TRUE(model->ispaused());
    EXPECT_TRUE(out.contains(uploadAddressProblem(QString::fromStdString(url))));
    EXPECT_TRUE(QFileInfo::exists(stays));
    EXPECT_EQ(countImages(bad), 0);
  }
}

// No upload profile is stored: in a fresh home, where every holder of the
// key shows the factory profile, and after "Delete Login Info". The account
// reads as missing and Start refuses, leaving the photos where they are;
// nothing goes to the factory profile's upload address.
TEST(EngineAccount, StartRefusesWhereNoProfileIsStored) {
  for (const char* k : {"prefAccount1", "prefRootFolderBookmark", "prefToBeUploadedFolderBookmark"})
    UserDefaults::standard().remove(QString::fromLatin1(k));
  // Listening at the factory address when nothing else does.
  RecordingServer factoryAddress(int(QUrl(MyProfileSettings::defaultUploadURLString).port()));
  const QString desktopSource = vptest::testHome() + "/Desktop/mySourceFolder";
  writePhoto(desktopSource, QStringLiteral("mine.jpg"));
  for (const bool afterDelete : {false, true}) {
    SCOPED_TRACE(afterDelete ? "after Delete Login Info" : "fresh home");
    SettingsManager<MyProfileSettings> screenHolder(QStringLiteral("prefAccount1"));
    if (afterDelete) {
      screenHolder.resetToFactoryDefaults();
      ASSERT_TRUE(MyProfileSettings::loadFromUserDefaults(QStringLiteral("prefAccount1")));
      screenHolder.clearSettings();
    }
    auto model = std::make_unique<WatcherModel>();
    EXPECT_FALSE(MyProfileSettings::loadFromUserDefaults(QStringLiteral("prefAccount1")));
    EXPECT_FALSE(model->validateAccount());

    vptest::CapturedOutput out;
    EXPECT_FALSE(startAndWaitForTheAnswer(*model));
    EXPECT_TRUE(out.lines().contains(
        "Inside WatcherModel->startProcess(onPicked:) .......Please Check Acct Information "));
    // What a started engine would have sent by now.
    vptest::spinFor(1500);
    EXPECT_TRUE(model->ispaused());
    EXPECT_TRUE(model->uploads().empty());
    EXPECT_TRUE(QFileInfo::exists(desktopSource + "/mine.jpg"));
    EXPECT_EQ(factoryAddress.requestCount(), 0);
  }
  QDir(desktopSource).removeRecursively();
}

// A home without a Desktop folder, where the factory source folder lies: the
// engine makes the root before it keeps it, and the first Start finds the
// working folders there.
TEST(EngineFirstRun, WithoutADesktopFolderTheFirstStartFindsItsFolders) {
  for (const char* k : {"prefRootFolderBookmark", "prefToBeUploadedFolderBookmark"})
    UserDefaults::standard().remove(QString::fromLatin1(k));
  const QString desktop = vptest::testHome() + "/Desktop";
  ASSERT_TRUE(QDir(desktop).removeRecursively());
  RecordingServer server;
  // The account saved with the factory source folder.
  saveProfile(server.url(), 2, 0, 10.0, *getDesktopFolderURL());

  auto model = std::make_unique<WatcherModel>();
  bool called = false;
  std::optional<QUrl> picked;
  model->startProcess([&](std::optional<QUrl> url) {
    called = true;
    picked = url;
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return called; }));
  ASSERT_TRUE(picked);
  EXPECT_EQ(QDir::cleanPath(picked->toLocalFile()), desktop);
  EXPECT_FALSE(model->ispaused());
  for (const char* name : {"mySourceFolder", "myDoneFolder", "myBadFolder", "inSessionFolder"})
    EXPECT_TRUE(QFileInfo(desktop + "/" + name).isDir()) << name;

  // It runs: a photo dropped in reaches the server.
  writePhoto(desktop + "/mySourceFolder", QStringLiteral("first.jpg"));
  EXPECT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(desktop + "/myDoneFolder/first.jpg"); }, 30000));
  EXPECT_EQ(server.accepted().size(), 1u);
  model.reset();
  UserDefaults::standard().remove(QStringLiteral("prefAccount1"));
}

}  // namespace
