// A sync tool rewriting a file in place, for the stores' tests: truncates
// <path> and writes <source>'s bytes into it in <chunk>-byte pieces with a
// pause of <pause-us> microseconds after each piece. For the first
// <churn-ms> milliseconds (with -1: until a file "<source>.stop" is there)
// it never finishes a rewrite (it starts again before the last piece); then it rewrites the file whole <rewrites> times,
// <gap-ms> apart, pausing <half-pause-ms> half-way through each of these.
// With <truncate> 0 it writes over the file without truncating it first (as
// rsync --inplace does), cutting it to its new length at the end. With a
// <mtime-offset-s> other than 0 it sets the file's modification time that
// many seconds off this machine's clock after each piece, as a sync tool
// that copies the other machine's times does.
// Prints "torn" once the file is half written the first time, and "done" at
// the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct How {
  size_t chunk = 97;
  int pauseUs = 1000;
  int halfPauseMs = 0;
  bool truncate = true;
  int mtimeOffsetS = 0;
};

void shiftTimes(int fd, int offsetS) {
  if (offsetS == 0) return;
  const struct timespec off[2] = {{::time(nullptr) + offsetS, 0}, {::time(nullptr) + offsetS, 0}};
  ::futimens(fd, off);
}

bool rewrite(const char* path, const std::string& bytes, const How& how, bool whole, bool* saidTorn) {
  const int fd = ::open(path, O_WRONLY | (how.truncate ? O_TRUNC : 0) | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const size_t end = whole ? bytes.size() : bytes.size() - 1;
  bool paused = false;
  for (size_t at = 0; at < end;) {
    const size_t n = std::min(how.chunk, end - at);
    if (::write(fd, bytes.data() + at, n) != ssize_t(n)) {
      ::close(fd);
      return false;
    }
    at += n;
    shiftTimes(fd, how.mtimeOffsetS);
    if (at >= bytes.size() / 2) {
      if (!*saidTorn) {
        std::printf("torn\n");
        std::fflush(stdout);
        *saidTorn = true;
      }
      if (whole && !paused) std::this_thread::sleep_for(std::chrono::milliseconds(how.halfPauseMs));
      paused = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(how.pauseUs));
  }
  if (whole && !how.truncate && ::ftruncate(fd, off_t(end)) != 0) {
    ::close(fd);
    return false;
  }
  shiftTimes(fd, how.mtimeOffsetS);
  return ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  How how;
  how.chunk = size_t(std::atoi(argv[3]));
  how.pauseUs = std::atoi(argv[4]);
  const auto churn = std::chrono::milliseconds(std::atoi(argv[5]));
  const int rewrites = std::atoi(argv[6]);
  const auto gap = std::chrono::milliseconds(std::atoi(argv[7]));
  how.halfPauseMs = std::atoi(argv[8]);
  how.truncate = std::atoi(argv[9]) != 0;
  how.mtimeOffsetS = std::atoi(argv[10]);
  if (bytes.size() < 2 || how.chunk == 0) return 2;
  bool saidTorn = false;
  const auto start = std::chrono::steady_clock::now();
  const std::string stop = std::string(argv[2]) + ".stop";
  const auto churning = [&] {
    if (churn.count() < 0) return ::access(stop.c_str(), F_OK) != 0;
    return std::chrono::steady_clock::now() - start < churn;
  };
  while (churning())
    if (!rewrite(argv[1], bytes, how, false, &saidTorn)) return 1;
  for (int n = 0; n < rewrites; ++n) {
    if (n > 0) std::this_thread::sleep_for(gap);
    if (!rewrite(argv[1], bytes, how, true, &saidTorn)) return 1;
  }
  std::printf("done\n");
  return 0;
}
