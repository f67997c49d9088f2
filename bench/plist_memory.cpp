// Peak memory of meeting a hostile property list where the app reads one:
// each input of the shared hostile table, and the largest inputs the
// reader's limits still let through, placed as Preferences.plist and as
// CloudKeyValues.plist. Every case runs in a child process of its own (this
// program again) that opens the store on the file and saves one value; the
// figure is that process's peak resident size. Beside it, Python's plistlib
// does the same in a process of its own: loads the file, sets one value and
// writes it back in the store's format (XML for preferences, binary for the
// cloud store). The ratio compares the two on the same input and the same
// operation, over the inputs both of them took (the store did not refuse
// the file and plistlib read it), and is the highest of those.
//   bench/plist-memory
#include "BenchResult.h"
#include "HostileFiles.h"
#include "ChildProcess.h"
#include "platform/CloudKeyValueStore.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kGoalMiB = 200.0;

// Python's plistlib loading a file, setting one value and writing it back
// in a format ("xml" or "binary"); prints its own peak in KiB. Refusing a
// file (or finding no dictionary at its top) is a non-zero exit.
const char* const kPlistlib = R"(
import plistlib, sys
try:
    value = plistlib.load(open(sys.argv[1], 'rb'))
except Exception:
    sys.exit(1)
if not isinstance(value, dict): sys.exit(3)
value['after'] = True
plistlib.dump(value, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_XML if sys.argv[3] == 'xml' else plistlib.FMT_BINARY)
print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0])
)";

// The child: the store opened on `file` placed in `folder`, one value saved.
int openStore(const char* kind, const char* file, const char* folder) {
  const QString dir = QFile::decodeName(folder);
  const bool cloud = std::strcmp(kind, "cloud") == 0;
  const QString target = dir + (cloud ? QStringLiteral("/CloudKeyValues.plist") : QStringLiteral("/Preferences.plist"));
  if (!QFile::copy(QFile::decodeName(file), target)) return 1;
  // How many values the store took from the file (none when it refused it).
  qsizetype loaded = 0;
  if (cloud) {
    vp::CloudKeyValueStore store(dir);
    loaded = store.dictionaryRepresentation().size();
    store.set(QStringLiteral("after"), true);
  } else {
    vp::UserDefaults defaults(target);
    loaded = defaults.dictionaryRepresentation().size();
    defaults.set(QStringLiteral("after"), true);
  }
  std::printf("loaded %lld\n", static_cast<long long>(loaded));
  // The kernel's figure for a spawned child starts from its parent's size
  // before the exec, so the child reports its own peak.
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) std::printf("\n%s\n", line.mid(6).trimmed().split(' ').value(0).constData());
  return 0;
}

QByteArray bigEndian(quint64 v, int size) {
  QByteArray b;
  for (int i = size - 1; i >= 0; --i) b.append(char((v >> (8 * i)) & 0xFF));
  return b;
}

// A binary file whose top is a dictionary, as both stores want, holding the
// first of `objects` under the key "k".
QByteArray underKey(QList<QByteArray> objects, int refSize) {
  const quint64 n = quint64(objects.size());
  objects << QByteArray("\x51k", 2) << QByteArray(1, char(0xD1)) + bigEndian(n, refSize) + bigEndian(0, refSize);
  return vptest::binaryPlist(objects, refSize, n + 1);
}

// An array of `count` references, all to one object.
QByteArray manyReferencesTo(const QByteArray& object, int count) {
  QByteArray array = QByteArray(1, char(0xAF)) + QByteArray(1, char(0x12)) + bigEndian(quint64(count), 4);
  array += bigEndian(1, 4).repeated(count);
  return underKey({array, object}, 4);
}

