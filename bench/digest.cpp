// File to digest, whole process against whole process: our library's SHA-256
// and MD5 of a file (bench/digest_file.cpp, a small program beside this one
// that only digests the file) against `openssl dgst`, with sha256sum / md5sum printed beside. The
// file sits in the page cache; each time is the best of several rounds, the
// programs taking turns within each round so that a busy spell of the
// machine falls on all of them; each memory figure is the peak resident size
// of that process. The first lines say what it ran on: the processor, whether
// it has SHA instructions, and the OpenSSL version.
//   bench/digest [MiB]
#include "BenchResult.h"
#include "ChildProcess.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 7;

// Best time and highest peak of each command over the rounds; in each round
// the commands run one after another.
std::vector<vpbench::Run> best(const std::vector<QStringList>& commands) {
  std::vector<vpbench::Run> results(commands.size());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < commands.size(); ++i) {
      vpbench::Run& result = results[i];
      if (round > 0 && !result.succeeded()) continue;
      vpbench::Run run = vpbench::runChild(commands[i]);
      if (!run.succeeded() || round == 0 || run.seconds < result.seconds) {
        const long peak = std::max(result.peakKiB, run.peakKiB);
        result = run;
        result.peakKiB = peak;
      } else {
        result.peakKiB = std::max(result.peakKiB, run.peakKiB);
      }
    }
  }
  return results;
}

// The value of the first "name : value" line of /proc/cpuinfo with that name.
std::string cpuinfo(const char* name) {
  QFile file(QStringLiteral("/proc/cpuinfo"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    const int colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed() == name) return line.mid(colon + 1).trimmed().toStdString();
  }
  return {};
}

// What the digests ran on: the processor and whether it has instructions for
// SHA-256 ("sha_ni" among the flags of an x86 processor, "sha2" among the
// features of an ARM one).
void describeMachine() {
  std::string model = cpuinfo("model name");
  if (model.empty()) model = cpuinfo("Model");
  if (model.empty()) model = cpuinfo("CPU part");
  const QList<QByteArray> flags = QByteArray::fromStdString(cpuinfo("flags") + " " + cpuinfo("Features")).split(' ');
  const bool sha = flags.contains("sha_ni") || flags.contains("sha2");
  std::printf("cpu: %s, %ld cores online, SHA instructions: %s\n", model.empty() ? "unknown" : model.c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN), sha ? "yes" : "no");
  const vpbench::Run version = vpbench::runChild({QStringLiteral("openssl"), QStringLiteral("version")});
  std::printf("openssl: %s\n", version.succeeded() ? version.output.trimmed().constData() : "unavailable");
}

