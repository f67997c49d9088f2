// Another process sharing a cloud store: writes <count> keys
// "<prefix>-<n>" to the store in <folder>, one write each, and exits once
// they are all in the file.
#include "platform/CloudKeyValueStore.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  vp::CloudKeyValueStore store(QString::fromLocal8Bit(argv[1]));
  const QString prefix = QString::fromLocal8Bit(argv[2]);
  const int count = QByteArray(argv[3]).toInt();
  for (int n = 0; n < count; ++n) store.set(prefix + QStringLiteral("-%1").arg(n), n);
  // While another writer holds the lock the changes wait for it here.
  while (store.hasUnwrittenChanges()) app.processEvents(QEventLoop::WaitForMoreEvents);
  return 0;
}
