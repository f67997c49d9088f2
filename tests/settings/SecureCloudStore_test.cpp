#include "settings/PasswordEnvelope.h"
#include "settings/SecureCloudStore.h"

#include "HeldLock.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

using namespace vp;

namespace {

const QString kKey = QStringLiteral("secureData");
const int kSealBound = 180000;

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SecureNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud().remove(kKey);
    cloud().synchronize();
    view.resize(500, 500);
    view.show();
  }

  static CloudKeyValueStore& cloud() { return CloudKeyValueStore::defaultStore(); }

  // Types `text` key by key (keys beyond ASCII as their text).
  static void type(QLineEdit* field, const QString& text) {
    field->clear();
    for (const QChar c : text) {
      if (c.unicode() < 0x80) {
        QTest::keyClicks(field, QString(c));
      } else {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
      }
    }
  }

  // Clicks a button whose work runs off the UI thread and waits for it (key
  // derivation is slow under the sanitisers on a loaded machine).
  void clickAndWait(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(view.isBusy());
    ASSERT_TRUE(vptest::waitUntil([&] { return !view.isBusy(); }, kSealBound));
  }

  void save(const QString& password, const QString& note) {
    type(view.writePasswordField(), password);
    type(view.secretField(), note);
    clickAndWait(view.saveButton());
  }

  void fetch(const QString& password) {
    type(view.readPasswordField(), password);
    clickAndWait(view.fetchButton());
  }

  bool shows(const QString& note) const {
    return view.decryptedLabel()->isVisible() && view.decryptedLabel()->text() == "Decrypted: " + note;
  }

  // No captured line holds any of `secrets`.
  void expectNothingLeaked(const QStringList& secrets) const {
    for (const QString& line : out.lines())
      for (const QString& secret : secrets) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }

  vptest::CapturedOutput out;
  TestSecureICloudStuffView view;
};

}  // namespace

TEST_F(SecureNoteTest, SaveFetchWrongPasswordAndClear) {
  const QString password = QStringLiteral("tiger lily 42");
  const QString note = QStringLiteral("meet at the old mill \u2013 bring the key");
  for (QLineEdit* f : {view.writePasswordField(), view.readPasswordField()}) {
    EXPECT_EQ(f->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f->placeholderText(), "Password");
  }

  save(password, note);
  EXPECT_EQ(view.secretField()->text(), QString());
  EXPECT_EQ(view.readPasswordField()->text(), password);  // one password for both sections
  EXPECT_FALSE(view.readPasswordField()->displayText().contains("tiger"));

  // What a second store on the shared folder reads: text, not data.
  CloudKeyValueStore other(cloud().folder());
  ASSERT_TRUE(other.string(kKey));
  EXPECT_FALSE(other.data(kKey));
  const auto envelope = strictBase64Decoded(*other.string(kKey));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->size(), 60 + note.toUtf8().size());
  EXPECT_EQ(openAESGCM(*envelope, password), note.toUtf8());

  EXPECT_FALSE(view.decryptedLabel()->isVisible());
  fetch(password);
  EXPECT_TRUE(shows(note));
  EXPECT_EQ(view.fetchedText(), note);
  EXPECT_TRUE(out.contains(QStringLiteral("opened a note of %1 characters").arg(note.size())));

  // A wrong password: the note read before goes, and the screen says that
  // reading failed.
  out.clear();
  fetch(QStringLiteral("tiger lily 43"));
  EXPECT_EQ(out.lines(),
            QStringList{"Decryption error: Error Domain=AESGCM Code=2 \"authentication failure\""});
  EXPECT_EQ(view.fetchedText(), std::nullopt);
  EXPECT_TRUE(view.decryptedLabel()->isVisible());
  EXPECT_EQ(view.decryptedLabel()->text(), "Decryption failed: authentication failure");
  fetch(password);
  EXPECT_TRUE(shows(note));

  QTest::mouseClick(view.clearButton(), Qt::LeftButton);
  EXPECT_FALSE(cloud().object(kKey).isValid());
  other.synchronize();
  EXPECT_FALSE(other.object(kKey).isValid());
  EXPECT_TRUE(shows(note));  // clearing leaves the screen as it is
  fetch(password);
  EXPECT_FALSE(view.decryptedLabel()->isVisible());
  EXPECT_EQ(view.fetchedText(), std::nullopt);

  expectNothingLeaked({password, note, "tiger lily 43", "old mill"});
}

