#include "composition/LayoutRenderer.h"
#include "composition/NumberText.h"

#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <cmath>

namespace {

const QString kOut = "out.jpg";

class LayoutRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = vptest::freshFolder("render");
    vp::Bundle::main().setResourcePathOverride(vptest::freshFolder("resources"));
    QDir(vp::Folders::desktop()).removeRecursively();
    QDir().mkpath(vp::Folders::desktop());
  }
  void TearDown() override { vp::Bundle::main().setResourcePathOverride(QString()); }

  QString out() const { return folder + "/" + kOut; }
  // Renders and reads back the page; a null image when nothing was written.
  QImage render(const QString& xml) {
    QFile::remove(out());
    vp::RenderLayoutToJPG_multi(xml, out());
    return QImage(out());
  }
  static void solid(const QString& path, const QColor& color) {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, "PNG"));
  }

  QString folder;
};

bool isColour(QRgb p, const QColor& c) {
  return std::abs(qRed(p) - c.red()) < 60 && std::abs(qGreen(p) - c.green()) < 60 && std::abs(qBlue(p) - c.blue()) < 60;
}

TEST(LayoutNumbers, WholeTextMustBeOneNumber) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } doubles[] = {{"8", 8},         {"8.5", 8.5}, {"+1.5e2", 150}, {"-2", -2},     {"0x10", 16},
                 {" 8", {}},       {"8 ", {}},   {"8in", {}},     {"", {}},       {"1,5", {}}};
  for (const Case& c : doubles) EXPECT_EQ(vp::parseWholeDouble(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(*vp::parseWholeDouble("inf")));
  EXPECT_TRUE(std::isnan(*vp::parseWholeDouble("nan")));

  struct IntCase {
    const char* text;
    std::optional<qint64> value;
  } ints[] = {{"12", 12}, {"+14", 14},  {"-3", -3},  {"12.5", {}}, {"", {}},
              {"+", {}},  {"1 2", {}},  {" 1", {}},  {"+-1", {}},  {"99999999999999999999", {}}};
  for (const IntCase& c : ints) EXPECT_EQ(vp::parseWholeInteger(c.text), c.value) << c.text;
}

TEST_F(LayoutRendererTest, PageSizeFromTheLayoutElement) {
  struct Case {
    const char* attributes;
    QSize size;
  } cases[] = {
      {"", {2400, 3000}},
      {R"(width="8.5" height="11" dpi="100")", {850, 1100}},
      {R"(width="2.25" height="1" dpi="99")", {222, 99}},
      {R"(width=" 8" height="1" dpi="10")", {80, 10}},
      {R"(width="8in" height="10in" dpi="10")", {80, 100}},
  };
  for (const Case& c : cases) {
    const QImage page = render(QString("<layout %1/>").arg(c.attributes));
    EXPECT_EQ(page.size(), c.size) << c.attributes;
  }
  // The renderer keeps its values: the later layout element wins.
  vp::LayoutRenderer r;
  ASSERT_TRUE(vp::parseXml(R"(<doc><layout width="1"/><layout height="2" dpi="x"/></doc>)", r));
  EXPECT_EQ(r.width, 8.0);
  EXPECT_EQ(r.height, 2.0);
  EXPECT_EQ(r.dpi, 300.0);
}

