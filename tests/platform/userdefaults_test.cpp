#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace vp;

namespace {
QString storePath() { return vptest::freshFolder("defaults") + "/Preferences.plist"; }
}  // namespace

TEST(UserDefaults, RegisteredDefaultsAreVisibleButNeverPersisted) {
  const QString path = storePath();
  {
    UserDefaults d(path);
    d.registerDefaults({{"prefA", QStringLiteral("factory")}});
    EXPECT_EQ(d.string("prefA").value_or(""), "factory");
    d.set("prefB", 3);
  }
  UserDefaults again(path);
  EXPECT_FALSE(again.object("prefA").isValid());
  EXPECT_EQ(again.integer("prefB"), 3);
}

TEST(UserDefaults, ValuesSurviveARestartAndOverrideRegistration) {
  const QString path = storePath();
  {
    UserDefaults d(path);
    d.registerDefaults({{"prefHome", QStringLiteral("a")}});
    d.set("prefHome", QStringLiteral("b"));
    d.set("prefMap", QVariantMap{{"AAAA", QVariantMap{{"x", 1}}}});
    d.set("prefList", QStringList{"x", "y"});
  }
  EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  UserDefaults d(path);
  d.registerDefaults({{"prefHome", QStringLiteral("a")}});
  EXPECT_EQ(d.string("prefHome").value_or(""), "b");
  EXPECT_EQ(d.dictionary("prefMap")->value("AAAA").toMap().value("x").toInt(), 1);
  EXPECT_EQ(d.stringArray("prefList").value_or(QStringList()), (QStringList{"x", "y"}));
  d.remove("prefHome");
  EXPECT_EQ(d.string("prefHome").value_or(""), "a");
}

TEST(UserDefaults, TypedGettersKeepTypesApart) {
  UserDefaults d(QString{});
  d.set("text", QStringLiteral("hello"));
  d.set("num", 2.5);
  d.set("data", QByteArray("xy"));
  EXPECT_FALSE(d.data("text").has_value());
  EXPECT_FALSE(d.dictionary("text").has_value());
  EXPECT_FALSE(d.array("num").has_value());
  EXPECT_FALSE(d.string("data").has_value());
  EXPECT_EQ(d.string("num").value_or(""), "2.5");
  EXPECT_EQ(d.doubleValue("num"), 2.5);
  EXPECT_EQ(d.integer("missing"), 0);
  EXPECT_FALSE(d.boolValue("missing"));
  EXPECT_FALSE(d.string("missing").has_value());
}

TEST(UserDefaults, OneChangeSignalAndNotificationPerWrite) {
  UserDefaults d(QString{});
  QSignalSpy spy(&d, &UserDefaults::changed);
  QStringList notified;
  ScopedObserver obs(UserDefaults::didChangeNotification,
                     [&](const Notification& n) { notified << n.userInfo.value("key").toString(); }, &d);
  d.set("a", 1);
  d.set("b", QStringLiteral("x"));
  d.remove("a");
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(1).at(0).toString(), "b");
  EXPECT_EQ(notified, (QStringList{"a", "b", "a"}));
}

TEST(UserDefaults, CorruptFileIsMovedAsideAndStartsEmpty) {
  const QString path = storePath();
  for (const QByteArray& junk : {QByteArray("garbage{"), QByteArray("<?xml version=\"1.0\"?><plist><array/></plist>")}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(junk);
    f.close();
    vptest::CapturedOutput out;
    UserDefaults d(path);
    EXPECT_TRUE(d.persistentDomain().isEmpty());
    EXPECT_TRUE(out.contains("moved aside"));
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"Preferences.plist.corrupt-*"});
    ASSERT_FALSE(aside.isEmpty());
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), junk);
    kept.remove();
  }
}
