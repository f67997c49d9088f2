// Loading and saving a large preferences file through the user-defaults
// store, and reading and writing the same values in the binary format.
// Both grow linearly with the file; the figures for two sizes show it.
//   bench/plist [MiB]
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

double seconds(const std::function<void()>& work) {
  QElapsedTimer clock;
  clock.start();
  work();
  return double(clock.nsecsElapsed()) / 1e9;
}

// About `mebibytes` of XML: dictionaries of text, numbers, dates and data.
QVariantMap preferences(int mebibytes) {
  QVariantMap all;
  const int entries = mebibytes * 1024 * 1024 / 600;
  for (int i = 0; i < entries; ++i) {
    all.insert(QStringLiteral("pref%1").arg(i, 8, 10, QLatin1Char('0')),
               QVariantMap{{"name", QStringLiteral("entry %1 ").arg(i).repeated(8)},
                           {"count", qint64(i)},
                           {"ratio", i / 7.0},
                           {"blob", QByteArray(96, char(i))},
                           {"list", QVariantList{true, QStringLiteral("x"), qint64(-i)}}});
  }
  return all;
}

void run(int mebibytes) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Preferences.plist"));
  const QVariantMap values = preferences(mebibytes);
  QString error;
  if (!vp::writePropertyListFile(path, values, vp::PlistFormat::Xml, &error)) {
    std::fprintf(stderr, "plist: %s\n", qPrintable(error));
    return;
  }
  const double mib = double(QFileInfo(path).size()) / (1024 * 1024);
  vp::UserDefaults* defaults = nullptr;
  const double load = seconds([&] { defaults = new vp::UserDefaults(path); });
  const double save = seconds([&] { defaults->set(QStringLiteral("prefLast"), 1); });
  delete defaults;
  QByteArray binary;
  const double binaryWrite = seconds([&] { binary = vp::writePropertyList(values, vp::PlistFormat::Binary); });
  const double binaryRead = seconds([&] { vp::readPropertyList(binary); });
  std::printf("preferences %6.1f MiB XML: load %.3f s, save %.3f s; binary %6.1f MiB: read %.3f s, write %.3f s\n", mib,
              load, save, double(binary.size()) / (1024 * 1024), binaryRead, binaryWrite);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int mebibytes = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
  if (mebibytes <= 0) {
    std::fprintf(stderr, "usage: plist [MiB]\n");
    return 2;
  }
  run(mebibytes);
  run(mebibytes * 4);
  return 0;
}
