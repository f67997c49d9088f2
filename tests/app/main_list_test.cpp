#include "app/ErrorContentView.h"
#include "app/MainContentView.h"
#include "app/PathStore.h"
#include "app/Router.h"
#include "support/HostileFiles.h"
#include "support/LayoutCheck.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "views/CommandChannel.h"
#include "views/Presentation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace vp;

namespace {

class MainListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(700, 900);
    list = new MainContentView(&window);
    list->resize(window.size());
    window.show();
  }

  void clickRow(const QString& title) {
    QListWidgetItem* item = list->rowItem(title);
    ASSERT_NE(item, nullptr) << title.toStdString();
    list->list()->scrollToItem(item);
    QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                      list->list()->visualItemRect(item).center());
  }

  QWidget window;
  MainContentView* list = nullptr;
};

QString errorDetail(QWidget* screen) {
  auto* error = qobject_cast<ErrorContentView*>(screen);
  return error ? error->detailmesg() : QString();
}

}  // namespace

// Every row of the list reaches an entry of the router, except the two the
// list has without one; the router's one entry without a row ("test") is
// pushed by the sign-in screen.
TEST_F(MainListTest, RowsAndRoutesMatch) {
  QStringList rows;
  for (const auto& section : list->sections())
    for (const auto& row : section.rows) rows << row.identifier;
  QStringList routes;
  for (const Route& r : routeTable()) routes << QString::fromLatin1(r.identifier);
  QStringList unrouted, unlisted;
  for (const QString& id : rows)
    if (!routes.contains(id)) unrouted << id;
  for (const QString& id : routes)
    if (!rows.contains(id)) unlisted << id;
  EXPECT_EQ(unrouted, QStringList({"testuploader2", "imagecropper"}));
  EXPECT_EQ(unlisted, QStringList({"test"}));
  EXPECT_EQ(rows.removeDuplicates(), 0);
}

TEST(Router, UnknownIdentifiersGetTheErrorScreen) {
  RouteContext context;
  for (const QString& id : {QString(), QStringLiteral("TestToast"), QStringLiteral("testuploader2")}) {
    std::unique_ptr<QWidget> screen(retrieveView(id, true, context));
    auto* error = qobject_cast<ErrorContentView*>(screen.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->mainmesg(), QStringLiteral("ERROR"));
    EXPECT_EQ(error->detailmesg(), QStringLiteral("Unable to Construct View for identifier[%1]").arg(id));
    EXPECT_FALSE(backButtonHidden(error));
  }
}

TEST_F(MainListTest, ShowsItsSectionsWithTheExactTitles) {
  const auto sections = list->sections();
  ASSERT_EQ(sections.size(), 5u);
  QStringList headers;
  for (const auto& s : sections) headers << s.header;
  EXPECT_EQ(headers, QStringList({"HOME", "Quendarine", "More", "More", "MacOS"}));
  EXPECT_NE(list->rowItem("TestCollectionView = 50.000000,50.000000"), nullptr);
  EXPECT_NE(list->rowItem("StoryBoardView = 50.000000,50.000000"), nullptr);
  int rows = 0;
  for (const auto& s : sections) rows += static_cast<int>(s.rows.size());
  EXPECT_EQ(rows, 29);
}

// Screens whose routes are not built yet: they open the error screen for
// now. Take an identifier off this list when its screen lands; the list is
// empty once every screen is built.
const QStringList kNotBuiltYet = {};

TEST_F(MainListTest, EveryRowPushesItsScreenAndTheCloseButtonPopsIt) {
  // The screens that keep the system back button; every other one hides it.
  const QStringList keepBack = {"testmemory", "testuploader", "quendarine"};
  for (const auto& section : list->sections()) {
    for (const auto& row : section.rows) {
      // The browser screen needs the web engine, which sanitised builds
      // leave out; its route is covered by the browser's own tests.
      if (row.identifier == QLatin1String("webview")) continue;
      SCOPED_TRACE(row.title.toStdString());
      clickRow(row.title);
      ASSERT_EQ(list->navigationStack()->path(), QStringList{row.identifier});
      QWidget* screen = list->navigationStack()->topScreen();
      const bool unrouted =
          row.identifier == QLatin1String("testuploader2") || row.identifier == QLatin1String("imagecropper");
      if (unrouted || kNotBuiltYet.contains(row.identifier)) {
        EXPECT_EQ(errorDetail(screen), "Unable to Construct View for identifier[" + row.identifier + "]")
            << (unrouted ? "" : "built now: take it off kNotBuiltYet");
        EXPECT_FALSE(backButtonHidden(screen));
      } else {
        EXPECT_EQ(qobject_cast<ErrorContentView*>(screen), nullptr) << errorDetail(screen).toStdString();
        EXPECT_EQ(backButtonHidden(screen), !keepBack.contains(row.identifier));
      }
      auto* close = screen->findChild<QToolButton*>(QStringLiteral("dismissButton"));
      ASSERT_NE(close, nullptr);
      QTest::mouseClick(close, Qt::LeftButton);
      ASSERT_EQ(list->navigationStack()->depth(), 0);
    }
  }
}

