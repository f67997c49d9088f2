// The uploader screen tried as a new user would, against a local server.
#include "UploaderTestUtil.h"

#include "uploader/TestUploaderView.h"
#include "uploader/ImageUploaderWithProgressNEW.h"
#include "uploader/RowThumbnails.h"
#include "uploader/UploaderPanels.h"
#include "helpers/TextHelpers.h"
#include "uploader/UploadStatsManager.h"

#include "helpers/Bookmarks.h"
#include "helpers/FolderSelection.h"
#include "platform/DomainError.h"
#include "views/MyDisclosureGroup.h"
#include "views/NavigationStack.h"
#include "views/PushedScreenModifiers.h"
#include "views/PlatformExtensions.h"
#include "views/Styling.h"
#include "views/StoreFollower.h"

#include "support/LayoutCheck.h"
#include "support/NoisyPicture.h"
#include "platform/ImageDecoding.h"
#include "platform/InPlaceWriter.h"
#include "support/WaitNotice.h"

#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

using namespace vp;
using namespace uptest;

namespace {

template <class T>
T* findTopLevel(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->objectName() == objectName && t->isVisible()) return t;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->objectName() == objectName && t->isVisible()) return t;
  return nullptr;
}

QPushButton* buttonIn(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The label shows all of its text: on one line, or wrapped onto as many as
// it needs.
bool showsWholeText(const QLabel* label) {
  if (!label || !label->isVisible() || label->text().isEmpty()) return false;
  if (label->wordWrap()) return label->height() >= label->heightForWidth(label->width());
  return label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text());
}

// The store starts while another program is still rewriting its file in
// place (as `how` says) with `profile` stored in it; `file` gets all that
// the file will hold.
std::unique_ptr<vptest::InPlaceWriter> startWhileTheFileIsWritten(const MyProfileSettings& profile,
                                                                  const vptest::InPlaceRewrite& how,
                                                                  QVariantMap* file = nullptr) {
  auto& d = UserDefaults::standard();
  QVariantMap values = d.persistentDomain();
  values.insert(profile.prefkey, profile.toJson());
  auto writer = std::make_unique<vptest::InPlaceWriter>(d.filePath(), writePropertyList(values), how);
  d.reload();
  if (file) *file = values;
  return writer;
}

class UploaderScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const QString& k : UserDefaults::standard().persistentDomain().keys()) UserDefaults::standard().remove(k);
    UploadStatsManager::shared().resetForTesting();
    setBeepPlayer([this] { ++beeps; });
  }
  void TearDown() override { setBeepPlayer({}); }
  int beeps = 0;
};

TEST_F(UploaderScreenTest, NewUserPicksAFolderStartsPausesAndLoops) {
  RecordingServer server;
  saveProfile(server.url(), 2, 0);  // an account, no folder yet
  const QString root = vptest::freshFolder("screen");
  const QString picked = root + "/Photos";
  QDir().mkpath(picked);

  vptest::CapturedOutput out;
  TestUploaderView screen;
  screen.resize(1000, 800);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  EXPECT_TRUE(out.contains("Current Function: what the heck"));
  EXPECT_TRUE(out.contains("Inside TestUploaderView -> onAppear ......."));
  EXPECT_TRUE(screen.groups()[0]->isExpanded()());
  EXPECT_EQ(screen.countdownText()->text(), "timermodel has no valid timer");
  EXPECT_FALSE(screen.clearListButton()->isEnabled());
  EXPECT_TRUE(screen.indicator()->showsPaused());

  // No folder stored: the start ends in the alert.
  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.missingFolderAlert() != nullptr; }));
  EXPECT_TRUE(out.contains("startProcess url is nil"));
  // The alert says what is wrong in its body, whole: a window manager may
  // cut its window title short.
  QMessageBox* alert = screen.missingFolderAlert();
  EXPECT_EQ(alert->windowTitle(), "NO ToBeUploaded Folder Selected...???");
  EXPECT_EQ(alert->text(), "NO ToBeUploaded Folder Selected...???");
  EXPECT_TRUE(vptest::waitUntil([&] { return showsWholeText(alert->findChild<QLabel*>("qt_msgbox_label")); }));
  // "Select Folder..." opens the folder panel; the user picks Photos.
  QTest::mouseClick(buttonIn(screen.missingFolderAlert(), "Select Folder..."), Qt::LeftButton);
  QFileDialog* panel = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] { return (panel = findTopLevel<QFileDialog>("folderPanel")) != nullptr; }));
  panel->setDirectory(root);
  panel->selectFile(picked);
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_TRUE(vptest::waitUntil([&] {
    return MyProfileSettings::loadFromUserDefaults("prefAccount1")->sourceurl.toLocalFile().startsWith(picked);
  }));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.model()->rootURL().has_value(); }));
  EXPECT_EQ(QDir::cleanPath(screen.model()->rootURL()->toLocalFile()), root);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rootLabel()->isVisible(); }));

  // Start: the engine runs, and the photos dropped in reach the server.
  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.model()->ispaused(); }));
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.indicator()->showsPaused(); }));
  server.hold();
  const int countedOnMain = WatcherModel::foldersCountedOnMainThread();
  std::set<std::string> sent;
  for (int i = 0; i < 3; ++i) sent.insert(sha256OfFile(writePhoto(root + "/mySourceFolder", QStringLiteral("IMG_%1.jpg").arg(i))));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.rows().size() == 2; }, 10000));  // two at once
  // Left and shown again during the pass, as another tab and back do: the
  // folders are counted on a worker, whatever they hold, never on the
  // window's thread.
  screen.hide();
  screen.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.sourceCount()->text() == "ToBeUploaded: 3"; }, 10000));
  EXPECT_EQ(WatcherModel::foldersCountedOnMainThread(), countedOnMain);
  std::vector<UploadItemPtr> seen;
  for (auto* row : screen.rows()) seen.push_back(row->item());
  ASSERT_TRUE(vptest::waitUntil([&] {
    for (auto* row : screen.rows())
      if (row->shownState() != "uploading" || !row->progressSection()->isVisible()) return false;
    return true;
  }));
  server.release();
  ASSERT_TRUE(vptest::waitUntil([&] { return server.accepted().size() == 3; }));
  // The server has read a photo before its answer reaches the client: each
  // outcome is waited for.
  for (const auto& item : seen)
    EXPECT_TRUE(vptest::waitUntil([&] { return item->state().kind() == UploadState::Kind::success; }))
        << int(item->state().kind());
  std::set<std::string> got;
  for (const auto& p : server.accepted()) got.insert(p.sha256);
  EXPECT_EQ(got, sent);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.doneCount()->text() == "Successful: 3"; }));
  EXPECT_EQ(screen.sourceCount()->text(), "ToBeUploaded: 0");
  EXPECT_EQ(screen.failedCount()->text(), "FAILED: 0");
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.statsView()->lines()[0] == "      totalUploads DONE = 3"; }));

  // Pause and resume.
  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  EXPECT_TRUE(screen.model()->ispaused());
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.indicator()->showsPaused(); }));
  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.model()->ispaused(); }));

  // The forever loop with delay 1: a countdown shows, then the second pass.
  DebugPrefView* debug = screen.debugView();
  debug->delayField()->setFocus();
  debug->delayField()->selectAll();
  QTest::keyClicks(debug->delayField(), "1");
  QTest::keyClick(debug->delayField(), Qt::Key_Return);
  EXPECT_EQ(UserDefaults::standard().doubleValue("prefDoForeverLoopDelay"), 1.0);
  QTest::mouseClick(debug->foreverLoopBox(), Qt::LeftButton);
  ASSERT_TRUE(UserDefaults::standard().boolValue("prefDoForeverLoop"));
  EXPECT_TRUE(out.contains("onChange doforeverloop flag newval => true"));
  QTest::mouseClick(buttonIn(&screen, "forceTrigger..."), Qt::LeftButton);
  // The pass ends before the loop's countdown starts; a loaded machine can
  // take a while over the pass, and the countdown then lasts only a second.
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains(".......WILL AUTO FOREVER LOOP at: "); }, 30000));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.timerView() != nullptr; }));
  EXPECT_TRUE(screen.timerView()->remainingLabel()->text().startsWith("Looping in: "));
  ASSERT_TRUE(vptest::waitUntil([&] { return server.accepted().size() == 6; }, 15000));
  UserDefaults::standard().set("prefDoForeverLoop", false);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.doneCount()->text() == "Successful: 3"; }, 10000));
}

