/*
 * Drives PathObserver against real files in fresh folders and checks the event bits that its
 * handler receives. A test writes a file, creates an observer with a Reports collector as its
 * handler, changes the file and waits until the wanted bits have turned up. Reports guards its
 * list with a mutex, since the handler may run on another thread than the one that waits. Silence
 * can't be waited for, so there the test lets 300 ms pass and compares report counts.
 */
#include "vntksl/PathObserver.h"

#include "LogCapture.h"
#include "support/TestSupport.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>
#include <unistd.h>

using namespace vntksl;

namespace {

// Append mode creates a missing file, so this helper both makes a file and grows it. The failed
// ASSERT returns from the helper only; the calling test is marked as failed but runs on.
void append(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write(bytes);
}

// The event bits an observer reported, in order.
struct Reports {
  std::mutex mutex;
  QList<quint64> bits;
  PathObserver::Handler handler() {
    // The handler keeps a pointer to this object, so Reports has to outlive the observer; the
    // tests declare it first for that reason.
    return [this](quint64 b) {
      std::lock_guard lock(mutex);
      bits << b;
    };
  }
  quint64 all() {
    std::lock_guard lock(mutex);
    quint64 any = 0;
    for (quint64 b : bits) any |= b;
    return any;
  }
  qsizetype count() {
    std::lock_guard lock(mutex);
    return bits.size();
  }
  void clear() {
    std::lock_guard lock(mutex);
    bits.clear();
  }
  // Succeeds once the union of all reports holds every wanted bit: Write in one report and Extend
  // in the next satisfy Write | Extend. Further bits do no harm.
  bool waitFor(quint64 wanted) {
    return vptest::waitUntil([&] { return (all() & wanted) == wanted; });
  }
};

}  // namespace

TEST(PathObserver, FollowsItsFileThroughChangesAndRenames) {
  const QString dir = vptest::freshFolder("observed-file");
  const QString path = dir + "/a.txt";
  append(path, "start");
  Reports reports;
  auto queue = dispatchQueueSerialWithDebugLabel("path.observer.test");
  auto observer = PathObserver::create(QUrl::fromLocalFile(path), PathObserver::AllEvents, queue, reports.handler());
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->queue(), queue);
  EXPECT_EQ(observer->URL(), QUrl::fromLocalFile(path));

  struct Step {
    const char* what;
    std::function<void()> act;
    quint64 expected;
  };
  const QString moved = dir + "/moved.txt";
  // The steps build on one another. After the rename only the new path leads to the file, so the
  // last write shows that the watch follows the file and not the name it was created with.
  const Step steps[] = {
      {"grow", [&] { append(path, "more"); }, PathObserver::Write | PathObserver::Extend},
      {"attribute", [&] { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner); }, PathObserver::Attrib},
      {"rename", [&] { ASSERT_TRUE(QFile::rename(path, moved)); }, PathObserver::Rename},
      {"write after the rename", [&] { append(moved, "x"); }, PathObserver::Write},
  };
  for (const Step& s : steps) {
    // Clearing comes before the action, or an event reported at once would be thrown away.
    reports.clear();
    s.act();
    EXPECT_TRUE(reports.waitFor(s.expected)) << s.what << " got " << reports.all();
  }
  EXPECT_FALSE(observer->isCancelled());
  // A second name changes the file's link count.
  reports.clear();
  ASSERT_EQ(::link(QFile::encodeName(moved).constData(), QFile::encodeName(dir + "/hard").constData()), 0);
  EXPECT_TRUE(reports.waitFor(PathObserver::Link));
}

TEST(PathObserver, DeleteEndsTheWatchAndReleaseSilencesIt) {
  const QString dir = vptest::freshFolder("deleted-file");
  const QString path = dir + "/a.txt";
  append(path, "start");
  Reports reports;
  auto observer = PathObserver::create(QUrl::fromLocalFile(path), PathObserver::AllEvents, nullptr, reports.handler());
  ASSERT_TRUE(observer);
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(reports.waitFor(PathObserver::Delete));
  EXPECT_TRUE(observer->isCancelled());
  const qsizetype after = reports.count();
  append(path, "a new file of the same name");
  append(path, "more");
  vptest::spinFor(300);
  EXPECT_EQ(reports.count(), after);

  // A released observer reports nothing, even for changes it would see.
  append(path, "x");
  Reports silent;
  auto second = PathObserver::create(QUrl::fromLocalFile(path), PathObserver::AllEvents, nullptr, silent.handler());
  ASSERT_TRUE(second);
  second.reset();
  append(path, "y");
  vptest::spinFor(300);
  EXPECT_EQ(silent.count(), 0);
}

TEST(PathObserver, OnlyItsOwnEventsAndOnlyFiles) {
  const QString path = vptest::freshFolder("masked") + "/a.txt";
  append(path, "start");
  Reports reports;
  auto observer = PathObserver::create(QUrl::fromLocalFile(path), PathObserver::Rename, nullptr, reports.handler());
  ASSERT_TRUE(observer);
  // The write goes first, so that a report which got past the Rename mask can show up in the exact
  // comparison below.
  append(path, "ignored");
  ASSERT_TRUE(QFile::rename(path, path + ".moved"));
  ASSERT_TRUE(reports.waitFor(PathObserver::Rename));
  EXPECT_EQ(reports.all(), quint64(PathObserver::Rename));

  LogCapture log;
  EXPECT_FALSE(PathObserver::create(QUrl("https://example.invalid/a"), PathObserver::AllEvents));
  EXPECT_TRUE(log.contains("is NOT a file URL. Nothing will be watched"));
  EXPECT_FALSE(PathObserver::create(QUrl::fromLocalFile(path + ".missing"), PathObserver::AllEvents));
}
