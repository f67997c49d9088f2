#include "demos/TestMemoryView.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "uploader/TimerModel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTest>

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
  ASSERT_TRUE(screen.viewModel()->imageData());
  EXPECT_EQ(*screen.viewModel()->imageData(), [&] {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }());

  screen.openButton()->click();
  content = screen.sheet()->findChild<CustomView*>();
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->imageLabel()->isVisible());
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
  EXPECT_TRUE(out.contains(QStringLiteral("Error loading image: ")));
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
  ASSERT_TRUE(screen.viewModel()->imageData());
  screen.picked(QUrl::fromLocalFile(folder + QStringLiteral("/missing.png")));
  EXPECT_TRUE(out.contains(QStringLiteral("Error loading image: ")));
  EXPECT_FALSE(screen.viewModel()->imageData());
  EXPECT_EQ(screen.viewModel()->imageurl()->toLocalFile(), folder + QStringLiteral("/missing.png"));
  screen.openButton()->click();
  EXPECT_TRUE(screen.sheet()->findChild<CustomView*>()->loadingLabel()->isVisible());
}

TEST(TestDirectoryWatcher, AnnouncesAChangeInItsFolder) {
  const QString folder = vptest::freshFolder(QStringLiteral("watched"));
  TestDirectoryWatcher watcher(QUrl::fromLocalFile(folder));
  int changes = 0;
  QObject::connect(&watcher, &TestDirectoryWatcher::didChange, [&] { changes++; });
  writeImage(folder, QStringLiteral("new.png"));
  EXPECT_TRUE(vptest::waitUntil([&] { return changes > 0; }));
}
