// A sync tool rewriting a store's file in place while the test goes on: the
// helper process inplace_writer.cpp, truncating the file and writing
// `bytes` into it 97 bytes at a time. Started, it has written half the file
// once (the file is torn); finish() waits for its end.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace vptest {

struct InPlaceRewrite {
  int pauseUs = 1000;  // after each piece
  int churnMs = 0;     // never finishing a rewrite for so long first;
                       // -1: until stopChurning()
  int rewrites = 1;    // then whole rewrites
  int gapMs = 0;       // between them
  int halfPauseMs = 0; // half-way through each of these
  bool truncate = true; // else written over, cut to length at the end
  int mtimeOffsetS = 0; // modification times this far off our clock
};

class InPlaceWriter {
 public:
  InPlaceWriter(const QString& path, const QByteArray& bytes, const InPlaceRewrite& how) {
    source_ = freshFolder(QStringLiteral("inplace-source")) + QStringLiteral("/source");
    QFile f(source_);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write the source";
    f.close();
    process_.start(QStringLiteral(VP_INPLACE_WRITER),
                   {path, source_, QStringLiteral("97"), QString::number(how.pauseUs), QString::number(how.churnMs),
                    QString::number(how.rewrites), QString::number(how.gapMs), QString::number(how.halfPauseMs),
                    QString::number(how.truncate ? 1 : 0), QString::number(how.mtimeOffsetS)});
    EXPECT_TRUE(process_.waitForStarted());
    while (!output_.contains("torn\n") && process_.waitForReadyRead(30000)) output_ += process_.readAll();
    EXPECT_TRUE(output_.contains("torn\n")) << output_.toStdString();
  }
  ~InPlaceWriter() { finish(); }

  bool running() const { return process_.state() != QProcess::NotRunning; }

  // A writer churning until told: goes on to its whole rewrites.
  void stopChurning() {
    QFile stop(source_ + QStringLiteral(".stop"));
    if (!stop.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot stop the writer";
  }

  // Waits for the writer to end; true when it wrote everything.
  bool finish() {
    stopChurning();
    if (process_.state() != QProcess::NotRunning) process_.waitForFinished(60000);
    output_ += process_.readAll();
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0 && output_.contains("done\n");
  }

 private:
  QString source_;
  QProcess process_;
  QByteArray output_;
};

}  // namespace vptest
