#include "settings/SettingsView.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsBundle.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "views/NavigationStack.h"
#include "views/Presentation.h"

using namespace vp;

namespace {

QVariantMap spec(const QString& type, const QVariantMap& more = {}) {
  QVariantMap m = more;
  m.insert("Type", type);
  return m;
}

QVariantMap group(const QString& title) { return spec("PSGroupSpecifier", {{"Title", title}}); }

// A private resources folder whose settings bundle the tests write.
class SettingsBundleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_ = vptest::freshFolder("resources");
    QDir(resources_).mkpath("Settings.bundle");
    Bundle::main().setResourcePathOverride(resources_);
    QFile::remove(desktopCopy("Pane"));
  }
  void TearDown() override { Bundle::main().setResourcePathOverride(QString()); }

  QString bundleFile(const QString& name) const { return resources_ + "/Settings.bundle/" + name + ".plist"; }
  void writePane(const QString& name, const QVariantList& specifiers) {
    ASSERT_TRUE(writePropertyListFile(bundleFile(name), QVariantMap{{"PreferenceSpecifiers", specifiers}}));
  }
  static QString desktopCopy(const QString& name) {
    return QDir(Folders::home()).filePath("Desktop/sorted_" + name + ".plist");
  }

  QString resources_;
};

// The row widget of the section row titled `title` (its label's parent).
QWidget* rowTitled(QWidget* screen, const QString& title) {
  for (QLabel* label : screen->findChildren<QLabel*>())
    if (label->text() == title && label->parentWidget()) return label->parentWidget();
  return nullptr;
}

// The visible button of `screen` whose text starts with `text`.
QPushButton* visibleButton(QWidget* screen, const QString& text) {
  for (QPushButton* b : screen->findChildren<QPushButton*>())
    if (b->text().startsWith(text) && b->isVisible()) return b;
  return nullptr;
}

int visibleBackButtons(QWidget* window) {
  int count = 0;
  for (QPushButton* b : window->findChildren<QPushButton*>())
    if (b->text().contains("Back") && b->isVisible()) ++count;
  return count;
}

QStringList sectionTitles(QWidget* screen) {
  QStringList titles;
  for (GroupSettingView* g : screen->findChildren<GroupSettingView*>())
    if (g->isVisible()) titles << g->sectiontitle();
  return titles;
}

}  // namespace

