/*
 * Drives the home screen's actions and checks what they leave behind: files in the desktop folder,
 * URLs passed to the desktop, alerts, hosted child widgets and captured output. The fixture builds
 * a fresh wrapper for each test, routes file URLs into a recorder and waits for the hosted view
 * before an action is called. Results that come later are awaited with the event loop running. Two
 * tests also take the shared decoding budget on a second thread, to show that the window's thread
 * does not wait for it. The desktop folder, resource override and budget outlive a test, so a test
 * that changes them affects the next.
 */
#include "app/HomeController.h"
#include "demos/HostedFormView.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/ImageDecoding.h"
#include "views/ShownPictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace vp;

namespace {

// Records the files the controller asks the desktop to open.
class OpenRecorder : public QObject {
  Q_OBJECT
 public slots:
  // QDesktopServices finds this slot by the name given as a string in SetUp, so a rename still
  // compiles but the URLs no longer arrive.
  void open(const QUrl& url) { opened << url; }

 public:
  QList<QUrl> opened;
};

// Searches the top-level widgets because the tests are handed no pointer to an alert. A hidden box
// does not count; null means none is showing.
QMessageBox* visibleAlert() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// Members are destroyed in reverse order, so the wrapper goes first, while the binding it was
// given and the recorder still exist.
class HomeControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bundle::main().setResourcePathOverride(QString());
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    wrapper = std::make_unique<PlatformViewControllerWrapper>("CrossPlatform-macos", "myviewcontroller", presented);
    wrapper->resize(1000, 800);
    wrapper->show();
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise go through a
    // null controller.
    ASSERT_NE(wrapper->controller(), nullptr);
    // The zoom/shift screen is hosted 0.2 s after loading.
    ASSERT_TRUE(vptest::waitUntil([&] { return !controller()->mytestview->findChildren<QWidget*>().isEmpty(); }));
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("file");
    while (QMessageBox* box = visibleAlert()) box->close();
  }
  YourPlatformViewController* controller() const { return wrapper->controller(); }
  QString jpegPath() const { return QDir(Folders::desktop()).filePath("rendered-nsimage.jpg"); }

  OpenRecorder recorder;
  Binding<bool> presented{true};
  std::unique_ptr<PlatformViewControllerWrapper> wrapper;
};

}  // namespace

// The frame keeps width to height at 3 to 4 and is centred. In 400 by 300 the height limits it:
// 300 * 0.75 = 225 wide, with (400 - 225) / 2 = 87.5 to the left. In 300 by 800 the width does:
// 300 / 0.75 = 400 high, with (800 - 400) / 2 = 200 above. A zero side gives no frame at all.
TEST(HomeLayout, FitsTheTestViewAtThreeQuartersAspect) {
  const struct {
    QSizeF bounds;
    std::optional<QRectF> frame;
  } cases[] = {
      {{400, 300}, QRectF(87.5, 0, 225, 300)},
      {{300, 800}, QRectF(0, 200, 300, 400)},
      {{0, 300}, std::nullopt},
      {{300, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(YourPlatformViewController::aspectFrame(c.bounds), c.frame);
}

TEST_F(HomeControllerTest, SnapshotWritesAPageSizedJpegThenOpensAndAlerts) {
  // A file left by an earlier run would let the checks below pass without a new write.
  QFile::remove(jpegPath());
  vptest::CapturedOutput out;
  controller()->ibActionRenderTestView();
  EXPECT_TRUE(out.lines().contains("rendered-nsimage.jpg SAVED..."));
  // The format is detected from the file's content, so a JPEG name on other data would fail.
  EXPECT_EQ(QImageReader::imageFormat(jpegPath()), QByteArray("jpeg"));
  QImageReader reader(jpegPath());
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.size(), QSize(568, 757));
  // The file is checked as soon as the action returns, but the alert may need further turns of the
  // event loop.
  ASSERT_TRUE(vptest::waitUntil([&] { return visibleAlert() != nullptr; }));
  EXPECT_EQ(visibleAlert()->text(), QStringLiteral("Great!"));
  EXPECT_EQ(visibleAlert()->informativeText(), "Image saved to:\n" + jpegPath());
  EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(jpegPath())});
}

TEST_F(HomeControllerTest, FailedWriteReportsAndShowsNoSuccess) {
  const QString desktop = Folders::desktop();
  // This deletes the folder with everything in it; the end of the test puts back an empty one.
  QDir(desktop).removeRecursively();
  { QFile blocker(desktop); ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); }  // a file where the folder was
  vptest::CapturedOutput out;
  controller()->ibActionRenderTestView();
  // An absence cannot be waited for, so a late alert or open request gets some time to show up.
  vptest::spinFor(300);
  EXPECT_FALSE(out.contains("rendered-nsimage.jpg SAVED..."));
  EXPECT_TRUE(out.contains("rendered-nsimage.jpg NOT SAVED..."));
  EXPECT_EQ(visibleAlert(), nullptr);
  EXPECT_TRUE(recorder.opened.isEmpty());
  // The blocking file has to go first, since mkpath cannot make a folder where a file has the same
  // name.
  QFile::remove(desktop);
  QDir().mkpath(desktop);
}

