/*
 * Checks deep pretty printing, the building of a layout from XML, the saving and loading of layout
 * files, and the layout sample screen down to single pixels. Console output is evidence in many
 * tests: a CapturedOutput is set up before the call in question and its lines are compared
 * afterwards. The file tests work in folders from freshFolder or on a small mounted disk, while
 * the button test uses layout.xml in the documents folder and so removes it first. Tests that grab
 * pixels wait until the window is exposed, then map widget positions into the screen.
 */
#include "composition/FloatingViews.h"
#include "composition/LayoutModel.h"
#include "composition/LayoutSample.h"
#include "composition/PrettyPrintDeep.h"

#include "platform/Assets.h"
#include "platform/Folders.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace {

QStringList dumpLines(const vp::DumpValue& value, qint64 level = 0) {
  vptest::CapturedOutput captured;
  vp::prettyPrintDeep(value, level);
  return captured.lines();
}

TEST(PrettyPrintDeep, MemberLines) {
  using vp::DumpValue;
  const DumpValue inner = DumpValue::structure("Inner", {{"n", vp::dumpValue(qint64(3))}});
  const DumpValue value = DumpValue::structure(
      "Outer", {{"empty", DumpValue::optional(std::nullopt)},
                {"named", DumpValue::optional(vp::dumpValue(QString("hi")))},
                {"Some", vp::dumpValue(QString("shown bare"))},
                {"list", DumpValue::collection(0, "[]")},
                {"", vp::dumpValue(1.0)},
                {"inner", inner},
                {"size", vp::dumpValue(QSizeF(2, 3.5))}});
  // A nested structure prints its own indented header after the label, so inner gives two spaces,
  // "inner: ", then two more spaces and "Inner:". Its fields sit at level 2, four spaces in. The
  // value of an optional and a member labelled Some print in brackets from column zero, without a
  // label.
  const QStringList expected{
      "Outer:",
      "  empty: <optional>",
      "  named: <optional>",
      "[hi]",
      "[shown bare]",
      "  list: [0 items]",
      "[]",
      "  inner:   Inner:",
      "    n: 3",
      "  size:   CGSize:",
      "    width: 2.0",
      "    height: 3.5",
  };
  EXPECT_EQ(dumpLines(value), expected);
  EXPECT_EQ(dumpLines(inner, 2), (QStringList{"    Inner:", "      n: 3"}));
  // A list dumped directly: its header only.
  EXPECT_EQ(dumpLines(DumpValue::collection(2, "[1, 2]")).size(), 1);
}

