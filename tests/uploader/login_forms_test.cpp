// The sign-in forms, their filters and validators, typed into as a user
// would.
#include "uploader/LoginForms.h"

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsView.h"
#include "support/LayoutCheck.h"
#include "support/TestSupport.h"
#include "views/NavigationStack.h"
#include "platform/Beep.h"
#include "views/PlatformExtensions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace vp;

namespace {

// Types into the sign-in forms and checks how input is filtered, when the buttons become usable
// and where the settings open. The rules test calls the filter and validator functions directly
// with tables of input; the form tests then show the same rules at work, one keystroke at a time.
// The fixture swaps the beep player for a counter, so refused input can be checked as a number.
// Further tests cover the size of the settings sheet, the screens a navigation stack builds, the
// resource lookup and the layout of long texts. Logged messages are read through CapturedOutput,
// which has to exist before the click or call that logs.
class LoginFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { setBeepPlayer([this] { ++beeps; }); }
  void TearDown() override { setBeepPlayer({}); }
  int beeps = 0;
};

// findChildren searches the whole tree below the widget, so nested and hidden labels are listed
// too.
QStringList labelTexts(QWidget* w) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>()) out << l->text();
  return out;
}

}  // namespace

TEST(LoginTextRules, FiltersAndValidators) {
  // Filters of the Location field (limit 8, "-" not counted) and the code
  // field (set only).
  struct Filter {
    const char* typed;
    const char* limited;  // after the Location field's filter
    const char* kept;     // after the code field's filter
  } filters[] = {
      {"ABCD-1234", "ABCD-1234", "ABCD-1234"},
      {"ABCD-12345", "ABCD1234", "ABCD-12345"},
      {"AB-C!", "ABC", "AB-C"},
      {"----", "----", "----"},
      {"\u00e9\u6f22\u0663\u00a0x", "\u00e9\u6f22\u0663x", "\u00e9\u6f22\u0663x"},  // other scripts pass, a no-break space does not
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
       "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e"},  // marks stay with their letters
      {"a\U0001F600b", "ab", "ab"},
  };
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.typed);
    // The two filters treat "-" differently. Once limitedText has to drop something, the dashes go
    // as well: "ABCD-12345" has nine counted characters, so the first eight remain as "ABCD1234",
    // and "AB-C!" becomes "ABC". With nothing to drop, "ABCD-1234" keeps its dash. keepingScalars
    // has no limit and removes only what is outside the set, so "AB-C!" becomes "AB-C".
    EXPECT_EQ(limitedText(QString::fromUtf8(f.typed), alnumPlusDash(), 8), QString::fromUtf8(f.limited));
    EXPECT_EQ(keepingScalars(QString::fromUtf8(f.typed), alnumPlusDash()), QString::fromUtf8(f.kept));
  }

  struct Rule {
    const char* text;
    // A username needs at least five characters of whatever kind, which is why "--------" and
    // "ABCD!234" pass. A code needs eight digits, or eight letters and digits, with at most one
    // dash, exactly in the middle: "1234-5678" passes, while "12-34-5678", "ABCD--1234" and the
    // seven-character "ABC1234" do not. Text that passes as digits also passes as alnum.
    bool username, digits, alnum;
  } rules[] = {
      {"abcd", false, false, false},
      {"abcde", true, false, false},
      {"e\u0301e\u0301e\u0301e\u0301", false, false, false},  // four characters, eight code units
      {"12345678", true, true, true},
      {"1234-5678", true, true, true},
      {"12-34-5678", true, false, false},
      {"1234a678", true, false, true},
      {"ABCD-1234", true, false, true},
      {"ABCD--1234", true, false, false},
      {"ABC1234", true, false, false},
      {"--------", true, false, false},
      {"ABCD!234", true, false, false},
      {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", true, true, true},  // Arabic-Indic digits
      {"\u6f22\u5b57\u304b\u306aABCD", true, false, true},
      {"\u00c5\u00c5\u00c5\u00c5-\u0e51\u0e52\u0e53\u0e54", true, false, true},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.text);
    const QString t = QString::fromUtf8(r.text);
    EXPECT_EQ(isValidUsername(t), r.username);
    EXPECT_EQ(isValidCode8Digits(t), r.digits);
    EXPECT_EQ(isValidCode8Alnum(t), r.alnum);
  }
}