TEST_F(SettingsBundleFixture, LoadingReportsOnlyReadOrParseErrors) {
  vptest::CapturedOutput out;
  EXPECT_FALSE(loadSettingsBundle("Nowhere").has_value());
  EXPECT_TRUE(out.lines().isEmpty());

  QFile broken(bundleFile("Broken"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("<?xml version=\"1.0\"?><plist><dict><key>x</key>");
  broken.close();
  EXPECT_FALSE(loadSettingsBundle("Broken").has_value());
  ASSERT_EQ(out.lines().size(), 1);
  EXPECT_TRUE(out.lines().first().startsWith("Error loading Settings.bundle: "));

  out.clear();
  ASSERT_TRUE(writePropertyListFile(bundleFile("List"), QVariantList{1, 2}));
  EXPECT_FALSE(loadSettingsBundle("List").has_value());
  EXPECT_TRUE(out.lines().isEmpty());

  writePane("Pane", {group("G")});
  const auto loaded = loadSettingsBundle("Pane");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(toList(loaded->value("PreferenceSpecifiers")).size(), 1);
}

TEST(SettingsGroupingTest, SplitsAtGroupSpecifiersWhateverTheirCase) {
  const QVariantMap a = spec("PSToggleSwitchSpecifier", {{"Title", "a"}});
  const QVariantMap b = spec("PSTextFieldSpecifier", {{"Title", "b"}});
  const QVariantMap g1 = group("one");
  const QVariantMap g2 = spec("psgroupspecifier", {{"Title", "two"}});
  const QVariantMap untyped{{"Title", "no type"}};
  const QVariantMap numberType{{"Type", 3}};
  auto L = [](std::initializer_list<QVariant> l) { return QVariant(QVariantList(l)); };
  struct Case {
    const char* what;
    QVariantList in;
    QVariantList out;
  };
  const Case cases[] = {
      {"empty", {}, {L({})}},
      {"starts with a group", {g1, a}, {L({}), L({g1, a})}},
      {"two groups in a row", {g1, g2, b}, {L({}), L({g1}), L({g2, b})}},
      {"entries before the first group", {a, b, g1}, {L({a, b}), L({g1})}},
      {"untyped entries dropped", {a, untyped, numberType, b}, {L({a, b})}},
  };
  for (const Case& c : cases) {
    const auto grouped = rearrangeByGroupSpecifier(c.in);
    ASSERT_TRUE(grouped.has_value()) << c.what;
    EXPECT_EQ(*grouped, c.out) << c.what;
  }
}

TEST(SettingsGroupingTest, SaveToPlistWritesAndReplacesSilently) {
  const QString path = vptest::freshFolder("plist") + "/grouped.plist";
  const QVariantList grouped{QVariant(QVariantList{group("x")})};
  saveToPlist(grouped, path);
  EXPECT_EQ(readPropertyListFile(path), QVariant(grouped));
  const QVariantList other{QVariant(QVariantList{}), QVariant(QVariantList{group("y")})};
  saveToPlist(other, path);
  EXPECT_EQ(readPropertyListFile(path), QVariant(other));
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll().startsWith("<?xml"));

  vptest::CapturedOutput out;
  saveToPlist(grouped, vptest::testHome() + "/no/such/folder/x.plist");
  saveToPlist({QVariant()}, path + ".bad");
  EXPECT_FALSE(QFile::exists(path + ".bad"));
  EXPECT_TRUE(out.lines().isEmpty());
}

// A full disk is said in one line, as every other writer says it; the old
// copy keeps every byte.
TEST(SettingsGroupingTest, SaveToPlistSaysWhyOnAFullDisk) {
  vptest::SmallDisk disk(vptest::freshFolder("plist-disk"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/sorted_Root.plist";
  const QVariantList grouped{QVariant(QVariantList{group("x")})};
  saveToPlist(grouped, path);
  disk.fill();
  vptest::CapturedOutput out;
  saveToPlist({QVariant(QVariantList{group("y")})}, path);
  EXPECT_EQ(out.lines(), QStringList{"Cannot write " + path + ": No space left on device"});
  EXPECT_EQ(readPropertyListFile(path), QVariant(grouped));
}

TEST_F(SettingsBundleFixture, RowsFollowTheirSpecifiers) {
  UserDefaults& store = UserDefaults::standard();
  for (const char* key : {"tToggle", "tFive", "tReal", "tNoKeyboard", "tPick", "tShown", "tTitleValue"})
    store.remove(key);
  store.set("tTitleValue", QStringLiteral("from the store"));
  writePane("Pane",
            {
                spec("PSTitleValueSpecifier", {{"Title", "Version"}, {"Key", "tTitleValue"}, {"DefaultValue", "1"}}),
                group("Switches"),
                spec("pstoggleswitchspecifier", {{"Title", "Toggle"}, {"Key", "tToggle"}, {"DefaultValue", true}}),
                spec("PSToggleSwitchSpecifier", {{"Key", "tUntitled"}, {"DefaultValue", true}}),
                spec("PSGroupSpecifier"),
                spec("PSTextFieldSpecifier",
                     {{"Title", "Five"}, {"Key", "tFive"}, {"DefaultValue", 5}, {"KeyboardType", "NumberPad"}}),
                spec("PSTextFieldSpecifier",
                     {{"Title", "Real"}, {"Key", "tReal"}, {"DefaultValue", 2.5}, {"KeyboardType", "Alphabet"}}),
                spec("PSTextFieldSpecifier", {{"Title", "NoKeyboard"}, {"Key", "tNoKeyboard"}, {"DefaultValue", "x"}}),
                spec("PSMultiValueSpecifier", {{"Title", "Pick"},
                                               {"Key", "tPick"},
                                               {"DefaultValue", 2},
                                               {"Titles", QVariantList{"one", "two", "three"}},
                                               {"Values", QVariantList{qint64(1), qint64(2)}}}),
                spec("PSSliderSpecifier", {{"Key", "tSlider"}}),
            });
  store.set("tPick", qint64(2));

  SettingsView view("Pane");
  view.resize(600, 800);
  view.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return !view.findChildren<GroupSettingView*>().isEmpty(); }));

  // The entries before the first group form a section headed by their first
  // title; a group specifier without a title heads "some setting".
  EXPECT_EQ(sectionTitles(&view), QStringList({"Version", "Switches", "some setting"}));
  EXPECT_NE(rowTitled(&view, "from the store"), nullptr);

  // A lower-case type still gives a toggle, which starts off despite its
  // default and writes a Boolean when flipped.
  auto toggles = view.findChildren<MyToggleview*>();
  ASSERT_EQ(toggles.size(), 1);
  EXPECT_FALSE(toggles.first()->toggle()->isChecked());
  EXPECT_FALSE(store.contains("tToggle"));
  QTest::mouseClick(toggles.first()->toggle(), Qt::LeftButton);
  EXPECT_EQ(store.object("tToggle"), QVariant(true));

  // An integer default shows as text; it is stored (as text) only once the
  // user edits it.
  QWidget* five = rowTitled(&view, "Five");
  ASSERT_NE(five, nullptr);
  auto* fiveField = five->findChild<MyTextField*>();
  ASSERT_NE(fiveField, nullptr);
  EXPECT_EQ(fiveField->field()->text(), "5");
  EXPECT_FALSE(store.contains("tFive"));
  // The field opens showing the start of its text; the user types at its end.
  fiveField->field()->setFocus();
  QTest::keyClick(fiveField->field(), Qt::Key_End);
  QTest::keyClicks(fiveField->field(), "0");
  EXPECT_EQ(store.object("tFive"), QVariant(QStringLiteral("50")));

  // A real default cannot be shown in a field; no keyboard type, no field.
  EXPECT_NE(rowTitled(&view, "OH OH ->>  2.5"), nullptr);
  EXPECT_EQ(rowTitled(&view, "NoKeyboard")->findChild<MyTextField*>(), nullptr);
  EXPECT_FALSE(store.contains("tReal"));

  // The picker shows the stored value's title; choosing stores the value
  // with its own type; a title without a value stores nothing, and the
  // picker goes back to the stored value.
  auto* picker = rowTitled(&view, "Pick")->findChild<MultiValueSetting*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->picker()->currentText(), "two");
  picker->picker()->setCurrentIndex(0);
  EXPECT_EQ(store.object("tPick").typeId(), QMetaType::LongLong);
  EXPECT_EQ(store.integer("tPick"), 1);
  picker->picker()->setCurrentIndex(2);
  EXPECT_EQ(store.integer("tPick"), 1);
  EXPECT_EQ(picker->picker()->currentText(), "one");

  // Any other type: an editable field that saves nothing.
  MyTextField* fallback = nullptr;
  for (MyTextField* f : view.findChildren<MyTextField*>())
    if (f->field()->text().startsWith("xxwhat?? => ")) fallback = f;
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(fallback->field()->text().contains("PSSliderSpecifier"));
  vptest::CapturedOutput out;
  QTest::keyClicks(fallback->field(), "z");
  EXPECT_TRUE(out.contains("no key to save out the text change??"));
  EXPECT_FALSE(store.contains("tSlider"));

  // The grouped specifiers were copied to the desktop.
  const QVariant copy = readPropertyListFile(desktopCopy("Pane"));
  EXPECT_EQ(copy, QVariant(view.arr2()));
  EXPECT_EQ(toList(copy).size(), 3);
}

