/*
 * Clicks two rows of the main list and checks that each puts its own screen, with the back button
 * hidden, on the navigation stack.
 */
#include "app/MainContentView.h"
#include "settings/SecureCloudStore.h"
#include "settings/TestCryptoDemoView.h"
#include "views/NavigationStack.h"
#include "views/Presentation.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace vp;

TEST(SecureRoutes, TheNoteAndTheDemoOpenFromTheMainList) {
  QWidget window;
  window.resize(700, 900);
  auto* list = new MainContentView(&window);
  list->resize(window.size());
  window.show();

  struct Case {
    const char* title;
    const char* identifier;
    std::function<bool(QWidget*)> isScreen;
  };
  const Case cases[] = {
      {"Test CryptoKit", "testcrypto", [](QWidget* w) { return qobject_cast<TestCryptoDemoView*>(w) != nullptr; }},
      {"Test iCloud secure", "testicloudsecure",
       [](QWidget* w) { return qobject_cast<TestSecureICloudStuffView*>(w) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QListWidgetItem* row = list->rowItem(c.title);
    ASSERT_NE(row, nullptr);
    // visualItemRect is in viewport coordinates, so a row scrolled out of view would put the click
    // outside the viewport.
    list->list()->scrollToItem(row);
    QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {}, list->list()->visualItemRect(row).center());
    ASSERT_EQ(list->navigationStack()->path(), QStringList{c.identifier});
    QWidget* screen = list->navigationStack()->topScreen();
    EXPECT_TRUE(c.isScreen(screen));
    EXPECT_TRUE(backButtonHidden(screen));
    // The path is compared whole, so "testcrypto" left on the stack would fail the next case.
    list->navigationStack()->popToRoot();
  }
}