TEST_F(UploaderScreenTest, GroupsToggleTogetherAndContextMenusOfferFolderActions) {
  saveProfile("http://127.0.0.1:9/upload", 2, 0);
  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  QTest::mouseClick(screen.groups()[0]->label(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.groups()[1]->isExpanded()(); }));
  EXPECT_TRUE(screen.groups()[2]->isExpanded()());
  QMenu* menu = screen.contextMenu(0);
  QStringList entries;
  for (QAction* a : menu->actions()) entries << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(entries, (QStringList{"Reveal in Finder\u2026", "Reveal Enclosing Folder\u2026", "-",
                                  "Try These Failed Photos Again\u2026"}));
  menu->close();
}

// The screen's controls come in the small size and its texts in their
// styles: the root and error lines and the status bar in the footnote (its
// buttons too), the counts bold in the body, and the counts' menus in the
// smallest caption.
TEST_F(UploaderScreenTest, ControlsAreSmallAndTextsTakeTheirStyles) {
  saveProfile("http://127.0.0.1:9/upload", 2, 0);
  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  const double body = textStyleFont(TextStyle::Body).pointSizeF();
  const double footnote = textStyleFont(TextStyle::Footnote).pointSizeF();
  const double small = body * controlSizeScale(ControlSize::Small);
  ASSERT_LT(footnote, body);
  ASSERT_LT(small, body);
  std::unique_ptr<QMenu> menu(screen.contextMenu(0));
  struct Case {
    const char* what;
    QWidget* widget;
    double size;
    bool bold;
  } cases[] = {
      {"root folder", screen.rootLabel(), footnote, false},
      {"folder error", screen.errorLabel(), footnote, false},
      {"countdown", screen.countdownText(), footnote, false},
      {"failed count", screen.failedCount(), body, true},
      {"done count", screen.doneCount(), body, true},
      {"waiting count", screen.sourceCount(), body, true},
      {"Clear List", screen.clearListButton(), footnote, false},
      {"use-https switch", screen.loginView()->httpsSwitch(), small, false},
      {"Save", buttonIn(screen.loginView(), "Save"), small, false},
      {"context menu", menu.get(), textStyleFont(TextStyle::Caption2).pointSizeF(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.widget, nullptr);
    EXPECT_DOUBLE_EQ(c.widget->font().pointSizeF(), c.size);
    EXPECT_EQ(c.widget->font().bold(), c.bold);
  }
  EXPECT_LT(textStyleFont(TextStyle::Caption2).pointSizeF(), footnote);
}

// The engine's folder error shows as "Error: " and what went wrong, in words
// the user reads, until the engine clears it.
TEST_F(UploaderScreenTest, AFolderErrorShowsItsDescriptionUntilCleared) {
  saveProfile("http://127.0.0.1:9/upload", 2, 0);
  TestUploaderView screen;
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  EXPECT_FALSE(screen.errorLabel()->isVisible());
  const DomainError error = DomainError::fromErrno(EACCES, "Cannot open the folder /photos");
  screen.model()->folderError = error;
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.errorLabel()->isVisible(); }));
  EXPECT_EQ(screen.errorLabel()->text(), "Error: " + error.localizedDescription());
  screen.model()->folderError = std::nullopt;
  EXPECT_TRUE(vptest::waitUntil([&] { return !screen.errorLabel()->isVisible(); }));
}

TEST_F(UploaderScreenTest, ControlClickOnACountOpensItsMenu) {
  saveProfile("http://127.0.0.1:9/upload", 2, 0);
  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  auto shownMenu = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) return m;
    return static_cast<QMenu*>(nullptr);
  };
  ASSERT_EQ(shownMenu(), nullptr);
#ifdef Q_OS_MACOS
  const Qt::KeyboardModifier control = Qt::MetaModifier;
#else
  const Qt::KeyboardModifier control = Qt::ControlModifier;
#endif
  QTest::mouseClick(screen.doneCount(), Qt::LeftButton, control, QPoint(3, 3));
  ASSERT_TRUE(vptest::waitUntil([&] { return shownMenu() != nullptr; }));
  EXPECT_EQ(shownMenu()->actions().constFirst()->text(), "Reveal in Finder\u2026");
  shownMenu()->close();
}