TEST_F(SettingsBundleFixture, ChildPanesGoOntoTheEnclosingStackAndComingBackReloads) {
  writePane("Pane", {group("Top"), spec("PSChildPaneSpecifier", {{"Title", "Deeper"}, {"File", "Child"}}),
                     spec("PSChildPaneSpecifier", {{"Title", "No file"}})});
  writePane("Child", {group("Inside"), spec("PSToggleSwitchSpecifier",
                                            {{"Title", "Inner"}, {"Key", "tInner"}, {"DefaultValue", false}}),
                      spec("PSChildPaneSpecifier", {{"Title", "Again"}, {"File", "Pane"}})});
  NavigationStack stack;
  auto* view = new SettingsView("Pane");
  view->setShowtopview(true);
  stack.setRoot(view);
  stack.resize(600, 600);
  stack.show();
  QPushButton* link = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] { return (link = visibleButton(view, "Deeper")) != nullptr; }));
  EXPECT_EQ(visibleButton(view, "No file"), nullptr);

  // The pane is the stack's next screen, titled by its row, under the
  // stack's one back button; it takes no part in the stack's path.
  QFile::remove(desktopCopy("Pane"));
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_EQ(stack.depth(), 1);
  EXPECT_TRUE(stack.path().isEmpty());
  EXPECT_EQ(view->paneDepth(), 0);
  auto* child = qobject_cast<SettingsView*>(stack.topScreen());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->plistfilename(), "Child");
  EXPECT_EQ(stack.titleLabel()->text(), "Deeper");
  ASSERT_TRUE(vptest::waitUntil([&] { return !child->findChildren<MyToggleview*>().isEmpty(); }));
  EXPECT_TRUE(QFile::exists(desktopCopy("Child")));
  EXPECT_EQ(visibleBackButtons(&stack), 1);

  // A pane of the pane goes onto the same stack.
  QPushButton* again = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] { return (again = visibleButton(child, "Again")) != nullptr; }));
  QTest::mouseClick(again, Qt::LeftButton);
  ASSERT_EQ(stack.depth(), 2);
  EXPECT_EQ(stack.titleLabel()->text(), "Again");
  EXPECT_EQ(visibleBackButtons(&stack), 1);

  vptest::CapturedOutput out;
  stack.popToRoot();
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_TRUE(out.contains("need to complete....."));
  EXPECT_TRUE(QFile::exists(desktopCopy("Pane")));

  // The pushed text-entry card leaves the stack through its own buttons.
  QTest::mouseClick(visibleButton(view, "show as navigationlink"), Qt::LeftButton);
  ASSERT_EQ(stack.depth(), 1);
  auto* card = qobject_cast<TextEntryPopup*>(stack.topScreen());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(stack.titleLabel()->text(), "Home");
  QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(stack.depth(), 0);
}

