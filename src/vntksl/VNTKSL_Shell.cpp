/*
 * Runs a child process to its end and returns what it wrote to standard output as text. Both
 * public functions check their input and hand over to run: one passes the command to bash, the
 * other passes the arguments as they are, with no shell to interpret them. A non-zero exit code is
 * logged but the output is still returned; a failed launch or output that is not valid UTF-8 gives
 * nothing.
 */
#include "vntksl/VNTKSL_Shell.h"

#include "vntksl/Logger.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vntksl {

namespace {

std::optional<QString> run(const QString& program, const QStringList& arguments, const QString& description) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Logger::setError(QStringLiteral("%1 command '%2' failed to launch with error %3 ")
                         .arg(program, description, QString::fromLocal8Bit(std::strerror(errno))));
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but the duplicate made here is not, so the child keeps the
  // pipe only as its standard output.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

  const QByteArray path = program.toLocal8Bit();
  // Owns the bytes that argv points into, so it is filled first and must outlive the spawn call.
  std::vector<QByteArray> storage;
  storage.push_back(path);
  for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // A program with a slash is used as a path; a bare name such as "ls" is searched for in PATH.
  // Both calls return the error code, so errno is not consulted.
  const int spawnError = program.contains(QLatin1Char('/'))
                             ? posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ)
                             : posix_spawnp(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the read loop below would never see the end of the output.
  close(fds[1]);
  if (spawnError != 0) {
    close(fds[0]);
    Logger::setError(QStringLiteral("%1 command '%2' failed to launch with error %3 ")
                         .arg(program, description, QString::fromLocal8Bit(std::strerror(spawnError))));
    return std::nullopt;
  }

  QByteArray output;
  char buffer[65536];
  // Reading comes before waitpid because a child that fills the pipe blocks until someone reads,
  // and would then never exit.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exitCode != 0)
    Logger::setError(QStringLiteral("task %1 has terminated with exit code %2").arg(description).arg(exitCode));

  // Stateless makes a character cut off at the end of the output count as an error too.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(output);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<QString> outputWhenRunAsShellCommand(const QString& command) {
  static const QString bash = QStringLiteral("/bin/bash");
  if (command.isEmpty()) return std::nullopt;
  // Returns without a log entry when bash cannot be executed, where run would log a failed launch.
  if (access("/bin/bash", X_OK) != 0) return std::nullopt;
  return run(bash, {QStringLiteral("-c"), command}, command);
}

std::optional<QString> outputOfCommand(const QString& program, const QStringList& arguments) {
  if (program.isEmpty()) return std::nullopt;
  // Only for log messages: arguments are joined without quoting.
  QStringList shown{program};
  shown += arguments;
  return run(program, arguments, shown.join(QLatin1Char(' ')));
}

}  // namespace vntksl
