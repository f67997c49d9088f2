#include "demos/TestMemoryView.h"
#include "platform/BoundedRead.h"
#include "platform/ImageDecoding.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "uploader/TimerModel.h"
#include "views/ShownPictures.h"

#include "CameraPhotos.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vp;

namespace {

QString writeImage(const QString& folder, const QString& name) {
  QImage picture(640, 320, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const QString path = folder + QLatin1Char('/') + name;
  EXPECT_TRUE(picture.save(path, "PNG"));
  return path;
}

}  // namespace

// The dialog answers once, later: with the chosen file or with nothing.
TEST(PickImage, AnswersOnceWithTheFileOrNothing) {
  const QString folder = vptest::freshFolder(QStringLiteral("pick"));
  const QString file = writeImage(folder, QStringLiteral("A.PNG"));
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accept" : "cancel");
    vptest::CapturedOutput out;
    QWidget host;
    int calls = 0;
    std::optional<QUrl> got;
    QFileDialog* panel = pickImage(&host, QStringLiteral("Pick it"), {"png", "jpg"}, [&](std::optional<QUrl> u) {
      calls++;
      got = u;
    });
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Use This Image"));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Pick it"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    // Extensions match in any case.
    EXPECT_TRUE(panel->nameFilters().join(' ').contains(QStringLiteral("*.[pP][nN][gG]")));
    EXPECT_EQ(calls, 0);
    if (accept) {
      panel->selectUrl(QUrl::fromLocalFile(file));
      QMetaObject::invokeMethod(panel, "accept");
    } else {
      panel->reject();
    }
    EXPECT_EQ(calls, 0);  // delivered later, on the main thread
    ASSERT_TRUE(vptest::waitUntil([&] { return calls == 1; }));
    vptest::spinFor(50);
    EXPECT_EQ(calls, 1);
    if (accept) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->toLocalFile(), file);
      EXPECT_TRUE(out.lines().contains(
          QStringLiteral("Inside TestMemoryView->pickImage(title:allowedFileTypes:onPicked:) .....user picked something...")));
    } else {
      EXPECT_FALSE(got);
      EXPECT_TRUE(out.lines().contains(
          QStringLiteral("Inside TestMemoryView->pickImage(title:allowedFileTypes:onPicked:) .....user cancelled...")));
    }
  }
}

TEST(TestMemoryView, PickShowReleaseAndReadAgain) {
  const QString folder = vptest::freshFolder(QStringLiteral("big image"));
  const QString file = writeImage(folder, QStringLiteral("big one.png"));
  vptest::CapturedOutput out;
  TestMemoryView screen;
  screen.show();
  EXPECT_EQ(screen.pathLabel()->text(), QStringLiteral("BigImagePath: <unknown>"));
  // The countdown stays idle.
  EXPECT_FALSE(screen.timermodel()->isRunning.value());
  EXPECT_EQ(screen.timermodel()->timeRemaining.value(), 0);

  // Before any pick: the sheet reads nothing.
  screen.openButton()->click();
  ASSERT_TRUE(screen.sheet());
  auto* content = screen.sheet()->findChild<CustomView*>();
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->loadingLabel()->isVisible());
  content->closeButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));

  screen.picked(QUrl::fromLocalFile(file));
  EXPECT_TRUE(out.contains(QStringLiteral("user picked url = Optional(file://") ));
  EXPECT_EQ(screen.pathLabel()->text(), QStringLiteral("BigImagePath: ") + QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
  EXPECT_TRUE(screen.pathLabel()->text().contains(QStringLiteral("big%20one.png")));
  UserDefaults::standard().reload();
  EXPECT_TRUE(UserDefaults::standard().contains(QStringLiteral("prefBigImageBookmark")));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.viewModel()->imageData().has_value(); }));
  EXPECT_EQ(*screen.viewModel()->imageData(), [&] {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }());

  screen.openButton()->click();
  content = screen.sheet()->findChild<CustomView*>();
  ASSERT_TRUE(content);
  ASSERT_TRUE(vptest::waitUntil([&] { return content->imageLabel()->isVisible(); }));
  EXPECT_FALSE(content->loadingLabel()->isVisible());
  EXPECT_EQ(content->imageLabel()->pixmap().size(), QSize(300, 150));
  content->closeButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  EXPECT_FALSE(screen.viewModel()->imageData());  // released on close
  EXPECT_TRUE(screen.viewModel()->imageurl());

  // Deleted between two openings: the reopened sheet reports the error.
  ASSERT_TRUE(QFile::remove(file));
  out.clear();
  screen.openButton()->click();
  content = screen.sheet()->findChild<CustomView*>();
  EXPECT_TRUE(vptest::waitUntil([&] { return out.contains(QStringLiteral("Error loading image: ")); }));
  EXPECT_TRUE(content->loadingLabel()->isVisible());
  content->closeButton()->click();
}

