// The library's logger. Every message becomes one line
//   <local time "yyyy-MM-dd HH:mm:ss.SSS">[Q <label of the caller's queue>] <message>
// written to standard error on the serial queue "Logger-Writing", so lines
// never interleave and keep their order. Time and queue label are taken on
// the caller's thread; the write happens later.
//
// Error messages are always written; debug messages from level 1; verbose
// messages from level 2. The level starts at 0.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QString>
#include <QUrl>

#include <optional>

#include <functional>

namespace vntksl {

class Logger {
 public:
  Logger() = delete;

  // The "Logger-Writing" queue, made once.
  static DispatchQueueRef queueForWriting();

  static void setError(const QString& message);
  static void setDebug(const QString& message);
  static void setVerbose(const QString& message);

  static qint64 logLevel();
  static void setLogLevel(qint64 level);

  // Waits until every line handed over so far has been written. Also runs
  // when the process exits normally, so that no line is lost.
  static void flush();

  // While installed, every written line (without its line feed) is also
  // handed to `capture`, on the writing queue. Returns the previous one.
  using LineCapture = std::function<void(const QString& line)>;
  static LineCapture setCapture(LineCapture capture);

  // ---- log file ----
  // The "Logger-Reading" queue, made once: standard-error data is written to
  // the log file there, and the file is moved aside there.
  static DispatchQueueRef queueForReading();
  // "<logs folder>[/<subdirectory>]/<process name>.log"; nothing when the
  // logs folder cannot be made.
  static std::optional<QUrl> defaultLogFileWithinSubdirectory(const QString& subdirectory);
  static std::optional<QUrl> defaultLogFile();
  // The current log file, nothing before setLogFile().
  static std::optional<QUrl> logFile();
  // From now on everything written to standard error, by this process or
  // its children, is appended to `location` (defaultLogFile() when none).
  // At 10 MiB the file is renamed to "<name>.old.log" and started afresh
  // with the system report: at the end of the line that fills it, when that
  // line ends in what has arrived, else at once. When called again every
  // byte written so far reaches its file; at exit, every byte the file
  // takes within exitWaitMs (a FIFO whose reader does not read takes
  // nothing): the rest is dropped, and said so on standard error. A file
  // that cannot be opened without waiting (a FIFO without a reader) or at
  // all is refused with one line, and standard error stays where it was.
  static void setLogFile(const std::optional<QUrl>& location = std::nullopt);
  static constexpr qint64 logFileLimit = 10 * 1024 * 1024;
  static constexpr qint64 exitWaitMs = 3000;

 private:
  static void write(const QString& message);
};

}  // namespace vntksl
