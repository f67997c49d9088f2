#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"

#include "SmallDisk.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of the folder, hidden ones included (a temporary file left
// behind would show here).
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AtomicWrite, ReplacesOrRefusesAndNeverLeavesPartialFiles) {
  const QString folder = vptest::freshFolder("atomic");
  const QString path = folder + "/a.bin";
  vp::writeFileAtomically(path, "first");
  vp::writeFileAtomically(path, "second");
  EXPECT_EQ(contents(path), "second");
  EXPECT_EQ(QFile::permissions(path) & QFile::ReadOther, QFile::ReadOther);

  // Not replacing: EEXIST, old data kept.
  try {
    vp::writeFileAtomically(path, "third", vp::AtomicWriteMode::NoReplace);
    ADD_FAILURE() << "a taken name was replaced";
  } catch (const vp::DomainError& e) {
    EXPECT_EQ(e.code(), EEXIST);
  }
  EXPECT_EQ(contents(path), "second");

  // A folder in the way, and a missing folder: errors, nothing left behind.
  ASSERT_TRUE(QDir(folder).mkpath("dir/inner"));
  EXPECT_THROW(vp::writeFileAtomically(folder + "/dir", "x"), vp::DomainError);
  EXPECT_THROW(vp::writeFileAtomically(folder + "/missing/b.bin", "x"), vp::DomainError);
  EXPECT_EQ(entries(folder), QStringList({"a.bin", "dir"}));
}

// A replacing write to a link writes where the link leads, in that folder,
// and the link stays a link: absolute, relative, a chain, and a link to a
// name not there yet (the file is made, as an open would). A link that
// leads round in a loop is an error and stays; a write that must not
// replace finds the name taken by the link. A write that replaces the name
// replaces the link itself and never writes where it leads.
TEST(AtomicWrite, ReplacingWritesWhereALinkLeads) {
  const QString folder = vptest::freshFolder("atomic-links");
  ASSERT_TRUE(QDir(folder).mkpath("real"));
  ASSERT_TRUE(QDir(folder).mkpath("links"));
  const auto link = [&](const QString& to, const QString& name) {
    return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(folder + "/links/" + name).constData()) == 0;
  };
  struct Case {
    const char* name;
    QString to;      // what the link holds
    QString target;  // the file written
  };
  const Case cases[] = {
      {"absolute", folder + "/real/a", folder + "/real/a"},
      {"relative", "../real/b", folder + "/real/b"},
      {"chain", "absolute", folder + "/real/a"},
      {"not there yet", "../real/new", folder + "/real/new"},
  };
  vp::writeFileAtomically(folder + "/real/a", "old a");
  vp::writeFileAtomically(folder + "/real/b", "old b");
  for (const Case& c : cases) {
    ASSERT_TRUE(link(c.to, c.name)) << c.name;
    vp::writeFileAtomically(folder + "/links/" + c.name, QByteArray("via ") + c.name);
    EXPECT_TRUE(QFileInfo(folder + "/links/" + c.name).isSymLink()) << c.name;
    EXPECT_EQ(contents(c.target), QByteArray("via ") + c.name) << c.name;
  }
  EXPECT_EQ(entries(folder + "/real"), QStringList({"a", "b", "new"}));

  ASSERT_TRUE(link("loop", "loop"));
  try {
    vp::writeFileAtomically(folder + "/links/loop", "x");
    ADD_FAILURE() << "a loop was written";
  } catch (const vp::DomainError& e) {
    EXPECT_EQ(e.code(), ELOOP);
  }
  EXPECT_TRUE(QFileInfo(folder + "/links/loop").isSymLink());
  EXPECT_THROW(vp::writeFileAtomically(folder + "/links/relative", "x", vp::AtomicWriteMode::NoReplace),
               vp::DomainError);
  EXPECT_EQ(contents(folder + "/real/b"), "via relative");
  EXPECT_EQ(entries(folder + "/links"), QStringList({"absolute", "chain", "loop", "not there yet", "relative"}));

  // Replacing the name: each link, a loop included, becomes a file of its
  // own, and what it led to keeps every byte.
  for (const char* name : {"absolute", "relative", "chain", "not there yet", "loop"}) {
    const QString path = folder + "/links/" + name;
    vp::writeFileAtomically(path, QByteArray("in place of ") + name, vp::AtomicWriteMode::ReplaceName);
    EXPECT_FALSE(QFileInfo(path).isSymLink()) << name;
    EXPECT_EQ(contents(path), QByteArray("in place of ") + name) << name;
  }
  EXPECT_EQ(contents(folder + "/real/a"), "via chain");
  EXPECT_EQ(contents(folder + "/real/b"), "via relative");
  EXPECT_EQ(contents(folder + "/real/new"), "via not there yet");
  EXPECT_EQ(entries(folder + "/real"), QStringList({"a", "b", "new"}));
  EXPECT_EQ(entries(folder + "/links"), QStringList({"absolute", "chain", "loop", "not there yet", "relative"}));
}


