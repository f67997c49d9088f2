#include "demos/TestCollectionView.h"
#include "demos/TestMarchingAnts.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "views/ShownPictures.h"

#include "CameraPhotos.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace vp;

namespace {

struct ResourceOverride {
  explicit ResourceOverride(const QString& path) { Bundle::main().setResourcePathOverride(path); }
  ~ResourceOverride() { Bundle::main().setResourcePathOverride(QString()); }
};

void writeFile(const QString& path, const QByteArray& bytes = {}) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

void writePicture(const QString& path) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(path));
}

// A resources folder whose "TestCollectionViewFolder" holds `pictures`
// (written as real pictures) and `others` (empty files).
QString resourcesWith(const QString& name, const QStringList& pictures, const QStringList& others = {}) {
  const QString root = vptest::freshFolder(name);
  const QString folder = root + QStringLiteral("/TestCollectionViewFolder");
  EXPECT_TRUE(QDir().mkpath(folder));
  for (const QString& p : pictures) writePicture(folder + '/' + p);
  for (const QString& o : others) writeFile(folder + '/' + o);
  return root;
}

QStringList names(const QList<ImageFile>& files) {
  QStringList out;
  for (const ImageFile& f : files) out << f.name;
  std::sort(out.begin(), out.end());
  return out;
}

