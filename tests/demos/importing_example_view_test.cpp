/*
 * Follows pictures through the import screen, from the import button to the bytes that are shared.
 * Picked files arrive through a Qt file dialog, a mocked desktop portal or a direct call of
 * importCompleted, and come out as path rows, a file share and a JPEG share. The JPEG share is
 * converted on another thread, so tests wait for the link or its replacement text first. Later
 * tests take share links alone to the clipboard, the share folder, the portal and the xdg
 * commands. Tests that count files in the share folder empty it first, since it is common to the
 * whole process.
 */
#include "demos/ImportingExampleView.h"
#include "demos/PromptedTextFields.h"
#include "helpers/Sharing.h"
#include "platform/AtomicWrite.h"
#include "platform/Folders.h"
#include "platform/ImageDecoding.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

using namespace vp;

namespace {

// Everything here that reaches for the session bus reaches a private one.
class PrivateSessionBus : public ::testing::Environment {
 public:
  // When no private bus could be started, the inherited address is removed so that it is not used
  // in its place. The tests that need a bus are then skipped by PortalRoutes.
  void SetUp() override {
    failure = vptest::startPrivateBus(vptest::BusKind::Session);
    if (!failure.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Empty when the bus started, otherwise the reason it did not. Static, so the PortalRoutes
  // fixture can read it without holding the environment object.
  static inline QString failure;
};
// The initializer runs before main, so the environment is registered before the first test starts.
// GoogleTest takes ownership of the object; the variable is there just to make the call happen.
[[maybe_unused]] auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// The suffix of the name picks the file format, so "B.JPG" becomes a JPEG and "c.bmp" a BMP. Tests
// compare decoded shares with the 64 x 32 size, and the single flat colour tells one picture from
// another.
QString writeImage(const QString& folder, const QString& name, const QColor& color = Qt::darkCyan) {
  QImage picture(64, 32, QImage::Format_RGB32);
  picture.fill(color);
  const QString path = folder + QLatin1Char('/') + name;
  EXPECT_TRUE(picture.save(path));
  return path;
}

// The content is text whatever the name says: as "fake.png" the file looks like a picture by its
// suffix but cannot be decoded as one.
QString writeText(const QString& folder, const QString& name) {
  const QString path = folder + QLatin1Char('/') + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("no picture here");
  return path;
}

// Order and duplicates are kept, and tests rely on both: the same picture passed twice has to come
// out as two shared items.
QList<QUrl> urls(const QStringList& paths) {
  QList<QUrl> out;
  for (const QString& p : paths) out << QUrl::fromLocalFile(p);
  return out;
}

QStringList sharedFiles() {
  return QDir(Sharing::privateShareFolder()).entryList(QDir::Files, QDir::Name);
}

// The folder outlives a single test, so a test that counts its files or expects certain free names
// has to call this first.
void clearSharedFiles() {
  for (const QString& name : sharedFiles()) QFile::remove(Sharing::privateShareFolder() + '/' + name);
}

// Whether the JPEG share, or the text in its place, came: the picked files
// are converted off the window's thread.
bool jpegShareCame(const ImportingExampleView& screen) {
  // Either outcome ends the wait, so a caller still has to check which of the two came. False
  // means that neither did before the time ran out.
  return vptest::waitUntil([&] { return screen.imageShareLink() || screen.imageShareText(); });
}

// The screen's conversion run as a worker runs it: it reads and decodes the
// files, which the window's thread never does while a window is shown.
std::optional<QList<QByteArray>> loadImagesOffWindowThread(const ImportingExampleView& screen) {
  // get() blocks until the worker is done. That keeps the captured reference valid, and no import
  // can be delivered by the event loop while the conversion reads the screen's files.
  return std::async(std::launch::async, [&] { return screen.loadImages(); }).get();
}

template <class T>
QList<T*> fieldsOf(QWidget* group) {
  // The whole subtree is searched, and a field still waiting in deleteLater would be found too.
  // The emptiness checks after a toggle therefore need the replaced fields to be out of the group
  // at once.
  return group->findChildren<T*>();
}

}  // namespace

// It takes two more toggles to show how the kinds differ: going back to the old fields finds the
// typed "old" gone, and going forward again finds "abc" still in the second prompted field.
TEST(ImportingExampleView, ToggleSwapsTheFieldKindsAndThePromptedTextsSurvive) {
  vptest::CapturedOutput out;
  ImportingExampleView screen;
  screen.resize(900, 800);
  screen.show();
  EXPECT_EQ(fieldsOf<MyTextFieldOLD2>(screen.textFieldGroup()).size(), 3);
  EXPECT_TRUE(fieldsOf<MyTextField2>(screen.textFieldGroup()).isEmpty());
  QTest::keyClicks(fieldsOf<MyTextFieldOLD2>(screen.textFieldGroup()).first()->field(), "old");

  screen.toggleButton()->click();
  const auto prompted = fieldsOf<MyTextField2>(screen.textFieldGroup());
  ASSERT_EQ(prompted.size(), 3);
  EXPECT_TRUE(fieldsOf<MyTextFieldOLD2>(screen.textFieldGroup()).isEmpty());
  QStringList prompts;
  for (auto* f : prompted) prompts << f->prompt()->text();
  EXPECT_EQ(prompts, (QStringList{"prompt for 1111", "prompt for 222", "prompt for 333333"}));
  QTest::keyClicks(prompted.at(1)->field(), "abc");
  // Drops what the first toggle and the typing printed, so the exact comparison below sees just
  // the lines that Return causes.
  out.clear();
  QTest::keyClick(prompted.at(1)->field(), Qt::Key_Return);
  EXPECT_EQ(out.lines(), (QStringList{"on submit...", "on submit for textstring2 = abc"}));

  screen.toggleButton()->click();
  EXPECT_EQ(fieldsOf<MyTextFieldOLD2>(screen.textFieldGroup()).first()->text(), QString());  // owns its text
  screen.toggleButton()->click();
  EXPECT_EQ(fieldsOf<MyTextField2>(screen.textFieldGroup()).at(1)->field()->text(), QStringLiteral("abc"));
  // The first of the three toggles was printed before the clear above, which leaves two: false for
  // the return to the old fields, then true for the prompted ones.
  const QStringList toggles = out.lines().filter("toggled to");
  EXPECT_EQ(toggles, (QStringList{"toggled to false", "toggled to true"}));
}

TEST(ImportingExampleView, TheMeasuredFieldReportsItsFirstSizeThenEachChange) {
  vptest::CapturedOutput out;
  ImportingExampleView screen;
  screen.resize(700, 700);
  screen.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("onAppear - REGULAR textfield geometry.size = ("); }));
  EXPECT_EQ(out.lines().filter("onAppear - REGULAR").size(), 1);
  EXPECT_EQ(screen.measuredField()->placeholderText(), QStringLiteral("Enter something"));
  // With the first report gone, an "onAppear" line found after the resize could only be a second
  // one.
  out.clear();
  screen.resize(900, 700);
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("REGULAR textfield geometry.size = ("); }));
  EXPECT_TRUE(out.lines().filter("onAppear").isEmpty());
  // Cuts the width out of the last report: from "... = (850, 24)" the part after the bracket is
  // "850, 24)", and the part of that before the comma is 850. Text that is no number converts to 0
  // and fails the comparison.
  EXPECT_GT(out.lines().filter("REGULAR textfield geometry.size = ").last().section('(', 1).section(',', 0, 0).toDouble(),
            700 - 100);
}

