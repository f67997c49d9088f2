// The browser's navigation bar without a web view: the address field, the
// gear button's menu and the save-as-home confirmation.
#include "browser/WebViewNavigationView.h"
#include "browser/WebViewSettings.h"
#include "platform/UserDefaults.h"
#include "support/LayoutCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

struct Bar {
  Bar() : viewmodel(QStringLiteral("AAAA")), bar(&viewmodel, &window) {
    UserDefaults::standard().set(K::settings, QVariantMap{});
    window.resize(600, 120);
  }
  QWidget window;
  CPWebViewCoordinator viewmodel;
  WebViewNavigationView bar;
};

QStringList labelTexts(QWidget* widget) {
  QStringList texts;
  for (QLabel* l : widget->findChildren<QLabel*>()) texts << l->text();
  return texts;
}

}  // namespace

TEST(WebViewNavigationViewTest, TheAddressFieldShowsTheCurrentPageEachTimeItComesOnScreen) {
  Bar b;
  b.viewmodel.setCurrenturl(QUrl("https://one.test/a"));
  b.window.show();
  EXPECT_EQ(b.bar.myurlstring(), "https://one.test/a");

  // Text typed and not submitted is dropped when the bar comes back ...
  b.bar.addressField()->setText("typed, not sent");
  b.window.hide();
  b.window.show();
  EXPECT_EQ(b.bar.myurlstring(), "https://one.test/a");

  // ... and when the gear flips back from the action face.
  b.bar.addressField()->setText("typed again");
  QTest::mouseClick(b.bar.gearButton(), Qt::LeftButton);
  EXPECT_EQ(b.bar.currentindex(), 1);
  QTest::mouseClick(b.bar.gearButton(), Qt::LeftButton);
  EXPECT_EQ(b.bar.currentindex(), 0);
  EXPECT_EQ(b.bar.myurlstring(), "https://one.test/a");

  // Without a current page the field keeps what it holds.
  b.viewmodel.setCurrenturl(std::nullopt);
  b.bar.addressField()->setText("kept");
  vptest::CapturedOutput out;
  b.window.hide();
  b.window.show();
  EXPECT_EQ(b.bar.myurlstring(), "kept");
  EXPECT_TRUE(out.contains("what no url at launch??"));
}

TEST(WebViewNavigationViewTest, GearMenuHasTheDetailedOptionTheTwoButtonsAndTheirGroup) {
  Bar b;
  b.window.show();
  std::unique_ptr<QMenu> menu(b.bar.gearMenu());
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 4);

  // 1: a star beside "Detailed Option" over a grey "Subtitle info".
  auto* detailed = qobject_cast<QWidgetAction*>(actions[0]);
  ASSERT_NE(detailed, nullptr);
  QWidget* row = detailed->defaultWidget();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(labelTexts(row), QStringList({"\u2605", "Detailed Option", "Subtitle info"}));
  menu->popup(QPoint(0, 0));
  ASSERT_TRUE(vptest::waitUntil([&] { return row->isVisible(); }));
  {
    vptest::CapturedOutput out;
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(out.lines(), QStringList({"do someting more..."}));
  }

  // 2 and 3: plain buttons.
  EXPECT_EQ(actions[1]->text(), "do something1");
  EXPECT_EQ(actions[2]->text(), "do something2");
  {
    vptest::CapturedOutput out;
    actions[1]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(out.lines(), QStringList({"button - need to do something1...", "button - need to do something2..."}));
  }

  // 4: one group of the same two buttons and the switch.
  auto* group = qobject_cast<QWidgetAction*>(actions[3]);
  ASSERT_NE(group, nullptr);
  QStringList buttons;
  for (QPushButton* p : group->defaultWidget()->findChildren<QPushButton*>()) buttons << p->text();
  EXPECT_EQ(buttons, QStringList({"do something1", "do something2"}));
  auto* toggle = group->defaultWidget()->findChild<QCheckBox*>();
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text(), "some preference");
  EXPECT_FALSE(b.bar.ison());
  toggle->setChecked(true);
  EXPECT_TRUE(b.bar.ison());
  {
    vptest::CapturedOutput out;
    group->defaultWidget()->findChildren<QPushButton*>().at(1)->click();
    EXPECT_EQ(out.lines(), QStringList({"button - need to do something2..."}));
  }
  // A new menu shows the switch as it was left.
  std::unique_ptr<QMenu> again(b.bar.gearMenu());
  auto* againGroup = qobject_cast<QWidgetAction*>(again->actions().value(3));
  ASSERT_NE(againGroup, nullptr);
  EXPECT_TRUE(againGroup->defaultWidget()->findChild<QCheckBox*>()->isChecked());
}

TEST(WebViewNavigationViewTest, TheSaveAsHomeConfirmationShowsNoTitle) {
  Bar b;
  b.viewmodel.setCurrenturl(QUrl("https://home.test/"));
  b.window.show();
  QTest::mouseClick(b.bar.gearButton(), Qt::LeftButton);
  b.bar.handleSegmentedAction(3);
  ASSERT_TRUE(vptest::waitUntil([&] { return b.bar.confirmation() && b.bar.confirmation()->isVisible(); }));
  QMessageBox* box = b.bar.confirmation();
  EXPECT_TRUE(box->windowTitle().isEmpty());
  EXPECT_FALSE(box->windowFlags() & Qt::WindowTitleHint);
  EXPECT_EQ(box->text(), "Save this as new homepage?\nhttps://home.test/");
  QStringList buttons;
  for (QAbstractButton* button : box->buttons()) buttons << button->text();
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Cancel", "Save1"}));
  box->reject();
}

// A long press on the back button opens its popover inside the window, also
// with the bar along the window's bottom.
TEST(WebViewNavigationViewTest, TheBackButtonsPopoverOpensInsideTheWindow) {
  for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    Bar b;
    b.window.resize(size);
    b.bar.setGeometry(0, size.height() - 120, size.width(), 120);
    b.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.window));
    QToolButton* back = b.bar.backButton();
    back->setEnabled(true);
    QTest::mousePress(back, Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return b.bar.backPopover() && b.bar.backPopover()->isVisible(); }, 5000));
    QTest::mouseRelease(back, Qt::LeftButton);
    EXPECT_EQ(vptest::outsideWindow(b.bar.backPopover(), &b.window).toStdString(), "");
    b.bar.backPopover()->close();
  }
}