void doubleClick(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// A collection in a sheet-sized window, shown.
struct Collection {
  Binding<std::optional<ImageFile>> selection;
  std::unique_ptr<ImageCollectionView> view = std::make_unique<ImageCollectionView>(selection);
  Collection() {
    view->resize(420, 420);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
};

// The process works in `path` while this lives.
struct WorkingDirectory {
  const QString previous = QDir::currentPath();
  explicit WorkingDirectory(const QString& path) { EXPECT_TRUE(QDir::setCurrent(path)); }
  ~WorkingDirectory() { QDir::setCurrent(previous); }
};

QString notice(const QString& folder) { return QStringLiteral("Modified: ") + folder; }

}  // namespace

TEST(ImageCollectionView, ListsTheImageFilesOfTheBundleFolderByName) {
  ResourceOverride resources(resourcesWith(QStringLiteral("mixed"), {"A.JPG", "b.Png", "e.jpg.png"},
                                           {"c.txt", "d.tar.gz", "broken.jpeg", ".png"}));
  Collection c;
  EXPECT_EQ(names(c.view->images()), QStringList({"A", "b", "broken", "e.jpg"}));
  ASSERT_EQ(c.view->cells().size(), 4);
  for (ImageView* cell : c.view->cells()) {
    SCOPED_TRACE(cell->imageFile().name.toStdString());
    EXPECT_EQ(cell->nameLabel()->text(), cell->imageFile().name);
    // A file that is no picture shows none above its name, once decoded.
    ASSERT_TRUE(vptest::waitUntil([&] { return cell->picture()->isDecoded(); }));
    EXPECT_EQ(cell->picture()->image().isNull(), cell->imageFile().name == QLatin1String("broken"));
  }
  EXPECT_EQ(c.view->maxPages(), 1.0);

  // Another opening lists again, with new identities.
  Collection again;
  ASSERT_EQ(again.view->images().size(), 4);
  for (const ImageFile& file : again.view->images())
    for (const ImageFile& earlier : c.view->images()) EXPECT_NE(file.id, earlier.id);
}

TEST(ImageCollectionView, AMissingOrUnreadableFolderLeavesTheGridEmpty) {
  struct Case {
    const char* name;
    bool makeFile;  // a file where the folder should be
    const char* line;
  };
  const Case cases[] = {
      {"nofolder", false, "Folder not found in bundle"},
      {"notafolder", true, "Error loading images: Not a directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const QString root = vptest::freshFolder(QString::fromLatin1(k.name));
    if (k.makeFile) writeFile(root + QStringLiteral("/TestCollectionViewFolder"));
    ResourceOverride resources(root);
    vptest::CapturedOutput out;
    Collection c;
    EXPECT_TRUE(out.lines().contains(QString::fromLatin1(k.line))) << out.lines().join('\n').toStdString();
    EXPECT_TRUE(c.view->images().isEmpty());
    EXPECT_EQ(c.view->maxPages(), 0.0);
  }
}

TEST(ImageCollectionView, PagesStepWithinOneAndMaxPages) {
  struct Case {
    int images;
    QList<std::pair<const char*, double>> presses;
  };
  const Case cases[] = {
      {9,
       {{"down", 1}, {"down", 2}, {"down", 3}, {"down", 3}, {"up", 2}, {"up", 1}, {"up", 1}}},
      {0, {{"down", 0}, {"up", 1}, {"down", 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.images);
    QStringList pictures;
    for (int i = 0; i < k.images; ++i) pictures << QStringLiteral("p%1.png").arg(i);
    ResourceOverride resources(resourcesWith(QStringLiteral("paging%1").arg(k.images), pictures));
    Collection c;
    ASSERT_EQ(c.view->images().size(), k.images);
    EXPECT_EQ(c.view->currentPage(), 0.0);
    for (const auto& [press, expected] : k.presses) {
      const double before = c.view->currentPage();
      vptest::CapturedOutput out;
      (QLatin1String(press) == QLatin1String("up") ? c.view->pageUpButton() : c.view->pageDownButton())->click();
      EXPECT_EQ(c.view->currentPage(), expected) << press;
      // A page change is announced; pressing at either end is not.
      const QStringList expectedLines =
          expected == before ? QStringList{}
                             : QStringList{QStringLiteral("user wants to change page to %1.0").arg(int(expected))};
      EXPECT_EQ(out.lines(), expectedLines) << press;
    }
  }
}

TEST(ImageCollectionView, APageBringsItsFirstCellToTheTop) {
  QStringList pictures;
  for (int i = 0; i < 9; ++i) pictures << QStringLiteral("p%1.png").arg(i);
  ResourceOverride resources(resourcesWith(QStringLiteral("scrolling"), pictures));
  Collection c;
  QScrollBar* bar = c.view->scrollArea()->verticalScrollBar();
  ASSERT_TRUE(vptest::waitUntil([&] { return bar->maximum() > 0; })) << "the grid is taller than its view";
  // Cells are at most half the collection's height (two rows a page).
  EXPECT_LE(c.view->cells().first()->height(), int(c.view->h() / 2));
  EXPECT_GT(c.view->cells().first()->height(), 0);
  for (int page : {1, 2, 3}) {
    SCOPED_TRACE(page);
    c.view->pageDownButton()->click();
    const int top = std::min(c.view->cells().at((page - 1) * 4)->y(), bar->maximum());
    EXPECT_TRUE(vptest::waitUntil([&] { return bar->value() == top; })) << bar->value() << " vs " << top;
  }
  EXPECT_GT(bar->value(), c.view->cells().at(4)->y() / 2);
  c.view->pageUpButton()->click();
  c.view->pageUpButton()->click();
  const int first = c.view->cells().at(0)->y();
  EXPECT_TRUE(vptest::waitUntil([&] { return bar->value() == first; })) << bar->value() << " vs " << first;
}

TEST(PickAFileContentView, MeasuresItsStackAndPrintsTheSameText) {
  ResourceOverride resources(resourcesWith(QStringLiteral("measure"), {"a.png"}));
  PickAFileContentView screen;
  EXPECT_EQ(screen.geometryLabel()->text(), "PickAFileContentView geometry size = w=50.0 and h=50.0");
  screen.resize(700, 500);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.w() != 50.0 && screen.h() != 50.0; }));
  EXPECT_LT(screen.w(), 700);
  const QString text = QStringLiteral("PickAFileContentView geometry size = w=%1.0 and h=%2.0")
                           .arg(int(screen.w()))
                           .arg(int(screen.h()));
  EXPECT_EQ(screen.geometryLabel()->text(), text);
  vptest::CapturedOutput out;
  screen.debugButton()->click();
  EXPECT_EQ(out.lines(), QStringList{text});
}

TEST(PickAFileContentView, TheSheetsCloseButtonSaysSoAndDismissDoesNot) {
  ResourceOverride resources(resourcesWith(QStringLiteral("closing"), {"a.png", "b.png"}));
  PickAFileContentView screen;
  screen.resize(700, 500);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  for (const bool useCloseButton : {true, false}) {
    SCOPED_TRACE(useCloseButton);
    screen.selectFileButton()->click();
    ASSERT_TRUE(screen.showImagePicker());
    QPointer<QDialog> sheet = screen.collectionSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_GE(sheet->width(), int(screen.w()));
    EXPECT_GE(sheet->height(), int(screen.h()));
    ImageCollectionView* collection = screen.collectionView();
    ASSERT_EQ(collection->images().size(), 2);
    vptest::CapturedOutput out;
    if (useCloseButton)
      collection->findChild<QToolButton*>(QStringLiteral("dismissButton"))->click();
    else
      collection->dismissButton()->click();
    EXPECT_EQ(out.contains("did user select or cancel dismissing..."), useCloseButton);
    EXPECT_FALSE(screen.showImagePicker());
    EXPECT_TRUE(vptest::waitUntil([&] { return sheet.isNull(); }));
  }
}

TEST(PickAFileContentView, ADoubleClickOpensTheDetailCancelClosesItSelectKeepsTheFile) {
  ResourceOverride resources(resourcesWith(QStringLiteral("detail"), {"a.png", "b.png"}));
  PickAFileContentView screen;
  screen.resize(700, 500);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.selectFileButton()->click();
  QPointer<QDialog> sheet = screen.collectionSheet();
  ImageCollectionView* collection = screen.collectionView();
  ASSERT_TRUE(sheet && QTest::qWaitForWindowExposed(sheet));
  ImageView* cell = collection->cells().at(1);
  const auto pause = [] { vptest::spinFor(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50); };

  for (int round = 0; round < 2; ++round) {  // the same cell opens again after Cancel
    SCOPED_TRACE(round);
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    EXPECT_EQ(collection->detailSheet(), nullptr) << "a single click does nothing";
    pause();
    doubleClick(cell);
    ASSERT_TRUE(screen.selectedImageURL()().has_value());
    EXPECT_EQ(*screen.selectedImageURL()(), cell->imageFile());
    ASSERT_NE(collection->detailView(), nullptr);
    EXPECT_EQ(collection->detailView()->selectedImageFile(), cell->imageFile());
    FittedImageView* picture = collection->detailView()->picture();
    ASSERT_TRUE(vptest::waitUntil([&] { return picture->isDecoded(); }));
    EXPECT_FALSE(picture->image().isNull());
    QPointer<QDialog> detail = collection->detailSheet();
    collection->detailView()->cancelButton()->click();
    EXPECT_FALSE(screen.selectedImageURL()().has_value());
    EXPECT_TRUE(vptest::waitUntil([&] { return detail.isNull(); }));
    pause();
  }

  doubleClick(cell);
  ASSERT_NE(collection->detailView(), nullptr);
  const QUrl chosen = cell->imageFile().url;  // the cell goes with the sheet
  QPointer<QDialog> detail = collection->detailSheet();
  vptest::CapturedOutput out;
  collection->detailView()->selectButton()->click();
  EXPECT_TRUE(vptest::waitUntil([&] { return detail.isNull() && sheet.isNull(); }));
  EXPECT_FALSE(screen.showImagePicker());
  ASSERT_TRUE(screen.selectedImageURL()().has_value());
  EXPECT_EQ(screen.selectedImageURL()()->url, chosen);
  EXPECT_FALSE(out.contains("did user select or cancel dismissing..."));
}

TEST(PickAFileContentView, ListsTheWatchedFoldersNoticesWhileShownAndLeavesTheGrid) {
  ResourceOverride resources(resourcesWith(QStringLiteral("watching"), {"a.png"}));
  // The watched path is relative to the working directory.
  const QString base = vptest::freshFolder(QStringLiteral("cwd"));
  const QString watched = base + '/' + QString::fromUtf8(kWatchedCollectionFolder);
  ASSERT_TRUE(QDir().mkpath(watched));
  WorkingDirectory cwd(base);

  vptest::CapturedOutput out;
  PickAFileContentView screen;
  screen.resize(700, 500);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  EXPECT_TRUE(out.contains("started startObserving..."));
  EXPECT_FALSE(screen.changesLabel()->isVisible());
  screen.selectFileButton()->click();
  ImageCollectionView* collection = screen.collectionView();
  ASSERT_TRUE(collection && QTest::qWaitForWindowExposed(screen.collectionSheet()));
  const QList<ImageFile> shown = collection->images();

  writeFile(watched + QStringLiteral("/new.jpg"), "x");
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.folderObserver().changes.value().isEmpty(); }));
  vptest::spinFor(200);
  EXPECT_EQ(screen.folderObserver().changes.value(), QStringList{notice(watched)});
  EXPECT_TRUE(screen.changesLabel()->isVisible());
  EXPECT_EQ(screen.changesLabel()->text(), "folderObserver.changes... [\"" + notice(watched) + "\"]");
  EXPECT_EQ(collection->images(), shown) << "the grid is not listed again";

  ASSERT_TRUE(QFile::rename(watched + QStringLiteral("/new.jpg"), watched + QStringLiteral("/renamed.jpg")));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.folderObserver().changes.value().size() == 2; }));
  EXPECT_EQ(screen.changesLabel()->text(),
            "folderObserver.changes... [\"" + notice(watched) + "\", \"" + notice(watched) + "\"]");

  screen.collectionSheet()->reject();
  screen.hide();
  EXPECT_TRUE(out.contains("cleaning up PickAFileContentView..."));
  EXPECT_TRUE(out.contains("stopObserving..."));
  writeFile(watched + QStringLiteral("/later.jpg"), "x");
  vptest::spinFor(200);
  EXPECT_EQ(screen.folderObserver().changes.value().size(), 2) << "not watched while hidden; the list is kept";
}