TEST_F(SettingsBundleFixture, WithoutAStackPanesShowOverTheOutermostScreen) {
  writePane("Pane", {group("Top"), spec("PSChildPaneSpecifier", {{"Title", "Deeper"}, {"File", "Child"}})});
  writePane("Child", {group("Inside"), spec("PSToggleSwitchSpecifier",
                                            {{"Title", "Inner"}, {"Key", "tInner"}, {"DefaultValue", false}})});
  SettingsView view("Pane");
  view.setShowtopview(true);
  view.resize(600, 600);
  view.show();
  QPushButton* link = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] { return (link = visibleButton(&view, "Deeper")) != nullptr; }));

  QFile::remove(desktopCopy("Pane"));
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_EQ(view.paneDepth(), 1);
  auto* child = qobject_cast<SettingsView*>(view.topPane());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->plistfilename(), "Child");
  EXPECT_EQ(visibleBackButtons(&view), 1);
  ASSERT_TRUE(vptest::waitUntil([&] { return !child->findChildren<MyToggleview*>().isEmpty(); }));

  vptest::CapturedOutput out;
  view.popPane();
  EXPECT_EQ(view.paneDepth(), 0);
  EXPECT_TRUE(out.contains("need to complete....."));
  EXPECT_TRUE(QFile::exists(desktopCopy("Pane")));

  // The card pushed there leaves through dismiss() as well.
  QTest::mouseClick(visibleButton(&view, "show as navigationlink"), Qt::LeftButton);
  auto* card = qobject_cast<TextEntryPopup*>(view.topPane());
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->saveButton(), Qt::LeftButton);
  EXPECT_EQ(view.paneDepth(), 0);
}

