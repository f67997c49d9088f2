// The application's cloud store at quit, for the cloud store's tests: sets
// <key> to the text <value> in the store of $VOIDPANE_CLOUD_DIR and quits
// at once through the event loop, as the application does. With
// "--until-interrupted" it handles the crash and stop signals as the
// application does and runs until a signal ends it.
#include "platform/CloudKeyValueStore.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool untilInterrupted = argc == 4 && QByteArray(argv[3]) == "--until-interrupted";
  if (argc != 3 && !untilInterrupted) return 2;
  if (untilInterrupted) vp::Watchdog::catchCrashSignals();
  vp::CloudKeyValueStore::defaultStore().set(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  if (!untilInterrupted) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