// One hold of the button has to give two results: the long press prints while the button is still
// down, and the release then prints the ordinary click, in that order.
TEST(ImportingExampleView, LongPressWorksBesideTheClick) {
  ImportingExampleView screen;
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  vptest::CapturedOutput out;
  QPushButton* button = screen.longPressButton();
  QTest::mousePress(button, Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("got long simultaneousGesture..."); }, 5000));
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_EQ(out.lines(), (QStringList{"got long simultaneousGesture...", "do something"}));

  out.clear();
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(button, QPoint(25, 5));  // more than 10 points: no long press
  // Holds the button for another 1.3 seconds after the move of 20 points, so that a long press
  // that was not called off has time to print before its absence is checked.
  vptest::spinFor(1300);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(25, 5));
  EXPECT_FALSE(out.contains("got long simultaneousGesture..."));
}

TEST(ImportingExampleView, ThreePicksThroughTheImporter) {
  const QString folder = vptest::freshFolder(QStringLiteral("three picks"));
  const QStringList paths = {writeImage(folder, "a.png", Qt::red), writeImage(folder, "B.JPG", Qt::green),
                             writeImage(folder, "c.bmp", Qt::blue)};
  writeText(folder, "notes.txt");
  clearSharedFiles();
  vptest::CapturedOutput out;
  ImportingExampleView screen;
  screen.show();
  screen.importButton()->click();  // no portal on the bus: the file dialog
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.importer()->dialog() != nullptr; }, 20000));
  // The dialog disappears once it has been accepted, so this pointer must not be used after the
  // accept call below.
  QFileDialog* dialog = screen.importer()->dialog();
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  const QString filter = dialog->nameFilters().join(' ');
  // The patterns spell out both cases of each letter, so "B.JPG" matches however the dialog
  // compares names.
  EXPECT_TRUE(filter.contains("*.[jJ][pP][gG]") && filter.contains("*.[pP][nN][gG]")) << filter.toStdString();
  EXPECT_FALSE(filter.contains("[tT][xX][tT]"));
  dialog->setDirectory(folder);
  auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(nameEdit);
  // A file dialog takes several names on one line when each is in double quotes. They are relative
  // to the directory set above.
  nameEdit->setText(QStringLiteral("\"a.png\" \"B.JPG\" \"c.bmp\""));
  // accept is protected in QFileDialog, so it is called by its name through the meta-object.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.itemurls().has_value(); }));

  EXPECT_EQ(screen.itemurls()->size(), 3);
  QStringList shown;
  for (QLabel* l : screen.pathLabels()) shown << l->text();
  QStringList expected = paths;
  // The dialog may return the files in another order than they were typed, so both lists are
  // sorted before the comparison.
  shown.sort();
  expected.sort();
  EXPECT_EQ(shown, expected);
  const QStringList lines = out.lines();
  // Other output may come first, so the check starts at this heading: the result stands on the
  // next line and the plain list of URLs on the one after. The size check keeps both lookups
  // within the list.
  const int at = lines.indexOf("user result:");
  ASSERT_GE(at, 0);
  ASSERT_GT(lines.size(), at + 2);
  EXPECT_TRUE(lines.at(at + 1).startsWith("success([file://"));
  EXPECT_TRUE(lines.at(at + 2).startsWith("[file://"));

  ASSERT_TRUE(jpegShareCame(screen));
  ShareLink* images = screen.imageShareLink();
  ASSERT_TRUE(images);
  EXPECT_EQ(images->itemCount(), 3);
  EXPECT_EQ(images->previewTitle(), QStringLiteral("PreviewByDravo..."));
  // Reading the bytes strictly as JPEG shows that the PNG and BMP picks were converted as well,
  // and the size shows that they were not scaled.
  for (const TransferableImage& item : images->images()) {
    EXPECT_TRUE(QImage::fromData(item.exportedData(), "JPEG").size() == QSize(64, 32));
  }
  ASSERT_TRUE(screen.fileShareLink());
  EXPECT_EQ(screen.fileShareLink()->itemFiles(), *screen.itemurls());
  // The import keeps the picked files where they are: nothing is copied.
  EXPECT_TRUE(sharedFiles().isEmpty());
  EXPECT_TRUE(vptest::waitUntil([&] { return !screen.importer()->dialog(); }));  // closed and gone
}