TEST_F(SettingsBundleFixture, MissingOrMalformedPaneLeavesAnEmptyScreen) {
  writePane("Mixed", {group("G"), QVariant(3)});
  for (const char* name : {"Missing", "Mixed"}) {
    SettingsView view(name);
    view.show();
    vptest::spinFor(20);
    EXPECT_TRUE(view.findChildren<GroupSettingView*>().isEmpty()) << name;
    EXPECT_FALSE(QFile::exists(desktopCopy(name))) << name;
  }
}

TEST(TextEntryPopupTest, SaveCancelAndPushedForms) {
  PopupManager manager;
  QStringList received;
  {
    // Save without a callback just closes.
    manager.setIsShowing(true);
    TextEntryPopup card(manager, true);
    QTest::mouseClick(card.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(manager.isShowing());
  }
  manager.show([&](const QString& text) { received << text; });
  EXPECT_TRUE(manager.isShowing());
  {
    TextEntryPopup card(manager, true);
    QTest::keyClicks(card.field(), "abc");
    EXPECT_EQ(manager.text(), "abc");  // every keystroke reaches the manager
    QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(manager.isShowing());
    EXPECT_TRUE(received.isEmpty());
  }
  {
    // Pushed: the text typed last is back; Save calls the callback, then
    // takes the card off the stack.
    int dismissed = 0;
    TextEntryPopup card(manager, false);
    card.setDismissAction([&] { ++dismissed; });
    EXPECT_EQ(card.field()->text(), "abc");
    QTest::mouseClick(card.saveButton(), Qt::LeftButton);
    EXPECT_EQ(received, QStringList({"abc"}));
    EXPECT_EQ(dismissed, 1);
  }
}

TEST(TextEntryPopupTest, SheetFollowsIsShowing) {
  PopupManager manager;
  QWidget host;
  host.show();
  int closed = 0;
  TextEntrySheet sheet(manager, &host, [&] { ++closed; });
  manager.show([](const QString&) {});
  ASSERT_NE(sheet.dialog(), nullptr);
  EXPECT_TRUE(sheet.dialog()->isVisible());
  auto* card = sheet.dialog()->findChild<TextEntryPopup*>();
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return sheet.dialog() == nullptr; }));
  EXPECT_EQ(closed, 1);
}

