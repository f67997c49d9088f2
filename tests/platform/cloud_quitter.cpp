// The application's cloud store at quit, for the cloud store's tests: sets
// <key> to the text <value> in the store of $VOIDPANE_CLOUD_DIR and quits
// at once through the event loop, as the application does.
#include "platform/CloudKeyValueStore.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  vp::CloudKeyValueStore::defaultStore().set(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
