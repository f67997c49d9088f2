// Loading and saving a large preferences file through the user-defaults
// store, and reading and writing the same values in the binary format.
// Both grow linearly with the file; the figures for two sizes show it. The
// anchors are Python's plistlib on the same files (timed inside Python, so
// its start is left out), as a user would script it, and libplist's
// `plistutil` converting the same files XML to XML and binary to binary (a
// whole process, best of three: a start of a millisecond or two beside
// conversions of a tenth of a second and more). What plistutil writes must
// read back with the values. Last, a 122-byte binary file whose arrays
// refer to the next level fourteen times over (537,824 values once expanded):
// writing what it reads in both formats, against plistlib doing the same.
//   bench/plist [MiB]
#include "BenchResult.h"
#include "ChildProcess.h"
#include "HostileFiles.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

double seconds(const std::function<void()>& work) {
  QElapsedTimer clock;
  clock.start();
  work();
  return double(clock.nsecsElapsed()) / 1e9;
}

// About `mebibytes` of XML.
QVariantMap preferences(int mebibytes) { return vptest::largePreferences(mebibytes * 1024 * 1024 / 600); }

struct Figures {
  double mib = 0, binaryMib = 0;
  double load = 0, save = 0, binaryRead = 0, binaryWrite = 0;
};

// plistlib reading and writing the same two files: the same four figures.
const char* const kPlistlib = R"(
import plistlib, sys, time
def timed(work):
    start = time.perf_counter(); result = work(); return time.perf_counter() - start, result
xml, binary, out = sys.argv[1], sys.argv[2], sys.argv[3]
load, value = timed(lambda: plistlib.load(open(xml, 'rb')))
save, _ = timed(lambda: plistlib.dump(value, open(out, 'wb'), fmt=plistlib.FMT_XML))
read, _ = timed(lambda: plistlib.load(open(binary, 'rb')))
write, _ = timed(lambda: plistlib.dump(value, open(out, 'wb'), fmt=plistlib.FMT_BINARY))
print(load, save, read, write)
)";

std::optional<Figures> plistlib(const QString& xml, const QString& binary, const QString& out) {
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPlistlib), xml, binary, out});
  if (!python.waitForFinished(-1) || python.exitCode() != 0) {
    std::fprintf(stderr, "plist: python3 plistlib failed: %s\n", python.readAllStandardError().constData());
    return std::nullopt;
  }
  const QList<QByteArray> numbers = python.readAllStandardOutput().trimmed().split(' ');
  if (numbers.size() != 4) return std::nullopt;
  Figures f;
  f.load = numbers[0].toDouble();
  f.save = numbers[1].toDouble();
  f.binaryRead = numbers[2].toDouble();
  f.binaryWrite = numbers[3].toDouble();
  return f;
}

// plistutil converting `in` to `out` in `format` ("xml" or "bin"): its best
// time of three, or nothing when it failed or what it wrote does not read
// back as `values` (an XML real may come back rounded, so the XML form must
// only hold the same keys).
std::optional<double> plistutil(const QString& in, const QString& out, const char* format, const QVariantMap& values) {
  double best = -1;
  for (int round = 0; round < 3; ++round) {
    QFile::remove(out);
    const vpbench::Run run = vpbench::runChild(
        {QStringLiteral("plistutil"), QStringLiteral("-i"), in, QStringLiteral("-o"), out, QStringLiteral("-f"),
         QString::fromLatin1(format)});
    if (!run.succeeded()) {
      std::fprintf(stderr, "plist: plistutil -f %s failed (status %d)\n", format, run.status);
      return std::nullopt;
    }
    if (best < 0 || run.seconds < best) best = run.seconds;
  }
  QFile file(out);
  QString error;
  const QVariant back = file.open(QIODevice::ReadOnly) ? vp::readPropertyList(file.readAll(), &error) : QVariant();
  const bool whole = std::strcmp(format, "bin") == 0 ? back == QVariant(values)
                                                     : back.toMap().keys() == values.keys();
  if (!whole) {
    std::fprintf(stderr, "plist: what plistutil -f %s wrote does not read back whole%s%s\n", format,
                 error.isEmpty() ? "" : ": ", qPrintable(error));
    return std::nullopt;
  }
  return best;
}

