// Every fuzz harness takes each of its seeds and the inputs once found
// against it, so that what was fixed stays fixed. A broken invariant stops
// the program with the harness's message after the file's name.
#include "FuzzTarget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>

TEST(FuzzReplay, EveryHarnessTakesItsSeedsAndRegressionInputs) {
  ASSERT_FALSE(vpfuzz::targets().empty());
  for (const vpfuzz::Target& target : vpfuzz::targets()) {
    int seeds = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      const QDir dir(QStringLiteral(VP_FUZZ_DIR "/%1/%2").arg(QLatin1String(kind), QLatin1String(target.name)));
      for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(file.absoluteFilePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.filePath().toStdString();
        std::fprintf(stderr, "%s: %s/%s\n", target.name, kind, qPrintable(file.fileName()));
        target.entry(f.readAll());
        if (QLatin1String(kind) == QLatin1String("corpus")) ++seeds;
      }
    }
    EXPECT_GT(seeds, 0) << target.name << " has no seed inputs";
  }
}