namespace {

// The row on screen titled `title` (rows a reload replaced may linger, hidden).
QWidget* shownRowTitled(QWidget* screen, const QString& title) {
  for (QLabel* label : screen->findChildren<QLabel*>())
    if (label->text() == title && label->isVisible() && label->parentWidget()) return label->parentWidget();
  return nullptr;
}

MultiValueSetting* pickerTitled(QWidget* screen, const QString& title) {
  QWidget* row = shownRowTitled(screen, title);
  return row ? row->findChild<MultiValueSetting*>() : nullptr;
}

QLineEdit* fieldTitled(QWidget* screen, const QString& title) {
  QWidget* row = shownRowTitled(screen, title);
  auto* field = row ? row->findChild<MyTextField*>() : nullptr;
  return field ? field->field() : nullptr;
}

// Picks `title` in `picker` from the keyboard, as a user does.
void choose(MultiValueSetting* picker, const QString& title) {
  QComboBox* box = picker->picker();
  box->setFocus();
  const int index = box->findText(title);
  ASSERT_GE(index, 0) << title.toStdString();
  QTest::keyClick(box, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(box, Qt::Key_Down);
  ASSERT_EQ(box->currentText(), title);
}

}  // namespace

// A pane shaped like the application's own: a text field, pickers of
// numbers and of words, a toggle and a child pane.
class SettingsRoundTrip : public SettingsBundleFixture {
 protected:
  void SetUp() override {
    SettingsBundleFixture::SetUp();
    for (const char* key : {"rtServer", "rtTimeout", "rtDelay", "rtTheme", "rtLoop", "rtName"})
      UserDefaults::standard().remove(key);
    writePane("Pane", {
        group("Photo Service"),
        spec("PSTextFieldSpecifier", {{"Title", "Server URL"}, {"Key", "rtServer"},
                                      {"DefaultValue", "https://api.example.com/api"}, {"KeyboardType", "URL"}}),
        spec("PSMultiValueSpecifier", {{"Title", "Request Time-out"}, {"Key", "rtTimeout"}, {"DefaultValue", 111.0},
                                       {"Titles", QVariantList{"111 seconds", "30 seconds", "60 seconds", "5 minutes"}},
                                       {"Values", QVariantList{111.0, 30.0, 60.0, 300.0}}}),
        spec("PSMultiValueSpecifier", {{"Title", "Pause"}, {"Key", "rtDelay"}, {"DefaultValue", 3600.0},
                                       {"Titles", QVariantList{"1 hour", "1 minute", "10 minutes"}},
                                       {"Values", QVariantList{3600.0, 60.0, 600.0}}}),
        spec("PSMultiValueSpecifier", {{"Title", "Theme"}, {"Key", "rtTheme"}, {"DefaultValue", "light"},
                                       {"Titles", QVariantList{"Light", "Dark"}},
                                       {"Values", QVariantList{"light", "dark"}}}),
        spec("PSToggleSwitchSpecifier", {{"Title", "Loop"}, {"Key", "rtLoop"}, {"DefaultValue", false}}),
        group("More"),
        spec("PSChildPaneSpecifier", {{"Title", "Account"}, {"File", "Child"}}),
    });
    writePane("Child", {group("Account"), spec("PSTextFieldSpecifier", {{"Title", "Display Name"}, {"Key", "rtName"},
                                                                      {"DefaultValue", ""}, {"KeyboardType", "Alphabet"}})});
  }

  // The screen in a navigation stack, as the settings sheet holds it.
  void open() {
    stack_ = std::make_unique<NavigationStack>();
    view_ = new SettingsView("Pane");
    stack_->setRoot(view_);
    stack_->resize(600, 700);
    stack_->show();
    ASSERT_TRUE(vptest::waitUntil([&] { return fieldTitled(view_, "Server URL") != nullptr; }));
  }
  // Into the child pane and back by the stack's back button.
  void childRoundTrip() {
    QPushButton* link = nullptr;
    ASSERT_TRUE(vptest::waitUntil([&] { return (link = visibleButton(view_, "Account")) != nullptr; }));
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(stack_->depth(), 1);
    ASSERT_TRUE(vptest::waitUntil([&] { return stack_->topScreen() && fieldTitled(stack_->topScreen(), "Display Name"); }));
    QTest::mouseClick(stack_->backButton(), Qt::LeftButton);
    ASSERT_EQ(stack_->depth(), 0);
    ASSERT_TRUE(vptest::waitUntil([&] {
      QLineEdit* f = fieldTitled(view_, "Server URL");
      return f && f->isVisible();
    }));
  }

