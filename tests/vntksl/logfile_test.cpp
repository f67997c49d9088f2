// Standard error copied into a log file, in child processes (the redirection
// lasts until the process ends).
#include "vntksl/Logger.h"

#include "platform/Folders.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vntksl;

namespace {
constexpr int kThreads = 4;
constexpr int kLinesPerThread = 16000;  // about 15 MiB in all
// The closing bar marks the end of the padding, so a line that was cut short or run into another
// fails the comparison.
const QString kPadding = QString(200, u'x') + u'|';
// A fresh log file that replaces a full one begins with this text, line feed included; the tests
// use it to recognise such a file.
const QString kSeparator = QStringLiteral("\n    ") + QString(52, u'=');
// Must exceed Logger::logFileLimit, so that the file fills up, and be a multiple of the 4096-byte
// piece, so that the child writes exactly this much: 12 MiB is 3072 pieces.
constexpr qint64 kLineless = 12 * 1024 * 1024;
constexpr int kStuckLines = 4000;  // 400 KB

QString child(const char* name) { return qEnvironmentVariable(name); }
}  // namespace

// Runs only in the child processes the tests below start.
TEST(DISABLED_LogFileChild, Run) {
  // The parent passes the mode in the environment. Without it the test was started directly, and
  // redirecting standard error would affect the rest of that run.
  const QString mode = child("VP_LOGFILE_MODE");
  if (mode.isEmpty()) GTEST_SKIP() << "runs in a child process";
  Logger::setLogFile(QUrl::fromLocalFile(child("VP_LOGFILE_PATH")));
  if (mode == u"threads") {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        // The thread number and a counter go into each line, so the parent can check every
        // thread's order on its own.
        for (int i = 0; i < kLinesPerThread; ++i) Logger::setError(QStringLiteral("t%1 %2 %3").arg(t).arg(i).arg(kPadding));
      });
    for (auto& thread : threads) thread.join();
  } else if (mode == u"lineless") {
    // Output without a line feed, in pieces as a program writes it.
    const QByteArray piece(4096, 'x');
    // The bytes go straight to stderr, past the logger's own functions, since the copy has to take
    // whatever the process prints.
    for (qint64 written = 0; written < kLineless; written += piece.size())
      std::fwrite(piece.constData(), 1, piece.size(), stderr);
    std::fflush(stderr);
  } else if (mode == u"stuck") {
    // Several times what a FIFO holds, as a program writes it.
    Logger::setError(QStringLiteral("first"));
    // Flushing here puts "first" ahead of the flood, where the parent looks for it at the start of
    // what the FIFO took.
    Logger::flush();
    const QByteArray line = QByteArray(99, 's') + '\n';
    for (int i = 0; i < kStuckLines; ++i) std::fwrite(line.constData(), 1, line.size(), stderr);
    std::fflush(stderr);
  } else if (mode == u"second") {
    Logger::setError(QStringLiteral("to the first"));
    std::fputs("raw to the first\n", stderr);
    // Output from before this call belongs to the first file, even the raw text that did not come
    // from the logger.
    Logger::setLogFile(QUrl::fromLocalFile(child("VP_LOGFILE_SECOND")));
    Logger::setError(QStringLiteral("to the second"));
  } else {
    Logger::setError(QStringLiteral("next"));
  }
  // Every mode ends with this line, so finding it in the file shows that the output was copied up
  // to the very end.
  Logger::setError(QStringLiteral("last line"));
  // std::exit runs the exit handlers and static destructors, which _exit would skip, and it ends
  // the process before the test framework goes on.
  std::exit(0);
}

namespace {
// Runs the child and answers its standard error.
QByteArray runChild(const QString& mode, const QString& path, const QString& second = QString(),
                    int timeoutMs = 300000) {
  QProcess process;
  // Starting from the parent's environment keeps the settings that the program needs to run; only
  // the three variables are added.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VP_LOGFILE_MODE"), mode);
  env.insert(QStringLiteral("VP_LOGFILE_PATH"), path);
  env.insert(QStringLiteral("VP_LOGFILE_SECOND"), second);
  process.setProcessEnvironment(env);
  process.start(QCoreApplication::applicationFilePath(), vptest::childTestArguments(QStringLiteral("DISABLED_LogFileChild.Run")));
  // QProcess collects the output while it waits, so a child that prints a lot does not block on a
  // full pipe. The exit status and code mean nothing unless the process has finished, hence the
  // separate check of this result.
  const bool finished = process.waitForFinished(timeoutMs);
  const QByteArray errors = process.readAllStandardError();
  EXPECT_TRUE(finished);
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
  return errors;
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The messages of the logger's lines in `text`.
QStringList messages(const QByteArray& text) {
  // Takes lines that begin with a timestamp in milliseconds and a "[Q ...]" tag, and keeps the
  // text after it. Raw output, separators and a logger line glued to the end of other text do not
  // match and are dropped.
  static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\[Q [^\]]*\] (.*)$)"));
  QStringList found;
  for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
    const auto match = form.match(line);
    if (match.hasMatch()) found << match.captured(1);
  }
  return found;
}

