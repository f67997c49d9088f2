// The engine's parts on their own: upload item, multipart body, folder
// watcher, countdown and statistics.
#include "UploaderTestUtil.h"

#include "uploader/DirectoryWatcher.h"
#include "uploader/MultipartBody.h"
#include "uploader/SentPhotos.h"
#include "uploader/TimerModel.h"
#include "uploader/UploadItem.h"
#include "uploader/UploadStatsManager.h"
#include "uploader/UploaderViews.h"
#include "uploader/WatcherModel.h"

#include "support/HostileFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vp;

namespace {

TEST(UploadItemTest, StartsWaitingAndComparesByIdentity) {
  auto a = UploadItem::make(QUrl::fromLocalFile("/x/a.jpg"));
  auto b = UploadItem::make(QUrl::fromLocalFile("/x/a.jpg"));
  EXPECT_EQ(a->state().kind(), UploadState::Kind::waiting);
  EXPECT_EQ(a->retriesLeft, 2);
  EXPECT_EQ(a->bytesSent(), 0);
  EXPECT_EQ(a->progress(), 0.0);
  EXPECT_FALSE(a->startDate || a->endDate);
  EXPECT_FALSE(sameItem(a, b));
  const QUuid id = a->id;
  a->progress = 0.5;
  EXPECT_EQ(a->id, id);

  const UploaderError e1{"uploader", 404, "not found", {}}, e2{"x", 1, "y", {}};
  EXPECT_EQ(UploadState::failed(e1), UploadState::failed(e2));
  EXPECT_EQ(UploadState::waitingtoretry(), UploadState::waitingtoretry());
  EXPECT_FALSE(UploadState::waiting() == UploadState::uploading());
}

TEST(UploadItemTest, PublishedFieldsAnnounceEveryAssignment) {
  auto item = UploadItem::make(QUrl::fromLocalFile("/x/a.jpg"));
  std::vector<UploadState::Kind> seen;
  Cancellable sub = item->state.sink([&](const UploadState& s) { seen.push_back(s.kind()); });
  int willChange = 0;
  QObject::connect(item.get(), &UploadItem::willChange, [&] { ++willChange; });
  item->state = UploadState::waiting();  // equal value: still announced
  item->state = UploadState::success();
  sub.cancel();
  item->state = UploadState::uploading();
  EXPECT_EQ(seen, (std::vector<UploadState::Kind>{UploadState::Kind::waiting, UploadState::Kind::waiting,
                                                 UploadState::Kind::success}));
  EXPECT_EQ(willChange, 3);
}

// While a photo is sent its row shows a ring filled clockwise from the top
// by the progress: at a quarter the top right is filled, the rest of the ring
// and its middle are not (a bar in a 24-point square would fill all of it).
TEST(UploadRowTest, SendingShowsARingFilledClockwiseByTheProgress) {
  auto item = UploadItem::make(QUrl::fromLocalFile("/nowhere/IMG_1.jpg"));
  UploadRowView row(item, 16);
  row.show();
  item->progress = 0.25;
  item->state = UploadState::uploading();
  CircularProgressView* ring = row.circularProgress();
  ASSERT_TRUE(vptest::waitUntil([&] { return ring->isVisible() && ring->value() == 0.25; }));
  ASSERT_EQ(ring->size(), QSize(24, 24));
  const QImage image = ring->grab().toImage();
  const QColor accent = ring->palette().color(QPalette::Highlight);
  auto isAccent = [&](const QColor& c) {
    return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
               std::abs(c.blue() - accent.blue()) < 60;
  };
  // On the ring, `degrees` clockwise from the top.
  auto onRing = [&](double degrees) {
    const double a = degrees * M_PI / 180.0;
    return image.pixelColor(int(std::lround(12 + 9 * std::sin(a))), int(std::lround(12 - 9 * std::cos(a))));
  };
  EXPECT_TRUE(isAccent(onRing(45)));
  EXPECT_FALSE(isAccent(onRing(135)));
  EXPECT_FALSE(isAccent(onRing(270)));
  EXPECT_FALSE(isAccent(image.pixelColor(12, 12)));

  item->state = UploadState::success();
  ASSERT_TRUE(vptest::waitUntil([&] { return row.shownState() == "success"; }));
  EXPECT_FALSE(ring->isVisible());
}

// The state icon sits in a square of the side the row is given, whatever
// the state; while sending, the 24-point ring is centred on that square.
TEST(UploadRowTest, StateIconKeepsTheSquareItIsGiven) {
  for (const int side : {16, 32}) {
    SCOPED_TRACE(side);
    auto item = UploadItem::make(QUrl::fromLocalFile("/nowhere/IMG_3.jpg"));
    UploadRowView row(item, side);
    row.show();
    for (const UploadState& state : {UploadState::waiting(), UploadState::waitingtoretry(), UploadState::uploading(),
                                     UploadState::success(), UploadState::failed({"uploader", 500, "no", {}})}) {
      item->state = state;
      ASSERT_TRUE(vptest::waitUntil([&] { return row.shownState() == state.name(); }));
      EXPECT_EQ(row.stateIcon()->size(), QSize(side, side)) << state.name().toStdString();
      if (!row.stateIcon()->pixmap().isNull()) {
        EXPECT_LE(row.stateIcon()->pixmap().deviceIndependentSize().width(), side) << state.name().toStdString();
        EXPECT_LE(row.stateIcon()->pixmap().deviceIndependentSize().height(), side) << state.name().toStdString();
      }
    }
    item->state = UploadState::uploading();
    CircularProgressView* ring = row.circularProgress();
    ASSERT_TRUE(vptest::waitUntil([&] { return ring->isVisible(); }));
    EXPECT_EQ(ring->size(), QSize(24, 24));
    const QRect square(row.stateIcon()->mapTo(&row, QPoint(0, 0)), row.stateIcon()->size());
    const QRect shown(ring->mapTo(&row, QPoint(0, 0)), ring->size());
    EXPECT_EQ(shown.center(), square.center());
    EXPECT_TRUE(row.rect().contains(shown));
  }
}

// A photo that was sent but that its folder could not take says so on its
// row, whatever its state.
TEST(UploadRowTest, PhotoSentButNotFiledShowsAsNotFiled) {
  auto item = UploadItem::make(QUrl::fromLocalFile("/nowhere/IMG_2.jpg"));
  UploadRowView row(item, 16);
  row.show();
  item->state = UploadState::success();
  ASSERT_TRUE(vptest::waitUntil([&] { return row.shownState() == "success"; }));
  EXPECT_FALSE(row.stateIcon()->toolTip().contains("not filed"));
  item->notFiled = true;
  ASSERT_TRUE(vptest::waitUntil([&] { return row.shownState() == "not filed"; }));
  EXPECT_TRUE(row.stateIcon()->toolTip().contains("not filed"));
  item->notFiled = false;
  ASSERT_TRUE(vptest::waitUntil([&] { return row.shownState() == "success"; }));
}

// A row shows a thumbnail of its photo; a file that is no photo (a FIFO, a
// link to a device, a file of gigabytes) or that claims a picture far larger
// than the decoding limit gets the placeholder, within a small memory
// budget.
TEST(UploadRowTest, HostileFilesGetThePlaceholderWithinAMemoryCap) {
  if (vptest::rerunWithMemoryCap(qint64(384) << 20)) return;
  const QString folder = vptest::freshFolder("row-thumbnails");
  auto thumbnailOf = [](const QString& path) {
    UploadRowView row(UploadItem::make(QUrl::fromLocalFile(path)), 16);
    if (!vptest::waitUntil([&] { return row.thumbnailSettled(); })) ADD_FAILURE() << "no thumbnail came";
    for (QLabel* label : row.findChildren<QLabel*>())
      if (label->minimumSize() == QSize(40, 40) && label->maximumSize() == QSize(40, 40)) return label->pixmap().toImage();
    ADD_FAILURE() << "the row has no thumbnail";
    return QImage();
  };
  auto isPlaceholder = [](const QImage& image) {
    return image.size() == QSize(40, 40) && qAlpha(image.pixel(1, 1)) < 128;
  };

  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(QColor(200, 40, 40));
  const QString photo = folder + "/photo.jpg";
  ASSERT_TRUE(picture.save(photo, "jpeg"));
  const QImage shown = thumbnailOf(photo);
  EXPECT_EQ(shown.size(), QSize(40, 30));
  EXPECT_GT(qRed(shown.pixel(20, 15)), 150);

  for (const vptest::HostilePlacement& placement : vptest::hostilePlacements()) {
    const QString path = folder + "/" + placement.name + ".jpg";
    ASSERT_TRUE(placement.place(path));
    EXPECT_TRUE(isPlaceholder(thumbnailOf(path))) << placement.name.toStdString();
  }
  for (const vptest::HostileFile& hostile : vptest::hostilePictures()) {
    const QString path = folder + "/" + hostile.name;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(hostile.bytes) == hostile.bytes.size());
    file.close();
    EXPECT_TRUE(isPlaceholder(thumbnailOf(path))) << hostile.name.toStdString();
  }
}