// A user picks a file they may not read and a picture: the picture is
// offered as a JPEG item, previewed by itself, whichever comes first.
TEST(ImportingExampleView, AnUnreadablePickLeavesTheReadablePicturesOffered) {
  if (vptest::rerunUnprivileged()) return;  // permissions do not stop root
  const QString folder = vptest::freshFolder(QStringLiteral("locked pick"));
  const QString locked = writeImage(folder, "locked.jpg", Qt::red);
  // An empty permission set denies reading even to the file's owner, who is the user running the
  // test.
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
  const QString good = writeImage(folder, "good.png", Qt::blue);
  ImportingExampleView screen;
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.importButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.importer()->dialog() != nullptr; }, 20000));
  QFileDialog* dialog = screen.importer()->dialog();
  dialog->setDirectory(folder);
  auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(nameEdit);
  nameEdit->setText(QStringLiteral("\"locked.jpg\" \"good.png\""));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.itemurls().has_value(); }));
  // The locked file still counts as picked: it keeps its URL and its row, and is missing from the
  // JPEG share alone.
  EXPECT_EQ(screen.itemurls()->size(), 2);
  EXPECT_EQ(screen.pathLabels().size(), 2);

  // Both orders are tried because the preview and the first item must come from the readable
  // picture, not from whichever URL stands first. The results go straight to importCompleted,
  // without another dialog.
  for (const QList<QUrl>& picked : {urls({locked, good}), urls({good, locked})}) {
    screen.importCompleted(importResultFor(picked));
    ASSERT_TRUE(jpegShareCame(screen));
    EXPECT_FALSE(screen.imageShareText());
    ShareLink* images = screen.imageShareLink();
    ASSERT_TRUE(images);
    ASSERT_EQ(images->itemCount(), 1);
    const QImage offered = QImage::fromData(images->images().first().exportedData(), "JPEG");
    ASSERT_EQ(offered.size(), QSize(64, 32));
    // JPEG is lossy, so the colours of the exported item may be off by up to 15 steps out of 255.
    // The preview further down is compared exactly.
    EXPECT_LT(qAbs(offered.pixelColor(10, 10).blue() - 255), 16);
    EXPECT_LT(offered.pixelColor(10, 10).red(), 16);
    EXPECT_EQ(images->previewImage().pixelColor(10, 10), QColor(Qt::blue));
  }
}