QByteArray filledFile(qint64 size) {
  QByteArray line(99, 'o');
  line.append('\n');
  QByteArray data;
  while (data.size() + line.size() <= size) data += line;
  // The remainder becomes one shorter line: for 250 bytes, two lines of 100, then 49 letters and a
  // line feed. Ending on a line feed lets the logger's next line start on its own.
  data += QByteArray(size - data.size() - 1, 'o') + '\n';
  return data;
}

bool write(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
}  // namespace

TEST(LogFile, DefaultLocationIsUnderTheLogsFolder) {
  const auto plain = Logger::defaultLogFile();
  const auto nested = Logger::defaultLogFileWithinSubdirectory(QStringLiteral("sub"));
  ASSERT_TRUE(plain && nested);
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".log");
  EXPECT_EQ(plain->toLocalFile(), vp::Folders::logs() + u'/' + name);
  EXPECT_EQ(nested->toLocalFile(), vp::Folders::logs() + QStringLiteral("/sub/") + name);
  // This process never sets a log file, since the tests do so only in children; asking for the
  // default location must not set one either.
  EXPECT_FALSE(Logger::logFile());
}

TEST(LogFile, FullFileMovesAsideOnceAndNoLineIsLost) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("app.log"));
  runChild(QStringLiteral("threads"), path);
  const QByteArray old = contents(dir.filePath(QStringLiteral("app.old.log")));
  const QByteArray fresh = contents(path);
  EXPECT_GE(old.size(), Logger::logFileLimit);
  // The move waits for the end of a line, so joining the two files below cannot cut a message in
  // half.
  EXPECT_TRUE(old.endsWith('\n'));
  ASSERT_TRUE(fresh.startsWith(kSeparator.toUtf8())) << fresh.left(200).toStdString();
  EXPECT_TRUE(fresh.contains("launch args: "));
  // Just app.log and app.old.log: the full file is moved aside without further numbered copies.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

  const QStringList lines = messages(old + fresh);
  // Holds the number expected next from each thread. A lost, repeated or reordered line breaks the
  // match at once, while lines of different threads may mix freely.
  std::vector<int> next(kThreads, 0);
  // The thread number is matched as a single digit, so kThreads may not go beyond 10.
  static const QRegularExpression numbered(QStringLiteral(R"(^t(\d) (\d+) (.*)$)"));
  for (const QString& line : lines) {
    const auto match = numbered.match(line);
    if (!match.hasMatch()) continue;
    const int t = match.captured(1).toInt();
    ASSERT_EQ(match.captured(2).toInt(), next[t]) << "thread " << t;
    ASSERT_EQ(match.captured(3), kPadding);
    ++next[t];
  }
  // Catches lines missing at the end of a thread's output, which the loop above cannot notice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread) << t;
  EXPECT_EQ(lines.last(), QStringLiteral("last line"));
}

TEST(LogFile, FileAtTheLimitMovesAtTheNextWrite) {
  struct Case {
    qint64 size;
    bool moves;
  };
  // The second size leaves 4096 bytes free, enough for the two short lines the child logs, so the
  // file stays below the limit.
  for (const Case c : {Case{Logger::logFileLimit, true}, Case{Logger::logFileLimit - 4096, false}}) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.log"));
    const QString oldPath = dir.filePath(QStringLiteral("app.old.log"));
    const QByteArray before = filledFile(c.size);
    // The earlier old file shows both outcomes: a move replaces it, and without a move it stays
    // untouched.
    ASSERT_TRUE(write(path, before) && write(oldPath, "an earlier old file\n"));
    runChild(QStringLiteral("one"), path);
    if (c.moves) {
      const QByteArray old = contents(oldPath);
      EXPECT_TRUE(old.startsWith(before));
      // The line that finds the file full still goes into it; the move follows, and "last line"
      // opens the messages of the fresh file.
      EXPECT_EQ(messages(old.mid(before.size())), QStringList{QStringLiteral("next")});
      const QByteArray fresh = contents(path);
      EXPECT_TRUE(fresh.startsWith(kSeparator.toUtf8()));
      EXPECT_EQ(messages(fresh), QStringList{QStringLiteral("last line")});
    } else {
      EXPECT_EQ(contents(oldPath), "an earlier old file\n");
      EXPECT_EQ(messages(contents(path)), (QStringList{QStringLiteral("next"), QStringLiteral("last line")}));
    }
  }
}

