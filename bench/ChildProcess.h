// Runs a benchmark's anchor (or our own program) as a whole process, with
// its time and peak resident memory.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vpbench {

struct Run {
  double seconds = 0;
  long peakKiB = 0;  // as the kernel reports it for the child
  QByteArray output;
  int status = -1;
  bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  double peakMiB() const { return double(peakKiB) / 1024.0; }
};

// Runs a program (looked up in PATH), capturing its standard output, and
// measures its time and peak resident memory.
inline Run runChild(const QStringList& arguments) {
  std::vector<QByteArray> storage;
  for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  Run run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.output.append(buffer, n);
  }
  ::close(pipeFds[0]);
  struct rusage usage {};
  while (::wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = timer.nsecsElapsed() / 1e9;
  run.peakKiB = usage.ru_maxrss;
  return run;
}

}  // namespace vpbench