// The record of photos sent and not filed is read back whole by the next
// run; a record file that cannot be read as one is set aside, not lost, and
// a new one is kept beside it.
TEST(SentPhotosTest, RecordIsReadBackAndADamagedOneIsSetAside) {
  const QString folder = vptest::freshFolder("sent-record");
  const QString file = folder + "/record.plist";
  SentPhotos::Photo photo;
  photo.source = "/r/mySourceFolder";
  photo.target = "/r/myBadFolder";
  photo.failed = true;
  photo.stamp.size = 3000;
  photo.stamp.modifiedNs = 1700000000123456789;
  photo.stamp.changedNs = 1700000000987654321;
  photo.stamp.device = 2049;
  photo.stamp.inode = 1234567;
  photo.stamp.changeKept = false;
  photo.sha256 = QByteArray(32, '\x7f');
  {
    SentPhotos record(file);
    record.put("/r/mySourceFolder/a.jpg", photo);
    record.put("/r/mySourceFolder/b.jpg", photo);
    record.remove("/r/mySourceFolder/b.jpg");
    record.keep();
  }
  SentPhotos again(file);
  ASSERT_EQ(again.photos().size(), 1u);
  const SentPhotos::Photo* read = again.find("/r/mySourceFolder/a.jpg");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->source, photo.source);
  EXPECT_EQ(read->target, photo.target);
  EXPECT_TRUE(read->failed);
  EXPECT_TRUE(read->stamp.untouched(photo.stamp));
  EXPECT_FALSE(read->stamp.changeKept);
  EXPECT_EQ(read->sha256, photo.sha256);

  const QByteArray damaged("bplist00 not a record");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
  }
  SentPhotos fresh(file);
  EXPECT_TRUE(fresh.empty());
  const QStringList aside = QDir(folder).entryList({"record.plist.corrupt-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(folder + "/" + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), damaged);
  fresh.put("/r/mySourceFolder/c.jpg", photo);
  fresh.keep();
  EXPECT_TRUE(SentPhotos(file).find("/r/mySourceFolder/c.jpg"));
}

TEST(MultipartBodyTest, BodyLayout) {
  MultipartParts p{"B", "ABC_0001.jpg", std::nullopt, "acct", "loc"};
  EXPECT_EQ(buildMultipartBody(p, "DATA"),
            QByteArray("--B\r\nContent-Disposition: form-data; name=\"imgfile\"; filename=\"ABC_0001.jpg\"\r\n"
                       "Content-Type: image/jpg\r\n\r\nDATA\r\n--B--\r\n"));
  p.xmlTemplate = QString();  // an empty template still sends the data part
  EXPECT_EQ(buildMultipartBody(p, "D"),
            QByteArray("--B\r\nContent-Disposition: form-data; name=\"datafile\"; filename=\"ABC_0001.jpg.xml\"\r\n"
                       "Content-Type: text/xml\r\n\r\n\r\n\r\n--B\r\n"
                       "Content-Disposition: form-data; name=\"imgfile\"; filename=\"ABC_0001.jpg\"\r\n"
                       "Content-Type: image/jpg\r\n\r\nD\r\n--B--\r\n"));
}

TEST(MultipartBodyTest, NamesCodesAndTemplateValues) {
  struct Case {
    QString file, code, contentType;
  };
  for (const Case& c : {Case{"ABC_0001.jpg", "ABC", "image/jpg"}, Case{"PHOTO.JPG", "PHOTO", "image/jpg"},
                        Case{"_.png", "unknowncode", "image/png"}, Case{"a.jpeg", "a", "image/jpeg"},
                        Case{"noext", "noext", "image/"}, Case{"x_y.HEIC", "x", "image/heic"}}) {
    EXPECT_EQ(uploadCodeForFileName(c.file), c.code) << c.file.toStdString();
    const QByteArray body = buildMultipartBody({"B", c.file, std::nullopt, {}, {}}, {});
    EXPECT_TRUE(body.contains("Content-Type: " + c.contentType.toUtf8() + "\r\n\r\n")) << c.file.toStdString();
  }
  // Replacements run in order; the values are XML-escaped.
  EXPECT_EQ(fillUploadTemplate("[CODE][CODE] [EMAIL] [ACCOUNT]", "Q_1.jpg", "has [LOCATION]", "L"),
            "QQ " + kUploadTemplateEmail + " has L");
  EXPECT_EQ(fillUploadTemplate("<a>[ACCOUNT]</a><b>[LOCATION]</b>", "x.jpg", "a<b&\"c'", "</b><evil/>"),
            "<a>a&lt;b&amp;&quot;c&apos;</a><b>&lt;/b&gt;&lt;evil/&gt;</b>");
  // A header parameter never ends early or gains a line.
  EXPECT_EQ(quotedHeaderFileName("a\"b\r\nc\u00e9.jpg"), QByteArray("a%22b%0D%0Ac\xc3\xa9.jpg"));
}

TEST(DirectoryWatcherTest, ReportsEntryChangesOfItsOwnFolderOnly) {
  const QString dir = vptest::freshFolder("watched");
  QDir().mkpath(dir + "/sub");
  uptest::writePhoto(dir, "existing.jpg");
  DirectoryWatcher w(QUrl::fromLocalFile(dir));
  int events = 0;
  QObject::connect(&w, &DirectoryWatcher::didChange, [&] { ++events; });
  ASSERT_FALSE(w.start());
  EXPECT_FALSE(w.start());  // a running watcher is not started twice
  // Each step waits for every event it causes (a rename is two), so that
  // none arrives late, during a later step's quiet check.
  struct Step {
    const char* what;
    std::function<void()> act;
    int events;
  };
  const std::vector<Step> steps = {
      {"add", [&] { uptest::writePhoto(dir, "new.jpg"); }, 1},
      {"rename", [&] { QFile::rename(dir + "/new.jpg", dir + "/renamed.jpg"); }, 2},
      {"remove", [&] { QFile::remove(dir + "/renamed.jpg"); }, 1},
      {"inside a subfolder", [&] { uptest::writePhoto(dir + "/sub", "deep.jpg"); }, 0},
      {"new contents", [&] {
         QFile f(dir + "/existing.jpg");
         f.open(QIODevice::Append);
         f.write("more");
       }, 0},
  };
  for (const Step& s : steps) {
    events = 0;
    s.act();
    if (s.events > 0)
      EXPECT_TRUE(vptest::waitUntil([&] { return events >= s.events; })) << s.what;
    else
      vptest::spinFor(300);
    EXPECT_EQ(events, s.events) << s.what;
  }
  w.stop();
  EXPECT_EQ(w.fileDescriptor(), -1);
  events = 0;
  uptest::writePhoto(dir, "after-stop.jpg");
  vptest::spinFor(200);
  EXPECT_EQ(events, 0);

  DirectoryWatcher missing(QUrl::fromLocalFile(dir + "/gone"));
  const auto error = missing.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "DirectoryWatcher");
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->description, "Cannot open folder");
}