TEST_F(UploaderScreenTest, LockRefusesUnsavedChangesAndRevertComesBack) {
  saveProfile("http://h/http/XXXX", 2, 0);
  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  LoginViewNew* login = screen.loginView();
  LockableContainer3* box = login->container();
  EXPECT_FALSE(box->bar()->isVisible());
  EXPECT_TRUE(login->islocked1()());
  QTest::mouseClick(box->lockButton(), Qt::LeftButton);
  ASSERT_FALSE(login->islocked1()());
  EXPECT_FALSE(box->revertButton()->isEnabled());

  QTest::keyClicks(login->accountField()->field(), "X");
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1")->account, "acctX");
  EXPECT_TRUE(box->revertButton()->isEnabled());
  QTest::mouseClick(box->lockButton(), Qt::LeftButton);  // refused, with beeps
  EXPECT_FALSE(login->islocked1()());
  ASSERT_TRUE(vptest::waitUntil([&] { return beeps == 4; }));

  QTest::mouseClick(box->revertButton(), Qt::LeftButton);
  EXPECT_EQ(screen.settingsManager1()->settings().account, "acctX");  // not yet: 0.2 s later
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.settingsManager1()->settings().account == "acct"; }));
  EXPECT_FALSE(box->saveButton()->isEnabled());

  // The https switch changes the scheme only.
  QTest::mouseClick(login->httpsSwitch(), Qt::LeftButton);
  EXPECT_EQ(screen.settingsManager1()->settings().uploadurlstring, "https://h/http/XXXX");
  QTest::mouseClick(login->httpsSwitch(), Qt::LeftButton);
  EXPECT_EQ(screen.settingsManager1()->settings().uploadurlstring, "http://h/http/XXXX");

  QTest::mouseClick(box->saveButton(), Qt::LeftButton);  // nothing to save: disabled
  QTest::mouseClick(box->lockButton(), Qt::LeftButton);
  EXPECT_TRUE(login->islocked1()());
}

// A typed upload URL that photos cannot be sent to is named under the field
// as it is typed, and the words go once it is an http or https address.
TEST_F(UploaderScreenTest, TheLoginPanelSaysWhenTheUploadURLIsNoAddress) {
  saveProfile("http://127.0.0.1:9/upload", 2, 0);
  TestUploaderView screen;
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  LoginViewNew* login = screen.loginView();
  EXPECT_FALSE(login->urlProblem()->isVisible());
  QTest::mouseClick(login->container()->lockButton(), Qt::LeftButton);
  ASSERT_FALSE(login->islocked1()());
  QLineEdit* field = login->urlField()->field();
  const struct {
    const char* typed;
    const char* says;  // empty: nothing is said
  } cases[] = {
      {"photos.example/upload", "Upload URL \"photos.example/upload\" is not an absolute http or https URL"},
      {"http://photos.example/upload", ""},
      {"ftp://photos.example/upload", "Upload URL \"ftp://photos.example/upload\" is not an absolute http or https URL"},
      {"https://photos.example/upload", ""},
      {"", "No upload URL: photos are sent only to an absolute http or https URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(screen.settingsManager1()->settings().uploadurlstring, c.typed);
    ASSERT_TRUE(vptest::waitUntil([&] { return login->urlProblem()->isVisible() == (*c.says != 0); }));
    if (*c.says) {
      EXPECT_EQ(login->urlProblem()->text(), c.says);
      EXPECT_TRUE(vptest::waitUntil([&] { return showsWholeText(login->urlProblem()); }));
    }
  }
}

// Start with an upload URL that is no address refuses, as it does without
// an account, and its alert says what the login panel says; the engine
// stays paused and the photo stays where it is.
TEST_F(UploaderScreenTest, StartRefusesWhileTheUploadURLIsNoAddressSayingWhy) {
  const QString root = vptest::freshFolder("noaddress");
  saveProfile("photos.example/upload", 2, 0, 10.0, QUrl::fromLocalFile(root + "/picked"));
  TestUploaderView screen;
  screen.resize(1000, 800);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.model()->sourceURL().has_value(); }));
  const QString photo = writePhoto(root + "/mySourceFolder", QStringLiteral("stays.jpg"));
  ASSERT_TRUE(screen.loginView()->urlProblem()->isVisible());

  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.missingFolderAlert() != nullptr; }, 10000));
  // The folder is there: the alert is the URL's, with nothing to select.
  QMessageBox* alert = screen.missingFolderAlert();
  EXPECT_EQ(alert->windowTitle(), "Upload URL Not Usable");
  EXPECT_EQ(alert->informativeText(), screen.loginView()->urlProblem()->text());
  EXPECT_EQ(buttonIn(alert, "Select Folder..."), nullptr);
  ASSERT_NE(buttonIn(alert, "Close"), nullptr);
  EXPECT_EQ(alert->defaultButton(), buttonIn(alert, "Close"));
  EXPECT_TRUE(screen.model()->ispaused());
  EXPECT_TRUE(QFileInfo::exists(photo));
  EXPECT_EQ(treeDigests(root + "/myBadFolder").size(), 0u);
}

