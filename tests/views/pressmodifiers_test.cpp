/*
 * These tests send simulated key and mouse events to small widgets and check what the attached
 * helpers do with them. Table-driven cases cover digit filtering, press-and-hold and
 * control-clicks, while the repeat button and the dashed border are checked through their
 * properties and painted pixels. Helpers that print are checked through captured output as well as
 * through their callbacks. Holding and marching depend on timers, so those tests wait for a
 * condition or let time pass before they judge the result.
 */
#include "views/PressModifiers.h"
#include "views/RepeatButton.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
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
    // Key clicks add to the text already there, so the result of the previous case must go first.
    field.clear();
    // The two encodings agree only for pure ASCII text. The Arabic-Indic digit is one byte in
    // Latin-1, as a replacement character, but two in UTF-8, so that case is only set as a whole.
    if (c.typed.toLatin1() == c.typed.toUtf8()) {  // typed key by key where the keys exist
      QTest::keyClicks(&field, c.typed);
      EXPECT_EQ(field.text(), c.kept) << c.typed.toStdString();
    }
    field.setText(c.typed);  // pasted or set as a whole
    EXPECT_EQ(field.text(), c.kept) << c.typed.toStdString();
  }
}

// While the button is held, `action1` repeats every 0.05 s; a quick release
// is a tap and runs `action2` once; a release after a long hold is no tap,
// and moving more than 50 points ends the press.
TEST(LongPressButton, HoldRepeatsAndOnlyAQuickReleaseTaps) {
  struct Case {
    const char* name;
    int holdMs;                // hold this long first
    int moveBy;                // then move this far with the button down
    // Read only when `moveBy` is above zero.
    bool repeatingAfterMove;
    int taps;
  } cases[] = {
      {"quick tap", 0, 0, true, 1},
      {"held 1 s", 1000, 0, true, 0},
      {"moved 30 points", 0, 30, true, 0},
      {"moved 60 points", 0, 60, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the line counts below start from zero.
    vptest::CapturedOutput out;
    int repeats = 0;
    int taps = 0;
    QWidget target;
    auto* modifier = new vp::LongPressButtonModifier([&] { ++repeats; }, [&] { ++taps; }, &target);
    target.resize(200, 200);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    const QPoint at(20, 100);
    // Started before the press, so it never shows less than the real hold. The limit below divides
    // by 45 instead of 50 to leave some slack: after 1000 ms it allows 1000 / 45 + 1 = 23 repeats,
    // where 20 are due.
    QElapsedTimer held;
    held.start();
    QTest::mousePress(&target, Qt::LeftButton, {}, at);
    EXPECT_TRUE(modifier->isRepeating());
    if (c.holdMs > 0) {
      // Waits for both the time and ten repeats, so a slow machine holds longer instead of
      // failing.
      ASSERT_TRUE(vptest::waitUntil([&] { return held.elapsed() >= c.holdMs && repeats >= 10; }));
      // At most one repetition per 0.05 s (20 in a second), never a burst.
      EXPECT_LE(repeats, held.elapsed() / 45 + 1);
      EXPECT_TRUE(modifier->isRepeating());
    }
    QPoint releaseAt = at;
    if (c.moveBy > 0) {
      releaseAt = at + QPoint(c.moveBy, 0);
      QTest::mouseMove(&target, releaseAt);
      EXPECT_EQ(modifier->isRepeating(), c.repeatingAfterMove);
      // Moving 60 points ends the press during the move itself, so its line is already printed
      // here. After 30 points the press goes on and the line comes with the release.
      EXPECT_EQ(out.lines().count("ispressing = false"), c.repeatingAfterMove ? 0 : 1);
      // A press that moved is no tap, however quickly it ends.
    }
    QTest::mouseRelease(&target, Qt::LeftButton, {}, releaseAt);
    EXPECT_FALSE(modifier->isRepeating());
    EXPECT_EQ(taps, c.taps);
    EXPECT_EQ(out.lines().count("VStack tapped"), c.taps);
    // One line in total, whether the move or the release ended the press; a release after a long
    // move must not print it again.
    EXPECT_EQ(out.lines().count("ispressing = false"), 1);
    // Taken after the release; the wait is longer than one repeat period, so a timer still running
    // would raise the count.
    const int after = repeats;
    vptest::spinFor(120);
    EXPECT_EQ(repeats, after);
    EXPECT_TRUE(out.contains("ispressing = true"));
  }
}

TEST(RepeatButton, LabelsAndRepeat) {
  int calls = 0;
  // The double space checks that the title is shown exactly as given.
  vp::RepeatButtonNew222 titled(vp::RepeatButtonNew222::ContentType(QStringLiteral("Go  on")), [&] { ++calls; });
  EXPECT_EQ(titled.text(), "Go  on");
  EXPECT_TRUE(titled.autoRepeat());
  // A default-constructed font has the application's size, and the button's must be 1.2 times
  // that: 10 points become 12.
  QFont natural;
  EXPECT_NEAR(titled.font().pointSizeF(), natural.pointSizeF() * 1.2, 0.01);
  // Auto-repeat is on, yet a single click still runs the action once.
  titled.click();
  EXPECT_EQ(calls, 1);

  vp::RepeatButtonNew222 none(std::nullopt, [] {});
  EXPECT_TRUE(none.text().isEmpty());
  EXPECT_EQ(none.customLabel(), nullptr);

  // Created without a parent; the button adopts the label, so Qt deletes it together with the
  // button.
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
  // The phase runs downwards from zero, so a negative value shows that the dashes have moved.
  ASSERT_TRUE(vptest::waitUntil([&] { return ants->phase() < 0; }));
  EXPECT_EQ(ants->geometry(), target.rect());
  EXPECT_FALSE(target.mask().contains(QPoint(0, 0)));  // clipped at the rounded corner
  EXPECT_TRUE(target.mask().contains(QPoint(60, 40)));

  // Filled with white so that gaps can be told from dashes: white has full green and fails the
  // green limit in the scan of row 3, while the red of a dash passes both limits. With a width of
  // 120, between 11 and 99 red pixels are accepted.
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
// On macOS Qt reports the Control key as Meta, and ControlModifier stands for the Command key.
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
    // One widget and one action serve all cases, so each case is judged by how far the totals
    // rise.
    const int before = runs, pressesBefore = widget.presses;
    QTest::mouseClick(&widget, c.button, c.modifiers, QPoint(50, 50));
    EXPECT_EQ(runs - before, c.runs ? 1 : 0) << int(c.button) << " " << int(c.modifiers);
    // The press reaches the widget whether or not the action ran.
    EXPECT_EQ(widget.presses - pressesBefore, 1);
  }
}

TEST(ControlClick, OpensTheContextMenuOfARightClick) {
  PressCounter widget;
  widget.resize(100, 100);
  // With this policy Qt emits a signal instead of opening a menu, which lets the test record the
  // requested position.
  widget.setContextMenuPolicy(Qt::CustomContextMenu);
  QList<QPoint> requests;
  QObject::connect(&widget, &QWidget::customContextMenuRequested, [&](const QPoint& p) { requests << p; });
  vp::contextMenuOnControlClick(&widget);
  QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  EXPECT_TRUE(requests.isEmpty());
  EXPECT_EQ(widget.presses, 1);
  QTest::mouseClick(&widget, Qt::LeftButton, kControlKey, QPoint(30, 40));
  // Exactly one request, at the clicked point in the widget's own coordinates.
  EXPECT_EQ(requests, QList<QPoint>{QPoint(30, 40)});
  EXPECT_EQ(widget.presses, 1);  // the click went to the menu, not the widget
}

}  // namespace
