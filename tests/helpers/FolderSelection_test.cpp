#include "helpers/FolderSelection.h"
#include "helpers/Workspace.h"
#include "views/ElidedLabel.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

using namespace vp;

void PrintTo(const QUrl& u, std::ostream* os) { *os << u.toString().toStdString(); }

namespace {

QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }
UserDefaults& defaults() { return UserDefaults::standard(); }

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<std::pair<QString, QStringList>> calls;
 public slots:
  void ShowItems(const QStringList& uris, const QString&) { calls.append({"ShowItems", uris}); }
  void ShowFolders(const QStringList& uris, const QString&) { calls.append({"ShowFolders", uris}); }
};

class PrivateBus : public testing::Environment {
 public:
  void SetUp() override {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:tmpdir=/tmp"});
    ASSERT_TRUE(daemon_.waitForStarted());
    ASSERT_TRUE(vptest::waitUntil([&] { return daemon_.canReadLine(); }));
    const QByteArray address = daemon_.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), "fake-file-manager");
    ASSERT_TRUE(bus.isConnected());
    fileManager = new FakeFileManager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("fake-file-manager");
    daemon_.kill();
    daemon_.waitForFinished();
  }
  static inline FakeFileManager* fileManager = nullptr;

 private:
  QProcess daemon_;
};

const auto* const bus = testing::AddGlobalTestEnvironment(new PrivateBus);

QFileDialog* openPanel() {
  QFileDialog* panel = nullptr;
  vptest::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) panel = d;
    return panel != nullptr;
  });
  return panel;
}

// Goes to the folder's parent, types its name and confirms, as a person would.
void answerPanel(const QString& folder) {
  QFileDialog* panel = openPanel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(QFileInfo(folder).path());
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->clear();
  QTest::keyClicks(name, QFileInfo(folder).fileName());
  QTest::keyClick(name, Qt::Key_Return);
}

void cancelPanel() {
  QFileDialog* panel = openPanel();
  ASSERT_NE(panel, nullptr);
  QTest::keyClick(panel, Qt::Key_Escape);
}

// Records folderURLChanged posts while it lives.
struct Announcements {
  QList<QVariantMap> posted;
  ScopedObserver observer{folderURLChanged, [this](const Notification& n) { posted.append(n.userInfo); }};
};

}  // namespace

TEST(FolderViewModel, StartsEmptyAndSilentWhenTheKeyHoldsNothing) {
  defaults().remove("prefTestNothing");
  Announcements announced;
  vptest::CapturedOutput out;
  FolderViewModel model("prefTestNothing");
  EXPECT_EQ(model.folderURL(), std::nullopt);
  EXPECT_TRUE(announced.posted.isEmpty());
  EXPECT_FALSE(defaults().persistentContains("prefTestNothing"));
  EXPECT_TRUE(out.contains("Inside FolderViewModel->loadBookmark() ....CANNOT CONVER BOOKMARK -> prefTestNothing.."));
}

TEST(FolderViewModel, ARestoredFolderIsStoredAgainAndAnnouncedOnce) {
  const QString folder = vptest::freshFolder("restored");
  savetobookmark(url(folder), "prefTestRestored");
  int writes = 0;
  QObject context;
  QObject::connect(&defaults(), &UserDefaults::changed, &context,
                   [&](const QString& key) { writes += key == "prefTestRestored"; });
  Announcements announced;
  FolderViewModel model("prefTestRestored");
  EXPECT_EQ(model.folderURL(), url(folder));
  EXPECT_EQ(writes, 1);
  ASSERT_EQ(announced.posted.size(), 1);
  EXPECT_EQ(announced.posted.first(), (QVariantMap{{"prefTestRestored", url(folder).toString()}}));
}

TEST(FolderViewModel, AStaleBookmarkIsDropped) {
  const QString folder = vptest::freshFolder("stale");
  savetobookmark(url(folder), "prefTestStale");
  QDir().rmdir(folder);
  QDir().mkdir(folder);
  FolderViewModel model("prefTestStale");
  EXPECT_EQ(model.folderURL(), std::nullopt);
  EXPECT_FALSE(defaults().persistentContains("prefTestStale"));
}

