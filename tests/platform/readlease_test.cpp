// The read hold on a file that is being sent: granted only while nobody has
// the file open for writing, and told apart once somebody opens it. Every
// case runs with a kernel lease and with the fallback used where no lease
// can be had.
#include "platform/ReadLease.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vp::ReadLease;

namespace {

class ReadLeaseTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ReadLease::setLeasesUsable(GetParam());
    folder = vptest::freshFolder(QStringLiteral("readlease"));
    path = folder + QStringLiteral("/photo.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'p'));
  }
  void TearDown() override { ReadLease::setLeasesUsable(true); }

  int openForWriting() const { return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND); }

  QString folder, path;
};

TEST_P(ReadLeaseTest, RefusedWhileAWriterHasTheFileOpen) {
  const int writer = openForWriting();
  ASSERT_GE(writer, 0);
  ReadLease::Outcome outcome = ReadLease::Outcome::held;
  EXPECT_EQ(ReadLease::take(path, &outcome), nullptr);
  EXPECT_EQ(outcome, ReadLease::Outcome::writer);
  EXPECT_TRUE(ReadLease::hasWriter(path));
  ::close(writer);

  auto lease = ReadLease::take(path, &outcome);
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(outcome, ReadLease::Outcome::held);
  EXPECT_EQ(lease->leased(), GetParam());  // the tests run where leases are granted
  EXPECT_FALSE(ReadLease::hasWriter(path));
  EXPECT_TRUE(lease->intact());
  EXPECT_EQ(lease->stamp().size, 4096);
  // Readers and moves leave it intact; the stamp follows the file.
  QFile reader(path);
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
  EXPECT_EQ(reader.readAll().size(), 4096);
  ASSERT_TRUE(QFile::rename(path, folder + QStringLiteral("/moved.jpg")));
  EXPECT_TRUE(lease->intact());
  EXPECT_EQ(lease->currentStamp(), lease->stamp());
}

TEST_P(ReadLeaseTest, AWriterThatOpensTheHeldFileGetsInAtOnceAndBreaksTheHold) {
  ReadLease::Outcome outcome = ReadLease::Outcome::failed;
  auto lease = ReadLease::take(path, &outcome);
  ASSERT_NE(lease, nullptr);
  // A writer held up by a lease waits for the lease-break time at most; it
  // must get in long before that.
  int breakTime = 45;
  QFile setting(QStringLiteral("/proc/sys/fs/lease-break-time"));
  if (setting.open(QIODevice::ReadOnly)) breakTime = setting.readAll().trimmed().toInt();
  const auto started = std::chrono::steady_clock::now();
  const int writer = openForWriting();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_GE(writer, 0);
  EXPECT_LT(waited, std::chrono::seconds(breakTime) / 2);
  EXPECT_FALSE(lease->intact());  // open, nothing written yet
  ASSERT_EQ(::write(writer, "more", 4), 4);
  ::close(writer);
  EXPECT_FALSE(lease->intact());  // closed again, the bytes changed
  EXPECT_NE(lease->currentStamp(), lease->stamp());
}

// A file of the same size and modification time moved over a held one is
// another file, not the one that was read.
TEST_P(ReadLeaseTest, AFileMovedOverTheHeldOneWithItsSizeAndTimeIsAnotherFile) {
  const QByteArray encoded = QFile::encodeName(path);
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
  const auto before = ReadLease::Stamp::of(path);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->regular);
  ReadLease::Outcome outcome = ReadLease::Outcome::failed;
  auto lease = ReadLease::take(path, &outcome);
  ASSERT_NE(lease, nullptr);
  EXPECT_TRUE(lease->untouched());
  EXPECT_TRUE(lease->stamp().untouched(*before));

  // Another file of the same size and time moved over it.
  const QString other = folder + QStringLiteral("/other.jpg");
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'q'));
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
  ASSERT_EQ(::rename(QFile::encodeName(other).constData(), encoded.constData()), 0);
  const auto replaced = ReadLease::Stamp::of(path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, before->size);
  EXPECT_EQ(replaced->modifiedNs, before->modifiedNs);
  EXPECT_FALSE(replaced->untouched(*before));
  EXPECT_NE(*replaced, *before);
}

TEST_P(ReadLeaseTest, OnlyRegularFilesAreHeld) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo.jpg")).constData(), 0600), 0);
  QDir().mkpath(folder + QStringLiteral("/folder.jpg"));
  for (const char* name : {"fifo.jpg", "folder.jpg", "missing.jpg"}) {
    ReadLease::Outcome outcome = ReadLease::Outcome::held;
    QString error;
    EXPECT_EQ(ReadLease::take(folder + QLatin1Char('/') + QLatin1String(name), &outcome, &error), nullptr) << name;
    EXPECT_EQ(outcome, ReadLease::Outcome::failed) << name;
    EXPECT_FALSE(error.isEmpty()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(LeaseAndFallback, ReadLeaseTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "lease" : "fallback"; });

}  // namespace