// The picked files are read and converted off the window's thread: while
// others hold the whole decoding budget the window keeps running, and the
// JPEG items come once the budget is free. (A picture read or decoded on
// the window's thread while it is shown ends the test program, naming the
// caller.)
TEST(ImportingExampleView, PicturesAreConvertedWithoutTheWindowWaitingForTheBudget) {
  const QString good = writeImage(vptest::freshFolder(QStringLiteral("held budget")), "held.png", Qt::blue);
  ImportingExampleView screen;
  screen.show();
  DecodeBudget& budget = DecodeBudget::shared();
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    // The share lives until this lambda returns, so the whole budget stays taken while the loop
    // below spins.
    DecodeBudget::Share all = budget.reserve(budget.totalBytes());
    holding = true;
    while (!release) std::this_thread::yield();
  });
  // The import may start only once the budget is taken; otherwise the conversion could get its
  // share first and never have to wait.
  ASSERT_TRUE(vptest::waitUntil([&] { return holding.load(); }));
  screen.importCompleted(importResultFor(urls({good})));
  bool ticked = false;
  // The timer fires when the event loop next turns, so ticked shows that the window's thread is
  // running. Together with a waiting count above zero, it shows that the conversion is held up
  // elsewhere.
  QTimer::singleShot(0, &screen, [&] { ticked = true; });
  const bool waited = vptest::waitUntil([&] { return ticked && budget.waiting() > 0; });
  // The state is recorded here and checked after the join. A failed ASSERT returns from the test
  // at once, and destroying the thread object while it is still joinable would end the whole
  // program.
  const bool offeredEarly = screen.imageShareLink() || screen.imageShareText();
  release = true;
  holder.join();
  ASSERT_TRUE(waited);
  EXPECT_FALSE(offeredEarly);
  EXPECT_EQ(screen.pathLabels().size(), 1);
  ASSERT_TRUE(jpegShareCame(screen));
  ASSERT_TRUE(screen.imageShareLink());
  EXPECT_EQ(screen.imageShareLink()->itemCount(), 1);
  EXPECT_EQ(screen.imageShareLink()->previewImage().pixelColor(10, 10), QColor(Qt::blue));
}