TEST_F(HomeControllerTest, OffscreenRendersStackHostedViewsUntilCleared) {
  QWidget* hidden = controller()->myhiddentestview;
  ASSERT_NE(hidden, nullptr);
  controller()->ibActionDoRenderOffscreen();
  controller()->ibActionDoRenderOffscreen();
  // Counting direct children only gives one per render; widgets nested inside a hosted view would
  // inflate the number.
  EXPECT_EQ(hidden->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
  controller()->ibActionClearOffscreen();
  EXPECT_TRUE(hidden->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
  // SetUp waited until this view had children, so finding none here means that clearing removed
  // them too.
  EXPECT_TRUE(controller()->mytestview->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

TEST_F(HomeControllerTest, FormSheetReportsTheTextAndDismissSetsTheFlag) {
  controller()->ibActionDoHosted99();
  QDialog* sheet = wrapper->window()->findChild<QDialog*>("hostedFormSheet");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(vptest::waitUntil([&] { return sheet->isVisible(); }));
  auto* form = sheet->findChild<HostedFormView*>();
  QTest::keyClicks(form->textField(), "hello");
  // Capture starts after the typing, so the line must come from the submit click.
  vptest::CapturedOutput out;
  QTest::mouseClick(form->submitButton(), Qt::LeftButton);
  EXPECT_TRUE(out.lines().contains("User entered: hello"));
  EXPECT_FALSE(sheet->isVisible());

  controller()->ibActionDismiss2();
  EXPECT_FALSE(presented.get());
}

// "Render layout XML" draws the page off the window's thread: while others
// hold the whole decoding budget the window keeps running, and the page,
// with the picture the layout names, is written and opened once the budget
// is free. (A picture read or decoded on the window's thread while it is
// shown ends the test program, naming the caller.)
TEST_F(HomeControllerTest, RenderingTheLayoutLeavesTheWindowRunningWhileTheBudgetIsHeld) {
  const QString desktop = Folders::desktop();
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(QColor(0, 0, 255));
  ASSERT_TRUE(picture.save(desktop + "/held.jpg", "JPEG"));
  QFile layout(desktop + "/MyLayout.xml");
  ASSERT_TRUE(layout.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // 2 by 2 at 50 dpi makes a page of 100 by 100 pixels, which the picture covers completely.
  layout.write(R"(<layout width="2" height="2" dpi="50"><image src="held.jpg" width="2" height="2"/></layout>)");
  layout.close();
  const QString output = desktop + "/rendered_layout.jpg";
  QFile::remove(output);

  DecodeBudget& budget = DecodeBudget::shared();
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    // The share lasts until this lambda returns, so setting the release flag is what frees the
    // budget.
    DecodeBudget::Share all = budget.reserve(budget.totalBytes());
    holding = true;
    while (!release) std::this_thread::yield();
  });
  // Rendering must not start earlier, or it could get its share before the holder does.
  ASSERT_TRUE(vptest::waitUntil([&] { return holding.load(); }));
  vptest::CapturedOutput out;
  controller()->ibActionRenderLayoutXml();
  // The window's thread runs on while the page waits for the budget.
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  // Both are needed: the tick shows that the event loop runs, the waiter that rendering has really
  // reached the held budget.
  const bool waited = vptest::waitUntil([&] { return ticked && budget.waiting() > 0; });
  const bool openedEarly = !recorder.opened.isEmpty();
  release = true;
  holder.join();
  // Asserted only after the join, because returning with a joinable std::thread would terminate
  // the program.
  ASSERT_TRUE(waited);
  EXPECT_FALSE(openedEarly);
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("ibActionRenderLayoutXml(_:) ...CONE......."); }));
  EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(output)});
  const QImage page(output);
  ASSERT_EQ(page.size(), QSize(100, 100));
  // JPEG is lossy, so the blue is checked against limits instead of exact values.
  EXPECT_GT(page.pixelColor(50, 50).blue(), 200);
  EXPECT_LT(page.pixelColor(50, 50).red(), 60);
  QFile::remove(desktop + "/MyLayout.xml");
}

TEST(SimpleAlert, RunsModallyWithoutAWindowAndThenCallsBack) {
  bool called = false;
  bool sawAlert = false;
  // The modal alert runs its own loop: answer it from inside that loop.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (QMessageBox* box = visibleAlert()) {
      sawAlert = box->text() == QLatin1String("Title") && box->informativeText() == QLatin1String("Message");
      box->buttons().first()->click();
    }
  });
  answer.start(20);
  // The callback copies sawAlert, so the wait below succeeds only if the alert had the right texts
  // and the callback ran.
  presentSimpleAlert(nullptr, "Title", "Message", "OK", [&] { called = sawAlert; });
  ASSERT_TRUE(vptest::waitUntil([&] { return called; }));
}

