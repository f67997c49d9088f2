#include "vntksl/VNTKSL_Binding.h"

#include "LogCapture.h"
#include "support/TestSupport.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QLineEdit>

using namespace vntksl;

TEST(Binding, PropertyAndUserDefaultsKeyStayInStep) {
  vp::UserDefaults& defaults = vp::UserDefaults::standard();
  defaults.set("prefBoundName", "Ann");
  auto* edit = new QLineEdit;
  ASSERT_TRUE(bindToUserDefaultsKey(edit, "text", "prefBoundName"));
  EXPECT_EQ(edit->text(), "Ann");  // takes the key's value at once

  defaults.set("prefBoundName", "Bo");
  EXPECT_TRUE(vptest::waitUntil([&] { return edit->text() == "Bo"; }));

  edit->setText("Cy");  // and writes its own changes back
  EXPECT_EQ(defaults.string("prefBoundName"), "Cy");

  defaults.set("prefOtherKey", "ignored");
  vptest::spinFor(20);
  EXPECT_EQ(edit->text(), "Cy");

  delete edit;  // the binding ends with the object
  defaults.set("prefBoundName", "Di");
  vptest::spinFor(20);

  LogCapture log;
  QLineEdit other;
  EXPECT_FALSE(bindToUserDefaultsKey(&other, "noSuchProperty", "prefBoundName"));
  EXPECT_TRUE(log.contains("no writable property noSuchProperty on QLineEdit"));
}

TEST(Binding, ShowsTheFallbackWhileTheKeyHasNoValueAndNeverWritesItBack) {
  vp::UserDefaults& defaults = vp::UserDefaults::standard();
  defaults.remove("prefBoundFallback");
  QLineEdit edit;
  ASSERT_TRUE(bindToUserDefaultsKey(&edit, "text", "prefBoundFallback", defaults, QStringLiteral("shown")));
  EXPECT_EQ(edit.text(), "shown");
  EXPECT_FALSE(defaults.persistentContains("prefBoundFallback"));

  defaults.set("prefBoundFallback", 42);  // taken as text, the stored number stays
  EXPECT_EQ(edit.text(), "42");
  EXPECT_EQ(defaults.object("prefBoundFallback"), QVariant(qint64(42)));

  defaults.remove("prefBoundFallback");
  EXPECT_EQ(edit.text(), "shown");
  EXPECT_FALSE(defaults.persistentContains("prefBoundFallback"));

  edit.setText("typed");
  EXPECT_EQ(defaults.string("prefBoundFallback"), "typed");
}