// The hex digest in a tool's line: "HEX  path" or "NAME(path)= HEX".
std::string digestIn(const std::string& line) {
  const size_t equals = line.rfind("= ");
  std::string hex = equals == std::string::npos ? line.substr(0, line.find(' ')) : line.substr(equals + 2);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  const long long mebibytes = argc > 1 ? std::atoll(argv[1]) : 256;
  if (mebibytes <= 0) {
    std::fprintf(stderr, "usage: digest [MiB]\n");
    return 2;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("buffer.bin"));
  {
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(20261214);
    for (long long i = 0; i < mebibytes; ++i) {
      generator.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
      if (file.write(chunk) != chunk.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
      }
    }
  }
  const std::string file = QFile::encodeName(path).toStdString();
  const QString emptyPath = dir.filePath(QStringLiteral("empty.bin"));
  if (QFile emptyFile(emptyPath); !emptyFile.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(emptyPath));
    return 1;
  }
  const std::string empty = QFile::encodeName(emptyPath).toStdString();
  const std::string self = "/proc/self/exe";
  std::string selfPath(4096, '\0');
  const ssize_t selfLength = ::readlink(self.c_str(), selfPath.data(), selfPath.size() - 1);
  if (selfLength <= 0) return 1;
  selfPath.resize(static_cast<size_t>(selfLength));
  const std::string child = selfPath.substr(0, selfPath.rfind('/') + 1) + "digest-file";

  struct Row {
    const char* name;
    const char* ours;
    const char* opensslFlag;
    const char* tool;
  };
  const Row rows[] = {{"SHA-256", "sha256", "-sha256", "sha256sum"}, {"MD5", "md5", "-md5", "md5sum"}};
  describeMachine();
  std::printf("file: %lld MiB in the page cache, whole processes, best of %d rounds\n", mebibytes, kRounds);
  struct Result {
    std::string name, ours, anchor, memory;
    double ratio;
    bool memoryMet;
  };
  std::vector<Result> results;
  const double mib = static_cast<double>(mebibytes);
  for (const Row& row : rows) {
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    const QStringList oursCommand{q(child), row.ours, q(file)};
    const QStringList opensslCommand{"openssl", "dgst", row.opensslFlag, q(file)};
    const QStringList toolCommand{row.tool, q(file)};
    // The same programs on an empty file: what their start-up costs.
    const QStringList oursEmpty{q(child), row.ours, q(empty)};
    const QStringList opensslEmpty{"openssl", "dgst", row.opensslFlag, q(empty)};
    vpbench::runChild(oursCommand);  // the file into the page cache, the programs too
    const std::vector<vpbench::Run> runs = best({oursCommand, opensslCommand, toolCommand, oursEmpty, opensslEmpty});
    const vpbench::Run& ours = runs[0];
    const vpbench::Run& openssl = runs[1];
    const vpbench::Run& tool = runs[2];
    if (!vpbench::check(ours.succeeded(), std::string(row.name) + ": our digest finished") ||
        !vpbench::check(openssl.succeeded(), std::string(row.name) + ": openssl dgst finished"))
      continue;
    const std::string digest = digestIn(ours.output.toStdString());
    const bool agree = !digest.empty() && digest == digestIn(openssl.output.toStdString()) &&
                       (!tool.succeeded() || digest == digestIn(tool.output.toStdString()));
    std::printf("%-8s ours %7.3fs %8.1f MiB/s peak %6.1f MiB | openssl dgst %7.3fs %8.1f MiB/s peak %6.1f MiB",
                row.name, ours.seconds, mib / ours.seconds, ours.peakMiB(), openssl.seconds, mib / openssl.seconds,
                openssl.peakMiB());
    if (tool.succeeded())
      std::printf(" | %s %7.3fs %8.1f MiB/s peak %6.1f MiB", row.tool, tool.seconds, mib / tool.seconds, tool.peakMiB());
    else
      std::printf(" | %s unavailable", row.tool);
    std::printf(" | digests %s\n", agree ? "agree" : "DIFFER");
    vpbench::check(agree, std::string(row.name) + ": the digests agree");
    std::printf("%-8s ours/openssl %.2f in time, %.2f in peak memory\n", row.name, ours.seconds / openssl.seconds,
                ours.peakMiB() / openssl.peakMiB());
    if (runs[3].succeeded() && runs[4].succeeded())
      std::printf("%-8s start-up on an empty file: ours %.3fs, openssl dgst %.3fs; without it, ours/openssl %.2f\n",
                  row.name, runs[3].seconds, runs[4].seconds,
                  (ours.seconds - runs[3].seconds) / (openssl.seconds - runs[4].seconds));
    results.push_back({std::string("digest-") + row.ours + "-file", vpbench::figure(ours.seconds, "s", 3),
                       vpbench::figure(openssl.seconds, "s", 3), vpbench::figure(ours.peakMiB(), "MiB", 1),
                       ours.seconds / openssl.seconds, ours.peakMiB() < 32.0});
  }
  for (const Result& r : results) {
    vpbench::result(r.name + "-vs-openssl", r.ours, r.anchor, r.ratio, "<=1.0");
    vpbench::result(r.name + "-peak-memory", r.memory, "<32MiB", r.memoryMet);
  }
  return vpbench::finish();
}
