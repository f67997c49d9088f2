// Any file as CloudKeyValues.plist (as another machine could place it in the
// sync folder): the store starts; its next write keeps an unreadable file as
// a numbered copy, keeps the keys of a readable one, and leaves a file of
// mode 0600 that another store reads.
#include "FuzzTarget.h"

#include "platform/CloudKeyValueStore.h"
#include "platform/Folders.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

VP_FUZZ_TARGET(cloudstore) {
  const QString folder = vpfuzz::scratchFolder("cloudstore");
  vpfuzz::emptyFolder(folder);
  // Each input is a first start: no version of the file is known here.
  QDir(vp::Folders::applicationSupport() + QStringLiteral("/UnwrittenCloudChanges")).removeRecursively();
  const QString path = folder + QStringLiteral("/CloudKeyValues.plist");
  vpfuzz::writeSettledFile(path, input);
  const QVariant before = input.isEmpty() ? QVariant(QVariantMap()) : vp::readPropertyList(input);
  vp::CloudKeyValueStore store(folder);
  vpfuzz::check(vpfuzz::samePlist(store.dictionaryRepresentation(), vp::toMap(before)), "the store holds what the file holds");
  store.set(QStringLiteral("fuzzKey"), 7);
  QVariantMap want = vp::toMap(before);
  want.insert(QStringLiteral("fuzzKey"), qint64(7));
  vp::CloudKeyValueStore other(folder);
  vpfuzz::check(vpfuzz::samePlist(other.dictionaryRepresentation(), want),
                "the written file holds the old keys and the new one");
  vpfuzz::check((QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther)) == 0,
                "the cloud file is its owner's alone");
  if (!vp::isDictionary(before)) {
    QFile copy(folder + QStringLiteral("/CloudKeyValues.unreadable-1.plist"));
    vpfuzz::check(copy.open(QIODevice::ReadOnly) && copy.readAll() == input, "an unreadable file is kept as a copy");
  }
}