// A failed read of a newly picked file does not leave the previous file's
// bytes standing in for it.
TEST(TestMemoryView, AFailedPickDropsThePreviousBytes) {
  const QString folder = vptest::freshFolder(QStringLiteral("two picks"));
  const QString first = writeImage(folder, QStringLiteral("a.png"));
  vptest::CapturedOutput out;
  TestMemoryView screen;
  screen.picked(QUrl::fromLocalFile(first));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.viewModel()->imageData().has_value(); }));
  screen.picked(QUrl::fromLocalFile(folder + QStringLiteral("/missing.png")));
  EXPECT_TRUE(vptest::waitUntil([&] { return out.contains(QStringLiteral("Error loading image: ")); }));
  EXPECT_FALSE(screen.viewModel()->imageData());
  EXPECT_EQ(screen.viewModel()->imageurl()->toLocalFile(), folder + QStringLiteral("/missing.png"));
  screen.openButton()->click();
  EXPECT_TRUE(screen.sheet()->findChild<CustomView*>()->loadingLabel()->isVisible());
}

// A read that fails, or a file refused unread (1.5 GB holding a 64 x 48
// JPEG, the rest a hole), says so in the sheet with its reason instead of
// "Loading image..."; the sheet is as wide as the picture's frame whatever
// it shows, so that its title has room.
TEST(TestMemoryView, ARefusedOrFailedReadSaysWhyInTheSheet) {
  const QString folder = vptest::freshFolder(QStringLiteral("refused"));
  const QString big = folder + QStringLiteral("/small picture, big file.jpg");
  {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&file, "JPEG"));
    ASSERT_TRUE(file.resize(std::min<qint64>(qint64(1500) << 20, decodeBudgetBytes())));
  }
  const struct {
    QString path;
    QString reason;
  } cases[] = {{big, QStringLiteral("far more than its picture of 64 x 48 needs")},
               {folder + QStringLiteral("/missing.jpg"), QStringLiteral("No such file or directory")}};
  TestMemoryView screen;
  screen.show();
  screen.openButton()->click();
  auto* content = screen.sheet()->findChild<CustomView*>();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->loadingLabel()->text(), QStringLiteral("Loading image..."));
  EXPECT_GE(screen.sheet()->width(), CustomView::kSide);
  content->closeButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    vptest::CapturedOutput out;
    screen.picked(QUrl::fromLocalFile(c.path));
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains(QStringLiteral("Error loading image: ")); }));
    screen.openButton()->click();
    content = screen.sheet()->findChild<CustomView*>();
    ASSERT_TRUE(content);
    const QString shown = QStringLiteral("Error loading image: cannot read ") + c.path + QStringLiteral(": ");
    EXPECT_TRUE(vptest::waitUntil([&] { return content->loadingLabel()->text().startsWith(shown); }))
        << content->loadingLabel()->text().toStdString();
    EXPECT_TRUE(content->loadingLabel()->text().contains(c.reason)) << content->loadingLabel()->text().toStdString();
    EXPECT_TRUE(content->loadingLabel()->isVisible());
    // The whole reason shows, on as many lines as it takes.
    EXPECT_TRUE(vptest::waitUntil([&] {
      const QLabel* label = content->loadingLabel();
      return label->height() >= label->heightForWidth(label->width());
    }));
    EXPECT_GE(screen.sheet()->width(), CustomView::kSide);
    content->closeButton()->click();
    ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  }
}

TEST(TestDirectoryWatcher, AnnouncesAChangeInItsFolder) {
  const QString folder = vptest::freshFolder(QStringLiteral("watched"));
  TestDirectoryWatcher watcher(QUrl::fromLocalFile(folder));
  int changes = 0;
  QObject::connect(&watcher, &TestDirectoryWatcher::didChange, [&] { changes++; });
  writeImage(folder, QStringLiteral("new.png"));
  EXPECT_TRUE(vptest::waitUntil([&] { return changes > 0; }));
}

// Stopping, and the teardown that stops it again, each say so in a line.
TEST(TestDirectoryWatcher, StopAndTeardownPrintTheirLines) {
  const QString folder = vptest::freshFolder(QStringLiteral("stopped"));
  vptest::CapturedOutput out;
  {
    TestDirectoryWatcher watcher(QUrl::fromLocalFile(folder));
    watcher.stop();
  }
  const QString stop = QStringLiteral("Inside TestDirectoryWatcher->stop() .......");
  EXPECT_EQ(out.lines(), (QStringList{stop, QStringLiteral("Inside TestDirectoryWatcher->deinit ......."), stop}));
}

