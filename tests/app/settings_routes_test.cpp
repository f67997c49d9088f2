/*
 * Opens the settings screen twice, first by clicking its row in the main list and then by pushing
 * "test" on the navigation stack. Edits made through the controls are checked in the shared
 * UserDefaults store right after each input event. The second screen must show the toggle value
 * the first one stored, so the order of the two halves matters.
 */
#include "app/MainContentView.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsView.h"
#include "support/TestSupport.h"
#include "views/NavigationStack.h"
#include "views/Presentation.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace vp;

namespace {

// The control of the settings row titled `title`.
template <class Control>
Control* rowControl(QWidget* screen, const QString& title) {
  // The text must match exactly. A matching label whose parent holds no Control is passed over,
  // and the search goes on.
  for (QLabel* label : screen->findChildren<QLabel*>())
    if (label->text() == title && label->parentWidget())
      if (auto* control = label->parentWidget()->findChild<Control*>()) return control;
  return nullptr;
}

}  // namespace

TEST(SettingsRoutes, BothOpenTheRootSettingsAndWriteAtOnce) {
  UserDefaults& store = UserDefaults::standard();
  // A true left over from earlier would make the first click write false.
  store.remove("prefDoForeverLoop");
  store.remove("prefUploadUrlString");

  QWidget window;
  window.resize(700, 900);
  auto* list = new MainContentView(&window);
  list->resize(window.size());
  window.show();

  QListWidgetItem* row = list->rowItem("Quendarine Settings...");
  ASSERT_NE(row, nullptr);
  list->list()->scrollToItem(row);
  QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {}, list->list()->visualItemRect(row).center());
  auto* settings = qobject_cast<SettingsView*>(list->navigationStack()->topScreen());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->plistfilename(), "Root");
  EXPECT_TRUE(navigationTitle(settings).isEmpty());

  MyToggleview* toggle = nullptr;
  // The lambda looks the row up again on each poll and leaves the found control in toggle.
  ASSERT_TRUE(vptest::waitUntil([&] { return (toggle = rowControl<MyToggleview>(settings, "Repeat For Ever")); }));
  QTest::mouseClick(toggle->toggle(), Qt::LeftButton);
  EXPECT_EQ(store.object("prefDoForeverLoop"), QVariant(true));

  auto* field = rowControl<MyTextField>(settings, "Server URL");
  ASSERT_NE(field, nullptr);
  // Selecting the old text makes the typing replace it; otherwise the stored value could be a mix
  // of both.
  field->field()->selectAll();
  QTest::keyClicks(field->field(), "https://photos.test/api");
  EXPECT_EQ(store.object("prefUploadUrlString"), QVariant(QStringLiteral("https://photos.test/api")));

  list->navigationStack()->popToRoot();
  list->navigationStack()->push("test");
  auto* titled = qobject_cast<SettingsView*>(list->navigationStack()->topScreen());
  ASSERT_NE(titled, nullptr);
  EXPECT_EQ(navigationTitle(titled), "SettingsMain");
  EXPECT_FALSE(backButtonHidden(titled));
  ASSERT_TRUE(vptest::waitUntil([&] { return rowControl<MyToggleview>(titled, "Repeat For Ever") != nullptr; }));
  // Checked because the first screen stored true, so the next click must store false.
  EXPECT_TRUE(rowControl<MyToggleview>(titled, "Repeat For Ever")->toggle()->isChecked());
  QTest::mouseClick(rowControl<MyToggleview>(titled, "Repeat For Ever")->toggle(), Qt::LeftButton);
  EXPECT_EQ(store.object("prefDoForeverLoop"), QVariant(false));
}