// An 800 x 600 window leaves the main list 800 x 571 under its title bar:
// every screen fits there or scrolls, with nothing squeezed or cut off.
TEST_F(MainListTest, EveryScreenFitsOrScrollsInAnEightHundredBySixHundredWindow) {
  window.resize(800, 571);
  list->resize(window.size());
  for (const auto& section : list->sections()) {
    for (const auto& row : section.rows) {
      if (row.identifier == QLatin1String("webview")) continue;  // needs the web engine
      SCOPED_TRACE(row.identifier.toStdString());
      list->navigationStack()->push(row.identifier);
      for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      }
      const QStringList cut = vptest::cutWidgets(&window);
      EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
      list->navigationStack()->popToRoot();
    }
  }
}

TEST_F(MainListTest, APurpleHeadingOverAYellowList) {
  QLabel* heading = list->heading();
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), "optional title");
  EXPECT_TRUE(heading->isVisible());
  EXPECT_GT(heading->font().pointSizeF(), list->list()->font().pointSizeF());
  const QImage shot = list->navigationStack()->root()->grab().toImage();
  // Heading above the list, in purple.
  EXPECT_LT(heading->mapTo(list->navigationStack()->root(), QPoint()).y(),
            list->list()->mapTo(list->navigationStack()->root(), QPoint()).y());
  bool purple = false;
  const QRect box(heading->mapTo(list->navigationStack()->root(), QPoint()), heading->size());
  for (int y = box.top(); y <= box.bottom() && !purple; ++y)
    for (int x = box.left(); x <= box.right() && !purple; ++x) {
      const QColor c = shot.pixelColor(x, y);
      purple = c.red() > 120 && c.blue() > 160 && c.green() < 140;
    }
  EXPECT_TRUE(purple);
  // Below the last row the list's background is yellow.
  const QPoint below(list->list()->width() / 2, list->list()->height() - 3);
  EXPECT_EQ(list->list()->viewport()->grab().toImage().pixelColor(list->list()->viewport()->mapFrom(list->list(), below)),
            QColor(Qt::yellow));
}

TEST_F(MainListTest, ReturnToTopLevelPopsThePushedScreen) {
  clickRow("image cropper");
  ASSERT_EQ(list->navigationStack()->depth(), 1);
  vptest::CapturedOutput out;
  postCommand({{command::commandKey, command::returnToTopLevel}});
  ASSERT_TRUE(vptest::waitUntil([&] { return list->navigationStack()->depth() == 0; }));
  EXPECT_TRUE(out.lines().contains("no action...for notification:"));
}

TEST_F(MainListTest, ErrorScreenDismissButtonPopsIt) {
  clickRow("test uploader2...");
  auto* error = qobject_cast<ErrorContentView*>(list->navigationStack()->topScreen());
  ASSERT_NE(error, nullptr);
  QTest::mouseClick(error->dismissButton(), Qt::LeftButton);
  EXPECT_EQ(list->navigationStack()->depth(), 0);
}

TEST_F(MainListTest, RecordsTheScreenOnShowPerWindow) {
  // First showing of the list (in SetUp) stored "dragginglist".
  EXPECT_EQ(list->navigationPath(), QVariant(QStringLiteral("dragginglist")));
  vptest::CapturedOutput out;
  clickRow("image cropper");
  EXPECT_TRUE(out.lines().contains("on Appear for navigationpath222 = Optional(\"dragginglist\")"));
  EXPECT_EQ(list->navigationPath(), QVariant(QStringLiteral("imagecropper")));
  list->navigationStack()->pop();
  EXPECT_TRUE(out.lines().contains("on Disappear for navigationpath222 = Optional(\"imagecropper\")"));
  EXPECT_EQ(list->navigationPath(), QVariant(QString()));
  // The stack starts at the list, whatever is stored.
  EXPECT_TRUE(out.contains("starting with NO navigationPath..."));
}

