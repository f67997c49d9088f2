// Any file as Preferences.plist: it is kept (and read as it holds) or moved
// aside with its bytes intact; the store then saves a file of mode 0600 that
// a new store reads.
#include "FuzzTarget.h"

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

VP_FUZZ_TARGET(userdefaults) {
  const QString folder = vpfuzz::scratchFolder("userdefaults");
  vpfuzz::emptyFolder(folder);
  const QString path = folder + QStringLiteral("/Preferences.plist");
  vpfuzz::writeSettledFile(path, input);
  vp::UserDefaults defaults(path);
  if (QFileInfo::exists(path)) {
    vpfuzz::check(vpfuzz::samePlist(defaults.persistentDomain(), vp::toMap(vp::readPropertyList(input))),
                  "a kept file is read as it holds");
  } else {
    const QStringList aside = QDir(folder).entryList({QStringLiteral("Preferences.plist.corrupt-*")});
    vpfuzz::check(aside.size() == 1, "a file not kept is moved aside");
    QFile kept(folder + QLatin1Char('/') + aside.value(0));
    vpfuzz::check(kept.open(QIODevice::ReadOnly) && kept.readAll() == input, "the file moved aside keeps its bytes");
    vpfuzz::check(defaults.persistentDomain().isEmpty(), "a store without its file starts empty");
  }
  defaults.set(QStringLiteral("prefFuzz"), 7);
  vpfuzz::check((QFileInfo(path).permissions() & 0x0FFF & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser)) == 0,
                "the saved file is its owner's alone");
  vp::UserDefaults again(path);
  vpfuzz::check(again.integer(QStringLiteral("prefFuzz")) == 7, "the saved file reads again");
}