class TimerModelTest : public ::testing::Test {
 protected:
  void SetUp() override { timer.setTickInterval(0.02); }
  TimerModel timer;
};

TEST_F(TimerModelTest, CountsDownAndCompletesOnTheTickAfterZero) {
  std::vector<qint64> shown;
  Cancellable sub = timer.timeRemaining.sink([&](qint64 v) { shown.push_back(v); }, false);
  int completions = 0;
  timer.startTimer(3, [&] { ++completions; });
  EXPECT_TRUE(timer.isRunning());
  ASSERT_TRUE(vptest::waitUntil([&] { return completions == 1; }));
  EXPECT_EQ(shown, (std::vector<qint64>{3, 2, 1, 0, 0}));  // the last 0 is the delete
  EXPECT_FALSE(timer.isRunning());
  EXPECT_FALSE(timer.timer());
  vptest::spinFor(100);
  EXPECT_EQ(completions, 1);
}

TEST_F(TimerModelTest, NonPositiveIntervalDoesNothing) {
  bool ran = false;
  for (qint64 interval : {0, -3}) timer.startTimer(interval, [&] { ran = true; });
  vptest::spinFor(100);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(timer.isRunning());
  EXPECT_FALSE(timer.timer());
}

TEST_F(TimerModelTest, PauseResumeAndDelete) {
  int completions = 0;
  timer.setTickInterval(10.0);  // no tick during the checks below
  timer.startTimer(5, [&] { ++completions; });
  timer.pauseOrResumeTimer();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_TRUE(timer.timer());  // the handle stays while paused
  EXPECT_EQ(timer.remainingTimeWhenPaused(), 5);
  timer.setTickInterval(0.02);
  timer.pauseOrResumeTimer();
  EXPECT_TRUE(timer.isRunning());
  EXPECT_EQ(timer.timeRemaining(), 5);
  ASSERT_TRUE(vptest::waitUntil([&] { return completions == 1; }));  // the first completion kept

  timer.startTimer(100, [&] { ++completions; });
  timer.deleteTimer();
  vptest::spinFor(100);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(timer.timer());
}