// Run as a second process by the test below: opens the note kept in the
// shared folder, as another machine sharing it would.
TEST(DISABLED_SecureNoteChild, OpensTheSharedNote) {
  const QString dir = qEnvironmentVariable("VP_NOTE_CHILD_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "only run as the child of SecureNoteTest.ANoteSavedHereOpensInAnotherProcess";
  CloudKeyValueStore store(dir);
  const auto envelope = strictBase64Decoded(store.string(kKey).value_or(QString()));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(QString::fromUtf8(openAESGCM(*envelope, qEnvironmentVariable("VP_NOTE_CHILD_PASSWORD"))),
            qEnvironmentVariable("VP_NOTE_CHILD_NOTE"));
}

TEST_F(SecureNoteTest, ANoteSavedHereOpensInAnotherProcess) {
  save(QStringLiteral("shared pw"), QStringLiteral("for the other machine"));
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("VP_NOTE_CHILD_DIR", cloud().folder());
  env.insert("VP_NOTE_CHILD_PASSWORD", "shared pw");
  env.insert("VP_NOTE_CHILD_NOTE", "for the other machine");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), vptest::childTestArguments(QStringLiteral("DISABLED_SecureNoteChild.*")));
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST_F(SecureNoteTest, ANoteSealedThroughAnotherStoreOpensHere) {
  CloudKeyValueStore other(cloud().folder());
  other.set(kKey, QString::fromLatin1(aesGCMSealed(QByteArray("from the laptop"), "pw").toBase64()));
  ASSERT_TRUE(other.synchronize());
  ASSERT_TRUE(cloud().synchronize());
  fetch(QStringLiteral("pw"));
  EXPECT_TRUE(shows(QStringLiteral("from the laptop")));
}

TEST_F(SecureNoteTest, SavingAgainReplacesTheNoteWithFreshSaltAndNonce) {
  save(QStringLiteral("pw"), QStringLiteral("first"));
  const QString firstStored = cloud().string(kKey).value_or(QString());
  save(QStringLiteral("pw"), QStringLiteral("first"));
  const QString sameAgain = cloud().string(kKey).value_or(QString());
  EXPECT_NE(firstStored, sameAgain);
  EXPECT_EQ(firstStored.size(), sameAgain.size());
  save(QStringLiteral("pw"), QStringLiteral("second"));
  fetch(QStringLiteral("pw"));
  EXPECT_TRUE(shows(QStringLiteral("second")));
  expectNothingLeaked({"first", "second"});
}

TEST_F(SecureNoteTest, UnreadableStoredValuesGiveNoTextOrTheEnvelopesError) {
  struct Case {
    const char* name;
    QVariant stored;
    QStringList printed;
    QString shown;  // what the screen says instead of a note, if anything
  };
  const Case cases[] = {
      {"nothing stored", QVariant(), {}, {}},
      {"outside the alphabet", QStringLiteral("not base64!"), {}, {}},
      {"line break", QStringLiteral("QUJD\n"), {}, {}},
      {"unpadded", QStringLiteral("QUI"), {}, {}},
      {"data, not text", QByteArray(80, 'x'), {}, {}},
      {"too short", QStringLiteral("QUJD"),
       {"Decryption error: Error Domain=AESGCM Code=-1 \"Ciphertext too short\""},
       "Decryption failed: Ciphertext too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored.isValid())
      cloud().set(kKey, c.stored);
    else
      cloud().remove(kKey);
    out.clear();
    fetch(QStringLiteral("pw"));
    EXPECT_EQ(out.lines(), c.printed);
    EXPECT_EQ(view.fetchedText(), std::nullopt);
    EXPECT_EQ(view.decryptedLabel()->isVisible(), !c.shown.isEmpty());
    if (!c.shown.isEmpty()) {
      EXPECT_EQ(view.decryptedLabel()->text(), c.shown);
    }
  }
}

// Clicks made while a note is being saved run after the save, in the order
// they were made, so the last one wins: a Clear after a Save leaves no note
// once the save is over, and a Fetch after a Save reads the note it wrote.
TEST_F(SecureNoteTest, ClicksDuringASaveRunAfterItInTheirOrder) {
  enum class Click { fetch, clear, save };
  const struct {
    const char* name;
    std::vector<Click> during;
    std::optional<QString> stored;
    std::optional<QString> shown;
  } cases[] = {
      {"fetch", {Click::fetch}, "first", "first"},
      {"clear then fetch", {Click::clear, Click::fetch}, std::nullopt, std::nullopt},
      {"fetch then clear", {Click::fetch, Click::clear}, std::nullopt, "first"},
      {"clear then save", {Click::clear, Click::save}, "second", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save(QStringLiteral("pw"), QStringLiteral("earlier"));
    view.decryptedLabel()->clear();
    type(view.secretField(), QStringLiteral("first"));
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    for (const Click click : c.during) {
      ASSERT_TRUE(view.isBusy());
      if (click == Click::save) type(view.secretField(), QStringLiteral("second"));
      QTest::mouseClick(click == Click::fetch   ? view.fetchButton()
                        : click == Click::clear ? view.clearButton()
                                                : view.saveButton(),
                        Qt::LeftButton);
    }
    ASSERT_TRUE(view.isBusy());
    ASSERT_TRUE(vptest::waitUntil([&] { return !view.isBusy(); }, kSealBound));

    CloudKeyValueStore other(cloud().folder());
    const std::optional<QString> stored = other.string(kKey);
    if (c.stored) {
      const auto envelope = strictBase64Decoded(stored.value_or(QString()));
      ASSERT_TRUE(envelope);
      EXPECT_EQ(QString::fromUtf8(openAESGCM(*envelope, "pw")), *c.stored);
    } else {
      EXPECT_FALSE(stored.has_value());
    }
    const bool fetched = std::find(c.during.begin(), c.during.end(), Click::fetch) != c.during.end();
    if (fetched) {
      EXPECT_EQ(view.fetchedText(), c.shown);
      EXPECT_EQ(view.decryptedLabel()->isVisible(), c.shown.has_value());
    }
  }
}

// Saving leaves the keyboard focus where the user put it (with the mouse, or
// with Tab and Space), so what is typed at once never lands in a password;
// what is typed into the note while it is saved is kept.
TEST_F(SecureNoteTest, FocusStaysWhereTheUserPutItWhileTheNoteIsSaved) {
  QApplication::setActiveWindow(&view);
  type(view.writePasswordField(), QStringLiteral("pw"));
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "Tab and Space" : "mouse");
    const QString note = keyboard ? QStringLiteral("sealed by keys") : QStringLiteral("sealed by mouse");
    type(view.secretField(), note);
    if (keyboard) {
      view.secretField()->setFocus(Qt::MouseFocusReason);
      QTest::keyClick(view.secretField(), Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), view.saveButton());
      QTest::keyClick(view.saveButton(), Qt::Key_Space);
    } else {
      QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(view.isBusy());
    EXPECT_EQ(QApplication::focusWidget(), view.saveButton());
    // Typed at once, wherever the focus is.
    if (QWidget* focused = QApplication::focusWidget()) QTest::keyClicks(focused, QStringLiteral("xyz"));
    EXPECT_EQ(view.writePasswordField()->text(), "pw");
    EXPECT_EQ(view.readPasswordField()->text(), "pw");
    // Then into the note, while it is still being saved.
    QTest::mouseClick(view.secretField(), Qt::LeftButton);
    QTest::keyClick(view.secretField(), Qt::Key_End);
    QTest::keyClicks(view.secretField(), QStringLiteral(" and more"));
    ASSERT_TRUE(view.isBusy());
    ASSERT_TRUE(vptest::waitUntil([&] { return !view.isBusy(); }, kSealBound));
    EXPECT_EQ(view.secretField()->text(), note + " and more");
    EXPECT_EQ(QApplication::focusWidget(), view.secretField());
    EXPECT_EQ(view.password(), "pw");
    fetch(QStringLiteral("pw"));
    EXPECT_TRUE(shows(note));
  }
}