TEST(LayoutParserDelegate, BuildsTheLastLayout) {
  vp::LayoutParserDelegate d;
  // An image ahead of the first layout must do no harm, the second layout element replaces the
  // first, and the text element after the closing tag still lands in the last layout.
  ASSERT_TRUE(vp::parseXml(R"(<r><image src="early.png"/>
      <layout width="8" height="10" dpi="300"><image src="a.png" x="1" y="bad"/></layout>
      <layout width="4" height="x" dpi="72"> some text </layout>
      <text string="t" fontSize="9.5"/></r>)", d));
  ASSERT_TRUE(d.layout);
  EXPECT_EQ(d.layout->width, 4);
  // The height "x" is no number and reads as 0.
  EXPECT_EQ(d.layout->height, 0);
  EXPECT_FALSE(d.layout->image);  // dropped by the second layout element
  ASSERT_TRUE(d.layout->text);
  EXPECT_EQ(d.layout->text->fontSize, 9.5);
  EXPECT_EQ(d.layout->dummyText, (vp::myText{"dummytext", 0, 0, 50, 2, 10}));
  EXPECT_FALSE(d.currentElement);

  const QStringList lines = dumpLines(d.layout->dump());
  EXPECT_EQ(lines.value(0), "Layout:");
  EXPECT_EQ(lines.value(4), "  image: <optional>");
  EXPECT_EQ(lines.value(5), "  text: <optional>");
  EXPECT_EQ(lines.value(6), "    myText:");
  EXPECT_EQ(lines.value(7), "      string: [t]");
  EXPECT_EQ(lines.last(), "  mystring: [preset string]");
}

class LayoutFileTest : public ::testing::Test {
 protected:
  QUrl file(const QString& name) { return QUrl::fromLocalFile(vptest::freshFolder("layout") + "/" + name); }
  // Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open
  // therefore ends only this helper and the calling test runs on, though marked failed. The bytes
  // are flushed when f is destroyed, before the caller loads the file.
  static void write(const QUrl& url, const QByteArray& bytes) {
    QFile f(url.toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

TEST_F(LayoutFileTest, ExactBytesAndRoundTrip) {
  EXPECT_EQ(vp::layoutXmlText({800, 1000}, {200, 300.8}, {0, 0}),
            "<layout>\n    <page size=\"800.0x1000.0\" />\n    <image size=\"200.0x300.8\" offset=\"0.0x0.0\" />\n</layout>");
  // Very large and very small values switch to exponent form, with a sign, at least two exponent
  // digits and no ".0": 1e16 becomes 1e+16.
  EXPECT_EQ(vp::layoutXmlText({1e16, 1e-05}, {-2.5, 0.1}, {3, -4}),
            "<layout>\n    <page size=\"1e+16x1e-05\" />\n    <image size=\"-2.5x0.1\" offset=\"3.0x-4.0\" />\n</layout>");

  const QUrl url = file("layout.xml");
  // The second record holds values that are hard to keep in text: a third has no finite decimal
  // form, and 1e16 makes the loader read an exponent.
  for (const vp::LayoutRecord& record : {vp::LayoutRecord{{800, 1000}, {200, 300.8}, {0, 0}},
                                         vp::LayoutRecord{{0.1, 1e16}, {1.0 / 3, 7}, {-12.25, 5e-7}}}) {
    vp::saveLayoutToXML(record.pageSize, record.imageSize, record.imageOffset, url);
    vptest::CapturedOutput captured;
    EXPECT_EQ(vp::loadLayoutFromXML(url), record);
    EXPECT_TRUE(captured.contains("Parsing completed successfully."));
  }
}

// A small file fails only when its bytes leave the buffer, at the very end.
TEST_F(LayoutFileTest, AFullDiskKeepsTheOldFile) {
  vptest::SmallDisk disk(vptest::freshFolder("layout-disk"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/layout.xml";
  // Gives an empty array when the file can't be opened, which is why the first save is checked for
  // content below: otherwise two failed reads would compare equal.
  auto bytes = [&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  vp::saveLayoutToXML({800, 1000}, {200, 300}, {0, 0}, QUrl::fromLocalFile(path));
  const QByteArray before = bytes();
  ASSERT_FALSE(before.isEmpty());
  // Filling comes after the first save, so that only the second one runs out of room.
  disk.fill();
  vptest::CapturedOutput out;
  vp::saveLayoutToXML({1, 2}, {3, 4}, {5, 6}, QUrl::fromLocalFile(path));
  EXPECT_TRUE(bytes() == before) << bytes().toStdString();
  EXPECT_EQ(out.lines(), QStringList{"Failed to write XML file: Cannot write " + path + ": No space left on device"});
}

// The cases fit a split at lower-case x in which pieces that are not numbers drop out and exactly
// two numbers must be left. So 800xabcx1000 still gives 800 and 1000, while 800x leaves one
// number, 800x1000x5 leaves three, and the space in "800x 1000" spoils the second.
TEST_F(LayoutFileTest, SizePairs) {
  struct Case {
    const char* text;
    // Empty means the pair is rejected: loading still succeeds and the page size is 0 by 0.
    std::optional<QSizeF> page;
  } cases[] = {
      {"800x1000", QSizeF(800, 1000)}, {"800xx1000", QSizeF(800, 1000)}, {"x800x1000", QSizeF(800, 1000)},
      {"800xabcx1000", QSizeF(800, 1000)}, {"800x", {}}, {"800x1000x5", {}}, {"800X1000", {}}, {"800x 1000", {}},
  };
  for (const Case& c : cases) {
    const QUrl url = file("pairs.xml");
    // The root is not a layout element and the page lies two levels down, so the loader has to go
    // by the element's name and not its place.
    write(url, QString(R"(<other><deep><page size="%1"/></deep></other>)").arg(c.text).toUtf8());
    const std::optional<vp::LayoutRecord> record = vp::loadLayoutFromXML(url);
    ASSERT_TRUE(record) << c.text;
    EXPECT_EQ(record->pageSize, c.page.value_or(QSizeF(0, 0))) << c.text;
  }
}

TEST_F(LayoutFileTest, ReadFailures) {
  vptest::CapturedOutput captured;
  EXPECT_FALSE(vp::loadLayoutFromXML(file("missing.xml")));
  EXPECT_TRUE(captured.contains("Failed to read XML file: "));
  const QUrl broken = file("broken.xml");
  write(broken, "<layout><page size=\"1x2\"></layout>");
  EXPECT_FALSE(vp::loadLayoutFromXML(broken));
  EXPECT_TRUE(captured.contains("XML Parser Error: "));
  EXPECT_TRUE(captured.contains("Failed to parse XML file"));
}

TEST(LayoutSampleScreen, ReadoutsAndButtons) {
  // A file left by an earlier run would make the first load succeed.
  QFile::remove(vp::Folders::documents() + "/layout.xml");
  vp::LayOutSampleContentView screen("parent1");
  screen.resize(600, 800);
  screen.show();
  EXPECT_EQ(screen.readouts(), (QStringList{"offset = 0.000 , 0.000", "myrect =  (0.000,0.000),(0.000,0.000)",
                                            "myrect.minX,minY = 0.000000, 0.000000"}));
  vptest::CapturedOutput captured;
  screen.findChild<QPushButton*>("loadLayout")->click();
  EXPECT_TRUE(captured.contains("loadLayoutFromXML failed???"));
  screen.findChild<QPushButton*>("saveLayout")->click();
  QFile saved(vp::Folders::documents() + "/layout.xml");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), vp::layoutXmlText({800, 1000}, {200, 300.8}, {0, 0}));
  captured.clear();
  screen.findChild<QPushButton*>("loadLayout")->click();
  const QStringList lines = captured.lines();
  const int at = lines.indexOf("layout");
  // indexOf gives -1 when the line is absent, and the slice would then start at the top.
  ASSERT_GE(at, 0);
  EXPECT_EQ(lines.mid(at + 1, 4),
            (QStringList{"(pageSize: CGSize, imageSize: CGSize, imageOffset: CGSize):", "  pageSize:   CGSize:",
                         "    width: 800.0", "    height: 1000.0"}));

  // The card is half the displayed paper's width and height.
  vp::PaperView paper;
  // The paper's ratio here is 0.8, so the height of 500 is the limit and the width is 500 * 0.8 =
  // 400.
  const vp::PaperView::Geometry g = paper.geometryFor(QSizeF(1000, 500));
  EXPECT_EQ(g.paper, QSizeF(400, 500));
  EXPECT_EQ(g.card, QSizeF(200, 250));
}

TEST(LayoutSampleScreen, PaperFramesAndItsWhiteSheet) {
  vp::LayOutSampleContentView screen("parent1");
  screen.resize(600, 800);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  auto* title = screen.findChild<QLabel*>("paperTitle");
  ASSERT_NE(title, nullptr);
  QWidget* sheet = title->parentWidget();
  const QImage shot = screen.grab().toImage();
  const QPoint origin = sheet->mapTo(&screen, QPoint(0, 0));
  // The green frame runs along the sheet's edge; inside it the paper is white.
  EXPECT_EQ(shot.pixelColor(origin + QPoint(1, sheet->height() / 2)), QColor(0, 128, 0));
  EXPECT_EQ(shot.pixelColor(origin + QPoint(8, sheet->height() - 8)), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(origin + QPoint(sheet->width() - 8, 8)), QColor(Qt::white));
  // The texts on the sheet (the photo's captions among them) carry no frame
  // of the sheet's; the title keeps its own black one.
  const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
  ASSERT_GT(labels.size(), 2);
  for (QLabel* label : labels) {
    if (label == title) continue;
    EXPECT_EQ(label->contentsRect(), label->rect()) << label->objectName().toStdString() << " "
                                                    << label->text().toStdString();
  }
  EXPECT_EQ(title->contentsRect(), title->rect().adjusted(3, 3, -3, -3));

  // Round the paper's whole area: a red frame 6 wide laid over the outer
  // edge of the purple one 12 wide, so 6 of purple show inside the red.
  QWidget* area = screen.findChild<QWidget*>("paperFrame");
  ASSERT_NE(area, nullptr);
  const QPoint at = area->mapTo(&screen, QPoint(0, 0));
  const QColor red(Qt::red), purple(128, 0, 128);
  // The left side is probed at both ends of each band: pixels 0 to 5 are red and 6 to 11 purple.
  // On the right, width - 1 is the outermost pixel and width - 10 lies nine further in, so it is
  // purple.
  struct Probe {
    QPoint point;
    QColor colour;
  } probes[] = {
      {{0, area->height() / 2}, red},
      {{5, area->height() / 2}, red},
      {{6, area->height() / 2}, purple},
      {{11, area->height() / 2}, purple},
      {{area->width() / 2, 2}, red},
      {{area->width() / 2, 9}, purple},
      {{area->width() - 1, area->height() / 2}, red},
      {{area->width() - 10, area->height() / 2}, purple},
      {{area->width() / 2, area->height() - 3}, red},
      {{area->width() / 2, area->height() - 8}, purple},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(shot.pixelColor(at + p.point), p.colour) << p.point.x() << "," << p.point.y();
}

// At the sizes users have, the sheet's title, the photo's picture and the
// photo's texts laid over the sheet stay apart, and the texts show inside
// the sheet.
TEST(LayoutSampleScreen, SheetTitlePhotoAndPhotoTextsStayApart) {
  for (const QSize size : {QSize(800, 600), QSize(800, 571), QSize(1000, 800), QSize(1000, 771)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    vp::LayOutSampleContentView screen("parent1");
    screen.resize(size);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    screen.grab();  // lays the photo's texts out as they are drawn
    auto* title = screen.findChild<QLabel*>("paperTitle");
    auto* photo = screen.findChild<vp::FloatingImageView*>();
    ASSERT_TRUE(title && photo);
    QWidget* sheet = title->parentWidget();
    const QRect titleRect(title->mapTo(&screen, QPoint(0, 0)), title->size());
    const QRect sheetRect(sheet->mapTo(&screen, QPoint(0, 0)), sheet->size());
    // The picture, scaled to fit the photo's area, as drawn.
    const QSizeF picture = QSizeF(vp::assetImage("bgremoval").size()).scaled(QSizeF(photo->content()->size()),
                                                                             Qt::KeepAspectRatio);
    // An empty rectangle intersects nothing, so a missing picture would let the title check below
    // pass.
    ASSERT_FALSE(picture.isEmpty());
    // The scaled picture is centred in the content: a 225 x 300 picture in a 400 x 300 area starts
    // at x = (400 - 225) / 2 = 87.5.
    const QRectF pictureInContent(QPointF((photo->content()->width() - picture.width()) / 2,
                                          (photo->content()->height() - picture.height()) / 2),
                                  picture);
    // The content's transform gives the place within the photo, toAlignedRect rounds outwards so
    // that no partly covered pixel is lost, and the photo's own position on the screen is added
    // last.
    const QRect pictureRect = photo->contentTransform().mapRect(pictureInContent).toAlignedRect().translated(
        photo->mapTo(&screen, QPoint(0, 0)));
    EXPECT_FALSE(pictureRect.intersects(titleRect)) << "the picture over the title";
    QList<QRect> texts;
    for (QLabel* line : {photo->captionLabel(), photo->currentZoomLabel(), photo->totalZoomLabel()}) {
      SCOPED_TRACE(line->text().toStdString());
      const QRectF inContent(line->mapTo(photo->content(), QPoint(0, 0)), QSizeF(line->size()));
      const QRect drawn =
          photo->contentTransform().mapRect(inContent).toAlignedRect().translated(photo->mapTo(&screen, QPoint(0, 0)));
      EXPECT_FALSE(drawn.intersects(titleRect)) << "over the title";
      EXPECT_TRUE(sheetRect.contains(drawn));
      // Each text is checked against the ones before it, which covers all three pairs.
      for (const QRect& other : texts) EXPECT_FALSE(drawn.intersects(other));
      texts << drawn;
    }
  }
}

}  // namespace