TEST_F(LoginFormsTest, SignInFormFiltersValidatesAndRecordsWithoutSending) {
  TestQuendarineView view(false, false, QStringLiteral("what"), nullptr);
  view.show();
  // Four characters are one short of a valid account. The location typed next is complete, so the
  // account alone keeps the button disabled.
  QTest::keyClicks(view.accountField(), "abcd");
  QTest::keyClicks(view.locationField(), "ABCD-1234");
  EXPECT_EQ(view.locationField()->text(), "ABCD-1234");
  EXPECT_EQ(beeps, 0);
  EXPECT_FALSE(view.loginButton()->isEnabled());
  EXPECT_FALSE(LoginButtonStyle::isProminent(view.loginButton()));
  EXPECT_TRUE(view.statusLine()->styleSheet().contains("red"));

  // Typed at the end of "abcd", this fifth character makes the account valid, and button, style
  // and status colour change together.
  QTest::keyClicks(view.accountField(), "e");
  EXPECT_TRUE(view.isFormValid());
  EXPECT_TRUE(view.loginButton()->isEnabled());
  EXPECT_TRUE(LoginButtonStyle::isProminent(view.loginButton()));
  EXPECT_TRUE(view.statusLine()->styleSheet().contains("black"));

  // One character too many: beep, the first eight kept, no "-".
  QTest::keyClicks(view.locationField(), "5");
  EXPECT_EQ(view.locationField()->text(), "ABCD1234");
  EXPECT_EQ(beeps, 1);
  // The disallowed character is filtered out again, so the text stays as it was, but the attempt
  // still beeps: the count goes from 1 to 2.
  QTest::keyClicks(view.locationField(), "!");
  EXPECT_EQ(view.locationField()->text(), "ABCD1234");
  EXPECT_EQ(beeps, 2);

  vptest::CapturedOutput out;
  QTest::mouseClick(view.loginButton(), Qt::LeftButton);
  EXPECT_EQ(view.statusLine()->text(), "try to sign in...account[abcde] and location[ABCD1234]");
  EXPECT_TRUE(view.doshowprogress());
  EXPECT_TRUE(out.contains("try to sign in...account[abcde] and location[ABCD1234]"));
}

TEST_F(LoginFormsTest, PlainFormBeepsOnDisallowedCharactersAndEnablesAtFiveAndEight) {
  TestQuendarineViewTest view;
  view.show();
  vptest::CapturedOutput out;
  // Only "!" is refused, hence a single beep. This field has no length limit, so the "x" stays as
  // the ninth letter or number after ABCD1234 and makes the code invalid until Backspace removes
  // it below.
  QTest::keyClicks(view.codeField(), "AB-C!D1234x");
  EXPECT_EQ(view.codeField()->text(), "AB-CD1234x");
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(out.contains("beeping..."));
  QTest::keyClicks(view.usernameField(), "four");
  EXPECT_FALSE(view.logInButton()->isEnabled());
  EXPECT_FALSE(view.loginButton()->isEnabled());
  QTest::keyClicks(view.usernameField(), "5");
  EXPECT_FALSE(view.isFormValid()) << "nine letters and numbers";
  QTest::keyClick(view.codeField(), Qt::Key_Backspace);
  // logInButton() and loginButton() are two different buttons whose names differ only in the case
  // of one letter; both follow the validity of the form.
  EXPECT_TRUE(view.logInButton()->isEnabled());
  EXPECT_TRUE(view.loginButton()->isEnabled());
  QTest::mouseClick(view.loginButton(), Qt::LeftButton);
  EXPECT_TRUE(out.contains("need to ???"));
}