// The profile is shown while the preferences are still being written by
// another program: it cannot be unlocked meanwhile, and once the file is
// read it shows the file's profile as saved (nothing to save or revert, so
// no factory profile is written back), as it does a profile that another
// process stores while it is unlocked.
TEST_F(UploaderScreenTest, TheProfileFollowsTheFileAndIsShownAsSaved) {
  auto& d = UserDefaults::standard();
  MyProfileSettings users(QStringLiteral("prefAccount1"));
  users.account = QStringLiteral("from the file");
  users.uploadurlstring = QStringLiteral("http://photos.example:9000/upload");
  QVariantMap file;
  const auto writer = startWhileTheFileIsWritten(users, {1000, 0, 1, 0, 2000}, &file);
  ASSERT_FALSE(d.knowsItsValues());

  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  LoginViewNew* login = screen.loginView();
  LockableContainer3* box = login->container();
  EXPECT_FALSE(box->lockButton()->isEnabled());
  QTest::mouseClick(box->lockButton(), Qt::LeftButton);
  EXPECT_TRUE(login->islocked1()());
  // The panel says why it stays locked.
  EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*box));
  ASSERT_FALSE(d.knowsItsValues()) << "the wait ended before the screen was looked at";

  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
  EXPECT_TRUE(writer->finish());
  EXPECT_FALSE(vptest::saysItWaitsForThePreferences(screen));
  EXPECT_EQ(login->accountField()->field()->text(), "from the file");
  EXPECT_TRUE(box->lockButton()->isEnabled());
  QTest::mouseClick(box->lockButton(), Qt::LeftButton);
  ASSERT_FALSE(login->islocked1()());
  EXPECT_FALSE(box->revertButton()->isEnabled());
  EXPECT_FALSE(box->saveButton()->isEnabled());

  users.location = QStringLiteral("stored elsewhere");
  file.insert(QStringLiteral("prefAccount1"), users.toJson());
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  ASSERT_TRUE(vptest::waitUntil([&] { return login->locationField()->field()->text() == "stored elsewhere"; }));
  EXPECT_FALSE(box->revertButton()->isEnabled());
  QTest::mouseClick(box->lockButton(), Qt::LeftButton);
  EXPECT_TRUE(login->islocked1()());
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), users);

  // Another process removes the profile: the screen and the uploads go back
  // to the factory profile, which is not written back.
  const auto uploader = ImageUploaderWithProgressNEW::create(QUrl("http://127.0.0.1:9/upload"), users);
  EXPECT_EQ(uploader->settingmgr1->settings(), users);
  file.remove(QStringLiteral("prefAccount1"));
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  const MyProfileSettings factory(QStringLiteral("prefAccount1"));
  // Taken and followed in one turn: a profile saved back would show here.
  ASSERT_TRUE(vptest::waitUntil([&] { return !d.persistentContains("prefAccount1"); }));
  EXPECT_EQ(screen.settingsManager1()->settings(), factory);
  EXPECT_EQ(uploader->settingmgr1->settings(), factory);
  EXPECT_EQ(login->accountField()->field()->text(), "");
  EXPECT_FALSE(d.persistentContains("prefAccount1"));
  EXPECT_FALSE(readPropertyListFile(d.filePath()).toMap().contains("prefAccount1"));
}

// Another program is still rewriting the preferences when the screen opens:
// every panel that shows the profile or other stored values says so and its
// controls wait. A step made all the same goes on the user's profile once
// the store has read it, never on the factory's.
TEST_F(UploaderScreenTest, TheSettingsPanelsWaitForThePreferencesAndKeepTheUsersProfile) {
  auto& d = UserDefaults::standard();
  MyProfileSettings alice(QStringLiteral("prefAccount1"));
  alice.account = QStringLiteral("alice");
  alice.uploadurlstring = QStringLiteral("http://alice.example/upload");
  // Her source folder is stored too: the folder row shows it once read.
  const QString folder = vptest::freshFolder("alices photos");
  savetobookmark(QUrl::fromLocalFile(folder), QStringLiteral("prefDRAVODRAVO"));
  const auto writer = startWhileTheFileIsWritten(alice, {1000, -1, 1, 0, 0});
  ASSERT_FALSE(d.knowsItsValues());

  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  OperationSettingView* op = screen.operationView();
  DebugPrefView* debug = screen.debugView();
  for (QWidget* panel : std::initializer_list<QWidget*>{op, debug}) EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*panel));
  auto* source = static_cast<FolderViewX*>(op->sourceRow());
  const QList<QWidget*> controls = {op->maxConcurrentStepper(), op->maxRetriesStepper(), source->pickButton(),
                                    debug->deleteLoginButton(), debug->deleteAllButton(), debug->foreverLoopBox(),
                                    debug->delayField(), debug->timeoutField()};
  for (QWidget* control : controls) EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  EXPECT_EQ(source->pathLabel()->text(), "< No folder selected >");
  // A step all the same (one that was on its way as the panel went to wait).
  op->maxConcurrentStepper()->stepUp();
  EXPECT_EQ(op->maxConcurrentLabel()->text(), "Max Concurrent: 9");
  EXPECT_FALSE(d.persistentContains("prefAccount1"));
  // Start meanwhile says that the preferences are still being read, not
  // that a folder is missing, and asks for none.
  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.missingFolderAlert() != nullptr; }));
  QMessageBox* alert = screen.missingFolderAlert();
  EXPECT_EQ(alert->windowTitle(), "Preferences Not Read Yet");
  EXPECT_EQ(alert->informativeText(), waitingForValuesText());
  EXPECT_EQ(buttonIn(alert, "Select Folder..."), nullptr);
  QTest::mouseClick(buttonIn(alert, "Close"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.missingFolderAlert() == nullptr; }));
  ASSERT_FALSE(d.knowsItsValues()) << "the wait ended before the screen was looked at";

  writer->stopChurning();
  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
  EXPECT_TRUE(writer->finish());
  MyProfileSettings expected = alice;
  expected.maxconcurrent = 9;
  ASSERT_TRUE(vptest::waitUntil([&] {
    const auto saved =
        MyProfileSettings::fromJson(readPropertyListFile(d.filePath()).toMap().value("prefAccount1").toByteArray());
    return saved && *saved == expected;
  })) << readPropertyListFile(d.filePath()).toMap().value("prefAccount1").toByteArray().toStdString();
  EXPECT_FALSE(vptest::saysItWaitsForThePreferences(screen));
  for (QWidget* control : controls) EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
  EXPECT_EQ(op->maxConcurrentLabel()->text(), "Max Concurrent: 9");
  EXPECT_EQ(screen.loginView()->accountField()->field()->text(), "alice");
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.model()->settingmgr1->settings() == expected; }));
  EXPECT_EQ(screen.settingsManager1()->settings(), expected);
  // The folder row shows her folder, which can be cleared.
  EXPECT_EQ(source->pathLabel()->text(), QDir::toNativeSeparators(folder));
  EXPECT_TRUE(source->clearButton()->isEnabled());
}