// One screen goes through all these imports in turn, so each success has to replace what the one
// before it left. The failed import near the end is the exception and must leave the earlier
// result standing.
TEST(ImportingExampleView, EmptyFailedAndUnreadableImports) {
  const QString folder = vptest::freshFolder(QStringLiteral("odd picks"));
  const QString good = writeImage(folder, "good.png");
  const QString text = writeText(folder, "fake.png");
  ImportingExampleView screen;
  screen.show();

  // Empty success: the heading, no rows, no JPEG share, an empty sheet.
  screen.importCompleted(ImportResult{QList<QUrl>{}, std::nullopt});
  ASSERT_TRUE(screen.resultSection());
  EXPECT_TRUE(screen.pathLabels().isEmpty());
  ASSERT_TRUE(screen.imageShareText());
  EXPECT_EQ(screen.imageShareText()->text(), QStringLiteral("unable to get url..."));
  EXPECT_FALSE(screen.imageShareLink());
  screen.sharingServiceButton()->click();
  ASSERT_TRUE(screen.sharingSheet());
  // The sheet opens even for an empty import, but with no ShareSheet in it, as there is nothing to
  // share.
  EXPECT_TRUE(screen.sharingSheet()->findChildren<ShareSheet*>().isEmpty());
  screen.sharingSheet()->reject();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.showsharing(); }));

  // A first file that is no picture is left out like any other; when no
  // file is a picture, the text stands instead of the JPEG share.
  screen.importCompleted(importResultFor(urls({text, good})));
  ASSERT_TRUE(jpegShareCame(screen));
  ASSERT_TRUE(screen.imageShareLink());
  EXPECT_EQ(screen.imageShareLink()->itemCount(), 1);
  EXPECT_FALSE(screen.imageShareText());
  screen.importCompleted(importResultFor(urls({text, folder + "/gone.png"})));
  ASSERT_TRUE(jpegShareCame(screen));
  ASSERT_TRUE(screen.imageShareText());
  // This text differs from that of an empty import: there no URL was given, here there were two
  // URLs but neither yielded a picture.
  EXPECT_EQ(screen.imageShareText()->text(), QStringLiteral("unable to get CPImage(contentsOf: url)..."));
  EXPECT_FALSE(screen.imageShareLink());
  // When no file can be converted the result is no list at all, rather than an empty list.
  EXPECT_FALSE(loadImagesOffWindowThread(screen));

  // A later one is only left out.
  screen.importCompleted(importResultFor(urls({good, text, good})));
  ASSERT_TRUE(jpegShareCame(screen));
  ASSERT_TRUE(screen.imageShareLink());
  // Of good, text, good the text is dropped and both copies of the picture stay: 3 - 1 = 2.
  EXPECT_EQ(screen.imageShareLink()->itemCount(), 2);
  const std::optional<QList<QByteArray>> converted = loadImagesOffWindowThread(screen);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->size(), 2);

  // One that cannot be read (gone since it was picked) does not fail the
  // import: it is listed, and left out of the JPEG share like the text.
  const ImportResult withUnreadable = importResultFor(urls({good, folder + "/gone.png", text, good}));
  ASSERT_FALSE(withUnreadable.error);
  screen.importCompleted(withUnreadable);
  EXPECT_FALSE(screen.showalert());
  EXPECT_EQ(screen.pathLabels().size(), 4);
  ASSERT_TRUE(jpegShareCame(screen));
  ASSERT_TRUE(screen.imageShareLink());
  EXPECT_EQ(screen.imageShareLink()->itemCount(), 2);
  // Brings the list back from four files to three, the number that has to be unchanged after the
  // failed import below.
  screen.importCompleted(importResultFor(urls({good, text, good})));

  // A failed import keeps the earlier result and shows the error.
  vptest::CapturedOutput out;
  const ImportResult failed{std::nullopt,
                            DomainError(QStringLiteral("org.freedesktop.portal.FileChooser"), 2,
                                        QStringLiteral("The chooser could not hand over gone.png"))};
  screen.importCompleted(failed);
  EXPECT_EQ(screen.itemurls()->size(), 3);
  EXPECT_EQ(screen.pathLabels().size(), 3);
  // The error is printed twice, once as its localized message alone and once as its description
  // wrapped in failure(...).
  EXPECT_TRUE(out.lines().contains(failed.error->localizedDescription()));
  EXPECT_TRUE(out.lines().contains("failure(" + failed.error->description() + ")"));
  ASSERT_TRUE(screen.showalert());
  QMessageBox* alert = screen.alertModifier()->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text(), QStringLiteral("!!  Alert !!"));
  EXPECT_TRUE(alert->informativeText().contains("gone.png"));
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons().first()->text(), QStringLiteral("OK"));
  alert->buttons().first()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.showalert(); }));
  EXPECT_TRUE(screen.myerror().has_value());  // kept until another failure
  // A later success replaces the list of files but does not clear the stored error; only the alert
  // flag was reset, by the OK button.
  screen.importCompleted(importResultFor(urls({good})));
  EXPECT_TRUE(screen.myerror().has_value());
  EXPECT_EQ(screen.itemurls()->size(), 1);
}

TEST(ImportingExampleView, ShareSheetServicesThatAreNotOfferedDoNothing) {
  const QString folder = vptest::freshFolder(QStringLiteral("sheet"));
  ImportingExampleView screen;
  screen.show();
  screen.importCompleted(importResultFor(urls({writeImage(folder, "a.png")})));
  screen.sharingServiceButton()->click();
  ASSERT_TRUE(screen.sharingSheet());
  auto* sheet = screen.sharingSheet()->findChild<ShareSheet*>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->fileURLs(), *screen.itemurls());
  EXPECT_EQ(sheet->airDropButton()->text(), QStringLiteral("AirDrop"));
  EXPECT_EQ(sheet->messageButton()->text(), QStringLiteral("Message"));
  EXPECT_EQ(sheet->airDropButton()->iconSize(), QSize(20, 20));
  sheet->airDropButton()->click();
  sheet->messageButton()->click();
  // Gives a close that was merely queued time to happen, so that a sheet still visible afterwards
  // means that the clicks did nothing.
  vptest::spinFor(50);
  EXPECT_TRUE(screen.sharingSheet() && screen.sharingSheet()->isVisible());
  EXPECT_TRUE(screen.showsharing());
}