// On a full disk a write fails whole, small ones (which fail only when the
// data leaves the buffer) as much as large ones: the error says why, the old
// file keeps every byte and no temporary file is left.
TEST(AtomicWrite, AFullDiskLeavesTheOldFileAsItWas) {
  vptest::SmallDisk disk(vptest::freshFolder("full"));
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  const QString path = disk.path() + "/kept.bin";
  const QByteArray old(9000, 'o');
  vp::writeFileAtomically(path, old);
  disk.fill();
  for (const qsizetype size : {1, 100, 9000, 200000}) {
    SCOPED_TRACE(size);
    try {
      vp::writeFileAtomically(path, QByteArray(size, 'n'), vp::AtomicWriteMode::Replace,
                              vp::AtomicWriteAccess::OwnerOnly);
      ADD_FAILURE() << "written on a full disk";
    } catch (const vp::DomainError& e) {
      EXPECT_EQ(e.code(), ENOSPC);
      EXPECT_EQ(e.localizedDescription(), "Cannot write " + path + ": No space left on device");
    }
    EXPECT_TRUE(contents(path) == old);
    EXPECT_EQ(entries(disk.path()), QStringList({"filler", "kept.bin"}));
    // The same through the form that copies from a device.
    QByteArray data(size, 'c');
    QBuffer source(&data);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    try {
      vp::copyFileAtomically(source, path);
      ADD_FAILURE() << "copied onto a full disk";
    } catch (const vp::DomainError& e) {
      EXPECT_EQ(e.code(), ENOSPC);
    }
    EXPECT_TRUE(contents(path) == old);
    EXPECT_EQ(entries(disk.path()), QStringList({"filler", "kept.bin"}));
  }
  disk.makeRoom();
  vp::writeFileAtomically(path, "new", vp::AtomicWriteMode::Replace, vp::AtomicWriteAccess::OwnerOnly);
  EXPECT_EQ(contents(path), "new");
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// A device that gives some bytes, then fails.
class FailingSource : public QIODevice {
 public:
  explicit FailingSource(qint64 good) : good_(good) { open(QIODevice::ReadOnly); }

 protected:
  qint64 readData(char* data, qint64 max) override {
    if (good_ == 0) {
      setErrorString("the medium went away");
      return -1;
    }
    const qint64 n = std::min(max, good_);
    std::fill(data, data + n, 'x');
    good_ -= n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  qint64 good_;
};

TEST(AtomicWrite, CopiesADeviceWholeOrNotAtAll) {
  const QString folder = vptest::freshFolder("copy");
  const QString path = folder + "/copy.bin";
  QByteArray data(3 << 20, 'd');  // more than one chunk
  data[(3 << 20) - 1] = 'e';
  QBuffer whole(&data);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  vp::copyFileAtomically(whole, path);
  EXPECT_TRUE(contents(path) == data);

  // A source that fails part way: an error that says so, the old copy kept.
  FailingSource failing(1 << 20);
  try {
    vp::copyFileAtomically(failing, path);
    ADD_FAILURE() << "a failed read was taken for the end";
  } catch (const vp::DomainError& e) {
    EXPECT_EQ(e.localizedDescription(), "Cannot read the source: the medium went away");
  }
  EXPECT_TRUE(contents(path) == data);
  EXPECT_EQ(entries(folder), QStringList({"copy.bin"}));
}

TEST(AtomicWrite, OnlyOneOfManyRacingWritersGetsAFreeName) {
  const QString path = vptest::freshFolder("race") + "/taken.bin";
  std::atomic<int> won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      try {
        vp::writeFileAtomically(path, QByteArray::number(i), vp::AtomicWriteMode::NoReplace);
        ++won;
      } catch (const vp::DomainError& e) {
        if (e.code() == EEXIST) ++refused;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), 7);
}

TEST(AtomicWrite, EncodesJpegWithoutBlackeningTransparency) {
  QImage clear(8, 8, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  const QImage back = QImage::fromData(vp::encodeImage(clear, "jpeg", 90));
  ASSERT_FALSE(back.isNull());
  EXPECT_GT(qGray(back.pixel(4, 4)), 240);
  EXPECT_TRUE(vp::encodeImage(QImage(), "png").isEmpty());
  EXPECT_FALSE(vp::saveImageAtomically(QImage(), vptest::freshFolder("none") + "/x.png", "png"));
}

}  // namespace