TEST(PathStore, LoadsAValidFileAndReportsBadOnes) {
  const QString folder = vptest::freshFolder("pathstore");
  const QString file = folder + "/SavedPathStore";
  auto write = [&](const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  auto read = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };

  {
    vptest::CapturedOutput out;
    PathStore store(file, nullptr);
    EXPECT_TRUE(out.lines().contains("Failed to get saved navigation data..."));
    EXPECT_TRUE(store.path().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
  }
  for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("{\"a\":1}")}) {
    write(bad);
    vptest::CapturedOutput out;
    PathStore store(file, nullptr);
    EXPECT_TRUE(out.lines().contains("failed to decode saved navigation data...")) << bad.constData();
    EXPECT_TRUE(store.path().isEmpty());
    EXPECT_EQ(read(), bad);  // left unchanged
  }
  // The codable form: pairs of type tag and JSON text, last identifier first.
  const QByteArray codable = R"(["Swift.String","\"test\"","Swift.String","\"testtoast\""])";
  for (const QByteArray& saved : {codable, QByteArray("[ \"testtoast\" , \"test\" ]")}) {  // and the older plain array
    write(saved);
    PathStore store(file, nullptr);
    EXPECT_EQ(store.path(), QStringList({"testtoast", "test"})) << saved.constData();
    EXPECT_EQ(read(), codable);  // saved again, in the codable form
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"SavedPathStore"});  // no temporary left
  for (const QByteArray& bad : {QByteArray(R"(["Swift.Int","1"])"), QByteArray(R"(["Swift.String","test"])"),
                                QByteArray(R"(["Swift.String"])")}) {
    write(bad);
    vptest::CapturedOutput out;
    PathStore store(file, nullptr);
    EXPECT_TRUE(out.lines().contains("failed to decode saved navigation data...")) << bad.constData();
    EXPECT_TRUE(store.path().isEmpty());
  }
}

TEST(PathStore, OddIdentifiersSurviveTheRoundTrip) {
  const QStringList path = {"a \"quoted\" one", "ünïcode", "back\\slash", ""};
  EXPECT_EQ(decodeNavigationPath(encodeNavigationPath(path)), path);
  const QString file = vptest::freshFolder("modelobject") + "/SavedPathStore";
  MyModelObject model(file, nullptr);
  model.setPath(path);
  EXPECT_FALSE(QFile::exists(file));  // only save() writes
  model.save();
  EXPECT_EQ(PathStore(file, nullptr).path(), path);
}

// A link to /dev/zero, a FIFO without a writer, a huge sparse file, and a
// valid file far larger than any path: read as the stores read their
// files, none is waited on or read; each is moved aside and the store
// starts empty.
TEST(PathStore, WhatIsNotASavedPathIsMovedAsideUnread) {
  const QString folder = vptest::freshFolder("pathstore-hostile");
  const QString file = folder + "/SavedPathStore";
  QList<vptest::HostilePlacement> placements = vptest::hostilePlacements();
  placements.append({"valid but 2 MB",
                     [](const QString& path) {
                       QFile f(path);
                       return f.open(QIODevice::WriteOnly) &&
                              f.write(encodeNavigationPath(QStringList(20000, QString(100, 'x')))) > (2 << 20);
                     },
                     [](const QString& path) { return QFileInfo(path).size() > (2 << 20); }});
  for (const vptest::HostilePlacement& h : placements) {
    ASSERT_TRUE(h.place(file)) << h.name.toStdString();
    vptest::CapturedOutput out;
    PathStore store(file, nullptr);
    EXPECT_TRUE(store.path().isEmpty()) << h.name.toStdString();
    ASSERT_EQ(out.lines().size(), 2) << out.lines().join('\n').toStdString();
    EXPECT_EQ(out.lines().at(0), "Failed to get saved navigation data...");
    const QString aside = out.lines().at(1).section("moved aside to ", 1);
    EXPECT_TRUE(h.same(aside)) << out.lines().at(1).toStdString();
    EXPECT_FALSE(QFileInfo(file).exists() || QFileInfo(file).isSymLink()) << h.name.toStdString();
    QFile::remove(aside);
  }
}

// A save that fails (a full disk) says why once, keeps the path, and goes
// through by itself once there is room again.
TEST(PathStore, AFailedSaveIsSaidOnceAndTriedAgain) {
  vptest::SmallDisk disk(vptest::freshFolder("pathstore-disk"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString file = disk.path() + "/SavedPathStore";
  PathStore store(file, nullptr);
  disk.fill();
  vptest::CapturedOutput out;
  store.setPath({"x"});
  store.setPath({"x", "y"});
  EXPECT_EQ(out.lines(), QStringList{"Failed to save navigation data: No space left on device"});
  EXPECT_EQ(store.path(), QStringList({"x", "y"}));
  EXPECT_FALSE(QFile::exists(file));
  disk.makeRoom();
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && decodeNavigationPath(f.readAll()) == QStringList({"x", "y"});
      },
      15000));
  EXPECT_EQ(out.lines().size(), 1);
}
