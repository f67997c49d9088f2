/*
 * Tests window-level modifiers and helpers by sending them real Qt events and reading the
 * Bindings, counters, log lines or pixels that result. Gesture monitors are mostly attached to a
 * window while the input goes to a child that fills it, which shows that they see events meant for
 * others. Readers of size and frame report through Bindings, some at once and some only after the
 * event loop has turned. The styling tests change application-wide state or fonts and compare what
 * the widgets then have. Output is captured before the action that logs, or its lines would be
 * missed.
 */
#include "platform/NotificationCenter.h"
#include "support/LayoutCheck.h"
#include "support/TestSupport.h"
#include "views/CommandChannel.h"
#include "views/GeometryReaders.h"
#include "views/PlatformExtensions.h"
#include "views/Styling.h"
#include "views/WindowModifiers.h"

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <QVBoxLayout>

using namespace vp;

namespace {

// The whole distance comes in one move event, so a handler sees a jump rather than a series of
// small steps.
void drag(QWidget* w, QPoint from, QPoint to) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  QTest::mouseMove(w, to);
  QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

// A shown 400 by 300 window with a child over its whole area, so a press at a point in the window
// lands on the child. Modifiers on the window then have to catch events that are not addressed to
// it.
struct Shown {
  Shown() {
    window.resize(400, 300);
    child = new QWidget(&window);
    child->setGeometry(0, 0, 400, 300);
    window.show();
  }
  QWidget window;
  QWidget* child;
};

}  // namespace

TEST(SwipeLeft, RunsPastTheThresholdOnlyIncludingFromChildren) {
  const struct {
    int dx;
    // The distance has to exceed 80 to the left: -80 does not run it and -81 does, while 81 to the
    // right does not. The 40 points downwards do not prevent a swipe.
    bool runs;
  } cases[] = {{-80, false}, {-81, true}, {-200, true}, {81, false}, {-15, false}};
  for (const auto& c : cases) {
    Shown s;
    int runs = 0;
    onSwipeLeft(&s.window, 80, [&] { runs++; });
    // Starting at x 300 keeps the cases inside the window: -200 ends at 100 and 81 ends at 381.
    drag(s.child, QPoint(300, 150), QPoint(300 + c.dx, 150 + 40));
    EXPECT_EQ(runs, c.runs ? 1 : 0) << c.dx;
  }
}

