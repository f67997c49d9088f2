// The folder-path pickers and the preferences form, used through their
// widgets as a user would.
#include "uploader/FolderPickerView.h"

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>
#include "platform/InPlaceWriter.h"

using namespace vp;

namespace {

// Drives the folder pickers and the preferences form with key presses and mouse clicks, then
// checks what the fields show and what the shared UserDefaults store holds. The fixture empties
// the persistent store before each test, so a test starts with just the keys it sets itself. Text
// typed into a picker is stored under the picker's key as an absolute, tidied path, and
// folderURL() gives the same path back. Clicks on the path control end up in opened or revealed,
// through the openers the fixture installs. The last test runs the other way, from the preferences
// file to the fields.
class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const QString& k : UserDefaults::standard().persistentDomain().keys()) UserDefaults::standard().remove(k);
    PathControlView::setOpeners([this](const QUrl& u) { opened << u.toLocalFile(); },
                                [this](const QUrl& u) { revealed << u.toLocalFile(); });
  }
  // The openers capture this fixture, so they have to go before it is destroyed; a later click
  // would otherwise append to lists that no longer exist.
  void TearDown() override { PathControlView::setOpeners({}, {}); }

  std::optional<QString> stored(const QString& key) { return UserDefaults::standard().string(key); }

  QStringList opened, revealed;
};

// Replaces the field's text as a user would: select all, then type.
void retype(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  // Backspace removes the whole selection in one edit, so the picker first sees an empty text and
  // then one longer text per typed character.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

}  // namespace

