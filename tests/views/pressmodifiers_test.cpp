#include "views/PressModifiers.h"
#include "views/RepeatButton.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

TEST(NumericTextField, KeepsOnlyDecimalDigits) {
  struct Case {
    QString typed;
    QString kept;
  } cases[] = {
      {"12a3", "123"},
      {"1.5", "15"},
      {" -7 ", "7"},
      {QString::fromUtf8("\u0663") + "4", QString::fromUtf8("\u0663") + "4"},  // Arabic-Indic three, then 4
      {"abc", ""},
  };
  QLineEdit field;
  new vp::NumericTextFieldModifier(&field);
  for (const Case& c : cases) {
    field.clear();
    if (c.typed.toLatin1() == c.typed.toUtf8()) {  // typed key by key where the keys exist
      QTest::keyClicks(&field, c.typed);
      EXPECT_EQ(field.text(), c.kept) << c.typed.toStdString();
    }
    field.setText(c.typed);  // pasted or set as a whole
    EXPECT_EQ(field.text(), c.kept) << c.typed.toStdString();
  }
}

TEST(LongPressButton, PressRepeatsAndReleaseTaps) {
  vptest::CapturedOutput out;
  int repeats = 0;
  int taps = 0;
  QWidget target;
  auto* modifier = new vp::LongPressButtonModifier([&] { ++repeats; }, [&] { ++taps; }, &target);
  target.resize(50, 50);
  target.show();
  QTest::mousePress(&target, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(modifier->isRepeating());
  EXPECT_TRUE(vptest::waitUntil([&] { return repeats >= 2; }));
  QTest::mouseRelease(&target, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(modifier->isRepeating());
  EXPECT_EQ(taps, 1);
  const int after = repeats;
  vptest::spinFor(120);
  EXPECT_EQ(repeats, after);
  EXPECT_TRUE(out.contains("ispressing = true"));
  EXPECT_TRUE(out.contains("VStack tapped"));
}

TEST(RepeatButton, LabelsAndRepeat) {
  int calls = 0;
  vp::RepeatButtonNew222 titled(vp::RepeatButtonNew222::ContentType(QStringLiteral("Go  on")), [&] { ++calls; });
  EXPECT_EQ(titled.text(), "Go  on");
  EXPECT_TRUE(titled.autoRepeat());
  QFont natural;
  EXPECT_NEAR(titled.font().pointSizeF(), natural.pointSizeF() * 1.2, 0.01);
  titled.click();
  EXPECT_EQ(calls, 1);

  vp::RepeatButtonNew222 none(std::nullopt, [] {});
  EXPECT_TRUE(none.text().isEmpty());
  EXPECT_EQ(none.customLabel(), nullptr);

  auto* label = new QLabel("custom");
  vp::RepeatButtonNew222 custom(vp::RepeatButtonNew222::ContentType(static_cast<QWidget*>(label)), [] {});
  EXPECT_EQ(custom.customLabel(), label);
  EXPECT_EQ(label->parentWidget(), &custom);
}

TEST(MarchingAnts, DashesStartMovingAfterShow) {
  QWidget target;
  target.resize(120, 80);
  auto* ants = new vp::MarchingAntsViewModifier(Qt::red, 8, &target);
  EXPECT_FALSE(ants->isMarching());
  target.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return ants->phase() < 0; }));
  EXPECT_EQ(ants->geometry(), target.rect());
  EXPECT_FALSE(target.mask().contains(QPoint(0, 0)));  // clipped at the rounded corner
  EXPECT_TRUE(target.mask().contains(QPoint(60, 40)));

  QImage image(target.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  ants->render(&image);
  int red = 0;
  for (int x = 0; x < image.width(); ++x)
    if (qRed(image.pixel(x, 3)) > 200 && qGreen(image.pixel(x, 3)) < 80) ++red;
  EXPECT_GT(red, 10);                  // dashes along the top edge
  EXPECT_LT(red, image.width() - 20);  // with gaps between them
}

}  // namespace

namespace {

// Counts the presses that reach it.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

#ifdef Q_OS_MACOS
constexpr Qt::KeyboardModifier kControlKey = Qt::MetaModifier;
#else
constexpr Qt::KeyboardModifier kControlKey = Qt::ControlModifier;
#endif

TEST(ControlClick, RunsItsActionOnlyWithTheControlKeyAndLetsTheClickThrough) {
  struct Case {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    bool runs;
  } cases[] = {
      {Qt::LeftButton, kControlKey, true},
      {Qt::LeftButton, kControlKey | Qt::ShiftModifier, true},
      {Qt::LeftButton, Qt::NoModifier, false},
      {Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, false},
      {Qt::RightButton, kControlKey, false},
  };
  PressCounter widget;
  widget.resize(100, 100);
  int runs = 0;
  vp::onControlClick(&widget, [&] { ++runs; });
  for (const Case& c : cases) {
    const int before = runs, pressesBefore = widget.presses;
    QTest::mouseClick(&widget, c.button, c.modifiers, QPoint(50, 50));
    EXPECT_EQ(runs - before, c.runs ? 1 : 0) << int(c.button) << " " << int(c.modifiers);
    EXPECT_EQ(widget.presses - pressesBefore, 1);
  }
}

TEST(ControlClick, OpensTheContextMenuOfARightClick) {
  PressCounter widget;
  widget.resize(100, 100);
  widget.setContextMenuPolicy(Qt::CustomContextMenu);
  QList<QPoint> requests;
  QObject::connect(&widget, &QWidget::customContextMenuRequested, [&](const QPoint& p) { requests << p; });
  vp::contextMenuOnControlClick(&widget);
  QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  EXPECT_TRUE(requests.isEmpty());
  EXPECT_EQ(widget.presses, 1);
  QTest::mouseClick(&widget, Qt::LeftButton, kControlKey, QPoint(30, 40));
  EXPECT_EQ(requests, QList<QPoint>{QPoint(30, 40)});
  EXPECT_EQ(widget.presses, 1);  // the click went to the menu, not the widget
}

}  // namespace
