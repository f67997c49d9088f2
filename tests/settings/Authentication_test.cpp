/*
 * Checks the PAM password check and the widgets that keep content hidden until it succeeds. The
 * configuration folder set on OwnerAuthenticator is static state shared by the whole program, so
 * tests point it at a folder of their own and put the empty value back at the end. Prompts and
 * alerts turn up while the event loop runs, so tests wait for them before touching a button. The
 * fixture tests run real password attempts; the plain ones use a folder without a service, where
 * no password can be asked for.
 */
#include "settings/Authentication.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTest>

#include "support/TestSupport.h"

using namespace vp;

namespace {

// The path is fixed to one library layout; where the module is not found there, the tests of the
// fixture are skipped rather than failed.
const char* kModule = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// A private PAM configuration for the service, backed by pam_matrix and a
// password file of its own; the machine's users are never consulted.
class PamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp before any folder is set, and the test body does not run. TearDown
    // still does.
    if (!QFile::exists(kModule)) GTEST_SKIP() << "pam_matrix is not installed";
    const QString folder = vptest::freshFolder("pam");
    const QString passdb = folder + "/passdb";
    // The fields are user, password and service. The last must match the name of the configuration
    // file written below, "voidpane", or the module finds no entry for the user.
    writeFile(passdb, OwnerAuthenticator::currentUser() + ":right horse:voidpane\n");
    const QString line = QString(" required %1 passdb=%2\n").arg(kModule, passdb);
    configured_ = vptest::freshFolder("pam.d");
    // Gives two lines, "auth required <module> passdb=<path>" and the same for "account", so both
    // the password check and the account check go to the module. The leading space in the shared
    // part keeps the words apart.
    writeFile(configured_ + "/voidpane", "auth" + line + "account" + line);
    OwnerAuthenticator::setConfigurationFolder(configured_);
  }
  void TearDown() override { OwnerAuthenticator::setConfigurationFolder(QString()); }

  static void writeFile(const QString& path, const QString& text) {
    QFile f(path);
    // A failed ASSERT returns from this helper alone, so SetUp carries on after it with the
    // failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }

  QString configured_;
};

// Types into the open prompt and presses one of its buttons.
void answerPrompt(AuthenticatedViewModifier& gate, const QString& password, bool unlock = true) {
  // prompt() is null until the gate has opened one, so both conditions are needed. On a timeout
  // only this helper returns; the calling test goes on.
  ASSERT_TRUE(vptest::waitUntil([&] { return gate.prompt() && gate.prompt()->isVisible(); }));
  PasswordPrompt* prompt = gate.prompt();
  QTest::keyClicks(prompt->field(), password);
  QTest::mouseClick(unlock ? prompt->okButton() : prompt->cancelButton(), Qt::LeftButton);
}