// plistutil's figures: XML load and save together, binary read and write
// together.
struct Converted {
  double xml = 0, binary = 0;
};

// Our figures, and plistlib's and plistutil's on the same files.
bool run(int mebibytes, Figures* ours, std::optional<Figures>* anchor, std::optional<Converted>* converted) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Preferences.plist"));
  const QVariantMap values = preferences(mebibytes);
  QString error;
  if (!vp::writePropertyListFile(path, values, vp::PlistFormat::Xml, &error)) {
    std::fprintf(stderr, "plist: %s\n", qPrintable(error));
    return false;
  }
  Figures& f = *ours;
  f.mib = double(QFileInfo(path).size()) / (1024 * 1024);
  vp::UserDefaults* defaults = nullptr;
  f.load = seconds([&] { defaults = new vp::UserDefaults(path); });
  const bool loaded = defaults->dictionaryRepresentation().size() >= values.size();
  f.save = seconds([&] { defaults->set(QStringLiteral("prefLast"), 1); });
  delete defaults;
  QByteArray binary;
  f.binaryWrite = seconds([&] { binary = vp::writePropertyList(values, vp::PlistFormat::Binary, &error); });
  QVariant back;
  f.binaryRead = seconds([&] { back = vp::readPropertyList(binary, &error); });
  f.binaryMib = double(binary.size()) / (1024 * 1024);
  std::printf("preferences %6.1f MiB XML: load %.3f s, save %.3f s; binary %6.1f MiB: read %.3f s, write %.3f s\n",
              f.mib, f.load, f.save, f.binaryMib, f.binaryRead, f.binaryWrite);
  // A figure for a read that was refused or lost values would mean nothing.
  if (!loaded || back != QVariant(values)) {
    std::fprintf(stderr, "plist: the %s form did not read back whole%s%s\n", loaded ? "binary" : "XML",
                 error.isEmpty() ? "" : ": ", qPrintable(error));
    return false;
  }
  const QString binaryPath = dir.filePath(QStringLiteral("Preferences-binary.plist"));
  QFile file(binaryPath);
  if (!file.open(QIODevice::WriteOnly) || file.write(binary) != binary.size()) return false;
  file.close();
  *anchor = plistlib(path, binaryPath, dir.filePath(QStringLiteral("out.plist")));
  if (*anchor)
    std::printf("  plistlib on the same files:        load %.3f s, save %.3f s;                    read %.3f s, write %.3f s\n",
                (*anchor)->load, (*anchor)->save, (*anchor)->binaryRead, (*anchor)->binaryWrite);
  // The XML file now holds the value our save added.
  QVariantMap saved = values;
  saved.insert(QStringLiteral("prefLast"), 1);
  const std::optional<double> xml = plistutil(path, dir.filePath(QStringLiteral("plistutil.xml")), "xml", saved);
  const std::optional<double> bin = plistutil(binaryPath, dir.filePath(QStringLiteral("plistutil.bin")), "bin", values);
  if (xml && bin) {
    *converted = Converted{*xml, *bin};
    std::printf("  plistutil, whole process:          XML to XML %.3f s (ours %.3f s);       binary to binary %.3f s "
                "(ours %.3f s)\n",
                *xml, f.load + f.save, *bin, f.binaryRead + f.binaryWrite);
  }
  return vpbench::check(anchor->has_value(), "python3's plistlib ran") &&
         vpbench::check(converted->has_value(), "plistutil converted both forms");
}

// Five levels of arrays, each of 14 references to the next, then `true`.
QByteArray sharedReferences() {
  QList<QByteArray> objects;
  for (int i = 0; i < 5; ++i) objects << QByteArray(1, char(0xAE)) + QByteArray(14, char(i + 1));
  objects << QByteArray(1, char(0x09));
  return vptest::binaryPlist(objects);
}

