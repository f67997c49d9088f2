// Runs a benchmark's anchor (or our own program) as a whole process, with
// its time and peak resident memory.
//
// The peak comes from GNU time, which starts the program from a small process
// of its own. The kernel's figure for a child spawned straight from the
// benchmark starts at the benchmark's own peak (it is carried over at fork
// and exec), so a small program run from a large benchmark would report the
// benchmark's size, and both sides of a comparison would look alike.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vpbench {

struct Run {
  double seconds = 0;
  long peakKiB = 0;  // the program's own peak, as GNU time reads it
  QByteArray output;
  int status = -1;
  bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  double peakMiB() const { return double(peakKiB) / 1024.0; }
};

// Runs a program (looked up in PATH), capturing its standard output, and
// measures its time and peak resident memory.
inline Run runChild(const QStringList& program) {
  static const char* const timeTool = "/usr/bin/time";
  if (::access(timeTool, X_OK) != 0) {
    std::fprintf(stderr, "%s is needed to measure memory (scripts/setup installs it)\n", timeTool);
    std::exit(2);
  }
  QTemporaryFile peakFile;
  if (!peakFile.open()) {
    std::fprintf(stderr, "cannot make a file for the peak memory: %s\n", qPrintable(peakFile.errorString()));
    std::exit(2);
  }
  const QStringList arguments =
      QStringList{QString::fromLatin1(timeTool), QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
                  peakFile.fileName()} +
      program;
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
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  run.seconds = timer.nsecsElapsed() / 1e9;
  // The figure is the last line; a failing program adds a line before it.
  QFile written(peakFile.fileName());
  if (written.open(QIODevice::ReadOnly)) run.peakKiB = written.readAll().trimmed().split('\n').last().toLong();
  return run;
}

}  // namespace vpbench
