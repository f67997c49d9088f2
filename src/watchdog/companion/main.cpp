// The companion of the application: started with the application's process
// id as its only argument, it waits for that process to end and then starts
// the same executable again with "--autorelaunched". Asked to terminate
// (SIGTERM), it ends quietly without relaunching. It relaunches at most once
// and then ends.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const kReadyVariable = "VOIDPANE_WATCHDOG_READY_FD";
const char* const kMarker = "--autorelaunched";

int fail(const char* what) {
  std::fprintf(stderr, "watchdog: %s: %s\n", what, std::strerror(errno));
  return 1;
}

bool parsePid(const char* text, pid_t* pid) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

// Tells the starter, through the descriptor it named, that we now watch.
void announceReady() {
  const char* fdText = std::getenv(kReadyVariable);
  if (!fdText) return;
  const int fd = std::atoi(fdText);
  unsetenv(kReadyVariable);
  if (fd <= 2) return;
  [[maybe_unused]] ssize_t written = write(fd, "\n", 1);
  close(fd);
}

bool terminationRequested(int signalFd) {
  signalfd_siginfo info;
  return read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  if (argc != 2 || !parsePid(argv[1], &pid)) {
    std::fprintf(stderr, "usage: watchdog <process id>\n");
    return 2;
  }

  // SIGTERM is read from a descriptor, so that it can be told apart from the
  // end of the watched process even when both arrive together.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &terminate, nullptr) != 0) return fail("sigprocmask");
  const int signalFd = signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) return fail("signalfd");

  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) return fail("pidfd_open");
  std::string exe(PATH_MAX, '\0');
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), exe.data(), exe.size() - 1);
  if (length <= 0) return fail("cannot read the executable's path");
  exe.resize(static_cast<size_t>(length));
  // The process must still be the one we opened, or the path may be another's.
  if (syscall(SYS_pidfd_send_signal, pidFd, 0, nullptr, 0) != 0) return fail("process ended during start");
  announceReady();

  pollfd fds[2] = {{signalFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
  for (;;) {
    const int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail("poll");
    }
    if (terminationRequested(signalFd)) return 0;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) break;
  }
  // A request to terminate sent just before the process ended is already
  // pending here: honour it rather than relaunching.
  if (terminationRequested(signalFd)) return 0;

  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  char* args[] = {exe.data(), const_cast<char*>(kMarker), nullptr};
  pid_t relaunched = 0;
  const int rc = posix_spawn(&relaunched, exe.c_str(), nullptr, &attributes, args, environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    return fail(exe.c_str());
  }
  return 0;
}