TEST(PickAFileContentView, AMissingWatchedFolderShowsNoNotices) {
  const QString base = vptest::freshFolder(QStringLiteral("emptycwd"));
  WorkingDirectory cwd(base);
  vptest::CapturedOutput out;
  PickAFileContentView screen;
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  EXPECT_TRUE(out.contains("Failed to open folder for observation"));
  EXPECT_FALSE(screen.changesLabel()->isVisible());
}

// Camera photos in the grid: decoded off the window's thread at the size of
// their cells while the window answers, a HEIC as well as a JPEG; a file
// that is no picture says so.
TEST(ImageCollectionView, CameraPhotosShowWhileTheWindowAnswers) {
  const QString root = resourcesWith(QStringLiteral("camera"), {}, {"broken.jpg"});
  const QString folder = root + QStringLiteral("/TestCollectionViewFolder");
  const QList<demotest::CameraPhoto> photos = demotest::cameraPhotos(folder);
  ResourceOverride resources(root);
  Collection c;
  demotest::LongestStall stall;
  ASSERT_EQ(c.view->cells().size(), photos.size() + 1);
  for (ImageView* cell : c.view->cells()) {
    SCOPED_TRACE(cell->imageFile().name.toStdString());
    FittedImageView* picture = cell->picture();
    ASSERT_TRUE(vptest::waitUntil([&] { return picture->isDecoded(); }, 60000));
    EXPECT_EQ(picture->image().isNull(), cell->imageFile().name == QLatin1String("broken"));
    if (!picture->image().isNull()) {
      EXPECT_LE(std::max(picture->image().width(), picture->image().height()),
                int(std::ceil(std::max(picture->width(), picture->height()) * picture->devicePixelRatioF())) + 1);
    }
  }
  EXPECT_LT(stall.ms(), demotest::kLongestStallMs);
  EXPECT_EQ(shownPicturesDecodedOnWindowThread(), 0);
}