TEST(LogFile, OutputWithoutALineFeedMovesAsideOnceFull) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("app.log"));
  runChild(QStringLiteral("lineless"), path);
  const QByteArray old = contents(dir.filePath(QStringLiteral("app.old.log")));
  EXPECT_GE(old.size(), Logger::logFileLimit);
  // Being smaller than the whole output shows that the file was moved in the middle of the run,
  // without waiting for a line feed that never comes.
  EXPECT_LT(old.size(), kLineless);
  EXPECT_EQ(old.count('x'), old.size());
  const QByteArray fresh = contents(path);
  ASSERT_TRUE(fresh.startsWith(kSeparator.toUtf8())) << fresh.left(200).toStdString();
  // Not a byte lost: the rest follows the report.
  const qsizetype rest = fresh.indexOf(QByteArray(kLineless - old.size(), 'x'));
  ASSERT_GE(rest, 0);
  // The search starts right after the run of x, because that run has no line feed and a logger
  // line still attached to it would not be recognised.
  EXPECT_EQ(messages(fresh.mid(rest + kLineless - old.size())), QStringList{QStringLiteral("last line")});
}

// A FIFO without a reader would keep the open waiting for ever; it is
// refused at once, and standard error goes on where it went.
TEST(LogFile, AFileThatCannotBeOpenedAtOnceIsRefusedWithOneLine) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("app.log"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The shorter limit of 60 seconds makes a child that hangs in the open fail sooner than the
  // default five minutes.
  const QStringList lines = messages(runChild(QStringLiteral("one"), fifo, QString(), 60000));
  // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader. Comparing the
  // filtered list with one element also rules out a second report.
  EXPECT_EQ(lines.filter(QStringLiteral("an io error has occurred: ")),
            QStringList{QStringLiteral("an io error has occurred: Error Domain=NSPOSIXErrorDomain Code=%1 \"make error "
                                       "(log path) in +[Logger setLogFile:]_block_invoke: %2\"")
                            .arg(ENXIO)
                            .arg(QString::fromLocal8Bit(std::strerror(ENXIO)))});
  EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("next"), QStringLiteral("last line")}));
}

// A FIFO whose reader holds it open and never reads takes what its buffer
// holds and then nothing: the exit waits for it no longer than its bound,
// drops the rest and says so on the console.
TEST(LogFile, AFileThatTakesNothingHoldsTheExitOnlyForItsWait) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("app.log"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The read end must be open before the child starts, or its open would be refused as in the
  // previous test. O_NONBLOCK lets this open return without a writer, and O_CLOEXEC keeps the
  // child from inheriting the read end.
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const QStringList console = messages(runChild(QStringLiteral("stuck"), fifo, QString(), 60000));
  const QStringList dropped = console.filter(QStringLiteral(" bytes of standard error within "));
  ASSERT_EQ(dropped.size(), 1) << console.join(u'\n').toStdString();
  EXPECT_TRUE(dropped[0].startsWith(QStringLiteral("The log file %1 did not take the last ")
                                        .arg(QUrl::fromLocalFile(fifo).toString())))
      << dropped[0].toStdString();
  // What it took is the start of the output, in order.
  QByteArray took;
  char buffer[65536];
  // The child has ended, so no writer is left: the loop empties the buffer and stops when read
  // answers 0.
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) took.append(buffer, n);
  ::close(reader);
  EXPECT_EQ(messages(took).value(0), QStringLiteral("first")) << took.left(300).toStdString();
  EXPECT_TRUE(took.contains(QByteArray(99, 's') + '\n'));
}