// The sheet takes 0.8 of its window, never less than its minimum, and lies
// inside the window (it is sized only once it shows).
TEST_F(LoginFormsTest, SettingsSheetIsNeverSmallerThanItsMinimum) {
  struct Case {
    QSize window, sheet;
  };
  // For the small window, 0.8 of 340 x 240 is 272 x 192, below the minimum in both directions, so
  // 300 x 200 applies. For the larger one, 0.8 of 700 x 500 gives 560 x 400 directly.
  const Case cases[] = {{{340, 240}, {300, 200}}, {{700, 500}, {560, 400}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.width());
    QWidget window;
    window.setGeometry(QRect(QPoint(50, 40), c.window));
    auto* view = new TestQuendarineView(false, false, std::nullopt, nullptr, &window);
    // This window has no layout, so the view gets its size by hand.
    view->resize(c.window);
    window.show();
    QTest::mouseClick(view->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return view->settingsSheet() && view->settingsSheet()->isVisible(); }));
    QDialog* sheet = view->settingsSheet();
    EXPECT_EQ(sheet->windowTitle(), "Settings11");
    // The sheet may be visible before it has its final size, so the size is waited for and not
    // read once.
    ASSERT_TRUE(vptest::waitUntil([&] { return sheet->size() == c.sheet; }))
        << sheet->width() << "x" << sheet->height();
    EXPECT_TRUE(vptest::waitUntil([&] { return vptest::outsideWindow(sheet, &window).isEmpty(); }))
        << vptest::outsideWindow(sheet, &window).toStdString();
    EXPECT_TRUE(sheet->findChild<NavigationStack*>());
    sheet->reject();
    // settingsSheet() must become null again after the rejection. That can take a turn of the
    // event loop, and the second click below relies on it.
    ASSERT_TRUE(vptest::waitUntil([&] { return !view->settingsSheet(); }));
    QTest::mouseClick(view->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return view->settingsSheet() && view->settingsSheet()->isVisible(); }))
        << "closing the sheet lets it open again";
  }
}

TEST_F(LoginFormsTest, SettingsAsNavigationPushesTheScreensOwnDestination) {
  NavigationStack stack;
  stack.setRoot(new QWidget);
  stack.setDestination([&stack](const QString& id) -> QWidget* {
    // The login screen is given the stack itself, so its button can push onto the same stack it
    // stands on.
    if (id == "quendarine") return new TestQuendarineView(false, false, QStringLiteral("what"), &stack);
    return new QLabel("from the stack: " + id);
  });
  stack.show();
  stack.push("quendarine");
  auto* login = qobject_cast<TestQuendarineView*>(stack.topScreen());
  ASSERT_TRUE(login);
  QTest::mouseClick(login->settingsAsNavigationButton(), Qt::LeftButton);
  EXPECT_EQ(stack.path(), QStringList({"quendarine", "test"}));
  // The text comes from the login screen's own destination; the function above would have produced
  // "from the stack: test".
  EXPECT_TRUE(labelTexts(stack.topScreen()).contains("inside version...."));
  stack.push("other");
  // Even an id the login screen does not push itself is built by its destination while that screen
  // lies below.
  EXPECT_EQ(labelTexts(stack.topScreen()).count("boo hoo...."), 3);
  // Popping to the root takes the login screen away and its destination with it. The login pointer
  // must not be used after this.
  stack.popToRoot();
  stack.push("test");
  auto* routed = qobject_cast<QLabel*>(stack.topScreen());
  ASSERT_TRUE(routed) << "without the login screen below, the stack's own destination builds it";
  EXPECT_EQ(routed->text(), "from the stack: test");
}