TEST_F(FolderPickerTest, TypedPathsAreStoredAbsoluteAsTheUserTypes) {
  const QString cwd = vptest::freshFolder("cwd");
  const QString previous = QDir::currentPath();
  // Relative input is resolved against the process's working directory, so the expected paths
  // below are built from cwd. The directory belongs to the whole process, hence the return to the
  // previous one at the end.
  QDir::setCurrent(cwd);
  for (const char* initial : {"absent", ""}) {
    SCOPED_TRACE(initial);
    // QByteArray compares the characters; == on two const char* would compare addresses.
    if (QByteArray(initial) == "absent")
      UserDefaults::standard().remove("prefdownloadTempFolder");
    else
      UserDefaults::standard().set("prefdownloadTempFolder", QString());
    FolderPickerView picker("prefdownloadTempFolder");
    picker.show();
    EXPECT_EQ(picker.field()->text(), "");
    EXPECT_EQ(picker.field()->placeholderText(), "Type or drop a folder path\u2026");
    EXPECT_TRUE(picker.placeholder()->isVisible());
    EXPECT_FALSE(picker.pathControl()->isVisible());
  }

  FolderPickerView picker("prefdownloadTempFolder");
  picker.show();
  // The first character stores at once and shows the path control.
  QTest::keyClicks(picker.field(), "/");
  EXPECT_EQ(stored("prefdownloadTempFolder"), "/");
  EXPECT_FALSE(picker.placeholder()->isVisible());
  EXPECT_TRUE(picker.pathControl()->isVisible());

  // A trailing slash is dropped, "." vanishes and "b/.." cancels out, so "/a/./b/../c" becomes
  // "/a/c". "~" is not expanded to the home folder: "~/a" means a folder named "~" below the
  // working directory.
  struct Case {
    QString typed, stored;
  } cases[] = {
      {"/tmp/x/", "/tmp/x"},
      {"rel/sub", cwd + "/rel/sub"},
      {"~/a", cwd + "/~/a"},
      {"/a/./b/../c", "/a/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    retype(picker.field(), c.typed);
    EXPECT_EQ(stored("prefdownloadTempFolder"), c.stored);
    EXPECT_EQ(picker.field()->text(), c.typed) << "the field keeps what the user typed";
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(picker.folderURL());
    EXPECT_EQ(picker.folderURL()->toLocalFile(), c.stored);
  }

  // Emptying the field stores the empty text: no folder again.
  retype(picker.field(), "");
  EXPECT_EQ(stored("prefdownloadTempFolder"), "");
  // Emptying the field is not the same as removing the setting: the key stays in the store with an
  // empty value.
  EXPECT_TRUE(UserDefaults::standard().persistentContains("prefdownloadTempFolder"));
  EXPECT_FALSE(picker.folderURL());
  EXPECT_TRUE(picker.placeholder()->isVisible());
  EXPECT_FALSE(picker.pathControl()->isVisible());
  QDir::setCurrent(previous);
}

TEST_F(FolderPickerTest, ControlClickOpensExistingFoldersAndRevealsEverythingElse) {
  const QString base = vptest::freshFolder("pick");
  QDir().mkpath(base + "/photos");
  // Opening for writing and closing again leaves an empty file, so the last component of the
  // stored path exists but is not a folder.
  QFile launcher(base + "/photos/run.desktop");
  ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
  launcher.close();
  UserDefaults::standard().set("preflogsOutputFolder", base + "/photos/run.desktop");
  FolderPickerViewTest picker("Logs", "preflogsOutputFolder");
  picker.show();
  EXPECT_EQ(picker.field()->placeholderText(), "Logs");
  EXPECT_EQ(picker.field()->text(), base + "/photos/run.desktop");
  const auto& buttons = picker.pathControl()->control()->componentButtons();
  ASSERT_GE(buttons.size(), 3u);
  // The buttons follow the path, one for each component, so the last stands for run.desktop and
  // the one before it for photos.
  QPushButton* photos = buttons[buttons.size() - 2];
  QPushButton* file = buttons.back();
  for (QPushButton* b : buttons) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);

  // A plain click does nothing; Ctrl-click opens the folder, a file is only
  // revealed.
  QTest::mouseClick(photos, Qt::LeftButton);
  QTest::mouseClick(photos, Qt::LeftButton, Qt::ControlModifier);
  QTest::mouseClick(file, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_TRUE(vptest::waitUntil([&] { return !opened.isEmpty() && !revealed.isEmpty(); }));
  // The wait above ends as soon as both lists have one entry. These extra 200 ms give a surplus
  // entry, such as one from the plain click, time to arrive before the exact comparison.
  vptest::spinFor(200);
  EXPECT_EQ(opened, QStringList({base + "/photos"}));
  EXPECT_EQ(revealed, QStringList({base + "/photos/run.desktop"}));
  EXPECT_EQ(stored("preflogsOutputFolder"), base + "/photos/run.desktop");
  EXPECT_EQ(picker.field()->text(), base + "/photos/run.desktop");
}

TEST_F(FolderPickerTest, FormSharesOneTextAndPickersOfOneKeyDoNotFollow) {
  UserDefaults::standard().set("prefdownloadTempFolder", "/old");
  auto form = std::make_unique<PreferencesView>();
  form->show();
  auto pickers = form->findChildren<FolderPickerView*>();
  QList<FolderPickerView*> temp;
  for (auto* p : pickers)
    if (p->saveKey() == "prefdownloadTempFolder") temp << p;
  ASSERT_EQ(pickers.size(), 6);
  ASSERT_EQ(temp.size(), 4);

  retype(temp.first()->field(), "/new");
  EXPECT_EQ(stored("prefdownloadTempFolder"), "/new");
  // mid(1) skips the picker that was typed into. The other three keep "/old" although the store
  // already holds "/new".
  for (auto* p : temp.mid(1)) EXPECT_EQ(p->field()->text(), "/old");

  ASSERT_EQ(form->sharedTextFields().size(), 7u);
  const QVariantMap before = UserDefaults::standard().persistentDomain();
  QTest::keyClicks(form->sharedTextFields()[2], "abc");
  for (QLineEdit* f : form->sharedTextFields()) EXPECT_EQ(f->text(), "abc");
  EXPECT_EQ(UserDefaults::standard().persistentDomain(), before) << "the shared text is never stored";

  // A new form shows the stored path everywhere.
  form = std::make_unique<PreferencesView>();
  for (auto* p : form->findChildren<FolderPickerView*>()) {
    if (p->saveKey() == "prefdownloadTempFolder") EXPECT_EQ(p->field()->text(), "/new");
  }
}

// A picker shown while the preferences are still being written by another
// program shows the file's folder once the file is read, and a folder that
// another process stores later; a path the user is typing stays.
TEST_F(FolderPickerTest, APickerShowsTheFoldersTheFileBrings) {
  auto& d = UserDefaults::standard();
  QVariantMap file = d.persistentDomain();
  file.insert("prefdownloadTempFolder", "/from/the/file");
  file.insert("prefOtherFolder", "/other/from/the/file");
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file), {1000, 0, 1, 0, 2000});
  d.reload();
  // The rest proves something only if the pickers are built while the values are still unknown, so
  // the test stops here if the file was already read in full.
  ASSERT_FALSE(d.knowsItsValues());
  FolderPickerView picker("prefdownloadTempFolder");
  FolderPickerView typing("prefOtherFolder");
  picker.show();
  typing.show();
  EXPECT_FALSE(picker.folderURL());
  EXPECT_TRUE(picker.placeholder()->isVisible());

  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
  EXPECT_TRUE(writer.finish());
  // Checked without a further wait: once the store knows its values, the field must already show
  // them.
  EXPECT_EQ(picker.field()->text(), "/from/the/file");
  EXPECT_EQ(picker.folderURL(), QUrl::fromLocalFile("/from/the/file"));
  EXPECT_FALSE(picker.placeholder()->isVisible());

  // Keyboard focus works only in the active window, and two windows are open here, so the one to
  // be typed into is activated first.
  typing.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&typing));
  retype(typing.field(), "/typed/he");
  file = d.persistentDomain();
  file.insert("prefdownloadTempFolder", "/stored/elsewhere");
  file.insert("prefOtherFolder", "/stored/elsewhere/too");
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  ASSERT_TRUE(vptest::waitUntil([&] { return picker.field()->text() == "/stored/elsewhere"; }));
  // The other picker has already followed the new file, so this field had its chance to change
  // too. Field and store now differ on purpose: the typed text stays, while the store holds the
  // other program's path.
  EXPECT_EQ(typing.field()->text(), "/typed/he");
  EXPECT_EQ(stored("prefOtherFolder"), "/stored/elsewhere/too");
}