TEST(TripleClick, FiresOnceAtTheThirdLeftClick) {
  Shown s;
  int triples = 0;
  new TripleClickMonitor(&s.window, [&] { triples++; });
  // The fourth click belongs to the same series and must not fire again.
  for (int i = 0; i < 4; ++i) QTest::mouseClick(s.child, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(triples, 1);
  // Waiting longer than the double-click interval ends the series, so the clicks that follow are
  // counted from one.
  vptest::spinFor(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  for (int i = 0; i < 3; ++i) QTest::mouseClick(s.child, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(triples, 1);

  int taps = 0;
  // This recognizer sits on the child itself and takes the number of clicks as an argument. It
  // needs a new series too, hence the second wait.
  new ClickGestureRecognizer(s.child, 3, [&] { taps++; });
  vptest::spinFor(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  QTest::mouseClick(s.child, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 0);
  QTest::mouseClick(s.child, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseClick(s.child, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
}

TEST(ObscureWhenInactive, CoversTheWindowWhileInactive) {
  Shown s;
  auto* obscure = new ObscureWhenInactive(&s.window);
  vptest::CapturedOutput out;
  // The handlers are called directly, so the test does not depend on the system really
  // deactivating the application.
  obscure->scenePhaseChanged(Qt::ApplicationInactive);
  obscure->activeStatus()->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(obscure->cover()->isVisible());
  // The cover has to match the window's whole rectangle; a smaller one would leave content
  // readable.
  EXPECT_EQ(obscure->cover()->geometry(), s.window.rect());
  EXPECT_TRUE(out.lines().contains("App went inactive"));
  // Telling activeStatus() alone of the return is enough to take the cover away.
  obscure->activeStatus()->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(out.lines().contains("App became active"));
  EXPECT_FALSE(obscure->cover()->isVisible());
}

TEST(DismissOnTapOutside, ClearsFocusOnlyOutsideTheField) {
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* field = new QLineEdit(&form);
  layout->addWidget(field);
  layout->addStretch(1);
  form.resize(300, 200);
  dismissOnTapOutside(&form);
  form.show();
  // A widget has the keyboard focus only while its window is active, so without this the wait
  // below could fail.
  QApplication::setActiveWindow(&form);
  field->setFocus();
  ASSERT_TRUE(vptest::waitUntil([&] { return field->hasFocus(); }));
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_TRUE(field->hasFocus());
  vptest::CapturedOutput out;
  // The stretch keeps the field at the top of the 200-point form, so y 180 is empty space below
  // it.
  QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(150, 180));
  EXPECT_FALSE(field->hasFocus());
  EXPECT_TRUE(out.lines().contains("clear focus111..."));
}

TEST(LongPressPopover, OpensAfterAHeldPressButNotAfterAMove) {
  Shown s;
  Binding<bool> presented(false);
  auto* modifier = new LongPressPopoverModifier(s.child, presented, new QLabel("pop"));
  QTest::mousePress(s.child, Qt::LeftButton, {}, QPoint(20, 20));
  // The button stays down during the wait, so it is the move of 20 points that stops the popover,
  // not an early release.
  QTest::mouseMove(s.child, QPoint(40, 20));  // more than 10 points: cancelled
  vptest::spinFor(1300);
  QTest::mouseRelease(s.child, Qt::LeftButton, {}, QPoint(40, 20));
  EXPECT_FALSE(presented.get());

  vptest::CapturedOutput out;
  QTest::mousePress(s.child, Qt::LeftButton, {}, QPoint(20, 20));
  // The popover opens while the button is still held; the release comes only afterwards.
  ASSERT_TRUE(vptest::waitUntil([&] { return presented.get(); }, 3000));
  EXPECT_TRUE(out.lines().contains("got a LongPressGesture..."));
  EXPECT_TRUE(modifier->popover()->isVisible());
  QTest::mouseRelease(s.child, Qt::LeftButton, {}, QPoint(20, 20));
  // Closing the popover by itself writes back to the caller's flag. A flag left true could not
  // signal the next opening.
  modifier->popover()->close();
  EXPECT_FALSE(presented.get());
}

// The popover opens inside the window wherever the pressed view lies, even
// along the window's bottom or trailing edge.
TEST(LongPressPopover, OpensInsideTheWindow) {
  // The window is 400 by 300. The second view ends at 340 + 60 = 400 and 250 + 50 = 300, in the
  // corner; the third touches the bottom at the leading side.
  const QRect pressed[] = {{0, 0, 400, 300}, {340, 250, 60, 50}, {0, 270, 60, 30}};
  for (const QRect& at : pressed) {
    SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()).toStdString());
    Shown s;
    s.child->setGeometry(at);
    Binding<bool> presented(false);
    auto* content = new QLabel("a popover with a line longer than the pressed view");
    // At 180 by 120 the content is larger than the two small views, so placing it at the pressed
    // view without moving it would run past the window.
    content->setMinimumSize(180, 120);
    auto* modifier = new LongPressPopoverModifier(s.child, presented, content);
    presented.set(true);
    ASSERT_TRUE(modifier->popover()->isVisible());
    EXPECT_EQ(vptest::outsideWindow(modifier->popover(), &s.window).toStdString(), "");
    // Fitting inside the window must come from moving the popover, not from making it narrower
    // than its content allows.
    EXPECT_GE(modifier->popover()->width(), content->minimumWidth());
    modifier->popover()->close();
  }
}

TEST(RotatingModifier, TakesANumericRotationFromItsNotification) {
  Shown s;
  Binding<double> rotation(0.0);
  Binding<bool> spin(true);
  auto* label = new QLabel("spin", &s.window);
  vptest::CapturedOutput out;
  new RotatingModifier(label, rotation, spin);
  // A child added to a window that is already shown stays hidden until it is shown itself. With
  // spin true, appearing sets the rotation to 360.
  label->show();
  EXPECT_EQ(rotation.get(), 360.0);
  // The value arrives as text here and is ignored: it is not converted to a number. The same key
  // with a double is accepted.
  NotificationCenter::defaultCenter().post(myCustomNotification, nullptr, {{"rotationdegrees", QStringLiteral("90")}});
  EXPECT_EQ(rotation.get(), 360.0);
  NotificationCenter::defaultCenter().post(myCustomNotification, nullptr, {{"rotationdegrees", 90.0}});
  EXPECT_EQ(rotation.get(), 90.0);
  EXPECT_TRUE(out.lines().contains("chaning rotation to: 90.0"));
  // Disappearing sets the rotation back to 0, so the next appearance has a full turn to make
  // again.
  label->hide();
  EXPECT_EQ(rotation.get(), 0.0);
}

TEST(GeometryReaders, FollowTheViewSize) {
  QWidget w;
  Binding<QSizeF> parentSize, viewSize;
  Binding<double> width(0), height(0);
  // Starts at a value that no view here reports, so the (0, 0) checked below must have come from
  // the reader.
  Binding<QSizeF> origin(QSizeF(-1, -1));
  Binding<QRectF> rect;
  parentFrameSize(&w, parentSize);
  new ViewSizeModifier(&w, viewSize);
  new GetFrameSize(&w, width, height);
  new GetFrame(&w, origin);
  new ViewRectModifier(&w, rect);
  // Sized before it is shown, so the first report already has the final size and counts as the
  // first, not as a change.
  w.resize(300, 200);
  vptest::CapturedOutput out;
  w.show();
  EXPECT_EQ(parentSize.get(), QSizeF(300, 200));
  EXPECT_EQ(viewSize.get(), QSizeF(300, 200));
  EXPECT_EQ(width.get(), 300.0);
  EXPECT_EQ(height.get(), 200.0);
  EXPECT_EQ(origin.get(), QSizeF(0, 0));
  EXPECT_EQ(rect.get(), QRectF(0, 0, 300, 200));
  EXPECT_TRUE(out.lines().contains("=====> framesize = (300.0, 200.0)"));
  EXPECT_TRUE(out.lines().filter("self.frameRect = ").isEmpty());  // none for the first report
  // The first report and later changes are logged in different words, so the two sets of lines
  // tell which path ran.
  w.resize(320, 240);
  EXPECT_EQ(parentSize.get(), QSizeF(320, 240));
  EXPECT_EQ(width.get(), 320.0);
  EXPECT_TRUE(out.lines().contains("framesize changedAA = (320.0, 240.0)"));
  EXPECT_TRUE(out.lines().contains("self.frameRect = (0.0, 0.0, 320.0, 240.0)"));
  EXPECT_TRUE(out.lines().contains("framesize changedBB: (0.0, 0.0, 320.0, 240.0)"));
}

TEST(WindowFrameReader, ReportsOnlyWhenAlreadyInAWindow) {
  QWidget window;
  window.setGeometry(100, 100, 300, 200);
  auto* inside = new QWidget(&window);
  window.show();
  Binding<QRectF> frame;
  new WindowFrameModifier(inside, frame);
  // The frame arrives after the constructor has returned, so an immediate check would come too
  // early.
  ASSERT_TRUE(vptest::waitUntil([&] { return !frame.get().isNull(); }));
  window.move(150, 120);
  // Compared with frameGeometry(), which includes the title bar and borders where the platform
  // draws them, and not with the position asked for.
  ASSERT_TRUE(vptest::waitUntil([&] { return frame.get().topLeft() == QPointF(window.frameGeometry().topLeft()); }));

  // Declared after window, so it is destroyed first and takes itself out of window's children. In
  // the other order, window would delete an object that lives on the stack.
  QWidget loose;
  Binding<QRectF> never;
  new WindowFrameModifier(&loose, never);
  // Lets the reader's deferred look for a window run while there is none. Joining the window later
  // does not start it again.
  vptest::spinFor(20);
  loose.setParent(&window);
  loose.show();
  window.resize(320, 220);
  vptest::spinFor(20);
  EXPECT_TRUE(never.get().isNull());
}

// A view placed in a window that is not on screen yet is in that window:
// it reports the window's frame, and follows it once shown.
TEST(WindowFrameReader, ReportsForAWindowNotShownYet) {
  QWidget window;
  window.setGeometry(100, 100, 300, 200);
  auto* inside = new QWidget(&window);
  Binding<QRectF> frame;
  new WindowFrameModifier(inside, frame);
  // The frame is reported before show(), so a reader must not take a hidden window for a missing
  // one.
  ASSERT_TRUE(vptest::waitUntil([&] { return frame.get() == QRectF(window.frameGeometry()); }));
  window.show();
  window.resize(320, 220);
  ASSERT_TRUE(vptest::waitUntil([&] { return frame.get() == QRectF(window.frameGeometry()); }));
  EXPECT_EQ(frame.get().size(), QSizeF(window.frameGeometry().size()));
}

// The card and the inset panel follow the application's appearance: its
// palette turning dark (as the system's does) makes the card grey and the
// panel take its dark colour, and turning light again undoes both.
TEST(StylingModifiers, FollowTheAppearanceTurningDarkAndBack) {
  const QPalette light = QApplication::palette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(20, 20, 20));
  // The test needs a light start: if the application were dark already, the first step's
  // expectations would be wrong.
  ASSERT_GE(light.color(QPalette::Window).lightness(), 128);

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* card = new QWidget;
  card->setMinimumSize(80, 60);
  auto* cardStyle = new RoundedWhiteShadowModifier(card);
  auto* inset = new QWidget;
  inset->setMinimumSize(80, 60);
  new InsetViewModifier(inset);
  layout->addWidget(card);
  layout->addWidget(inset);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The palette is held by pointer, so light and dark have to outlive the steps.
  struct Step {
    const QPalette* palette;
    QColor card;
    bool darkInset;
  } steps[] = {
      {&light, Qt::white, false},
      {&dark, Qt::gray, true},
      {&light, Qt::white, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.darkInset ? "dark" : "light");
    // Set on the application and not on the widgets, since the modifiers are to notice the change
    // by themselves. The results are read right after it, without a wait.
    QApplication::setPalette(*step.palette);
    EXPECT_EQ(cardStyle->cardColor(), step.card);
    const QImage shownCard = card->grab().toImage();
    // Looks at the drawn centre as well, because a stored colour can be right while the widget
    // still paints the old one.
    EXPECT_EQ(shownCard.pixelColor(shownCard.width() / 2, shownCard.height() / 2).rgb(), step.card.rgb());
    // The expected colour is looked up by name and appearance. The validity check comes first, or
    // two invalid colours could match each other.
    const QColor panel = assetColor(QStringLiteral("MyBackgroundColor"), step.darkInset);
    ASSERT_TRUE(panel.isValid());
    EXPECT_EQ(inset->palette().color(QPalette::Window), panel);
    const QImage shownInset = inset->grab().toImage();
    EXPECT_EQ(shownInset.pixelColor(2, 2).rgb(), panel.rgb());
  }
  QApplication::setPalette(light);
}

// A control size reaches every control under its root, those made after it
// was set and shown later included, at the size the control's text takes:
// a text style set above the control and a font of the control's own stay,
// and texts that are no controls keep the body.
TEST(StylingControlSize, SizesEveryControlUnderItsRootWhenMade) {
  const double body = textStyleFont(TextStyle::Body).pointSizeF();
  const double footnote = textStyleFont(TextStyle::Footnote).pointSizeF();
  ASSERT_GT(body, 0);
  QWidget root;
  auto* layout = new QVBoxLayout(&root);
  auto* button = new QPushButton(QStringLiteral("button"));
  auto* stepper = new QSpinBox;
  auto* label = new QLabel(QStringLiteral("label"));
  auto* styled = new QWidget;
  // The button inside takes this font from its parent, which stands for a text style set above a
  // control.
  styled->setFont(textStyleFont(TextStyle::Footnote));
  auto* styledButton = new QPushButton(QStringLiteral("in a footnote"), styled);
  auto* own = new QPushButton(QStringLiteral("own font"));
  QFont big = own->font();
  // Twice the body size cannot be confused with the mini, footnote or body size in the table
  // below.
  big.setPointSizeF(body * 2);
  own->setFont(big);
  for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(stepper), static_cast<QWidget*>(label), styled,
                     static_cast<QWidget*>(own)})
    layout->addWidget(w);
  // Called before the root is shown and before the last two controls exist, so the size has to be
  // applied to children as they arrive.
  setControlSize(&root, ControlSize::Mini);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  auto* later = new QComboBox;
  auto* laterField = new QLineEdit;
  layout->addWidget(later);
  layout->addWidget(laterField);
  // The root is already visible, so controls added now have to be shown explicitly.
  later->show();
  laterField->show();

  const double mini = body * controlSizeScale(ControlSize::Mini);
  // The mini and footnote sizes must differ, or the button in the footnote would pass even if the
  // control size had replaced its font.
  ASSERT_LT(mini, footnote);
  struct Case {
    const char* what;
    QWidget* widget;
    double size;
  } cases[] = {
      {"button", button, mini},
      {"stepper", stepper, mini},
      {"stepper's field", stepper->findChild<QLineEdit*>(), mini},
      {"picker made later", later, mini},
      {"field made later", laterField, mini},
      {"button in a footnote", styledButton, footnote},
      {"button with its own font", own, body * 2},
      {"label", label, body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.widget, nullptr);
    EXPECT_DOUBLE_EQ(c.widget->font().pointSizeF(), c.size);
  }
}

