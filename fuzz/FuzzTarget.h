// One fuzz harness per file: VP_FUZZ_TARGET(name) { ... } defines the entry
// that receives one input. Built for libFuzzer (scripts/fuzz) it is the
// fuzzer's entry point; in the ordinary build every harness is linked into
// the replay test, which feeds it each file of fuzz/corpus/<name> and
// fuzz/regressions/<name>.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpfuzz {

using Entry = void (*)(const QByteArray& input);
bool registerTarget(const char* name, Entry entry);
struct Target {
  const char* name;
  Entry entry;
};
const std::vector<Target>& targets();

// Stops the process with a message when an invariant does not hold.
void check(bool condition, const char* what, const QString& detail = {});

// Whether two property-list values are the same (NaN equal to itself).
bool samePlist(const QVariant& a, const QVariant& b);

// A folder of this process for the harness's files; empty it is not.
QString scratchFolder(const char* name);

// Removes every entry of `folder` (not the folder).
void emptyFolder(const QString& folder);

// Writes `bytes` as the file at `path` and dates it an hour back: a file as
// it has lain on disk for a while, not one its writer is still writing.
void writeSettledFile(const QString& path, const QByteArray& bytes);

}  // namespace vpfuzz

#ifdef VP_LIBFUZZER
#define VP_FUZZ_TARGET(name)                                                                 \
  static void vpFuzz_##name(const QByteArray& input);                                       \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                  \
    vpFuzz_##name(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size))); \
    return 0;                                                                                \
  }                                                                                          \
  static void vpFuzz_##name(const QByteArray& input)
#else
#define VP_FUZZ_TARGET(name)                                                                  \
  static void vpFuzz_##name(const QByteArray& input);                                        \
  [[maybe_unused]] static const bool vpFuzzRegistered_##name = vpfuzz::registerTarget(#name, vpFuzz_##name); \
  static void vpFuzz_##name(const QByteArray& input)
#endif