TEST_F(TimerModelTest, ResumedWithNoTimeLeftCompletesAtOnce) {
  int completions = 0;
  timer.startTimer(1, [&] { ++completions; });
  ASSERT_TRUE(vptest::waitUntil([&] { return timer.timeRemaining() == 0; }));
  timer.pauseOrResumeTimer();  // paused at 0
  EXPECT_EQ(completions, 0);
  timer.pauseOrResumeTimer();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(timer.isRunning());
  EXPECT_FALSE(timer.timer());
}

TEST(UploadStatsTest, SizeAndSpeedTexts) {
  struct Case {
    double v;
    const char* text;
  };
  for (const Case& c : {Case{0, "0.00 Bytes"}, Case{1023.999, "1024.00 Bytes"}, Case{1024, "1.00 KB"},
                        Case{1536, "1.50 KB"}, Case{1048576, "1.00 MB"}, Case{std::pow(1024.0, 5), "1024.00 TB"},
                        Case{-5, "-5.00 Bytes"}})
    EXPECT_EQ(formattedFileSize(c.v), c.text) << c.v;
  vptest::CapturedOutput out;
  EXPECT_EQ(formattedBytesPerSec(1536), "1.50 KB/sec");
  EXPECT_EQ(out.lines(), QStringList{"so far: 1.50 KB"});
}

