#include "vntksl/VNTKSL_Transformers.h"
#include "vntksl/VNTKSL_WidgetExtras.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using namespace vntksl;

TEST(Transformers, PhotoEffectsTranslateEveryList) {
  KOVO_PhotoEffectTransformer t;
  EXPECT_EQ(t.transformedValue("noir"), "Black and White (High Contrast)");
  EXPECT_EQ(t.reverseTransformedValue("Black and White (High Contrast)"), "noir");
  EXPECT_EQ(t.transformedValue("unknown"), "unknown");
  EXPECT_EQ(t.transformedValue(QVariantList{"sepia", "mono", "x"}),
            (QVariantList{"Sepia Tone", "Black and White (Low Contrast)", "x"}));
  // A later list gets its own translation, not the first one's.
  EXPECT_EQ(KOVO_PhotoEffectTransformer().transformedValue(QStringList{"fade"}), QVariantList{"Vintage (Desaturated)"});
}

TEST(Transformers, VectorsRotationsAndColours) {
  CIVectorYTransformer y;
  EXPECT_EQ(y.transformedValue(QVector4D(1, 2, 3, 4)), 2.0);
  EXPECT_EQ(y.transformedValue("not a vector"), 1);
  EXPECT_EQ(y.reverseTransformedValue(5), QVariant(QVector4D(0, 5, 0, 0)));
  EXPECT_EQ(y.reverseTransformedValue("abc"), QVariant(QVector4D(0, 1, 0, 0)));
  EXPECT_EQ(CIVectorWTransformer().transformedValue(QVector4D(1, 2, 3, 4)), 4.0);

  CGAffineTransformToRotationDegrees rotation;
  EXPECT_FALSE(rotation.allowsReverseTransformation());
  struct Case {
    double degrees;
    const char* text;
  };
  for (const Case& c : {Case{30, "(30.0°)"}, Case{150, "(30.0°)"}, Case{-45, "(-45.0°)"}, Case{0, "(0.0°)"}})
    EXPECT_EQ(rotation.transformedValue(QTransform().rotate(c.degrees)), QString::fromUtf8(c.text)) << c.degrees;
  EXPECT_FALSE(rotation.transformedValue(30).isValid());

  ColorTransformer colour;
  EXPECT_EQ(colour.transformedValue("#FF8000"), QVariant(QColor(255, 128, 0)));
  EXPECT_FALSE(colour.transformedValue(42).isValid());
  EXPECT_EQ(colour.reverseTransformedValue(QColor(255, 128, 0, 128)), "#FF800080");
  EXPECT_EQ(colour.reverseTransformedValue(QVariant()), "000000");
}

TEST(Transformers, AffineTransformText) {
  struct Case {
    QTransform transform;
    const char* text;
  };
  const Case cases[] = {
      {QTransform::fromTranslate(10, 20), "{10,20,1,0,0,1}"},
      {QTransform(0.5, -3, 2.25, 1, -7, 1e-3), "{-7,0.001,0.5,-3,2.25,1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stringRepresentation(c.transform), c.text);
    EXPECT_EQ(transformWithString(c.text), c.transform) << c.text;
  }
  EXPECT_EQ(transformWithString("{1,2,3}"), QTransform());
  EXPECT_EQ(transformWithString("{ 4x, y,2,0,0,2}"), QTransform(2, 0, 0, 2, 4, 0));
}

TEST(Transformers, FilterTextBothWays) {
  registerLibraryFilters();
  auto blur = vp::ImageFilter::filterWithName("CIGaussianBlur");
  ASSERT_TRUE(blur);
  EXPECT_EQ(stringRepresentation(*blur), "CIGaussianBlur,inputRadius=10");
  blur->setValue(2.5, "inputRadius");
  EXPECT_EQ(stringRepresentation(*blur), "CIGaussianBlur,inputRadius=2.5");

  auto read = filterWithString("CIGaussianBlur,inputRadius=10");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->valueForKey("inputRadius"), 10.0);
  auto skipped = filterWithString("CIGaussianBlur,inputRadius=3,stray,inputRadius=4=5");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->valueForKey("inputRadius"), 3.0);
  EXPECT_FALSE(filterWithString("CIGaussianBlur"));
  EXPECT_FALSE(filterWithString("NoSuchFilter,inputRadius=1"));
  {
    LogCapture log;
    EXPECT_TRUE(filterWithString("CIGaussianBlur,inputImage=x"));
    EXPECT_TRUE(log.contains("WARNING! CIGaussianBlur FAILED to set input key 'inputImage' due to unrecognized value type"));
  }

  // The filter blurs: a sharp edge softens.
  QImage edge(20, 4, QImage::Format_ARGB32_Premultiplied);
  edge.fill(Qt::black);
  for (int y = 0; y < 4; ++y)
    for (int x = 10; x < 20; ++x) edge.setPixel(x, y, qRgb(255, 255, 255));
  read->setValue(edge, vp::kCIInputImageKey);
  read->setValue(2.0, "inputRadius");
  const QImage out = read->outputImage();
  ASSERT_FALSE(out.isNull());
  EXPECT_GT(qRed(out.pixel(9, 2)), 20);
  EXPECT_LT(qRed(out.pixel(10, 2)), 235);
}