// The largest inputs the limits let through (or just refuse), as an
// attacker would shape them to take the most memory.
QList<vptest::HostileFile> atTheLimits() {
  QList<vptest::HostileFile> files;
  // One million distinct tiny objects in one array: the object limit.
  {
    const int count = 999'998;  // with the array and the dictionary
    QList<QByteArray> objects;
    objects.reserve(count + 1);
    QByteArray array = QByteArray(1, char(0xAF)) + QByteArray(1, char(0x12)) + bigEndian(quint64(count), 4);
    for (int i = 1; i <= count; ++i) array += bigEndian(quint64(i), 4);
    objects << array;
    for (int i = 1; i <= count; ++i) objects << QByteArray(1, char(0x09));
    files.append({QStringLiteral("limit-objects-one-million-booleans"), underKey(objects, 4)});
  }
  // A dictionary of half a million entries (a million objects with the keys).
  {
    QVariantMap map;
    for (int i = 0; i < 499'999; ++i) map.insert(QString::number(i), i);
    files.append({QStringLiteral("limit-objects-dictionary"), vp::writePropertyList(map, vp::PlistFormat::Binary)});
    files.append({QStringLiteral("limit-objects-dictionary-xml"), vp::writePropertyList(map, vp::PlistFormat::Xml)});
  }
  // Shared references expanding a 100-byte file to 786,432 objects: arrays
  // each holding the next one twice, under a dictionary as preferences are.
  {
    QList<QByteArray> objects{QByteArray("\xD1\x01\x02", 3), QByteArray("\x51k", 2), QByteArray("\xA2\x03\x04", 3)};
    for (int index = 3; index <= 20; ++index) objects << QByteArray(1, char(0xA2)) + char(index + 1) + char(index + 1);
    objects << QByteArray("\x51x", 2);
    files.append({QStringLiteral("limit-objects-shared-references"), vptest::binaryPlist(objects)});
  }
  // One 127 MB string, and one 1 MB string referenced 127 times: the byte limit.
  files.append({QStringLiteral("limit-bytes-one-string"),
                underKey({QByteArray(1, char(0x5F)) + QByteArray(1, char(0x12)) + bigEndian(127 << 19, 4) +
                          QByteArray(127 << 19, 'x')},
                         1)});
  files.append({QStringLiteral("limit-bytes-shared-string"),
                manyReferencesTo(QByteArray(1, char(0x5F)) + QByteArray(1, char(0x12)) + bigEndian(1 << 19, 4) +
                                     QByteArray(1 << 19, 'x'),
                                 127)});
  // Just past it: the same string referenced 200 times.
  files.append({QStringLiteral("limit-bytes-shared-string-refused"),
                manyReferencesTo(QByteArray(1, char(0x5F)) + QByteArray(1, char(0x12)) + bigEndian(1 << 19, 4) +
                                     QByteArray(1 << 19, 'x'),
                                 200)});
  // XML at the limits: a file of data as large as a file may be, and one
  // string as long as the byte limit allows.
  {
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>k</key>\n";
    const qint64 dataBytes = std::min<qint64>((vp::PlistLimits::maxFileBytes - 4096) / 4 * 3,
                                              qint64(vp::PlistLimits::maxExpandedBytes) - 4096);
    files.append({QStringLiteral("limit-file-xml-data"),
                  head + "<data>" + QByteArray(dataBytes, 'x').toBase64() + "</data>\n</dict>\n</plist>\n"});
    const qint64 chars = std::min<qint64>(vp::PlistLimits::maxFileBytes, qint64(vp::PlistLimits::maxExpandedBytes) / 2) - 4096;
    files.append({QStringLiteral("limit-file-xml-string"),
                  head + "<string>" + QByteArray(chars, 'x') + "</string>\n</dict>\n</plist>\n"});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  // The files measured were written by the benchmark itself a moment ago
  // and have lain still since: the stores take them at once, as they take
  // a file that has lain still for long.
  vp::SettleTimes::setStandard({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
    QCoreApplication app(argc, argv);
    return openStore(argv[2], argv[3], argv[4]);
  }
  QCoreApplication app(argc, argv);
  const std::string self = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  QList<vptest::HostileFile> inputs = vptest::hostilePropertyLists();
  inputs.append({QStringLiteral("honest-small"), vp::writePropertyList(QVariantMap{{"key", QStringLiteral("value")}})});
  const qsizetype firstAtTheLimits = inputs.size();
  inputs.append(atTheLimits());

  std::printf("peak resident size of a process opening the store on each file, then saving one value;\n"
              "plistlib: loading the file, setting one value, writing it in the store's format\n");
  std::printf("%-38s %10s %12s %12s %12s %12s\n", "input", "bytes", "preferences", "plistlib", "cloud", "plistlib");
  double worst[2] = {0, 0};  // the hostile table, the inputs at the limits
  QString worstName[2];
  // The highest ratio of ours to plistlib over the inputs at the limits
  // that both took.
  struct Compared {
    double ratio = 0, ours = 0, anchor = 0;
    QString name;
  } highest;
  int compared = 0;
  int n = 0;
  for (const vptest::HostileFile& input : inputs) {
    const int group = n < firstAtTheLimits ? 0 : 1;
    const QString file = dir.filePath(QStringLiteral("input-%1").arg(n));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(input.bytes) != input.bytes.size()) return 1;
    out.close();
    std::printf("%-38s %10lld", qPrintable(input.name), qint64(input.bytes.size()));
    const char* kinds[2] = {"preferences", "cloud"};
    const char* formats[2] = {"xml", "binary"};
    for (int k = 0; k < 2; ++k) {
      const QString home = dir.filePath(QStringLiteral("home-%1-%2").arg(n).arg(k));
      QDir().mkpath(home);
      const vpbench::Run run = vpbench::runChild({QString::fromStdString(self), "--one", kinds[k], file, home});
      const QList<QByteArray> lines = run.output.trimmed().split('\n');
      const double peak = lines.last().toDouble() / 1024.0;  // its last line, in KiB
      const bool ran = vpbench::check(run.succeeded() && peak > 0,
                                      qPrintable(input.name + QStringLiteral(" as ") + QLatin1String(kinds[k]) +
                                                 QStringLiteral(": the process finished")));
      qlonglong loaded = 0;
      for (const QByteArray& line : lines)
        if (line.startsWith("loaded ")) loaded = line.mid(7).toLongLong();
      const bool took = ran && loaded > 0;
      // A figure says what it should only when the store did with the file
      // what it is meant to: refuse each hostile one and the one past the
      // limits, and take every other (a file refused in error costs little).
      const bool meantToTake = group == 0 ? input.name == QLatin1String("honest-small")
                                          : !input.name.endsWith(QLatin1String("-refused"));
      if (ran)
        vpbench::check(took == meantToTake, qPrintable(input.name + QStringLiteral(" as ") + QLatin1String(kinds[k]) +
                                                       (meantToTake ? QStringLiteral(": the store took the file")
                                                                    : QStringLiteral(": the store refused the file"))));
      if (ran && peak > worst[group]) {
        worst[group] = peak;
        worstName[group] = input.name + QLatin1Char('/') + QLatin1String(kinds[k]);
      }
      // What a script doing the same with Python's plistlib takes.
      const vpbench::Run python =
          vpbench::runChild({"python3", "-c", kPlistlib, file, dir.filePath(QStringLiteral("python-out")), formats[k]});
      const double anchor = python.succeeded() ? python.output.trimmed().toDouble() / 1024.0 : 0.0;
      std::printf(" %8.1f MiB%s %8.1f MiB%s", peak, ran ? (took ? " " : "r") : "!", anchor, anchor > 0 ? " " : "r");
      if (group == 1 && took && anchor > 0) {
        ++compared;
        if (peak / anchor > highest.ratio)
          highest = {peak / anchor, peak, anchor, input.name + QLatin1Char('/') + QLatin1String(kinds[k])};
      }
    }
    std::printf("\n");
    QFile::remove(file);
    ++n;
  }
  std::printf("(r: refused the file; !: the process failed)\n");
  std::printf("highest: %.1f MiB (%s) for the hostile files, %.1f MiB (%s) at the limits\n", worst[0],
              qPrintable(worstName[0]), worst[1], qPrintable(worstName[1]));
  vpbench::check(compared > 0, "plistlib took some of the inputs at the limits that the stores took");
  if (compared > 0)
    std::printf("highest ratio to plistlib on the same input at the limits (%d compared): %.2f on %s\n", compared,
                highest.ratio, qPrintable(highest.name));
  vpbench::result("plist-hostile-peak-memory", vpbench::figure(worst[0], "MiB", 1), "<200MiB", worst[0] < kGoalMiB);
  vpbench::result("plist-limits-peak-memory-vs-plistlib", vpbench::figure(highest.ours, "MiB", 1),
                  vpbench::figure(highest.anchor, "MiB", 1), highest.ratio, "<=1.0");
  return vpbench::finish();
}
