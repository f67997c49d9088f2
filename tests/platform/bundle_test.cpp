/*
 * Checks where the bundle finds resource files and its Info.plist, and that the per-user folders
 * exist under the test home. The Bundle tests fill fresh folders, point the shared Bundle::main()
 * at them through overrides and then query it. They clear the overrides at the end, since a later
 * test would otherwise inherit them. The Folders test sets nothing up itself and relies on the
 * home that vptest::testHome() names.
 */
#include "platform/Bundle.h"
#include "platform/Folders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace vp;

TEST(Bundle, FindsResourcesAndRefusesToLeaveThem) {
  const QString dir = vptest::freshFolder("res");
  QDir().mkpath(dir + "/sub");
  // The temporary QFile creates an empty file and closes it at the end of the statement. Only the
  // file's presence matters to the lookups.
  QFile(dir + "/FactoryDefaults.plist").open(QIODevice::WriteOnly);
  QFile(dir + "/sub/a.txt").open(QIODevice::WriteOnly);
  Bundle::main().setResourcePathOverride(dir);
  EXPECT_EQ(Bundle::main().pathForResource("FactoryDefaults", "plist"), dir + "/FactoryDefaults.plist");
  EXPECT_EQ(Bundle::main().pathForResource("a", "txt", "sub"), dir + "/sub/a.txt");
  EXPECT_TRUE(Bundle::main().pathForResource("missing", "plist").isEmpty());
  EXPECT_TRUE(Bundle::main().pathForResource("../res-1/FactoryDefaults", "plist").isEmpty());
  Bundle::main().setResourcePathOverride({});
  EXPECT_TRUE(QFileInfo(Bundle::main().resourcePath()).isDir());
}

TEST(Bundle, ReadsTheBuiltInfoPlistBesideTheExecutableFirst) {
  const QString resources = vptest::freshFolder("res-info");
  const QString exe = vptest::freshFolder("exe-info");
  const auto write = [](const QString& path, const QByteArray& name) {
    QFile f(path);
    // Inside the lambda a failed ASSERT leaves only the lambda, and the test itself goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>" +
            name + "</string></dict></plist>");
  };
  write(resources + "/Info.plist", "FromResources");
  Bundle::main().setResourcePathOverride(resources);
  Bundle::main().setExecutableFolderOverride(exe);
  EXPECT_EQ(Bundle::main().infoDictionary().value("CFBundleName").toString(), "FromResources");
  write(exe + "/Info.plist", "FromTheBuild");
  EXPECT_EQ(Bundle::main().infoDictionaryPath(), exe + "/Info.plist");
  // The same query gave "FromResources" a moment ago, so a dictionary kept from the first read
  // would fail here.
  EXPECT_EQ(Bundle::main().infoDictionary().value("CFBundleName").toString(), "FromTheBuild");
  Bundle::main().setExecutableFolderOverride({});
  Bundle::main().setResourcePathOverride({});
}

TEST(Folders, LiveUnderTheUsersHome) {
  const QString home = vptest::testHome();
  for (const QString& f : {Folders::desktop(), Folders::documents(), Folders::logs(), Folders::applicationSupport(),
                           Folders::config()}) {
    EXPECT_TRUE(f.startsWith(home)) << f.toStdString();
    EXPECT_TRUE(QFileInfo(f).isDir()) << f.toStdString();
  }
  EXPECT_EQ(Folders::desktop(), home + "/Desktop");
}