TEST_F(LayoutRendererTest, ItemsReadAnywhereInDocumentOrder) {
  vp::LayoutRenderer r;
  ASSERT_TRUE(vp::parseXml(R"(<root>
      <text string="before layout" x="1"/>
      <layout width="4" height="4" dpi="10"/>
      <group><image src="a.png" x="0.5" y="bad" width="1" height="2"/></group>
      <Image src="ignored.png" x="1"/>
      <text string="dropped" fontSize="12.5"/>
      <text string="plus" fontSize="+14"/>
      <image/><text/>
    </root>)", r));
  ASSERT_EQ(r.items.size(), 3);
  EXPECT_EQ(r.items[0].string, "before layout");
  EXPECT_EQ(r.items[0].fontSize, 12);
  EXPECT_EQ(r.items[1].src, "a.png");
  EXPECT_EQ(r.items[1].rect, QRectF(0.5, 0, 1, 2));
  EXPECT_EQ(r.items[2].fontSize, 14);
  EXPECT_FALSE(r.currentElement);
  EXPECT_TRUE(r.currentAttributes.isEmpty());
}

TEST_F(LayoutRendererTest, PicturesStretchTopDownAndLaterItemsWin) {
  solid(vp::Folders::desktop() + "/green.png", Qt::green);
  solid(vp::Folders::desktop() + "/blue.png", Qt::blue);
  // 10 inches at 30 dpi: an item at y 0, 1 inch high covers rows 0 to 29.
  const QImage page = render(R"(<layout width="4" height="10" dpi="30">
      <image src="green.png" x="0" y="0" width="2" height="1"/>
      <image src="blue.png" x="1" y="0" width="2" height="1"/>
    </layout>)");
  ASSERT_EQ(page.size(), QSize(120, 300));
  EXPECT_TRUE(isColour(page.pixel(10, 2), Qt::green));
  EXPECT_TRUE(isColour(page.pixel(10, 27), Qt::green));
  EXPECT_TRUE(isColour(page.pixel(50, 15), Qt::blue));  // overlap: the later item
  EXPECT_TRUE(isColour(page.pixel(10, 34), Qt::black));  // nothing drawn: all zero
  EXPECT_TRUE(isColour(page.pixel(100, 100), Qt::black));
}

TEST_F(LayoutRendererTest, ImageLookupDesktopFirstThenResourcesNeverOutside) {
  solid(vp::Bundle::main().resourcePath() + "/pic.png", Qt::blue);
  solid(vp::Bundle::main().resourcePath() + "/only.png", Qt::blue);
  solid(vp::Folders::desktop() + "/pic.png", Qt::green);
  solid(vp::Folders::home() + "/escape.png", Qt::blue);
  const QImage page = render(QString(R"(<layout width="4" height="1" dpi="20">
      <image src="pic.png" x="0" y="0" width="1" height="1"/>
      <image src="only.png" x="1" y="0" width="1" height="1"/>
      <image src="../escape.png" x="2" y="0" width="1" height="1"/>
      <image src="%1" x="3" y="0" width="1" height="1"/>
    </layout>)").arg(vp::Folders::home() + "/escape.png"));
  EXPECT_TRUE(isColour(page.pixel(10, 10), Qt::green));
  EXPECT_TRUE(isColour(page.pixel(30, 10), Qt::blue));
  EXPECT_TRUE(isColour(page.pixel(50, 10), Qt::black));
  EXPECT_TRUE(isColour(page.pixel(70, 10), Qt::black));
}

TEST_F(LayoutRendererTest, TextIsRedAndStaysInsideItsRectangle) {
  const QImage page = render(R"(<layout width="4" height="4" dpi="50">
      <text string="WWW WWW WWW WWW WWW WWW WWW WWW WWW WWW WWW WWW" x="1" y="1" width="2" height="1" fontSize="20"/>
    </layout>)");
  ASSERT_EQ(page.size(), QSize(200, 200));
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const QRgb p = page.pixel(x, y);
      if (qRed(p) < 150 || qGreen(p) > 90 || qBlue(p) > 90) continue;
      const bool in = x >= 48 && x < 152 && y >= 48 && y < 102;
      (in ? inside : outside)++;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);  // lines that do not fit the height are left out
}

TEST_F(LayoutRendererTest, FailuresWriteNothingAndKeepThePreviousFile) {
  QFile previous(out());
  ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
  previous.write("previous");
  previous.close();
  struct Case {
    const char* xml;
    const char* line;
  } cases[] = {
      {"<layout><image></layout>", "XML Parser Error: "},
      {R"(<!DOCTYPE l [<!ENTITY e SYSTEM "file:///etc/hostname">]><layout><text string="&e;"/></layout>)",
       "XML Parser Error: "},
      {R"(<layout dpi="0"/>)", "Cannot render a page of "},
      {R"(<layout width="-1"/>)", "Cannot render a page of "},
      {R"(<layout dpi="30000"/>)", "Cannot render a page of "},
      {R"(<layout width="inf" dpi="1"/>)", "Cannot render a page of "},
      {R"(<layout height="nan"/>)", "Cannot render a page of "},
      {R"(<page/>)", "Cannot render a page of "},
  };
  for (const Case& c : cases) {
    vptest::CapturedOutput captured;
    EXPECT_FALSE(vp::RenderLayoutToJPG_multi(c.xml, out())) << c.xml;
    EXPECT_TRUE(captured.contains(c.line)) << c.xml;
    QFile kept(out());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "previous") << c.xml;
  }
  // Items that cannot be placed or sized are skipped; the page is written.
  vptest::CapturedOutput captured;
  EXPECT_TRUE(vp::RenderLayoutToJPG_multi(R"(<layout width="1" height="1" dpi="10">
      <text string="huge" x="1e308" width="1e308" height="1"/>
      <text string="big" fontSize="99999999999"/>
    </layout>)", out()));
  EXPECT_TRUE(captured.contains("Skipping an item whose rectangle is not finite"));
  EXPECT_TRUE(captured.contains("Skipping a text whose font size cannot be drawn"));
}

TEST_F(LayoutRendererTest, RendererDumpAfterParsing) {
  vptest::CapturedOutput captured;
  ASSERT_TRUE(vp::RenderLayoutToJPG_multi(R"(<layout width="1" height="1" dpi="10">
      <image src="a.png"/><text string="b" width="1" height="1"/></layout>)", out()));
  const QStringList lines = captured.lines();
  const int header = lines.indexOf("LayoutRenderer:");
  ASSERT_GE(header, 0);
  const QStringList expected{
      "LayoutRenderer:",
      "  width: 1.0",
      "  height: 1.0",
      "  dpi: 10.0",
      "  items: [2 items]",
      R"([LayoutItem.image(src: "a.png", rect: (0.0, 0.0, 0.0, 0.0)), LayoutItem.text(string: "b", rect: (0.0, 0.0, 1.0, 1.0), fontSize: 12)])",
      "  currentElement: <optional>",
      "  currentAttributes: [0 items]",
      "[:]",
      "pageSize = (10.0, 10.0)",
      "pageRect = (0.0, 0.0, 10.0, 10.0)",
  };
  EXPECT_EQ(lines.mid(header, expected.size()), expected);
}

TEST(SampleLayout, HomeActionRendersTheResourceLayoutAndOpensIt) {
  vp::Bundle::main().setResourcePathOverride(QString());  // the application's own resources
  QList<QUrl> opened;
  vp::setLayoutFileOpener([&](const QUrl& url) { opened << url; });
  vptest::CapturedOutput captured;
  vp::testSampleLayoutMulti();
  const QString output = vp::Folders::desktop() + "/rendered_layout.jpg";
  ASSERT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(output)});
  EXPECT_TRUE(captured.contains("outputJPGPath = " + output));
  QImageReader reader(output);
  EXPECT_EQ(reader.format(), "jpeg");
  const QImage page = reader.read();
  ASSERT_EQ(page.size(), QSize(1275, 1650));  // 8.5 x 11 inches at 150 dpi
  // Red text inside the caption's rectangle (0.5, 5.75, 7.5 x 0.75 inches).
  int red = 0;
  for (int y = 863; y < 975; ++y)
    for (int x = 75; x < 1200; ++x) {
      const QRgb p = page.pixel(x, y);
      if (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80) ++red;
    }
  EXPECT_GT(red, 200);

  // Without the layout file: one line, nothing rendered or opened.
  vp::Bundle::main().setResourcePathOverride(vptest::freshFolder("empty"));
  opened.clear();
  captured.clear();
  vp::testSampleLayoutMulti();
  EXPECT_TRUE(captured.contains("Failed to find MyLayout.xml."));
  EXPECT_TRUE(opened.isEmpty());
  vp::Bundle::main().setResourcePathOverride(QString());
  vp::setLayoutFileOpener({});
}

}  // namespace