// The row follows what the store holds under its key, whoever changes it:
// a folder removed or stored elsewhere is shown at once, and nothing is
// written back for it.
TEST(FolderViewModel, TheRowFollowsTheFolderStoredElsewhere) {
  const QString key = QStringLiteral("prefTestFollowed");
  const QString first = vptest::freshFolder("followed first");
  const QString second = vptest::freshFolder("followed second");
  savetobookmark(url(first), key);
  FolderViewX row(QStringLiteral("SourceFolder: "), QStringLiteral("Change Source Folder..."), new FolderViewModel(key));
  ASSERT_EQ(row.viewModel()->folderURL(), url(first));
  int writes = 0;
  QObject context;
  QObject::connect(&defaults(), &UserDefaults::changed, &context, [&](const QString& k) { writes += k == key; });
  Announcements announced;

  defaults().remove(key);
  EXPECT_EQ(row.viewModel()->folderURL(), std::nullopt);
  EXPECT_EQ(row.pathLabel()->text(), "< No folder selected >");
  EXPECT_FALSE(row.clearButton()->isEnabled());
  EXPECT_FALSE(defaults().persistentContains(key));

  savetobookmark(url(second), key);
  EXPECT_EQ(row.viewModel()->folderURL(), url(second));
  EXPECT_EQ(row.pathLabel()->text(), QDir::toNativeSeparators(second));
  EXPECT_TRUE(row.clearButton()->isEnabled());
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(announced.posted, (QList<QVariantMap>{{{key, key}}, {{key, url(second).toString(QUrl::FullyEncoded)}}}));
}

TEST(FolderViewX, ClearForgetsTheFolderAndIsOnlyEnabledWithOne) {
  const QString folder = vptest::freshFolder("cleared");
  savetobookmark(url(folder), "prefTestClear");
  QList<std::optional<QUrl>> picked;
  FolderViewX row("SourceFolder: ", "Change Source Folder...", new FolderViewModel("prefTestClear"),
                  [&](const std::optional<QUrl>& u) { picked.append(u); });
  row.show();
  EXPECT_EQ(row.pathLabel()->text(), folder);
  ASSERT_TRUE(row.clearButton()->isEnabled());

  Announcements announced;
  QTest::mouseClick(row.clearButton(), Qt::LeftButton);
  EXPECT_FALSE(defaults().persistentContains("prefTestClear"));
  EXPECT_EQ(announced.posted, (QList<QVariantMap>{{{"prefTestClear", "prefTestClear"}}}));
  EXPECT_EQ(picked, (QList<std::optional<QUrl>>{std::nullopt}));
  EXPECT_EQ(row.pathLabel()->text(), "< No folder selected >");
  EXPECT_FALSE(row.clearButton()->isEnabled());
}

// A narrow row gives way instead of widening what holds it: a long path
// elides in its middle, whole in its tooltip, and narrower still the buttons
// go to a line below the title, each whole within the row.
TEST(FolderViewX, ANarrowRowElidesThePathAndPutsTheButtonsBelow) {
  const QString folder = vptest::freshFolder("narrow") + "/a folder with a rather long name/and another one below it";
  QDir().mkpath(folder);
  savetobookmark(url(folder), "prefTestNarrow");
  QWidget holder;
  holder.setAttribute(Qt::WA_DontShowOnScreen);
  auto* layout = new QVBoxLayout(&holder);
  auto* row = new FolderViewX("SourceFolder: ", "Change Source Folder...", new FolderViewModel("prefTestNarrow"));
  layout->addWidget(row);
  holder.show();
  auto settle = [] { for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
  auto label = qobject_cast<ElidedLabel*>(row->pathLabel());
  ASSERT_NE(label, nullptr);
  struct Case {
    int width;
    bool elided, below;
  } cases[] = {{1400, false, false}, {700, true, false}, {380, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    holder.resize(c.width, 120);
    settle();
    EXPECT_LE(holder.minimumSizeHint().width(), c.width);
    EXPECT_EQ(label->elided(), c.elided);
    EXPECT_EQ(label->text(), folder);
    EXPECT_EQ(label->toolTip(), folder);
    for (QPushButton* b : {row->pickButton(), row->clearButton(), row->revealButton()}) {
      EXPECT_TRUE(row->rect().contains(b->geometry())) << b->text().toStdString();
      EXPECT_EQ(b->y() > label->geometry().bottom(), c.below) << b->text().toStdString();
    }
  }
}

TEST(FolderViewX, PickingAFolderStoresItAndCancellingKeepsIt) {
  const QString first = vptest::freshFolder("first-pick");
  const QString second = vptest::freshFolder("second-pick");
  savetobookmark(url(first), "prefTestPick");
  QList<std::optional<QUrl>> picked;
  FolderViewX row("SourceFolder: ", "Change Source Folder...", new FolderViewModel("prefTestPick"),
                  [&](const std::optional<QUrl>& u) { picked.append(u); });
  row.show();

  vptest::CapturedOutput picking;
  QTest::mouseClick(row.pickButton(), Qt::LeftButton);
  answerPanel(second);
  ASSERT_TRUE(vptest::waitUntil([&] { return !picked.isEmpty(); }));
  EXPECT_EQ(picked, (QList<std::optional<QUrl>>{url(second)}));
  // The folder is the row's (and stored) before the pick is printed.
  const QStringList lines = picking.lines();
  const qsizetype stored = lines.indexOf("set again...");
  const qsizetype said = lines.indexOf(QRegularExpression("User selected folder URL: .*"));
  ASSERT_GE(stored, 0);
  ASSERT_GE(said, 0);
  EXPECT_LT(stored, said);
  EXPECT_EQ(row.viewModel()->folderURL(), url(second));
  EXPECT_EQ(restoreBookmarkedFolder("prefTestPick"), url(second));

  // Cancelling the panel changes nothing: the folder and its bookmark stay.
  vptest::CapturedOutput out;
  QTest::mouseClick(row.pickButton(), Qt::LeftButton);
  cancelPanel();
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("User selected folder URL: nil"); }));
  EXPECT_EQ(picked.size(), 1);
  EXPECT_EQ(row.viewModel()->folderURL(), url(second));
  EXPECT_EQ(restoreBookmarkedFolder("prefTestPick"), url(second));
}

