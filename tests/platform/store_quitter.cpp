// One of the application's stores at quit, for the stores' tests: sets
// <key> to the text <value> in the store named by <store> ("cloud": the
// cloud store of $VOIDPANE_CLOUD_DIR; "defaults": the preferences) and
// quits at once through the event loop, as the application does. With
// "--until-interrupted" it handles the crash and stop signals as the
// application does and runs until a signal ends it.
#include "platform/CloudKeyValueStore.h"
#include "platform/UserDefaults.h"
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool untilInterrupted = argc == 5 && QByteArray(argv[4]) == "--until-interrupted";
  if (argc != 4 && !untilInterrupted) return 2;
  const QByteArray store = argv[1];
  if (store != "cloud" && store != "defaults") return 2;
  if (untilInterrupted) vp::Watchdog::catchCrashSignals();
  const QString key = QString::fromLocal8Bit(argv[2]);
  const QString value = QString::fromLocal8Bit(argv[3]);
  if (store == "cloud")
    vp::CloudKeyValueStore::defaultStore().set(key, value);
  else
    vp::UserDefaults::standard().set(key, value);
  if (!untilInterrupted) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