TEST(Transformers, LongDescription) {
  registerLibraryFilters();
  auto blur = vp::ImageFilter::filterWithName("CIGaussianBlur");
  ASSERT_TRUE(blur);
  blur->setValue(4, "inputRadius");
  EXPECT_EQ(longDescription(*blur).toStdString(),
            "ImageFilter \"Gaussian Blur\": {\n"
            "   name = CIGaussianBlur\n"
            "\tSpreads source pixels by an amount specified by a Gaussian distribution.\n"
            "   inputs {\n"
            "      inputImage = <CIImage> \"The image to use as an input.\"\n"
            "        Default value = <CIImage> (null)\n"
            "      inputRadius = <NSNumber> \"The radius determines how many pixels are used to create the blur.\"\n"
            "        Current value = 4\n"
            "        Default value = 10\n"
            "        SliderMin value = 0\n"
            "        SliderMax value = 100\n"
            "        Identity value = 0\n"
            "   }\n"
            "   outputs {\n"
            "      outputImage = (null)\n"
            "   }\n"
            "   attributes {\n"
            "   }\n"
            "};");
}

TEST(WidgetExtras, SubviewWalkOffersBranchByBranchAndStops) {
  QWidget top;
  auto* a = new QPushButton("A", &top);
  auto* box = new QFrame(&top);
  auto* b = new QPushButton("B", box);
  auto* deep1 = new QFrame(&top);
  auto* deep2 = new QFrame(deep1);
  auto* deep3 = new QFrame(deep2);
  auto* c = new QPushButton("C", deep3);
  auto* later = new QFrame(&top);
  auto* d = new QPushButton("D", later);
  auto* tool = new QToolButton(&top);  // a button, but not a push button

  struct Case {
    QWidget* stopAt;
    QList<QWidget*> offered;
  };
  const Case cases[] = {
      {nullptr, {a, b, c, d}},
      {a, {a}},
      {c, {a, b, c}},
  };
  for (const Case& cs : cases) {
    QList<QWidget*> offered;
    enumerateSubviewsOfKind(&top, QPushButton::staticMetaObject, [&](QWidget* w, bool& stop) {
      offered << w;
      stop = w == cs.stopAt;
    });
    EXPECT_EQ(offered, cs.offered);
  }
  QList<QWidget*> buttons;
  enumerateSubviewsOfKind(&top, QAbstractButton::staticMetaObject, [&](QWidget* w, bool&) { buttons << w; });
  EXPECT_EQ(buttons, (QList<QWidget*>{a, tool, b, c, d}));
}

TEST(WidgetExtras, CloseButtonsAndTables) {
  QWidget view;
  view.resize(200, 100);
  view.show();
  int closed = 0;
  auto* mini = addCloseButtonForStyle(&view, kMiniCloseButtonStyle, [&] { ++closed; });
  EXPECT_TRUE(qobject_cast<QPushButton*>(mini));
  EXPECT_EQ(mini->text(), "Close");
  EXPECT_EQ(mini->geometry().bottom(), view.height() - 1);
  EXPECT_NEAR(mini->geometry().center().x(), 100, 1);
  view.resize(300, 150);
  EXPECT_NEAR(mini->geometry().center().x(), 150, 1);
  mini->click();
  EXPECT_EQ(closed, 1);

  auto* flat = addCloseButtonForStyle(&view, 0x1, [&] { ++closed; });
  EXPECT_TRUE(qobject_cast<QToolButton*>(flat));
  EXPECT_EQ(flat->pos(), QPoint(3, 3));
  EXPECT_FALSE(flat->icon().isNull());
  flat->click();
  EXPECT_EQ(closed, 2);

  QTableView table;
  auto* inside = new QWidget(table.viewport());
  EXPECT_EQ(enclosingTableView(inside), &table);
  EXPECT_EQ(enclosingTableView(&table), &table);
  EXPECT_EQ(enclosingTableView(&view), nullptr);
  EXPECT_EQ(viewController(&view), nullptr);
}

TEST(WidgetExtras, TurnedImagesAndEllipses) {
  QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::blue);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) image.setPixel(x, y, qRgb(255, 0, 0));  // left half red
  const QImage turned = imageRotatedByDegrees(image, 90);
  ASSERT_EQ(turned.size(), QSize(100, 200));
  // Clockwise: the left half ends up on top.
  EXPECT_EQ(QColor(turned.pixel(50, 50)), QColor(Qt::red));
  EXPECT_EQ(QColor(turned.pixel(50, 150)), QColor(Qt::blue));
  EXPECT_EQ(imageRotatedByDegrees(image, 45).size(), QSize(212, 212));

  const QImage oval = ellipseOfSize(QSizeF(100, 50), Qt::green);
  ASSERT_EQ(oval.size(), QSize(100, 50));
  EXPECT_EQ(QColor(oval.pixel(50, 25)), QColor(Qt::green));
  EXPECT_EQ(qAlpha(oval.pixel(2, 2)), 0);
  EXPECT_EQ(qAlpha(oval.pixel(5, 25)), 0);  // inset by a tenth of the width
}