// JPEG items go to the private folder under free names; nothing there is
// replaced, and a link writes its items once.
TEST(SharedJpegItems, WrittenOnceIntoThePrivateFolderUnderFreeNames) {
  clearSharedFiles();
  const QString shared = Sharing::privateShareFolder();
  EXPECT_TRUE(shared.startsWith(Folders::caches()));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &st), 0);
  // The mask strips the file type bits from the mode. What remains, 0700, lets the owner in and
  // nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    // Occupies the first name, so the two items below have to move on to image-2.jpg and
    // image-3.jpg.
    QFile taken(shared + "/image-1.jpg");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("someone else's");
  }
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  // The extra byte makes the second item differ from the first, so reading its file back shows
  // that each item's own bytes were written, unchanged.
  const QByteArray a = encodeImage(red, "jpeg"), b = encodeImage(red, "jpeg") + "x";
  ShareLink link(QList<TransferableImage>{TransferableImage{a}, TransferableImage{b}}, "PreviewByDravo...", red);
  const QList<QUrl> files = link.itemFiles();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files.at(0).toLocalFile(), shared + "/image-2.jpg");
  EXPECT_EQ(files.at(1).toLocalFile(), shared + "/image-3.jpg");
  QFile first(shared + "/image-1.jpg");
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.readAll(), QByteArray("someone else's"));
  QFile second(files.at(1).toLocalFile());
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  EXPECT_EQ(second.readAll(), b);
  // Asking again must return the same URLs without writing anew: the one file already there and
  // the two items make three.
  EXPECT_EQ(link.itemFiles(), files);
  EXPECT_EQ(sharedFiles().size(), 3);
}

TEST(ShareRoutes, CopyOffersUriListGnomeFilesAndOneJpeg) {
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QByteArray jpeg = encodeImage(red, "jpeg");
  ShareLink one(QList<TransferableImage>{TransferableImage{jpeg}}, "PreviewByDravo...", red);
  one.share(ShareLink::Route::Copy);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  ASSERT_EQ(data->urls(), one.itemFiles());
  // The format is the word copy followed by one encoded URL per line, with no line break after the
  // last.
  EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy\n" + one.itemFiles().first().toEncoded());
  EXPECT_EQ(data->data("image/jpeg"), jpeg);

  const QString folder = vptest::freshFolder(QStringLiteral("copy"));
  ShareLink files(urls({writeImage(folder, "a b.png"), writeImage(folder, "c.png")}));
  files.share(ShareLink::Route::Copy);
  // The pointer has to be fetched again, because new clipboard content replaces the old data
  // object and deletes it.
  data = QApplication::clipboard()->mimeData();
  EXPECT_EQ(data->urls(), files.itemFiles());
  // A link made from files offers their URLs but no picture bytes, even though these files are
  // pictures.
  EXPECT_FALSE(data->hasFormat("image/jpeg"));
  // The URLs are percent-encoded, so "a b.png" ends in a%20b.png here.
  EXPECT_EQ(data->data("x-special/gnome-copied-files"),
            "copy\n" + files.itemFiles().at(0).toEncoded() + "\n" + files.itemFiles().at(1).toEncoded());
}