TEST_F(LoginFormsTest, DotestLogsWhatTheLookupFound) {
  const QString resources = vptest::freshFolder("resources");
  QDir().mkpath(resources + "/Assets");
  // Just one of the two names looked up gets a file, so the log must show one hit and one miss.
  // Opening for writing is enough to create it.
  QFile icon(resources + "/Assets/exclamationmark-dravo.triangle.png");
  ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
  icon.close();
  // The main bundle is shared by the whole process, so the override is in place only around the
  // lookup.
  Bundle::main().setResourcePathOverride(resources);
  TestQuendarineView view(false, false, std::nullopt, nullptr);
  vptest::CapturedOutput out;
  view.dotest();
  Bundle::main().setResourcePathOverride(QString());
  EXPECT_TRUE(out.contains("exclamationmark.triangle.fill => MISSING"));
  EXPECT_TRUE(out.contains("exclamationmark-dravo.triangle => EXISTS"));
}

// A long account in the status line wraps within the window instead of
// widening the page, at the sizes a user gives the window; the settings
// sheet's Server URL field shows the start of its address.
TEST_F(LoginFormsTest, LongStatusWrapsAndTheServerURLShowsItsStart) {
  // The names get harder to wrap: the first has spaces to break at, the second only punctuation,
  // and the third is one run of 120 wide letters.
  const QString accounts[] = {QStringLiteral("an account name of fifty-five characters, words and all"),
                              QStringLiteral("long.account.name.for.the.photo.service@example.org.abc"),
                              QString(120, QLatin1Char('w'))};
  for (const QSize size : {QSize(900, 700), QSize(800, 600)}) {
    for (const QString& account : accounts) {
      SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(account).toStdString());
      QWidget window;
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* view = new TestQuendarineView(false, false, QStringLiteral("what"), nullptr);
      layout->addWidget(view);
      window.resize(size);
      window.show();
      QTest::keyClicks(view->accountField(), account);
      QTest::keyClicks(view->locationField(), "ABCD1234");
      QTest::mouseClick(view->loginButton(), Qt::LeftButton);
      ASSERT_TRUE(view->statusLine()->text().contains(account));
      // Layout requests are posted events, and handling one can post another when a wrapped label
      // changes its height. A few rounds let the sizes settle before they are measured.
      for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

      auto* scroll = view->findChild<QScrollArea*>();
      ASSERT_TRUE(scroll);
      EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
      QLabel* status = view->statusLine();
      // The label's corner is translated into the page's coordinates, so that both rectangles
      // compared below use the same origin.
      const QRect onPage(status->mapTo(scroll->widget(), QPoint(0, 0)), status->size());
      EXPECT_TRUE(scroll->widget()->rect().contains(onPage));
      EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "the wrapped lines all show";
      const QStringList cut = vptest::cutWidgets(view);
      EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
    }
  }

  // With no stored address the field shows the default one, and that text is how the search below
  // recognises the field.
  UserDefaults::standard().remove("prefUploadUrlString");
  QWidget window;
  window.resize(900, 700);
  auto* view = new TestQuendarineView(false, false, std::nullopt, nullptr, &window);
  view->resize(window.size());
  window.show();
  QTest::mouseClick(view->settingsButton(), Qt::LeftButton);
  MyTextField* url = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] {
    // The sheet appears some time after the click, so a missing sheet means "try again" and not
    // failure.
    if (!view->settingsSheet()) return false;
    for (auto* field : view->settingsSheet()->findChildren<MyTextField*>())
      if (field->isVisible() && field->field()->text() == "https://api.example.com/api") url = field;
    return url != nullptr;
  }));
  QLineEdit* line = url->field();
  // If the address fitted into the field, its start would show wherever the cursor stood, and the
  // checks below would prove nothing.
  ASSERT_LT(line->width(), line->fontMetrics().horizontalAdvance(line->text())) << "the address is longer than its field";
  EXPECT_EQ(line->cursorPosition(), 0);
  // A QLineEdit scrolls so that its cursor stays visible. With the cursor at position 0 and drawn
  // in the first quarter of the field, the text cannot be scrolled to its end.
  EXPECT_LT(line->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), line->width() / 4) << "the start shows";
}
