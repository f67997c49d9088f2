// Any file as Preferences.plist: it is kept (and read as it holds) or moved
// aside with its bytes intact, the store going on from the last version of
// the file it knew (saved in its place); the store then saves a file of mode
// 0600 that a new store reads.
#include "FuzzTarget.h"

#include "platform/Folders.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

VP_FUZZ_TARGET(userdefaults) {
  const QString folder = vpfuzz::scratchFolder("userdefaults");
  vpfuzz::emptyFolder(folder);
  // Each input is a first start: no version of the file is known here.
  QDir(vp::Folders::applicationSupport() + QStringLiteral("/UnwrittenPreferences")).removeRecursively();
  const QString path = folder + QStringLiteral("/Preferences.plist");
  vpfuzz::writeSettledFile(path, input);
  vp::UserDefaults defaults(path);
  const QStringList aside = QDir(folder).entryList({QStringLiteral("Preferences.plist.corrupt-*")});
  if (aside.isEmpty()) {
    vpfuzz::check(QFileInfo::exists(path), "a file not moved aside is kept");
    vpfuzz::check(vpfuzz::samePlist(defaults.persistentDomain(), vp::toMap(vp::readPropertyList(input))),
                  "a kept file is read as it holds");
  } else {
    vpfuzz::check(aside.size() == 1, "a file not kept is moved aside once");
    QFile kept(folder + QLatin1Char('/') + aside.value(0));
    vpfuzz::check(kept.open(QIODevice::ReadOnly) && kept.readAll() == input, "the file moved aside keeps its bytes");
    // What it holds: the keys of the file that it could save again, or
    // nothing (no earlier version is known here).
    const QVariantMap held = defaults.persistentDomain();
    const QVariantMap read = vp::toMap(vp::readPropertyList(input));
    bool fromTheFile = true;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
      fromTheFile = fromTheFile && read.contains(it.key()) &&
                    vpfuzz::samePlist(QVariantMap{{it.key(), read.value(it.key())}}, QVariantMap{{it.key(), it.value()}});
    vpfuzz::check(fromTheFile, "a store without its file holds only what it could keep of it");
  }
  defaults.set(QStringLiteral("prefFuzz"), 7);
  vpfuzz::check((QFileInfo(path).permissions() & 0x0FFF & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser)) == 0,
                "the saved file is its owner's alone");
  vp::UserDefaults again(path);
  vpfuzz::check(again.integer(QStringLiteral("prefFuzz")) == 7, "the saved file reads again");
}