// Our time and plistlib's to write what the shared-reference file reads as,
// in both formats.
bool runShared(double* ours, double* theirs) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("shared.plist"));
  const QByteArray bytes = sharedReferences();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
  file.close();
  QString error;
  const QVariant value = vp::readPropertyList(bytes, &error);
  QByteArray binary, xml;
  *ours = seconds([&] {
    binary = vp::writePropertyList(value, vp::PlistFormat::Binary, &error);
    xml = vp::writePropertyList(value, vp::PlistFormat::Xml, &error);
  });
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import plistlib, sys, time\n"
                               "value = plistlib.load(open(sys.argv[1], 'rb'))\n"
                               "start = time.perf_counter()\n"
                               "plistlib.dumps(value, fmt=plistlib.FMT_BINARY)\n"
                               "xml = plistlib.dumps(value, fmt=plistlib.FMT_XML)\n"
                               "print(time.perf_counter() - start, xml.count(b'<true/>'))\n"),
                path});
  if (!python.waitForFinished(-1) || python.exitCode() != 0) return false;
  const QList<QByteArray> numbers = python.readAllStandardOutput().trimmed().split(' ');
  if (numbers.size() != 2) return false;
  *theirs = numbers[0].toDouble();
  std::printf("shared references, %lld bytes: write both forms %.3f s (plistlib %.3f s)\n",
              static_cast<long long>(bytes.size()), *ours, *theirs);
  // Both wrote every value out in XML; ours reads back.
  return xml.count("<true/>") == numbers[1].toLongLong() && numbers[1].toLongLong() == 537824 &&
         vp::readPropertyList(binary, &error).isValid();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The files measured were written by the benchmark itself a moment ago
  // and have lain still since: the stores take them at once, as they take
  // a file that has lain still for long.
  vp::SettleTimes::setStandard({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  const int mebibytes = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
  if (mebibytes <= 0) {
    std::fprintf(stderr, "usage: plist [MiB]\n");
    return 2;
  }
  Figures small, large;
  std::optional<Figures> smallAnchor, anchor;
  std::optional<Converted> smallConverted, converted;
  if (!vpbench::check(run(mebibytes, &small, &smallAnchor, &smallConverted) &&
                          run(mebibytes * 4, &large, &anchor, &converted),
                      "both sizes were measured on every side"))
    return vpbench::finish();
  const std::string size = std::to_string(mebibytes * 4) + "MiB";
  auto line = [&](const char* what, double ours, double theirs) {
    vpbench::result(std::string("plist-") + what + "-" + size + "-vs-plistlib", vpbench::figure(ours, "s", 3),
                    vpbench::figure(theirs, "s", 3), ours / theirs, "<=1.0");
  };
  line("xml-load", large.load, anchor->load);
  line("xml-save", large.save, anchor->save);
  line("binary-read", large.binaryRead, anchor->binaryRead);
  line("binary-write", large.binaryWrite, anchor->binaryWrite);
  vpbench::result("plist-xml-load-save-" + size + "-vs-plistutil", vpbench::figure(large.load + large.save, "s", 3),
                  vpbench::figure(converted->xml, "s", 3), (large.load + large.save) / converted->xml, "-");
  vpbench::result("plist-binary-read-write-" + size + "-vs-plistutil",
                  vpbench::figure(large.binaryRead + large.binaryWrite, "s", 3), vpbench::figure(converted->binary, "s", 3),
                  (large.binaryRead + large.binaryWrite) / converted->binary, "-");
  // A 10 MiB preferences file is loaded and saved well within a second.
  const double tenMiB = small.load + small.save;
  vpbench::result("plist-xml-load-save-" + std::to_string(mebibytes) + "MiB", vpbench::figure(tenMiB, "s", 3), "<1s",
                  tenMiB < 1.0);
  // Linear: four times the file takes about four times as long.
  const double growth = (large.load + large.save) / (small.load + small.save);
  vpbench::result("plist-xml-load-save-growth-x4", vpbench::figure(growth, "x", 2), "<=6", growth <= 6.0);
  // A file of a hundred bytes is written as fast as it is read, not as an
  // honest file of its expanded size.
  double shared = 0, sharedAnchor = 0;
  if (vpbench::check(runShared(&shared, &sharedAnchor), "the shared-reference file was written on both sides"))
    vpbench::result("plist-shared-references-write-vs-plistlib", vpbench::figure(shared, "s", 3),
                    vpbench::figure(sharedAnchor, "s", 3), shared / sharedAnchor, "<=0.25");
  return vpbench::finish();
}