  std::unique_ptr<NavigationStack> stack_;
  SettingsView* view_ = nullptr;
};

TEST_F(SettingsRoundTrip, WhatWasTypedSurvivesAChildPaneRoundTrip) {
  UserDefaults& store = UserDefaults::standard();
  open();
  QLineEdit* field = fieldTitled(view_, "Server URL");
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "https://photos.test/up");
  EXPECT_EQ(store.string("rtServer"), "https://photos.test/up");
  choose(pickerTitled(view_, "Pause"), "10 minutes");
  EXPECT_EQ(store.doubleValue("rtDelay"), 600.0);

  childRoundTrip();
  EXPECT_EQ(store.string("rtServer"), "https://photos.test/up");
  EXPECT_EQ(fieldTitled(view_, "Server URL")->text(), "https://photos.test/up");
  EXPECT_EQ(pickerTitled(view_, "Pause")->picker()->currentText(), "10 minutes");
  EXPECT_EQ(store.doubleValue("rtDelay"), 600.0);

  // Typing again after the round trip lands as well, and survives another.
  field = fieldTitled(view_, "Server URL");
  field->setFocus();
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClicks(field, "load");
  childRoundTrip();
  EXPECT_EQ(store.string("rtServer"), "https://photos.test/upload");
  EXPECT_EQ(fieldTitled(view_, "Server URL")->text(), "https://photos.test/upload");
}

TEST_F(SettingsRoundTrip, ControlsShowTheStoredValuesAndWriteOnlyWhatTheUserChose) {
  UserDefaults& store = UserDefaults::standard();
  struct Stored {
    const char* key;
    QVariant value;
    const char* picker;
    const char* shown;
  };
  // Numbers as the other screens write them (a double, an integer) and a word.
  const Stored stored[] = {{"rtTimeout", 60.0, "Request Time-out", "60 seconds"},
                           {"rtDelay", qint64(600), "Pause", "10 minutes"},
                           {"rtTheme", "dark", "Theme", "Dark"}};
  for (const Stored& s : stored) store.set(s.key, s.value);
  store.set("rtLoop", true);
  const QVariantMap before = store.persistentDomain();

  open();
  for (const Stored& s : stored)
    EXPECT_EQ(pickerTitled(view_, s.picker)->picker()->currentText(), s.shown) << s.key;
  EXPECT_TRUE(shownRowTitled(view_, "Loop")->findChild<MyToggleview*>()->toggle()->isChecked());
  // A key the store does not hold shows the pane's default and writes nothing.
  EXPECT_EQ(fieldTitled(view_, "Server URL")->text(), "https://api.example.com/api");
  childRoundTrip();
  for (const Stored& s : stored)
    EXPECT_EQ(pickerTitled(view_, s.picker)->picker()->currentText(), s.shown) << s.key;
  EXPECT_EQ(store.persistentDomain(), before);

  // A value stored elsewhere while the screen shows is shown, and not written back.
  store.set("rtTheme", "light");
  EXPECT_EQ(pickerTitled(view_, "Theme")->picker()->currentText(), "Light");
  store.set("rtTimeout", 300);
  EXPECT_EQ(pickerTitled(view_, "Request Time-out")->picker()->currentText(), "5 minutes");
  EXPECT_EQ(store.object("rtTimeout"), QVariant(qint64(300)));

  // A stored value the pane does not list is not shown as one it lists.
  store.set("rtDelay", 42.0);
  QComboBox* pause = pickerTitled(view_, "Pause")->picker();
  EXPECT_EQ(pause->currentIndex(), -1);
  EXPECT_NE(pause->placeholderText().indexOf("42"), -1);
  EXPECT_EQ(store.doubleValue("rtDelay"), 42.0);
  // A removed key shows the default again.
  store.remove("rtTheme");
  EXPECT_EQ(pickerTitled(view_, "Theme")->picker()->currentText(), "Light");
  EXPECT_FALSE(store.persistentContains("rtTheme"));
}

