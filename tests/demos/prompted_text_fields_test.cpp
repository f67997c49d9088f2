#include "demos/PromptedTextFields.h"
#include "platform/Print.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

using namespace vp;

// The prompt shows exactly while the text is empty, whether the text changes
// by typing, by the clear button or from the owner.
TEST(MyTextField2, PromptFollowsTheTextAndClearEmptiesIt) {
  QWidget window;
  Binding<QString> text;
  auto* field = new MyTextField2(QStringLiteral("prompt for 222"), Qt::blue, text, {}, &window);
  window.show();
  EXPECT_EQ(field->prompt()->text(), QStringLiteral("prompt for 222"));
  EXPECT_TRUE(field->clearButton()->isVisible());  // also on an empty text

  struct Step {
    const char* what;
    std::function<void()> act;
    QString expectedText;
  };
  const Step steps[] = {
      {"clear on empty", [&] { field->clearButton()->click(); }, QString()},
      {"type a", [&] { QTest::keyClicks(field->field(), "a"); }, QStringLiteral("a")},
      {"type bc", [&] { QTest::keyClicks(field->field(), "bc"); }, QStringLiteral("abc")},
      {"delete all", [&] { for (int i = 0; i < 3; ++i) QTest::keyClick(field->field(), Qt::Key_Backspace); }, QString()},
      {"owner sets", [&] { text.set(QStringLiteral("from owner")); }, QStringLiteral("from owner")},
      {"clear", [&] { field->clearButton()->click(); }, QString()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(text.get(), s.expectedText);
    EXPECT_EQ(field->field()->text(), s.expectedText);
    EXPECT_EQ(field->prompt()->isVisible(), s.expectedText.isEmpty());
  }
}

TEST(MyTextField2, SubmitPrintsItsLineThenRunsTheAction) {
  QWidget window;
  Binding<QString> text(QStringLiteral("abc"));
  auto* withAction = new MyTextField2(QStringLiteral("p"), Qt::black, text,
                                      [&] { vp::print(QStringLiteral("action sees ") + text.get()); }, &window);
  auto* without = new MyTextField2(QStringLiteral("q"), Qt::black, Binding<QString>(), {}, &window);
  window.show();
  vptest::CapturedOutput out;
  QTest::keyClick(withAction->field(), Qt::Key_Return);
  EXPECT_EQ(out.lines(), (QStringList{"on submit...", "action sees abc"}));
  out.clear();
  QTest::keyClick(without->field(), Qt::Key_Return);
  EXPECT_EQ(out.lines(), QStringList{"on submit..."});
}

TEST(MyTextFieldOLD2, SubmitGivesUpFocusAndOnlySizeChangesArePrinted) {
  vptest::CapturedOutput out;
  QWidget window;
  auto* field = new MyTextFieldOLD2(&window);
  field->setGeometry(0, 0, 200, 50);
  window.resize(400, 300);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(out.lines().filter("MyTextFieldOLD2").isEmpty());  // not on first appearance

  field->field()->setFocus();
  ASSERT_TRUE(vptest::waitUntil([&] { return field->isKeyboardOpen(); }));
  QTest::keyClicks(field->field(), "kept");
  QTest::keyClick(field->field(), Qt::Key_Return);
  EXPECT_FALSE(field->isKeyboardOpen());
  EXPECT_EQ(field->text(), QStringLiteral("kept"));
  EXPECT_TRUE(out.lines().filter("MyTextFieldOLD2").isEmpty());

  field->resize(250, 60);
  EXPECT_EQ(out.lines().filter("MyTextFieldOLD2"), QStringList{"MyTextFieldOLD2 geometry.size = (250.0, 60.0)"});
}
