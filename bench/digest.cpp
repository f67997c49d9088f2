// Throughput of the library's SHA-256 and MD5 digests on a 256 MiB buffer,
// next to sha256sum / md5sum on the same bytes (read from a file in the page
// cache), in the same run. Each figure is the best of several rounds.
//   bench/digest [MiB]
#include "BenchResult.h"
#include "vntksl/VNTKSL_Data.h"
#include "vntksl/VNTKSL_Shell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;

double bestSeconds(const std::function<bool()>& work) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    QElapsedTimer clock;
    clock.start();
    if (!work()) return -1.0;
    best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qsizetype mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
  if (mebibytes <= 0) {
    std::fprintf(stderr, "usage: digest [MiB]\n");
    return 2;
  }
  QByteArray buffer(mebibytes * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator generator(20261214);
  generator.fillRange(reinterpret_cast<quint32*>(buffer.data()), buffer.size() / 4);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("buffer.bin"));
  QFile file(path);
  if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(buffer) != buffer.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  file.close();

  struct Row {
    const char* name;
    QByteArray (*digest)(const QByteArray&);
    const char* tool;
  };
  const Row rows[] = {{"SHA-256", vntksl::digest32, "sha256sum"}, {"MD5", vntksl::digest16, "md5sum"}};
  std::printf("buffer: %lld MiB, best of %d rounds\n", static_cast<long long>(mebibytes), kRounds);
  int status = 0;
  struct Result {
    std::string name, ours, anchor;
    double ratio;
  };
  std::vector<Result> results;
  for (const Row& row : rows) {
    QByteArray ours;
    const double librarySeconds = bestSeconds([&] {
      ours = row.digest(buffer);
      return !ours.isEmpty();
    });
    std::optional<QString> theirs;
    const double toolSeconds = bestSeconds([&] {
      theirs = vntksl::outputOfCommand(QString::fromLatin1(row.tool), {path});
      return theirs.has_value();
    });
    const double mib = static_cast<double>(mebibytes);
    if (toolSeconds < 0) {
      std::printf("%-8s library %8.1f MiB/s   %s unavailable\n", row.name, mib / librarySeconds, row.tool);
      continue;
    }
    const bool same = theirs->section(QLatin1Char(' '), 0, 0) == QString::fromLatin1(ours.toHex());
    if (!same) status = 1;
    std::printf("%-8s library %8.1f MiB/s   %-9s %8.1f MiB/s   ratio %.2f   digests %s\n", row.name,
                mib / librarySeconds, row.tool, mib / toolSeconds, toolSeconds / librarySeconds,
                same ? "agree" : "DIFFER");
    results.push_back({std::string("digest-") + row.name + "-vs-" + row.tool, vpbench::figure(mib / librarySeconds, "MiB/s", 1),
                       vpbench::figure(mib / toolSeconds, "MiB/s", 1), librarySeconds / toolSeconds});
  }
  for (const Result& r : results) vpbench::result(r.name, r.ours, r.anchor, r.ratio, "-");
  return status;
}