TEST(PlatformExtensions, TextFormsBeepsAndProgress) {
  EXPECT_EQ(prettystring(QSizeF(100, 50.25)), QStringLiteral("100.000 , 50.250"));
  EXPECT_EQ(prettystring(QSizeF(-3, 1)), QStringLiteral("-3.000 , 1.000"));
  EXPECT_EQ(prettystring(QRectF(0, 0, 100, 50)), QStringLiteral(" (0.000,0.000),(100.000,50.000)"));
  // A negative width is printed as its absolute value and the origin stays at 5. Normalizing the
  // rectangle would have moved the origin to -5.
  EXPECT_EQ(prettystring(QRectF(5, 6, -10, 20)), QStringLiteral(" (5.000,6.000),(10.000,20.000)"));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  EXPECT_EQ(getDiff(now, now), 0.0);
  // The result is in seconds, first argument minus second, so a later first time gives a positive
  // number.
  EXPECT_EQ(getDiff(now.addSecs(90), now), 90.0);
  EXPECT_EQ(colors::ltgray(), QColor::fromRgbF(0.9f, 0.9f, 0.9f));

  int beeps = 0;
  setBeepPlayer([&] { beeps++; });
  for (int count : {0, -2, 1}) {
    beeps = 0;
    vptest::CapturedOutput out;
    dobeep(count);
    // A count below 1 means three rounds: 0 and -2 both give 3 loop lines, and 1 gives 1. The
    // player is called once more than that, so 4 and 2 times.
    const int n = count < 1 ? 3 : count;
    EXPECT_EQ(out.lines().filter("loop i = ").size(), n);
    // The beeps come after dobeep has returned, so they are counted while the event loop runs.
    ASSERT_TRUE(vptest::waitUntil([&] { return beeps == n + 1; }));
  }
  // The player refers to the local counter and would dangle after this test, so it is taken out
  // here.
  setBeepPlayer({});

  vptest::CapturedOutput out;
  // 50 of 200 is 25 percent. A total of zero or less is reported as 0.
  printUploadProgress(50, 200);
  printUploadProgress(10, 0);  // no total: no division
  printUploadProgress(10, -1);
  EXPECT_EQ(out.lines(), QStringList({"fractionCompleted  : 25", "fractionCompleted  : 0", "fractionCompleted  : 0"}));

  QWidget empty;
  empty.resize(0, 0);
  EXPECT_TRUE(asImage(&empty).isNull());  // an empty image, not an error
}