TEST(PickFolder, ACancelIsPrintedAtOnceAndAnsweredOnALaterTurn) {
  QObject screen;
  screen.setObjectName("screen");
  vptest::CapturedOutput out;
  QList<std::optional<QUrl>> answers;
  pickFolder(&screen, "select", [&](const std::optional<QUrl>& u) {
    answers.append(u);
    EXPECT_TRUE(out.contains("Inside QObject->pickFolder(title:onPicked:) .....user cancelled..."));
  });
  QFileDialog* panel = openPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "select");
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Use This Folder");
  panel->reject();
  EXPECT_TRUE(answers.isEmpty());  // not yet: on a later turn of the main loop
  ASSERT_TRUE(vptest::waitUntil([&] { return !answers.isEmpty(); }));
  EXPECT_EQ(answers, (QList<std::optional<QUrl>>{std::nullopt}));
}

TEST(FolderSelector, RestoresPicksAndClears) {
  const QString stored = vptest::freshFolder("selector-stored");
  const QString other = vptest::freshFolder("selector-other");
  savetobookmark(url(stored), "prefTestSelector");
  FolderSelector selector("prefTestSelector");
  EXPECT_EQ(selector.folderURL(), url(stored));
  EXPECT_EQ(selector.error(), std::nullopt);

  std::optional<std::optional<QUrl>> answer;
  selector.pickFolder("Pick", [&](const std::optional<QUrl>& u) { answer = u; });
  answerPanel(other);
  ASSERT_TRUE(vptest::waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, url(other));
  EXPECT_EQ(selector.folderURL(), url(other));
  EXPECT_EQ(restoreBookmarkedFolder("prefTestSelector"), url(other));

  const int access = securityScopedAccessCount(url(other));
  selector.clear();
  EXPECT_EQ(selector.folderURL(), std::nullopt);
  EXPECT_FALSE(defaults().persistentContains("prefTestSelector"));
  EXPECT_EQ(securityScopedAccessCount(url(other)), access - 1);
}

TEST(Workspace, RevealSelectsTheFolderAndEnclosingOpensTheParent) {
  FakeFileManager* fm = PrivateBus::fileManager;
  ASSERT_NE(fm, nullptr);
  fm->calls.clear();
  defaults().remove("prefTestReveal");
  FolderViewX row("Root: ", "Pick...", new FolderViewModel("prefTestReveal"));
  QTest::mouseClick(row.revealButton(), Qt::LeftButton);
  vptest::spinFor(50);
  EXPECT_TRUE(fm->calls.isEmpty());

  const QString folder = vptest::freshFolder("revealed");
  row.viewModel()->setFolderURL(url(folder));
  QTest::mouseClick(row.revealButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return fm->calls.size() == 1; }));
  EXPECT_EQ(fm->calls.last(), (std::pair<QString, QStringList>{"ShowItems", {url(folder).toString()}}));

  Workspace::openEnclosingFolder(url(folder + "/photo.jpg"));
  ASSERT_TRUE(vptest::waitUntil([&] { return fm->calls.size() == 2; }));
  EXPECT_EQ(fm->calls.last(), (std::pair<QString, QStringList>{"ShowFolders", {url(folder).toString()}}));
  EXPECT_EQ(Workspace::enclosingFolder(url(folder + "/sub/")), url(folder));
}

#include "FolderSelection_test.moc"