// Every edit of a text row is saved through its item, which says so once per
// edit; showing the screen, coming back to it and a change made elsewhere
// save nothing.
TEST_F(SettingsRoundTrip, EachEditOfATextRowIsSavedThroughItsItemOnce) {
  const QString line = QStringLiteral("Inside TextDataItem->save(newValue:).......");
  vptest::CapturedOutput out;
  open();
  QLineEdit* field = fieldTitled(view_, "Server URL");
  field->setFocus();
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClicks(field, "/v2");
  EXPECT_EQ(out.lines().count(line), 3);
  EXPECT_EQ(UserDefaults::standard().string("rtServer"), "https://api.example.com/api/v2");

  out.clear();
  childRoundTrip();
  UserDefaults::standard().set("rtServer", QStringLiteral("https://elsewhere.test/"));
  EXPECT_EQ(fieldTitled(view_, "Server URL")->text(), "https://elsewhere.test/");
  EXPECT_EQ(out.lines().count(line), 0);
}

// A text row shows its whole value, from its first character to its last,
// where its row has the room, at the smallest window size.
TEST_F(SettingsRoundTrip, TextRowsShowTheirWholeValue) {
  open();
  stack_->resize(800, 600);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(stack_.get()));
  for (const char* value : {"https://api.example.com/api", "https://photos.example.org/api/v2/upload/the-summer-album",
                            "short"}) {
    SCOPED_TRACE(value);
    UserDefaults::standard().set("rtServer", QString::fromLatin1(value));
    QLineEdit* field = fieldTitled(view_, "Server URL");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(vptest::waitUntil([&] { return field->text() == QLatin1String(value); }));
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Nothing scrolls inside the field: drawn with the cursor at its end and
    // at its start, its first and last characters lie as far apart as the
    // whole text is wide.
    auto cursorAt = [field](int position) {
      field->setCursorPosition(position);
      field->grab();  // the field scrolls its text as it draws it
      return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    };
    const int end = cursorAt(int(field->text().size()));
    const int start = cursorAt(0);
    EXPECT_GE(end - start, field->fontMetrics().horizontalAdvance(field->text()) - 1) << "a field " << field->width()
                                                                                       << " wide";
    EXPECT_LE(QRect(field->mapTo(stack_.get(), QPoint()), field->size()).right(), stack_->width());
  }
}

// Each picker shows its label "Select a value" beside it, within its row and
// clear of the row's title, at the smallest window size.
TEST_F(SettingsRoundTrip, PickersShowTheirLabelWithinTheirRow) {
  open();
  stack_->resize(800, 600);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(stack_.get()));
  for (const char* title : {"Request Time-out", "Pause", "Theme"}) {
    SCOPED_TRACE(title);
    QWidget* row = shownRowTitled(view_, title);
    ASSERT_NE(row, nullptr);
    MultiValueSetting* setting = row->findChild<MultiValueSetting*>();
    ASSERT_NE(setting, nullptr);
    QLabel* label = setting->label();
    ASSERT_TRUE(vptest::waitUntil([&] { return label->isVisible() && label->width() > 0; }));
    EXPECT_EQ(label->text(), "Select a value");
    EXPECT_EQ(label->buddy(), setting->picker());
    QLabel* titleLabel = nullptr;
    for (QLabel* l : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (l->text() == title) titleLabel = l;
    ASSERT_NE(titleLabel, nullptr);
    const QRect titleRect(titleLabel->mapTo(row, QPoint()), titleLabel->size());
    const QRect labelRect(label->mapTo(row, QPoint()), label->size());
    const QRect pickerRect(setting->picker()->mapTo(row, QPoint()), setting->picker()->size());
    EXPECT_GE(label->width(), label->sizeHint().width());  // the whole text shows
    EXPECT_LE(titleRect.right(), labelRect.left());
    EXPECT_LE(labelRect.right(), pickerRect.left());
    EXPECT_TRUE(row->rect().contains(pickerRect));
    EXPECT_TRUE(row->rect().contains(labelRect));
    const QRect inWindow(row->mapTo(stack_.get(), QPoint()), row->size());
    EXPECT_LE(inWindow.right(), stack_->width());
  }
}