TEST(UploadStatsTest, MeansLeaveOutRecordsWithoutDuration) {
  auto& m = UploadStatsManager::shared();
  m.resetForTesting();
  EXPECT_EQ(m.averageUploadSpeed(), 0.0);
  EXPECT_EQ(m.averageOfLast(5), 0.0);
  const QDateTime t0 = QDateTime::currentDateTime();
  // Every record logged is announced, with the whole history.
  size_t told = 0;
  int willChange = 0;
  Cancellable sub = m.uploadStats.sink([&](const std::vector<UploadStats>& all) { told = all.size(); }, false);
  const auto connection = QObject::connect(&m, &UploadStatsManager::willChange, [&] { ++willChange; });
  m.logUploadStats(t0, t0.addSecs(1), 1000);
  m.logUploadStats(t0, t0.addSecs(3), 1000);
  EXPECT_EQ(told, 2u);
  EXPECT_EQ(willChange, 2);
  sub.cancel();
  QObject::disconnect(connection);
  EXPECT_NEAR(m.averageUploadSpeed(), (1000 + 1000.0 / 3) / 2, 1e-9);
  m.logUploadStats(t0, t0, 5000);            // no duration: left out
  m.logUploadStats(t0, t0.addSecs(-1), 50);  // clock went back: left out
  EXPECT_NEAR(m.averageUploadSpeed(), (1000 + 1000.0 / 3) / 2, 1e-9);
  EXPECT_EQ(m.totalUploads(), 4);
  for (int i = 0; i < 5; ++i) m.logUploadStats(t0, t0.addSecs(1), 2000);
  EXPECT_DOUBLE_EQ(m.averageOfLast(5), 2000.0);
  EXPECT_EQ(m.totalAverageSpeed(), 0.0);  // published only by the next measurement
  m.resetForTesting();
  m.logUploadStats(t0, t0.addSecs(2), 1000);  // a new history, summed afresh
  EXPECT_DOUBLE_EQ(m.averageUploadSpeed(), 500.0);
  m.resetForTesting();
}