// "Delete All Keys" removes the profile and the folders from the store, and
// every panel of the screen follows at once: the login shows no account,
// the folder row no folder, and a step of a stepper made next stores a
// profile of the factory's with that step, never the one deleted.
TEST_F(UploaderScreenTest, DeleteAllKeysIsFollowedByEveryPanelAndNotUndoneByTheNextStep) {
  auto& d = UserDefaults::standard();
  MyProfileSettings alice(QStringLiteral("prefAccount1"));
  alice.account = QStringLiteral("alice");
  alice.location = QStringLiteral("Lisbon");
  alice.uploadurlstring = QStringLiteral("http://alice.example/upload");
  alice.saveToUserDefaults();
  const QString folder = vptest::freshFolder("to delete");
  savetobookmark(QUrl::fromLocalFile(folder), QStringLiteral("prefDRAVODRAVO"));

  TestUploaderView screen;
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  LoginViewNew* login = screen.loginView();
  OperationSettingView* op = screen.operationView();
  auto* source = static_cast<FolderViewX*>(op->sourceRow());
  ASSERT_EQ(login->accountField()->field()->text(), "alice");
  ASSERT_EQ(source->pathLabel()->text(), QDir::toNativeSeparators(folder));
  // The login panel unlocked: nothing to revert after the deletion either.
  QTest::mouseClick(login->container()->lockButton(), Qt::LeftButton);
  ASSERT_FALSE(login->islocked1()());

  QTest::mouseClick(screen.debugView()->deleteAllButton(), Qt::LeftButton);
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] { return (alert = findTopLevel<QMessageBox>("deleteAllAlert")) != nullptr; }));
  QTest::mouseClick(buttonIn(alert, "Delete"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !d.persistentContains("prefAccount1"); }));
  const MyProfileSettings factory(QStringLiteral("prefAccount1"));
  EXPECT_EQ(screen.settingsManager1()->settings(), factory);
  EXPECT_EQ(screen.model()->settingmgr1->settings(), factory);
  EXPECT_EQ(login->accountField()->field()->text(), "");
  EXPECT_EQ(login->locationField()->field()->text(), "");
  EXPECT_FALSE(login->container()->revertButton()->isEnabled());
  EXPECT_EQ(source->pathLabel()->text(), "< No folder selected >");
  EXPECT_FALSE(source->clearButton()->isEnabled());

  const int before = op->maxConcurrentStepper()->value();
  QTest::mouseClick(op->maxConcurrentStepper(), Qt::LeftButton);
  QTest::keyClick(op->maxConcurrentStepper(), Qt::Key_Up);
  MyProfileSettings stepped = factory;
  stepped.maxconcurrent = before + 1;
  ASSERT_TRUE(vptest::waitUntil([&] { return d.persistentContains("prefAccount1"); }));
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1"), stepped)
      << d.data("prefAccount1").value_or("none").toStdString();
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.model()->settingmgr1->settings() == stepped; }));
  EXPECT_EQ(screen.settingsManager1()->settings(), stepped);
  EXPECT_FALSE(d.persistentContains("prefDRAVODRAVO"));
  EXPECT_EQ(source->pathLabel()->text(), "< No folder selected >");
}

TEST_F(UploaderScreenTest, SteppersTimeOutAndDebugWipe) {
  saveProfile("http://127.0.0.1:9/upload", 9, 4);
  TestUploaderView screen;
  screen.resize(1100, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  OperationSettingView* op = screen.operationView();
  for (int i = 0; i < 3; ++i) op->maxConcurrentStepper()->stepUp();
  for (int i = 0; i < 3; ++i) op->maxRetriesStepper()->stepUp();
  auto stored = [] { return *MyProfileSettings::loadFromUserDefaults("prefAccount1"); };
  EXPECT_EQ(stored().maxconcurrent, 10);
  EXPECT_EQ(stored().maxretries, 5);
  EXPECT_EQ(op->maxConcurrentLabel()->text(), "Max Concurrent: 10");
  for (int i = 0; i < 12; ++i) op->maxConcurrentStepper()->stepDown();
  EXPECT_EQ(stored().maxconcurrent, 1);
  ASSERT_TRUE(vptest::waitUntil([&] { return screen.model()->maxConcurrent() == 1; }));

  DebugPrefView* debug = screen.debugView();
  EXPECT_EQ(debug->timeoutField()->text(), "111.0");
  EXPECT_EQ(debug->timeoutLabel()->text(), "URLRequest timeout: 66.0");
  debug->timeoutField()->setFocus();
  debug->timeoutField()->selectAll();
  QTest::keyClicks(debug->timeoutField(), "12.5");
  QTest::keyClick(debug->timeoutField(), Qt::Key_Return);
  ASSERT_TRUE(vptest::waitUntil([&] { return stored().urlReqeustTimeout == 12.5; }));
  ASSERT_TRUE(vptest::waitUntil([&] { return debug->timeoutLabel()->text() == "URLRequest timeout: 12.5"; }));

  auto& d = UserDefaults::standard();
  for (const QString& k : uploaderDebugKeys()) d.set(k, QStringLiteral("x"));
  for (const char* k : {"prefDoForeverLoop", "prefAccount2", "prefDRAVODRAVOROOT", "prefOther"}) d.set(k, true);
  // Return and Escape in either alert delete nothing: Cancel is the default.
  const QString profile = QString::fromUtf8(d.data("prefAccount1").value_or("none"));
  struct Ask {
    QPushButton* button;
    const char* alert;
    const char* title;
    const char* message;
  } asks[] = {
      {debug->deleteLoginButton(), "deleteLoginAlert", "!!! DELETE Login Info ???",
       "Are you sure you want to delete the login acct info???"},
      {debug->deleteAllButton(), "deleteAllAlert", "!!! DELETE ALL Keys ???", "Are you sure you want to delete all our keys???"},
  };
  for (const Ask& ask : asks) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      SCOPED_TRACE(std::string(ask.alert) + " " + std::to_string(key));
      vptest::CapturedOutput out;
      QTest::mouseClick(ask.button, Qt::LeftButton);
      QMessageBox* alert = nullptr;
      ASSERT_TRUE(vptest::waitUntil([&] { return (alert = findTopLevel<QMessageBox>(ask.alert)) != nullptr; }));
      EXPECT_EQ(alert->windowTitle(), ask.title);
      EXPECT_EQ(alert->informativeText(), ask.message);
      // The key goes where the alert's focus is, as a user's would.
      QTest::keyClick(alert->focusWidget() ? alert->focusWidget() : alert, key);
      ASSERT_TRUE(vptest::waitUntil([&] { return !findTopLevel<QMessageBox>(ask.alert); }));
      EXPECT_EQ(QString::fromUtf8(d.data("prefAccount1").value_or("none")), profile);
      for (const QString& k : uploaderDebugKeys()) EXPECT_TRUE(d.persistentContains(k)) << k.toStdString();
      if (QByteArray(ask.alert) == "deleteAllAlert") {
        EXPECT_TRUE(out.contains("user cancelled delete all keys..."));
      }
    }
  }

  QTest::mouseClick(debug->deleteAllButton(), Qt::LeftButton);
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(vptest::waitUntil([&] { return (alert = findTopLevel<QMessageBox>("deleteAllAlert")) != nullptr; }));
  QTest::mouseClick(buttonIn(alert, "Delete"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !d.persistentContains("prefRootFolderBookmark"); }));
  for (const QString& k : uploaderDebugKeys()) EXPECT_FALSE(d.persistentContains(k)) << k.toStdString();
  for (const char* k : {"prefDoForeverLoop", "prefAccount2", "prefDRAVODRAVOROOT", "prefOther"})
    EXPECT_TRUE(d.persistentContains(k)) << k;
  EXPECT_EQ(uploaderDebugKeys().size(), 13);
}