// On a page that scrolls, the wheel over a stepper, a slider or a combo box
// that the user has not clicked or tabbed into scrolls the page and leaves
// its value; the wheel never gives them the focus. Once one has the focus,
// the wheel changes it.
TEST(WheelOverControls, ScrollsThePageUntilTheControlHasTheFocus) {
  QScrollArea area;
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  auto* field = new QLineEdit;
  auto* spin = new QSpinBox;
  spin->setRange(0, 100);
  // Starts in the middle of its range, as do the slider and the combo box, so a wheel step in
  // either direction can change the value.
  spin->setValue(50);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setValue(50);
  auto* combo = new QComboBox;
  combo->addItems({"a", "b", "c"});
  combo->setCurrentIndex(1);
  col->addWidget(field);
  for (QWidget* w : std::initializer_list<QWidget*>{spin, slider, combo}) col->addWidget(w);
  // Makes the page much taller than the 200-point area; without something to scroll, the bar could
  // not move.
  col->addSpacing(2000);
  area.setWidget(page);
  area.resize(300, 200);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  area.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
  // Puts the focus on a widget that is not under test, so the three controls start without it.
  field->setFocus();
  ASSERT_TRUE(vptest::waitUntil([&] { return field->hasFocus(); }));
  QScrollBar* bar = area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  auto wheelDown = [](QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    // An angle of -120 is one notch of an ordinary wheel, turned towards the user. Sent through
    // the application, an event the control ignores goes on to its parents and so reaches the
    // scroll area.
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(w, &wheel);
  };
  const struct {
    QWidget* control;
    std::function<int()> value;
  } cases[] = {
      {spin, [&] { return spin->value(); }},
      {slider, [&] { return slider->value(); }},
      {combo, [&] { return combo->currentIndex(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control->metaObject()->className());
    // StrongFocus accepts focus by Tab and by click but not by wheel, unlike WheelFocus.
    EXPECT_EQ(c.control->focusPolicy(), Qt::StrongFocus);
    // Back to the top, so that a scroll down shows as a value above 0.
    bar->setValue(0);
    const int before = c.value();
    wheelDown(c.control);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(c.value(), before);
    EXPECT_FALSE(c.control->hasFocus());

    c.control->setFocus();
    ASSERT_TRUE(vptest::waitUntil([&] { return c.control->hasFocus(); }));
    bar->setValue(0);
    wheelDown(c.control);
    EXPECT_NE(c.value(), before);
    // The focused control used up the wheel event, so the page must not have moved as well.
    EXPECT_EQ(bar->value(), 0);
    field->setFocus();
  }
}