TEST(LogFile, FailedMoveKeepsTheContentAndSaysSoOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("app.log"));
  const QString oldPath = dir.filePath(QStringLiteral("app.old.log"));
  // A folder with a file in it stands where the full log should go, so a plain rename onto that
  // name fails with EISDIR.
  ASSERT_TRUE(QDir().mkpath(oldPath) && write(oldPath + QStringLiteral("/kept"), "kept\n"));
  const QByteArray before = filledFile(Logger::logFileLimit);
  ASSERT_TRUE(write(path, before));
  runChild(QStringLiteral("one"), path);
  EXPECT_EQ(contents(oldPath + QStringLiteral("/kept")), "kept\n");
  const QByteArray after = contents(path);
  ASSERT_TRUE(after.startsWith(before));
  const QStringList lines = messages(after.mid(before.size()));
  // Two messages and one report: the file is still over the limit when "last line" is written, yet
  // the failure is not reported again.
  ASSERT_EQ(lines.size(), 3) << after.mid(before.size()).toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("next"));
  EXPECT_EQ(lines.filter(QStringLiteral("Failed to move file")),
            QStringList{QStringLiteral("an io error has occurred: Error Domain=NSPOSIXErrorDomain Code=%1 \"+[Logger "
                                       "setLogFile:]_block_invoke_3 Failed to move file %2 (%3)\"")
                            .arg(EISDIR)
                            .arg(QUrl::fromLocalFile(path).toString(), QString::fromLocal8Bit(std::strerror(EISDIR)))});
  EXPECT_TRUE(lines.contains(QStringLiteral("last line")));
}

// The folder that the location names, read as written, cannot be made (a
// file stands there) while the file itself is reached through a link: the
// move aside says why in the error's own line and goes on.
TEST(LogFile, AFolderThatCannotBeMadeIsLoggedAsTheError) {
  QTemporaryDir dir;
  const QString real = dir.filePath(QStringLiteral("real"));
  ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/deep")) && QDir().mkpath(real + QStringLiteral("/logs")));
  ASSERT_TRUE(QFile::link(real + QStringLiteral("/deep"), dir.filePath(QStringLiteral("link"))));
  const QString named = dir.filePath(QStringLiteral("logs"));
  ASSERT_TRUE(write(named, "a file, not a folder\n"));
  const QByteArray before = filledFile(Logger::logFileLimit);
  ASSERT_TRUE(write(real + QStringLiteral("/logs/app.log"), before));
  // The system follows the link to real/deep and then goes up, reaching real/logs/app.log. Read as
  // plain text, "link/.." cancels out and leaves the name logs, which is a file here.
  runChild(QStringLiteral("one"), dir.filePath(QStringLiteral("link/../logs/app.log")));
  // The old file appears beside the real one, so the move succeeded although making the named
  // folder failed.
  EXPECT_TRUE(contents(real + QStringLiteral("/logs/app.old.log")).startsWith(before));
  const QByteArray fresh = contents(real + QStringLiteral("/logs/app.log"));
  ASSERT_TRUE(fresh.startsWith(kSeparator.toUtf8())) << fresh.left(200).toStdString();
  const QStringList lines = messages(fresh);
  EXPECT_EQ(lines.filter(QStringLiteral("Cannot create")),
            QStringList{QStringLiteral("Error Domain=NSPOSIXErrorDomain Code=%1 \"Cannot create the folder %2: %3\"")
                            .arg(ENOTDIR)
                            .arg(named, QString::fromLocal8Bit(std::strerror(ENOTDIR)))});
  EXPECT_TRUE(lines.contains(QStringLiteral("last line")));
}

TEST(LogFile, SecondFileTakesOverAfterTheFirstIsComplete) {
  QTemporaryDir dir;
  const QString first = dir.filePath(QStringLiteral("first.log"));
  const QString second = dir.filePath(QStringLiteral("second.log"));
  runChild(QStringLiteral("second"), first, second);
  const QByteArray one = contents(first);
  EXPECT_TRUE(one.contains("raw to the first\n"));
  EXPECT_EQ(messages(one).first(), QStringLiteral("to the first"));
  EXPECT_FALSE(one.contains("to the second"));
  // The filter would also let "to the first" through, so a message that strayed into the second
  // file would show up here.
  EXPECT_EQ(messages(contents(second)).filter(QStringLiteral("the ")),
            (QStringList{QStringLiteral("to the second")}));
  EXPECT_EQ(messages(contents(second)).last(), QStringLiteral("last line"));
}