// A FIFO with a picture's name is refused without waiting for a writer; a
// writer comes after a while only to free a window that did wait.
TEST(TestMemoryView, APipeNamedAsAPictureIsRefusedWithoutWaiting) {
  const QString fifo = vptest::freshFolder(QStringLiteral("pipe")) + QStringLiteral("/pipe.jpg");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  std::atomic<bool> answered{false}, freed{false};
  std::thread rescuer([&] {
    for (int i = 0; i < 300 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (answered) return;
    freed = true;
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  vptest::CapturedOutput out;
  TestMemoryView screen;
  screen.picked(QUrl::fromLocalFile(fifo));
  EXPECT_TRUE(vptest::waitUntil([&] { return out.contains(QStringLiteral("Error loading image: ")); }));
  answered = true;
  rescuer.join();
  EXPECT_FALSE(freed) << "the read waited on the pipe";
  EXPECT_FALSE(screen.viewModel()->imageData());
}

// In a fresh process, whose first decoding this is: camera photos show in
// the sheet, decoded off the window's thread while it answers, and bytes
// that are no picture say so.
TEST(TestMemoryView, CameraPhotosShowWhileTheWindowAnswers) {
  if (vptest::rerunWithMemoryCap(vp::decodeBudgetBytes())) return;
  const QString folder = vptest::freshFolder(QStringLiteral("camera"));
  QList<demotest::CameraPhoto> photos = demotest::cameraPhotos(folder);
  const QString notAPicture = folder + QStringLiteral("/not a picture.jpg");
  {
    QFile f(notAPicture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no picture here");
  }
  photos.append({notAPicture, QSize()});
  TestMemoryView screen;
  screen.show();
  for (const demotest::CameraPhoto& photo : photos) {
    SCOPED_TRACE(photo.path.toStdString());
    screen.picked(QUrl::fromLocalFile(photo.path));
    demotest::LongestStall stall;
    screen.openButton()->click();
    auto* content = screen.sheet()->findChild<CustomView*>();
    ASSERT_TRUE(content);
    const QString failure = QStringLiteral("The picture cannot be shown.");
    ASSERT_TRUE(vptest::waitUntil(
        [&] { return content->imageLabel()->isVisible() || content->loadingLabel()->text() == failure; }, 60000));
    EXPECT_LT(stall.ms(), demotest::kLongestStallMs);
    if (photo.size.isValid()) {
      EXPECT_EQ(content->imageLabel()->pixmap().size(), photo.size.scaled(300, 300, Qt::KeepAspectRatio));
    } else {
      EXPECT_TRUE(content->loadingLabel()->isVisible());
      EXPECT_FALSE(content->imageLabel()->isVisible());
    }
    content->closeButton()->click();
    ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  }
  EXPECT_EQ(shownPicturesDecodedOnWindowThread(), 0);
}

// A scan of more than 512 MB (a 16-bit TIFF whose strips the file system
// keeps as holes) is read whole and shown, at the sheet's size: what the
// window's thread is handed is the picture fitted into 300 x 300.
TEST(TestMemoryView, AScanOfMoreThanHalfAGigabyteShows) {
  if (vptest::rerunWithMemoryCap(vp::decodeBudgetBytes())) return;
  const QString folder = vptest::freshFolder(QStringLiteral("scan"));
  const QString scan = folder + QStringLiteral("/scan.tiff");
  ASSERT_TRUE(vptest::sparseScanTiff(scan, 10000, 9000));
  ASSERT_GT(QFileInfo(scan).size(), qint64(512) << 20);
  vptest::CapturedOutput out;
  TestMemoryView screen;
  screen.show();
  screen.picked(QUrl::fromLocalFile(scan));
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return screen.viewModel()->imageData() || out.contains(QStringLiteral("Error loading image: ")); }, 120000));
  EXPECT_FALSE(out.contains(QStringLiteral("Error loading image: "))) << out.lines().join('\n').toStdString();
  ASSERT_TRUE(screen.viewModel()->imageData());
  EXPECT_EQ(screen.viewModel()->imageData()->size(), QFileInfo(scan).size());
  screen.openButton()->click();
  auto* content = screen.sheet()->findChild<CustomView*>();
  ASSERT_TRUE(content);
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        return content->imageLabel()->isVisible() ||
               content->loadingLabel()->text() == QStringLiteral("The picture cannot be shown.");
      },
      120000));
  ASSERT_TRUE(content->imageLabel()->isVisible());
  EXPECT_EQ(content->imageLabel()->pixmap().size(), QSize(300, 270));
  content->closeButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  EXPECT_EQ(shownPicturesDecodedOnWindowThread(), 0);
}