// ---- the desktop portal and its fallback --------------------------------

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Recording stand-ins for xdg-open and xdg-email, first on PATH: each run
// writes its name and arguments, one per line, into a file of its own,
// which appears whole (renamed into place), so runs at once never mix.
class RecordingCommands {
 public:
  RecordingCommands() {
    folder_ = vptest::freshFolder(QStringLiteral("bin"));
    runs_ = folder_ + "/runs";
    QDir().mkpath(runs_);
    // Lies beside the runs folder on the same file system, so the script's mv is a plain rename
    // and runs() cannot meet a half-written record.
    QDir().mkpath(folder_ + "/partial");
    for (const char* name : {"xdg-open", "xdg-email"}) {
      const QString path = folder_ + '/' + name;
      QFile script(path);
      EXPECT_TRUE(script.open(QIODevice::WriteOnly));
      // Each argument is echoed quoted on its own line, so a path with a space in it stays one
      // entry. mktemp gives each run its own file name, which mv keeps.
      script.write(QStringLiteral("#!/bin/sh\nf=$(mktemp '%1/partial/run.XXXXXX')\n"
                                  "{ basename \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$f\"\n"
                                  "mv \"$f\" '%2/'\n")
                       .arg(folder_, runs_)
                       .toUtf8());
      // Closing writes out the buffered script before the file becomes executable.
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", folder_.toUtf8() + ':' + oldPath_);
  }
  ~RecordingCommands() { qputenv("PATH", oldPath_); }
  // Each run as its lines (name first), in no particular order.
  QList<QStringList> runs() const {
    QList<QStringList> out;
    for (const QString& name : QDir(runs_).entryList(QDir::Files)) {
      QFile f(runs_ + '/' + name);
      // The last line ends in a line break, which would otherwise add an empty entry to each run.
      if (f.open(QIODevice::ReadOnly)) out << QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The file names are random, so the runs are sorted by content to give a fixed order: two
    // xdg-open runs compare by path, with "one.png" ahead of "two words.png".
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  QString folder_, runs_;
  QByteArray oldPath_;
};

class PortalRoutes : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running, so the tests can rely on a private bus, a
  // usable mock and the two files.
  void SetUp() override {
    if (!PrivateSessionBus::failure.isEmpty()) GTEST_SKIP() << PrivateSessionBus::failure.toStdString();
    if (QString e = vptest::dbusmockUnavailable(); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
    folder = vptest::freshFolder(QStringLiteral("portal"));
    // The space in the second name shows whether a path survives as one piece, both as a URL and
    // as a command argument.
    files = urls({writeImage(folder, "one.png"), writeImage(folder, "two words.png")});
  }
  // A portal answering OpenURI.OpenFile and Email.ComposeEmail with a
  // request handle, recording each call.
  static std::unique_ptr<vptest::DBusMock> portal() {
    auto mock = std::make_unique<vptest::DBusMock>(
        kPortal, QStringList{kPortal, kPortalPath, QStringLiteral("org.freedesktop.portal.OpenURI")});
    // A mock that did not start is returned as it is, so the caller can report why; there would be
    // no object to add methods to.
    if (!mock->failure().isEmpty()) return mock;
    QDBusInterface control(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Mock"));
    // This is Python that the mock runs on each call; what it assigns to ret becomes the reply,
    // here the object path that the "o" signature asks for.
    const QString ret = QStringLiteral("ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1/t')");
    // In the signatures s is a string, h a file descriptor and a{sv} a dictionary of options.
    // OpenFile thus takes its one file as an argument, while ComposeEmail gets its files inside
    // the options.
    control.call(QStringLiteral("AddMethod"), QStringLiteral("org.freedesktop.portal.OpenURI"),
                 QStringLiteral("OpenFile"), QStringLiteral("sha{sv}"), QStringLiteral("o"), ret);
    control.call(QStringLiteral("AddMethod"), QStringLiteral("org.freedesktop.portal.Email"),
                 QStringLiteral("ComposeEmail"), QStringLiteral("sa{sv}"), QStringLiteral("o"), ret);
    return mock;
  }
  QString folder;
  QList<QUrl> files;
};

}  // namespace

TEST_F(PortalRoutes, OpenWithAndEmailGoThroughThePortal) {
  RecordingCommands commands;
  auto mock = portal();
  ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
  ShareLink link(files);
  link.share(ShareLink::Route::OpenWith);
  // OpenFile carries one file per call, so two files need two calls; the email further down is a
  // single call with both attached.
  ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("OpenFile").size() == 2; }, 20000));
  for (const QString& call : mock->callsOf("OpenFile")) {
    EXPECT_TRUE(call.contains("\"ask\": True")) << call.toStdString();
  }
  link.share(ShareLink::Route::SendByEmail);
  ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("ComposeEmail").size() == 1; }, 20000));
  const QString email = mock->callsOf("ComposeEmail").first();
  EXPECT_TRUE(email.contains("attachment_fds")) << email.toStdString();
  // One file descriptor is passed for each of the two attached files.
  EXPECT_EQ(email.count("UnixFd"), 2) << email.toStdString();
  // A fallback command would run as a separate process and leave its record a little later, so it
  // is given time before the check that none ran.
  vptest::spinFor(200);
  EXPECT_TRUE(commands.runs().isEmpty());  // no fallback
}