// While another process holds the cloud file's lock, "Save to iCloud" does
// not hold up the window: the save ends at once, the event loop turns, one
// line says that the store waits, and the note is in the file once the lock
// is free.
TEST_F(SecureNoteTest, SavingWhileAnotherHoldsTheCloudLockLeavesTheWindowResponsive) {
  vptest::HeldLock holder(cloud().filePath() + ".lock");
  out.clear();
  save(QStringLiteral("pw"), QStringLiteral("written later"));
  EXPECT_FALSE(holder.released());
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  ASSERT_TRUE(vptest::waitUntil([&] { return ticks >= 5; }));
  EXPECT_FALSE(holder.released());
  EXPECT_EQ(out.lines().join('\n').toStdString(),
            ("CloudKeyValueStore: waiting for another process to let go of " + cloud().filePath() +
             ".lock; the changes are written then")
                .toStdString());
  EXPECT_FALSE(CloudKeyValueStore(cloud().folder()).object(kKey).isValid());

  holder.letGo();
  ASSERT_TRUE(vptest::waitUntil([&] { return CloudKeyValueStore(cloud().folder()).string(kKey).has_value(); }));
  const auto envelope = strictBase64Decoded(CloudKeyValueStore(cloud().folder()).string(kKey).value_or(QString()));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(openAESGCM(*envelope, "pw"), "written later");
  EXPECT_EQ(out.lines().size(), 1);
}

// A note that cannot be written (a full disk) stays in its field, the file
// keeps the earlier note, one line says why, and the note is written once
// there is room again.
TEST_F(SecureNoteTest, ANoteThatCannotBeWrittenStaysInItsField) {
  vptest::SmallDisk disk(cloud().folder());
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  save(QStringLiteral("pw"), QStringLiteral("first note"));
  const QByteArray before = fileBytes(cloud().filePath());
  ASSERT_FALSE(before.isEmpty());

  disk.fill();
  out.clear();
  save(QStringLiteral("pw"), QStringLiteral("second note"));
  EXPECT_EQ(view.secretField()->text().toStdString(), "second note");
  EXPECT_TRUE(fileBytes(cloud().filePath()) == before);
  EXPECT_EQ(out.lines().join('\n').toStdString(),
            ("CloudKeyValueStore: cannot write " + cloud().filePath() +
             ": No space left on device; keeping the changes to write later")
                .toStdString());
  fetch(QStringLiteral("pw"));
  EXPECT_TRUE(shows(QStringLiteral("second note")));

  disk.makeRoom();
  ASSERT_TRUE(vptest::waitUntil([&] { return fileBytes(cloud().filePath()) != before; }, 15000));
  CloudKeyValueStore other(cloud().folder());
  const auto envelope = strictBase64Decoded(other.string(kKey).value_or(QString()));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(openAESGCM(*envelope, "pw"), "second note");
}