// Matches the whole label exactly, so one holding a mnemonic "&" would not be found. Gives null
// when no button matches.
QAbstractButton* alertButton(QMessageBox* alert, const QString& text) {
  for (QAbstractButton* b : alert->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

TEST_F(PamFixture, ChecksThePasswordAndWipesIt) {
  EXPECT_TRUE(OwnerAuthenticator::canEvaluatePolicy());
  struct Case {
    const char* password;
    bool ok;
  };
  for (const Case& c : {Case{"right horse", true}, Case{"wrong horse", false}, Case{"", false}}) {
    // Each case needs its own buffer, because authenticate() is expected to empty the one it is
    // given, after a refusal as well as after a success.
    QByteArray password(c.password);
    const OwnerAuthenticationResult r = OwnerAuthenticator::authenticate(OwnerAuthenticator::currentUser(), password);
    EXPECT_EQ(r.outcome == OwnerAuthenticationResult::Success, c.ok) << c.password;
    EXPECT_EQ(r.message.isEmpty(), c.ok) << c.password;
    EXPECT_TRUE(password.isEmpty());
  }
  QByteArray password("right horse");
  // The password is right but the password file lists only the current user, so the name alone
  // must cause the refusal.
  EXPECT_NE(OwnerAuthenticator::authenticate("somebody-else", password).outcome, OwnerAuthenticationResult::Success);

  OwnerAuthenticator::setConfigurationFolder(vptest::freshFolder("empty.pam.d"));
  EXPECT_FALSE(OwnerAuthenticator::canEvaluatePolicy());
}

TEST_F(PamFixture, UnlocksWithTheRightPasswordAndRelocksWhenInactive) {
  // Capture starts before the gate exists, so that its first message is caught too.
  vptest::CapturedOutput out;
  QWidget window;
  auto* content = new QLabel("secret");
  AuthenticatedViewModifier* gate = requiresFaceIDOrPasscodeAuthentication(content);
  gate->setParent(&window);
  window.resize(400, 300);
  window.show();

  // Opening the screen prompts at once; the content is not shown meanwhile.
  answerPrompt(*gate, "right horse");
  // Looked at straight after the click: pressing the button must not reveal anything before the
  // result is in.
  EXPECT_FALSE(content->isVisible());
  ASSERT_TRUE(vptest::waitUntil([&] { return gate->isUnlocked(); }));
  EXPECT_TRUE(content->isVisible());
  EXPECT_TRUE(out.contains("AuthenticatedViewModifier .onAppear......"));
  EXPECT_FALSE(out.contains("right horse"));

  // Going inactive locks; coming back waits for the button.
  gate->scenePhaseChanged(AuthenticatedViewModifier::ScenePhase::Inactive);
  gate->applicationWentInactive();
  EXPECT_FALSE(gate->isUnlocked());
  EXPECT_FALSE(content->isVisible());
  // Nothing can be waited for when a prompt must not appear, so the event loop gets a short while
  // in which a wrong one would show up.
  vptest::spinFor(20);
  EXPECT_EQ(gate->prompt(), nullptr);
  EXPECT_TRUE(out.contains("AuthenticatedViewModifier myscenePhase = inactive......"));
  gate->scenePhaseChanged(AuthenticatedViewModifier::ScenePhase::Active);
  gate->applicationBecameActive();
  EXPECT_TRUE(out.contains("AuthenticatedViewModifier .onchange scenephase1111 = neeed to authenticate.."));
  vptest::spinFor(20);
  EXPECT_EQ(gate->prompt(), nullptr);

  QTest::mouseClick(gate->authenticateButton(), Qt::LeftButton);
  answerPrompt(*gate, "right horse");
  ASSERT_TRUE(vptest::waitUntil([&] { return gate->isUnlocked(); }));
}

TEST_F(PamFixture, WrongPasswordOffersRetryAndCancelShowsNoAlert) {
  QWidget window;
  auto* gate = new AuthenticatedViewModifier(new QLabel("secret"), {}, &window);
  window.show();

  answerPrompt(*gate, "wrong horse");
  ASSERT_TRUE(vptest::waitUntil([&] { return gate->alert() && gate->alert()->isVisible(); }));
  EXPECT_EQ(gate->alert()->windowTitle(), "Authentication Failed");
  EXPECT_FALSE(gate->errorMessage().isEmpty());
  // The alert and the gate must give the same reason, whose wording comes from the failed attempt
  // and is not fixed here.
  EXPECT_EQ(gate->alert()->informativeText(), gate->errorMessage());
  QAbstractButton* retry = alertButton(gate->alert(), "Retry");
  ASSERT_NE(retry, nullptr);
  QTest::mouseClick(retry, Qt::LeftButton);

  // Started after the wrong attempt, so the message waited for can come only from the second
  // prompt.
  vptest::CapturedOutput out;
  answerPrompt(*gate, "", false);
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("User cancelled Face ID authentication."); }));
  EXPECT_FALSE(gate->showOptions());
  // Cancelling is not treated as a failure: no alert and no options, just the locked view again.
  EXPECT_EQ(gate->alert(), nullptr);
  EXPECT_FALSE(gate->isUnlocked());
  EXPECT_TRUE(gate->lockedView()->isVisible());
}

TEST(AuthenticationGateTest, UnavailableServiceSaysSoAndRetrySaysItAgain) {
  OwnerAuthenticator::setConfigurationFolder(vptest::freshFolder("no.pam.d"));
  QWidget window;
  auto* gate = new AuthenticatedViewModifier(new QLabel("secret"), {}, &window);
  window.show();
  ASSERT_TRUE(vptest::waitUntil([&] { return gate->alert() != nullptr; }));
  EXPECT_EQ(gate->errorMessage(), "Authentication is not available on this device.");
  EXPECT_EQ(gate->alert()->informativeText(), "Authentication is not available on this device.");
  QTest::mouseClick(alertButton(gate->alert(), "Retry"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return gate->alert() != nullptr && gate->showOptions(); }));
  // With no service to ask, the gate goes straight to the alert and leaves no prompt open, on
  // Retry as well.
  EXPECT_EQ(gate->prompt(), nullptr);
  OwnerAuthenticator::setConfigurationFolder(QString());
}

TEST(AuthenticationGateTest, ConditionalModifierSwapsForms) {
  OwnerAuthenticator::setConfigurationFolder(vptest::freshFolder("off.pam.d"));
  QWidget window;
  auto* content = new QLabel("page");
  ConditionalModifier* host = conditionalAuthentication(content, false);
  host->setParent(&window);
  window.show();
  EXPECT_EQ(host->current(), content);
  EXPECT_TRUE(content->isVisible());
  // While the condition is false no gate exists at all, rather than one that is merely unlocked.
  EXPECT_TRUE(host->findChildren<AuthenticatedViewModifier*>().isEmpty());

  host->setCondition(true);
  auto* gate = qobject_cast<AuthenticatedViewModifier*>(host->current());
  ASSERT_NE(gate, nullptr);
  // The same widget moves into the gate, so state held in the page survives the swap.
  EXPECT_EQ(gate->content(), content);
  EXPECT_FALSE(content->isVisible());

  host->setCondition(false);
  EXPECT_EQ(host->current(), content);
  // The content must be back under the host before the gate goes, since a Qt parent deletes its
  // children with itself.
  EXPECT_EQ(content->parentWidget(), host);
  EXPECT_TRUE(content->isVisible());
  OwnerAuthenticator::setConfigurationFolder(QString());
}