// No mock is started here, so nothing on the private bus answers to the portal's name and the link
// has to fall back to the commands. Email takes both files in one run, opening takes one run per
// file.
TEST_F(PortalRoutes, WithoutAPortalTheXdgCommandsRunWithArgumentLists) {
  RecordingCommands commands;
  ShareLink link(files);
  link.share(ShareLink::Route::SendByEmail);
  ASSERT_TRUE(vptest::waitUntil([&] { return commands.runs().size() == 1; }, 20000));
  EXPECT_EQ(commands.runs().first(), (QStringList{"xdg-email", "--attach", files.at(0).toLocalFile(), "--attach",
                                                  files.at(1).toLocalFile()}));
  link.share(ShareLink::Route::OpenWith);
  // The email run from before is still on record, so two new xdg-open runs bring the total to 1 +
  // 2 = 3. It is removed below before the comparison.
  ASSERT_TRUE(vptest::waitUntil([&] { return commands.runs().size() == 3; }, 20000));
  QList<QStringList> opens = commands.runs();
  opens.removeAll(QStringList{"xdg-email", "--attach", files.at(0).toLocalFile(), "--attach", files.at(1).toLocalFile()});
  EXPECT_EQ(opens, (QList<QStringList>{{"xdg-open", files.at(0).toLocalFile()},
                                        {"xdg-open", files.at(1).toLocalFile()}}));
}

// The portal's file chooser: picked files, a cancel and a failure.
TEST_F(PortalRoutes, ImportThroughTheFileChooser) {
  struct Case {
    const char* name;
    int code;
    bool picks;
  };
  // The code is the first value of the portal's Response signal: 0 for success, 1 for a cancel by
  // the user, 2 for any other end. The mock sends the URIs along in all three cases, so the code
  // alone must decide whether they are taken.
  const Case cases[] = {{"picked", 0, true}, {"cancelled", 1, false}, {"failed", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList uris;
    // The quotes make each URI a Python string inside the code below, and the encoding turns "two
    // words.png" into two%20words.png.
    for (const QUrl& f : files) uris << QStringLiteral("'%1'").arg(f.toString(QUrl::FullyEncoded));
    // Each case gets its own mock, so its count of OpenFile calls starts at zero.
    auto mock = portal();
    ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
    QDBusInterface control(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Mock"));
    // Answers on its own request path, before the call's reply.
    const QString code = QStringLiteral(
                             "import dbus.lowlevel\n"
                             "path = '/org/freedesktop/portal/desktop/request/mock/' + str(args[2]['handle_token'])\n"
                             "m = dbus.lowlevel.SignalMessage(path, 'org.freedesktop.portal.Request', 'Response')\n"
                             "m.append(dbus.UInt32(%1), dbus.Dictionary({'uris': dbus.Array([%2], signature='s')}, "
                             "signature='sv'), signature='ua{sv}')\n"
                             "self.connection.send_message(m)\n"
                             "ret = dbus.ObjectPath(path)\n")
                             .arg(c.code)
                             .arg(uris.join(','));
    const QDBusMessage added =
        control.call(QStringLiteral("AddMethod"), QStringLiteral("org.freedesktop.portal.FileChooser"),
                     QStringLiteral("OpenFile"), QStringLiteral("ssa{sv}"), QStringLiteral("o"), code);
    // Stops here if the mock refused the method, which would otherwise show up only as a time-out
    // further down.
    ASSERT_NE(added.type(), QDBusMessage::ErrorMessage) << added.errorMessage().toStdString();

    ImportingExampleView screen;
    screen.show();
    screen.importButton()->click();
    ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("OpenFile").size() == 1; }, 20000));
    const QString call = mock->callsOf("OpenFile").first();
    EXPECT_TRUE(call.contains("\"multiple\": True") && call.contains("image/*")) << call.toStdString();
    if (c.picks) {
      ASSERT_TRUE(vptest::waitUntil([&] { return screen.itemurls().has_value(); }, 20000));
      // Unlike the picks in the file dialog, these are compared unsorted: the portal's order has
      // to be kept.
      EXPECT_EQ(*screen.itemurls(), files);
    } else if (c.code == 2) {
      ASSERT_TRUE(vptest::waitUntil([&] { return screen.showalert(); }, 20000));
      EXPECT_FALSE(screen.itemurls());
    } else {
      // A cancel changes nothing that could be waited for, so some time passes before the checks
      // that neither files nor an alert appeared.
      vptest::spinFor(300);
      EXPECT_FALSE(screen.itemurls());
      EXPECT_FALSE(screen.showalert());
    }
    EXPECT_FALSE(screen.importer()->dialog());  // the portal's chooser, not ours
  }
}