TEST(UploadStatsTest, MeasuresTopLevelImagesAndEstimates) {
  auto& m = UploadStatsManager::shared();
  m.resetForTesting();
  const QDateTime t0 = QDateTime::currentDateTime();
  m.logUploadStats(t0, t0.addSecs(1), 1000);  // 1000 bytes per second
  const QString dir = vptest::freshFolder("measure");
  for (const char* name : {"a.JPG", "b.Jpeg", "c.png", "d.heic", "e.tif", "f.txt"})
    uptest::writePhoto(dir, name, 500);
  uptest::writePhoto(dir, "sub/g.jpg", 500);
  std::optional<std::tuple<qint64, double, int>> got;
  m.computeTotalImageSizeAndEstimateUploadTime(QUrl::fromLocalFile(dir), [&](qint64 s, double e, int n) {
    got = std::make_tuple(s, e, n);
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, std::make_tuple(qint64(1500), 1.5, 3));
  EXPECT_EQ(m.totalItems(), 3);
  EXPECT_DOUBLE_EQ(m.totalAverageSpeed(), 1000.0);

  vptest::CapturedOutput out;
  got.reset();
  m.computeTotalImageSizeAndEstimateUploadTime(QUrl::fromLocalFile(dir + "/missing"),
                                               [&](qint64 s, double e, int n) { got = std::make_tuple(s, e, n); });
  ASSERT_TRUE(vptest::waitUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, std::make_tuple(qint64(0), 0.0, 0));
  EXPECT_TRUE(out.contains("Error reading contents of directory: "));
  m.resetForTesting();
}

// A folder that exists but cannot be listed counts as empty and says why.
// A link among the pictures is counted by its own attributes, a dangling one
// too: only an entry whose attributes cannot be read stops the count.
TEST(UploadStatsTest, UnreadableFoldersAndLinks) {
  if (vptest::rerunUnprivileged()) return;  // permissions do not stop root
  auto& m = UploadStatsManager::shared();
  m.resetForTesting();
  const QString dir = vptest::freshFolder("measure-odd");
  const QString locked = dir + "/locked";
  ASSERT_TRUE(QDir().mkpath(locked));
  uptest::writePhoto(locked, "a.jpg", 500);
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
  const QString links = dir + "/links";
  uptest::writePhoto(links, "a.jpg", 500);
  ASSERT_TRUE(QFile::link("missing.jpg", links + "/b.jpg"));  // dangling
  ASSERT_TRUE(QFile::link("a.jpg", links + "/c.png"));

  struct Case {
    QString folder;
    std::tuple<qint64, double, int> expected;
    bool says;  // the "Error reading" line
  } cases[] = {
      {locked, {0, 0.0, 0}, true},
      {links, {500 + qint64(strlen("missing.jpg")) + qint64(strlen("a.jpg")), 0.0, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    vptest::CapturedOutput out;
    std::optional<std::tuple<qint64, double, int>> got;
    m.computeTotalImageSizeAndEstimateUploadTime(QUrl::fromLocalFile(c.folder),
                                                 [&](qint64 s, double e, int n) { got = std::make_tuple(s, e, n); });
    ASSERT_TRUE(vptest::waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.expected);
    EXPECT_EQ(m.totalItems(), std::get<2>(c.expected));
    EXPECT_EQ(out.contains("Error reading contents of directory: "), c.says) << out.lines().join('\n').toStdString();
    if (c.says) EXPECT_TRUE(out.contains("Permission denied")) << out.lines().join('\n').toStdString();
  }
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  m.resetForTesting();
}

// A working folder that cannot be made is reported with the reason the
// system gave, and the others are made all the same; folders that are there
// already are no error.
TEST(CreateSubfoldersTest, ReportsTheRealReasonAndGoesOn) {
  const QString root = vptest::freshFolder("subfolders");
  uptest::writePhoto(root, "myDoneFolder", 10);  // a file in the way
  vptest::CapturedOutput out;
  WatcherModel::createSubfolders(QUrl::fromLocalFile(root));
  for (const char* name : {"mySourceFolder", "myBadFolder", "inSessionFolder"})
    EXPECT_TRUE(QFileInfo(root + "/" + name).isDir()) << name;
  const QStringList lines = out.lines();
  const int at = lines.indexOf("Inside WatcherModel->createSubfolders(at:) ....error while creating folder name[myDoneFolder]:");
  ASSERT_GE(at, 0) << lines.join('\n').toStdString();
  ASSERT_GT(lines.size(), at + 1);
  EXPECT_TRUE(lines[at + 1].contains("myDoneFolder") && lines[at + 1].contains("Not a directory"))
      << lines[at + 1].toStdString();
  EXPECT_EQ(lines.filter("error while creating folder").size(), 1);

  QFile::remove(root + "/myDoneFolder");
  out.clear();
  WatcherModel::createSubfolders(QUrl::fromLocalFile(root));
  WatcherModel::createSubfolders(QUrl::fromLocalFile(root));
  EXPECT_TRUE(QFileInfo(root + "/myDoneFolder").isDir());
  EXPECT_TRUE(out.lines().filter("error while creating folder").isEmpty());
}

// Requests made while the folder is being measured share one follow-up
// measurement; each still gets figures taken after it was made.
TEST(UploadStatsTest, RequestsDuringAMeasurementGetTheNextOne) {
  auto& m = UploadStatsManager::shared();
  m.resetForTesting();
  const QString dir = vptest::freshFolder("measure-often");
  uptest::writePhoto(dir, "a.jpg", 100);
  uptest::writePhoto(dir, "b.jpg", 100);
  const QUrl folder = QUrl::fromLocalFile(dir);
  std::vector<int> counts(6, -1);
  m.computeTotalImageSizeAndEstimateUploadTime(folder, [&](qint64, double, int n) { counts[0] = n; });
  uptest::writePhoto(dir, "c.jpg", 100);
  for (int i = 1; i < 6; ++i)
    m.computeTotalImageSizeAndEstimateUploadTime(folder, [&counts, i](qint64, double, int n) { counts[i] = n; });
  ASSERT_TRUE(vptest::waitUntil([&] { return std::count(counts.begin(), counts.end(), -1) == 0; }));
  for (int i = 1; i < 6; ++i) EXPECT_EQ(counts[i], 3) << i;
  EXPECT_EQ(m.totalItems(), 3);

  // Afterwards a request starts a measurement of its own again.
  uptest::writePhoto(dir, "d.jpg", 100);
  std::optional<int> later;
  m.computeTotalImageSizeAndEstimateUploadTime(folder, [&](qint64, double, int n) { later = n; });
  ASSERT_TRUE(vptest::waitUntil([&] { return later.has_value(); }));
  EXPECT_EQ(*later, 4);
  m.resetForTesting();
}

// An engine asks after every sorted photo; however fast the requests come,
// one folder's measurements start at least the gap apart, and every request
// is answered.
TEST(UploadStatsTest, MeasurementsOfAFolderAreSpacedOut) {
  auto& m = UploadStatsManager::shared();
  m.resetForTesting();
  const QString dir = vptest::freshFolder("measure-spaced");
  uptest::writePhoto(dir, "a.jpg", 100);
  const QUrl folder = QUrl::fromLocalFile(dir);
  const int before = m.measurementsStarted();
  int asked = 0, answered = 0;
  QElapsedTimer clock;
  clock.start();
  while (m.measurementsStarted() - before < 3) {
    ASSERT_LT(clock.elapsed(), 30000);
    m.computeTotalImageSizeAndEstimateUploadTime(folder, [&](qint64, double, int) { ++answered; });
    ++asked;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // Both clocks count whole milliseconds: one may lag the other by one.
  EXPECT_GE(clock.elapsed() + 1, qint64(2 * UploadStatsManager::kMeasureGapSeconds * 1000));
  EXPECT_GT(asked, 3);
  EXPECT_TRUE(vptest::waitUntil([&] { return answered == asked; }));
  m.resetForTesting();
}

}  // namespace