// The delay shows between two and six fraction digits and the time-out one;
// Return in a field the user has not changed leaves the stored value as it
// is (and the profile untouched), while a typed value is stored as typed.
TEST_F(UploaderScreenTest, DebugFieldsShowTheStoredValuesAndKeepThemUntilEdited) {
  auto& d = UserDefaults::standard();
  ProfileHolder holder(QStringLiteral("prefAccount1"));
  struct Case {
    double delay;
    const char* delayShown;
    double timeout;
    const char* timeoutShown;
  } cases[] = {
      {1.2345, "1.2345", 12.34, "12.3"},
      {3600, "3600.00", 30, "30.0"},
      {0.5, "0.50", 0.26, "0.3"},
      {1.23456789, "1.234568", 1.06, "1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delayShown);
    d.set("prefDoForeverLoopDelay", c.delay);
    d.set("prefURLRequestTimeOut", c.timeout);
    DebugPrefView panel(&holder);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_EQ(panel.delayField()->text(), c.delayShown);
    EXPECT_EQ(panel.timeoutField()->text(), c.timeoutShown);
    for (QLineEdit* field : {panel.delayField(), panel.timeoutField()}) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_Return);
    }
    panel.delayField()->setFocus();  // and away again
    vptest::spinFor(50);
    EXPECT_EQ(d.doubleValue("prefDoForeverLoopDelay"), c.delay);
    EXPECT_EQ(d.doubleValue("prefURLRequestTimeOut"), c.timeout);
    EXPECT_EQ(holder.settings().urlReqeustTimeout, 66.0);
    EXPECT_FALSE(d.persistentContains("prefAccount1"));
  }

  DebugPrefView panel(&holder);
  panel.show();
  panel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  panel.delayField()->setFocus();
  panel.delayField()->selectAll();
  QTest::keyClicks(panel.delayField(), "2.125");
  QTest::keyClick(panel.delayField(), Qt::Key_Return);
  EXPECT_EQ(d.doubleValue("prefDoForeverLoopDelay"), 2.125);
  panel.timeoutField()->setFocus();
  EXPECT_EQ(panel.delayField()->text(), "2.125");
  EXPECT_EQ(panel.delayText()->text(), "[" + toVerboseTime(2.125) + " or " + toHMS(2.125) + "]");
}

// The list follows the engine's changes without rebuilding: a row stays the
// same object while its item is listed, and each photo's thumbnail is
// decoded once, never on the thread the engine shares, however often the
// list changes and whichever items list the photo.
TEST_F(UploaderScreenTest, ListChangesKeepRowsAndThumbnailsAreDecodedOnceOffTheGuiThread) {
  const QString folder = vptest::freshFolder("list-rows");
  QStringList photos;
  std::vector<UploadItemPtr> items;
  for (int i = 0; i < 4; ++i) {
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(200, 40 * i, 40));
    photos << folder + QStringLiteral("/IMG_%1.jpg").arg(i);
    ASSERT_TRUE(picture.save(photos.back(), "jpeg"));
    items.push_back(UploadItem::make(QUrl::fromLocalFile(photos.back())));
  }
  TestUploaderView screen;
  screen.resize(1000, 800);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  auto shows = [&](const std::vector<UploadItemPtr>& listed) {
    const QList<UploadRowView*> rows = screen.rows();
    if (rows.size() != int(listed.size())) return false;
    for (int i = 0; i < rows.size(); ++i)
      if (!sameItem(rows[i]->item(), listed[size_t(i)]) || !rows[i]->isVisible()) return false;
    return true;
  };
  // The changes the engine makes: items start, end in any order, are
  // cleared, and a photo sent again comes back as a new item.
  const UploadItemPtr again = UploadItem::make(QUrl::fromLocalFile(photos[1]));
  const std::vector<std::vector<UploadItemPtr>> steps = {
      {items[0], items[1]},
      {items[0], items[1], items[2]},
      {items[1], items[2]},
      {items[1], items[2], items[3]},
      {items[1], items[3]},
      {},
      {items[3], again},
      {items[3], again, items[0]},
  };
  std::map<UploadItem*, UploadRowView*> rowOf;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.size());
    screen.model()->uploads = step;
    ASSERT_TRUE(vptest::waitUntil([&] { return shows(step); }));
    for (UploadRowView* row : screen.rows()) {
      auto [at, added] = rowOf.emplace(row->item().get(), row);
      EXPECT_EQ(at->second, row) << "the row of a listed item was made anew";
    }
    // A cleared list shows its items again in new rows.
    if (step.empty()) rowOf.clear();
  }
  ASSERT_TRUE(vptest::waitUntil([&] {
    for (UploadRowView* row : screen.rows())
      if (!row->thumbnailSettled()) return false;
    return true;
  }));
  for (UploadRowView* row : screen.rows())
    EXPECT_EQ(row->thumbnailLabel()->pixmap().size(), QSize(40, 30)) << row->item()->fileURL.toString().toStdString();
  // Photos 0, 1 and 3 are shown at the end; photo 2's rows may have gone
  // before its turn came.
  for (int i : {0, 1, 3}) EXPECT_EQ(RowThumbnails::shared().decodesOf(photos[i]), 1) << i;
  EXPECT_LE(RowThumbnails::shared().decodesOf(photos[2]), 1);
  EXPECT_EQ(RowThumbnails::shared().decodesOnOwnThread(), 0);
}