// The sample hosted view's picture is read and decoded off the window's
// thread, which never waits for the decoding budget: while others hold the
// whole budget, showing the view returns at once and the picture comes once
// the budget is free, fitted to its box.
TEST(SimpleHostedViewTest, ThePictureComesWithoutTheWindowWaitingForTheBudget) {
  QImage picture(400, 200, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const QString path = vptest::freshFolder(QStringLiteral("hosted")) + QStringLiteral("/photo.jpg");
  ASSERT_TRUE(picture.save(path, "JPEG"));
  const int onWindowThread = shownPicturesDecodedOnWindowThread();
  DecodeBudget& budget = DecodeBudget::shared();
  std::atomic<bool> holding{false}, release{false};
  // Unlike the layout test's holder, this one also lets go once anything waits. If show() itself
  // waited for the budget, the release line would never be reached and the test would hang.
  std::thread holder([&] {
    DecodeBudget::Share all = budget.reserve(budget.totalBytes());
    holding = true;
    // Until the decoding waits for its share, wherever it runs.
    while (!release && budget.waiting() == 0) std::this_thread::yield();
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return holding.load(); }));
  SimpleHostedView view;
  view.url = QUrl::fromLocalFile(path);
  view.resize(300, 300);
  view.show();
  auto* image = view.findChild<QWidget*>(QStringLiteral("imageBox"))->findChild<QLabel*>();
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->pixmap().isNull()) << "the picture came before the budget was free";
  release = true;
  holder.join();
  ASSERT_TRUE(vptest::waitUntil([&] { return !image->pixmap().isNull(); }));
  EXPECT_EQ(shownPicturesDecodedOnWindowThread(), onWindowThread);
  const QSize box = image->size();
  // The expected size follows the label's real size: a 300 by 300 box would give 300 by 150.
  EXPECT_EQ(image->pixmap().size(), QSize(400, 200).scaled(box, Qt::KeepAspectRatio));
}

// The sample hosted view shows the application's own sample picture, 2
// points inside its red frame, and the whole view has a red edge 2 points
// wide over its purple one; without a sample picture it says so.
TEST(SimpleHostedViewTest, ShowsTheSamplePictureInsideItsFrames) {
  const QString bare = vptest::freshFolder(QStringLiteral("hosted-bare"));
  const QString broken = vptest::freshFolder(QStringLiteral("hosted-broken"));
  ASSERT_TRUE(QDir(broken).mkpath(QStringLiteral("TestCollectionViewFolder")));
  {
    QFile notAPicture(broken + QStringLiteral("/TestCollectionViewFolder/dravo_Vesk.jpg"));
    ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
    notAPicture.write("not a picture");
  }
  struct Case {
    const char* name;
    QString resources;  // empty: the application's own
    bool picture;
  } cases[] = {
      {"the application's resources", QString(), true},
      {"no sample folder", bare, false},
      {"a sample that is no picture", broken, false},
  };
  auto near = [](const QColor& c, const QColor& want) {
    return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
           std::abs(c.blue() - want.blue()) < 40;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle::main().setResourcePathOverride(c.resources);
    vptest::CapturedOutput out;
    SimpleHostedView view;
    view.resize(400, 400);
    view.show();
    auto* image = view.findChild<QWidget*>(QStringLiteral("imageBox"))->findChild<QLabel*>();
    ASSERT_TRUE(image);
    ASSERT_TRUE(vptest::waitUntil([&] { return !image->pixmap().isNull() || !image->text().isEmpty(); }));
    // The line is expected for the broken sample too, so it depends on the file being there, not
    // on its being a picture.
    EXPECT_EQ(out.contains("new default url = "), c.resources != bare) << out.lines().join('\n').toStdString();
    const QImage shown = view.grab().toImage();
    EXPECT_TRUE(near(shown.pixelColor(0, 200), Qt::red)) << shown.pixelColor(0, 200).name().toStdString();
    // The red edge covers x = 0 and 1, so x = 3 is already in the purple one.
    EXPECT_TRUE(near(shown.pixelColor(3, 200), QColor(128, 0, 128))) << shown.pixelColor(3, 200).name().toStdString();
    if (!c.picture) {
      EXPECT_TRUE(image->pixmap().isNull());
      EXPECT_EQ(image->text(), QStringLiteral("Unable to load image..."));
      continue;
    }
    ASSERT_FALSE(image->pixmap().isNull()) << image->text().toStdString();
    // 2 points of space on every side of the picture, under the red frame.
    const QSize picture = image->pixmap().deviceIndependentSize().toSize();
    QWidget* framed = image->parentWidget();
    ASSERT_TRUE(vptest::waitUntil([&] { return framed->size() == picture + QSize(4, 4); }))
        << framed->width() << " x " << framed->height();
    EXPECT_EQ(image->geometry(), QRect(QPoint(2, 2), picture));
    // Grabbed anew, since the frame may have been resized to the picture after the first grab.
    const QImage again = view.grab().toImage();
    const QPoint corner = framed->mapTo(&view, QPoint(1, 1));
    EXPECT_TRUE(near(again.pixelColor(corner), Qt::red)) << again.pixelColor(corner).name().toStdString();
  }
  Bundle::main().setResourcePathOverride(QString());
}

#include "home_controller_test.moc"