// The window's thread never reads the picked file nor waits for the
// decoding budget: while others hold the whole budget, a pick returns at
// once, the read waits on its worker, and the bytes come once the budget is
// free.
TEST(TestMemoryView, TheWindowNeitherReadsThePictureNorWaitsForTheBudget) {
  const QString file = writeImage(vptest::freshFolder(QStringLiteral("off the window")), QStringLiteral("a.png"));
  static std::atomic<int> reads{0}, readsOnWindowThread{0};
  reads = readsOnWindowThread = 0;
  boundedReadPassHook = [](int) {
    ++reads;
    if (QThread::currentThread() == qApp->thread()) ++readsOnWindowThread;
  };
  DecodeBudget& budget = DecodeBudget::shared();
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    DecodeBudget::Share all = budget.reserve(budget.totalBytes());
    holding = true;
    // Until the read waits for its share, or the window's thread read the
    // file itself (then nothing waits).
    while (!release && budget.waiting() == 0 && reads == 0) std::this_thread::yield();
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return holding.load(); }));
  TestMemoryView screen;
  screen.picked(QUrl::fromLocalFile(file));
  EXPECT_FALSE(screen.viewModel()->imageData()) << "the bytes came before the budget was free";
  release = true;
  holder.join();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.viewModel()->imageData().has_value(); }));
  // The sheet reads the file again as it opens.
  screen.openButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return reads >= 2 && screen.viewModel()->imageData().has_value(); }));
  boundedReadPassHook = nullptr;
  EXPECT_EQ(readsOnWindowThread, 0);
  // The held bytes count in the budget until the sheet closes.
  EXPECT_GE(budget.reservedBytes(), QFileInfo(file).size());
  screen.sheet()->findChild<CustomView*>()->closeButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  EXPECT_TRUE(vptest::waitUntil([&] { return budget.reservedBytes() == 0; }));
}

// The picture is fitted into the 300 x 300 frame, aspect kept: larger ones
// made smaller, smaller ones enlarged.
TEST(TestMemoryView, PicturesFillTheFrame) {
  const QString folder = vptest::freshFolder(QStringLiteral("fitted"));
  const struct {
    QSize picture;
    QSize shown;
  } cases[] = {{{640, 320}, {300, 150}}, {{100, 50}, {300, 150}}, {{40, 120}, {100, 300}}, {{300, 300}, {300, 300}}};
  TestMemoryView screen;
  screen.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture.width());
    QImage picture(c.picture, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = folder + QStringLiteral("/%1x%2.png").arg(c.picture.width()).arg(c.picture.height());
    ASSERT_TRUE(picture.save(path, "PNG"));
    screen.picked(QUrl::fromLocalFile(path));
    screen.openButton()->click();
    auto* content = screen.sheet()->findChild<CustomView*>();
    ASSERT_TRUE(content);
    ASSERT_TRUE(vptest::waitUntil([&] { return content->imageLabel()->isVisible(); }));
    EXPECT_EQ(content->imageLabel()->pixmap().size(), c.shown);
    content->closeButton()->click();
    ASSERT_TRUE(vptest::waitUntil([&] { return !screen.isCustomViewPresented(); }));
  }
}

// The window's thread is handed each picture ready to be shown: fitted to
// the size asked for and in the pixel format the screen paints, so that it
// neither scales nor converts anything; the work is done on the worker.
TEST(TestMemoryView, PicturesReachTheWindowAtTheSizeShownReadyToPaint) {
  const QString folder = vptest::freshFolder(QStringLiteral("handed"));
  QImage opaque(1200, 800, QImage::Format_RGB32);
  opaque.fill(Qt::darkCyan);
  QImage translucent(800, 1200, QImage::Format_ARGB32);
  translucent.fill(QColor(200, 40, 40, 128));
  const QString jpeg = folder + QStringLiteral("/photo.jpg");
  const QString png = folder + QStringLiteral("/translucent.png");
  ASSERT_TRUE(opaque.save(jpeg, "JPEG"));
  ASSERT_TRUE(translucent.save(png, "PNG"));
  const QString heic = vptest::heicFile(folder + QStringLiteral("/photo.heic"), opaque, heif_orientation_normal);
  ASSERT_FALSE(heic.isEmpty());
  const struct {
    QString path;
    QSize shown;
  } cases[] = {{jpeg, {300, 200}}, {png, {200, 300}}, {heic, {300, 200}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    QObject receiver;
    std::optional<QImage> handed;
    bool onWindowThread = false;
    decodeShownPicture({c.path, {}}, CustomView::kSide, &receiver, [&](const QImage& picture) {
      onWindowThread = QThread::currentThread() == qApp->thread();
      handed = picture;
    });
    ASSERT_TRUE(vptest::waitUntil([&] { return handed.has_value(); }, 60000));
    EXPECT_TRUE(onWindowThread);
    EXPECT_EQ(handed->size(), c.shown);
    EXPECT_EQ(handed->format(),
              handed->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  }
}