// A server that sends the upload on to another: nothing goes there, the
// reason of each failed upload is printed once and shown over its row, and
// the counts follow the photos into the failed folder as soon as they are
// moved, before the moves have been checked (without a lease, a look
// through every process, which can take long on a busy machine).
TEST_F(UploaderScreenTest, AFailedUploadSaysWhyAndTheCountsFollowItsMove) {
  RecordingServer elsewhere;
  RecordingServer server;
  const std::string upload = server.url("/redirect/307?to=" + elsewhere.url());
  const QString root = vptest::freshFolder("failing");
  saveProfile(upload, 3, 0, 66.0, QUrl::fromLocalFile(root + "/picked"));
  // Each photo, once moved, waits there until the test lets it go.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto letGo = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->cv.notify_all();
  };
  struct AtEnd {
    std::function<void()> go;
    ~AtEnd() { go(); }
  } atEnd{letGo};

  vptest::CapturedOutput out;
  TestUploaderView screen;
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.model()->setAfterFilingForTesting([gate](const QString&) {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->open; });
  });
  QTest::mouseClick(screen.startButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !screen.model()->ispaused(); }));
  const QString source = root + "/mySourceFolder", failed = root + "/myBadFolder";
  // In a subfolder that stays (it holds more than photos), whose changes
  // the source folder's watcher does not see.
  const QStringList names = {"IMG_0.jpg", "IMG_1.jpg", "IMG_2.jpg"};
  for (const QString& name : names) writePhoto(source, "day/" + name);
  QFile notes(source + "/day/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("kept\n") == 5);
  notes.close();

  // Every upload failed; its photo is moved and its row still listed.
  ASSERT_TRUE(vptest::waitUntil([&] {
    return std::all_of(names.begin(), names.end(),
                       [&](const QString& n) { return QFileInfo::exists(failed + "/day/" + n); });
  }));
  EXPECT_TRUE(vptest::waitUntil([&] {
    return screen.failedCount()->text() == "FAILED: 3" && screen.sourceCount()->text() == "ToBeUploaded: 0";
  })) << screen.failedCount()->text().toStdString() << " " << screen.sourceCount()->text().toStdString();
  const QString reason = QStringLiteral("%1 redirected the request to %2, another server; nothing was sent there")
                             .arg(QString::fromStdString(upload), QString::fromStdString(elsewhere.url()));
  ASSERT_TRUE(vptest::waitUntil([&] {
    const QList<UploadRowView*> rows = screen.rows();
    return rows.size() == 3 &&
           std::all_of(rows.begin(), rows.end(), [](UploadRowView* r) { return r->shownState() == "failed"; });
  }));
  for (UploadRowView* row : screen.rows()) {
    SCOPED_TRACE(row->item()->fileURL.fileName().toStdString());
    EXPECT_EQ(row->toolTip(), "Upload failed: " + reason);
    EXPECT_EQ(row->stateIcon()->toolTip(), row->toolTip());
    EXPECT_EQ(row->nameLabel()->toolTip(), row->item()->fileURL.fileName() + "\n" + row->toolTip());
  }
  for (const QString& name : names) {
    const QStringList said = out.lines().filter("upload of " + name + " failed: ");
    ASSERT_EQ(said.size(), 1) << name.toStdString();
    EXPECT_TRUE(said[0].endsWith(reason + " (to the failed folder)")) << said[0].toStdString();
  }
  EXPECT_EQ(elsewhere.requestCount() + elsewhere.redirects() + elsewhere.landingGets(), 0);

  letGo();
  EXPECT_TRUE(vptest::waitUntil([&] { return screen.rows().isEmpty(); }));
  EXPECT_EQ(screen.failedCount()->text(), "FAILED: 3");
}

}  // namespace

// In an 800 x 600 window the screen gets about 800 x 540: nothing is squeezed
// or cut (the page scrolls instead), and the list keeps room for its rows.
TEST_F(UploaderScreenTest, ASmallWindowScrollsInsteadOfSqueezing) {
  for (const QSize size : {QSize(800, 540), QSize(640, 400), QSize(1200, 1000)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    TestUploaderView screen;
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.resize(size);
    screen.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList cut = vptest::cutWidgets(&screen);
    EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
    EXPECT_GE(screen.uploadList()->height(), 150);
    // Scrolled to the end, the list's foot is in sight.
    auto* scroll = screen.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    const QRect list(screen.uploadList()->mapTo(scroll->viewport(), QPoint(0, 0)), screen.uploadList()->size());
    EXPECT_LE(list.bottom(), scroll->viewport()->height());
  }
}

// Rolling the wheel down the page with the pointer passing over a stepper
// scrolls the page and leaves the stored profile as it was.
TEST_F(UploaderScreenTest, TheWheelScrollsThePagePastTheSteppers) {
  saveProfile("http://127.0.0.1:9/upload", 8, 3);
  TestUploaderView screen;
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  QSpinBox* stepper = screen.operationView()->maxConcurrentStepper();
  ASSERT_FALSE(stepper->hasFocus());
  QList<QScrollBar*> bars;
  for (QWidget* w = stepper->parentWidget(); w; w = w->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) bars << area->verticalScrollBar();
  auto scrolled = [&] {
    int sum = 0;
    for (QScrollBar* bar : bars) sum += bar->value();
    return sum;
  };
  ASSERT_TRUE(vptest::waitUntil([&] {
    return std::any_of(bars.cbegin(), bars.cend(), [](QScrollBar* bar) { return bar->maximum() > 0; });
  })) << "nothing scrolls at 800 x 600";
  for (QScrollBar* bar : bars) bar->setValue(0);
  for (int notch = 0; notch < 3; ++notch) {
    const QPointF at = QRectF(stepper->rect()).center();
    QWheelEvent wheel(at, stepper->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(stepper, &wheel);
  }
  EXPECT_GT(scrolled(), 0);
  EXPECT_EQ(stepper->value(), 8);
  EXPECT_EQ(MyProfileSettings::loadFromUserDefaults("prefAccount1")->maxconcurrent, 8);
}

// In a window of 800 x 600 nothing needs a sideways scroll, the statistics
// and the folder rows included, with every group open and long folders
// chosen; in one of 1000 x 800 the list shows several rows without the page
// being scrolled, the controls scrolling on their own instead. The screen is
// pushed as the app pushes it, under the back bar and beside the close
// button's column, in the room the window leaves the navigation stack.
TEST_F(UploaderScreenTest, NothingScrollsSidewaysAndTheListHasRoomForRows) {
  const QString root = vptest::freshFolder("sideways") + "/Photos of the summer holidays by the sea in the south";
  const QString source = root + "/ToBeUploaded photos waiting for their turn to go";
  QDir().mkpath(source);
  savetobookmark(QUrl::fromLocalFile(root), BookmarkKey::rootFolder);
  savetobookmark(QUrl::fromLocalFile(root), QStringLiteral("prefDRAVODRAVOROOT"));
  savetobookmark(QUrl::fromLocalFile(source), QStringLiteral("prefDRAVODRAVO"));
  struct Case {
    QSize size;  // the navigation stack's
    int rows;    // the rows the list shows at least
  } cases[] = {{QSize(800, 510), 3}, {QSize(1000, 710), 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
    NavigationStack stack;
    stack.setAttribute(Qt::WA_DontShowOnScreen);
    stack.setRoot(new QWidget);
    auto* pushed = new TestUploaderView;
    withDismissButton(pushed, Qt::white);
    stack.pushScreen(pushed);
    stack.resize(c.size);
    stack.show();
    TestUploaderView& screen = *pushed;
    for (MyDisclosureGroup* g : screen.groups()) ASSERT_TRUE(g->isExpanded()());
    auto settle = [] { for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
    settle();
    // The list lies within the screen as it is, unscrolled.
    auto list = [&] { return QRect(screen.uploadList()->mapTo(&screen, QPoint(0, 0)), screen.uploadList()->size()); };
    EXPECT_TRUE(vptest::waitUntil([&] {
      settle();
      return screen.contentsRect().contains(list());
    })) << list().y() << "+" << list().height();
    for (QScrollArea* area : screen.findChildren<QScrollArea*>())
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << vptest::widgetName(area).toStdString();
    const QStringList cut = vptest::cutWidgets(&screen);
    EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
    // Each statistics line and each folder row's button lies whole within
    // the width of the controls' view, beside the close button's column.
    auto* controls = screen.findChild<QScrollArea*>(QStringLiteral("controls"));
    ASSERT_NE(controls, nullptr);
    const int left = std::max(0, controls->viewport()->mapTo(&screen, QPoint(0, 0)).x());
    const int right = std::min(screen.contentsRect().right(), left + controls->viewport()->width() - 1);
    QList<QWidget*> whole;
    for (QLabel* line : screen.statsView()->findChildren<QLabel*>()) {
      whole << line;
      EXPECT_GE(line->width(), line->sizeHint().width()) << line->text().toStdString();
    }
    for (QWidget* row : {screen.operationView()->rootRow(), screen.operationView()->sourceRow()})
      for (QPushButton* b : row->findChildren<QPushButton*>()) whole << b;
    for (QWidget* w : whole) {
      const int x = w->mapTo(&screen, QPoint(0, 0)).x();
      EXPECT_TRUE(x >= left && x + w->width() - 1 <= right)
          << vptest::widgetName(w).toStdString() << " at " << x << "+" << w->width() << " beyond " << right;
    }
    // A long folder shows whole in its tooltip.
    auto* sourceRow = qobject_cast<FolderViewX*>(screen.operationView()->sourceRow());
    ASSERT_NE(sourceRow, nullptr);
    EXPECT_EQ(sourceRow->pathLabel()->toolTip(), source);
    const int rowHeight = UploadRowView(UploadItem::make(QUrl::fromLocalFile("/nowhere/a.jpg")), 16).sizeHint().height();
    EXPECT_GE(screen.uploadList()->viewport()->height(), c.rows * rowHeight);
  }
}

// A quit while rows' thumbnails are decoded waits for the decodings under
// way and starts none of those still waiting: once the application has
// announced its quit, nothing decodes behind it. Run in a child, whose quit
// ends only itself.
TEST(RowThumbnailsAtQuit, AQuitWaitsForTheDecodingsUnderWay) {
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              vptest::childTestArguments(QStringLiteral("DISABLED_RowThumbnailsQuitChild.*")));
  ASSERT_TRUE(child.waitForFinished(240000)) << child.errorString().toStdString();
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(DISABLED_RowThumbnailsQuitChild, QuitWhileRowsDecode) {
  const QString folder = vptest::freshFolder("quit while decoding");
  QStringList photos;
  for (int i = 0; i < 4; ++i) {
    photos << folder + QStringLiteral("/IMG_%1.jpg").arg(i);
    ASSERT_TRUE(vptest::cameraJpeg(photos.back(), 3000, 2000, true));
  }
  // The budget is held until the quit begins, so that decodings are under
  // way as it does: it is given back by the first to hear of the quit,
  // before the thumbnails' own workers are made.
  DecodeBudget& budget = DecodeBudget::shared();
  auto all = std::make_shared<DecodeBudget::Share>(budget.reserve(budget.totalBytes()));
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [all] { all->reset(); });
  QObject receiver;
  for (const QString& photo : photos) RowThumbnails::shared().request(photo, &receiver, [](const QImage&) {});
  ASSERT_TRUE(vptest::waitUntil([&] { return budget.waiting() == RowThumbnails::kWorkers; }));
  int waitingAtQuit = -1;
  qint64 heldAtQuit = -1;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &receiver, [&] {
    waitingAtQuit = budget.waiting();
    heldAtQuit = budget.reservedBytes();
  });
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  EXPECT_EQ(waitingAtQuit, 0) << "decodings still waited for their share";
  EXPECT_EQ(heldAtQuit, 0) << "decodings were still under way";
  int decoded = 0;
  for (const QString& photo : photos) decoded += RowThumbnails::shared().decodesOf(photo);
  EXPECT_EQ(decoded, RowThumbnails::kWorkers);
}
