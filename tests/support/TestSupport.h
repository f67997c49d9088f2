// Helpers for every test binary. The test main (TestMain.cpp) creates a
// QApplication on the offscreen platform (unless QT_QPA_PLATFORM is set)
// and gives the process its own temporary HOME and XDG folders.
#pragma once

#include "platform/PropertyList.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

class QProcess;

namespace vptest {

// Collects every line printed through vp::print while it lives.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  QStringList lines() const;
  bool contains(const QString& fragment) const;  // any line containing it
  void clear();

 private:
  struct State;
  State* state_;
};

// Processes events until `condition` holds or `timeoutMs` passes; returns
// whether it held. The bound only ends a wait for what will not come: on a
// busy machine with two cores under the sanitisers, what takes a moment
// here can take many seconds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000);

// Processes events for `ms` milliseconds (for "nothing else happens" checks).
void spinFor(int ms);

// The temporary home folder of this test binary.
QString testHome();

// A fresh empty folder below the test home.
QString freshFolder(const QString& name);

// Sets the modification time of the file at `path` an hour back, as a file
// left there long ago has it (without following a link), then waits until
// it has lain unchanged by this machine's clock for as long as the stores
// wait before they judge a file (see QuickSettle); true when it could.
bool makeOld(const QString& path);

// Writes a store's file as one of the stores leaves it: whole, under its
// lock, noted there as written (a file written otherwise is taken only once
// it has lain still for a while).
bool writeStoreFile(const QString& path, const QVariantMap& values, vp::PlistFormat format = vp::PlistFormat::Xml);

// One save of another store, as the stores save: under the file's lock, the
// version read is changed by `change`, renamed in whole and then noted as
// written; `beforeNote` holds the save up between the rename and the note.
// Throws vp::DomainError when the file cannot be locked or written.
void saveAsAnotherStore(const QString& path, const std::function<void(QVariantMap& version)>& change,
                        std::chrono::milliseconds beforeNote = std::chrono::milliseconds(0));

// What a store keeps beside its kept changes at `keptPath` (keptChangesPath())
// under the name's `prefix`: "known-", the last version of its file it
// knew; "aside-", the note of a file it set aside.
QString besideKeptChanges(const QString& keptPath, const QString& prefix);

// Changes a store every 300 ms for 3 s, `change` given the count: whether
// the last version known that it keeps beside its kept changes at
// `keptPath` held `key` meanwhile, before the changes stopped.
bool knownVersionKeptWhileChanging(const QString& keptPath, const QString& key,
                                   const std::function<void(int n)>& change);

// Waits until the file at `path` has lain unchanged, by its change time,
// for as long as the stores wait before they judge a file.
bool waitUntilQuiet(const QString& path);

// While it lives, the stores judge a file written by hand (not by a store)
// after a fraction of a second instead of seconds: for tests of other things
// than files still being written. Tests of files that sync tools write may
// keep the wait for a torn file long and shorten only the quiet one.
class QuickSettle {
 public:
  explicit QuickSettle(std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                       std::chrono::milliseconds unreadableAfter = std::chrono::milliseconds(300));
  ~QuickSettle();
  QuickSettle(const QuickSettle&) = delete;
  QuickSettle& operator=(const QuickSettle&) = delete;

 private:
  std::chrono::milliseconds quiet_, unreadableAfter_;
};

// While it lives, a store that cannot read its file goes on from what it
// knows `bound` after its start instead of 30 s, and one that knows no
// version of its file takes a torn one as unreadable after that long.
// Made after a QuickSettle, which sets the bound back to its default.
class KnownWithin {
 public:
  explicit KnownWithin(std::chrono::milliseconds bound);
  ~KnownWithin();
  KnownWithin(const KnownWithin&) = delete;
  KnownWithin& operator=(const KnownWithin&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

// Removes `path` and everything below it, one folder at a time by file
// descriptor: however deep the tree (past what a path can name), whatever
// bytes its names hold, and folders without permissions too. Answers
// whether it is gone.
bool removeTree(const std::string& path);

// What `process` says until it has said `text` (or ends, or stays silent
// long).
QByteArray outputUntil(QProcess& process, const char* text);

// Entry points that only a test's child process runs are disabled tests (a
// suite named "DISABLED_...Child"): an ordinary run neither runs nor skips
// them. The arguments that run those matching `filter` in a child of the
// test's own binary.
QStringList childTestArguments(const QString& filter);

// For checks of what stops an ordinary user (permissions do not stop root).
// Run as root, it runs the current test again in a child process as the
// user "nobody", records the child's failures as this test's and answers
// true: the caller returns. Run as anyone else it answers false and the
// test goes on.
//   TEST(Files, ...) { if (vptest::rerunUnprivileged()) return; ... }
bool rerunUnprivileged();

// For checks that what a test does fits a memory budget. Run in the test
// binary, it runs the current test again in a child process whose address
// space may grow by at most `bytes` past what it maps when the test starts
// (an allocation past that ends the child under the sanitiser, and fails
// without it), records the child's failures as this test's and answers
// true: the caller returns. In that child it answers false and the test goes
// on.
//   TEST(Images, ...) { if (vptest::rerunWithMemoryCap(256 << 20)) return; ... }
bool rerunWithMemoryCap(qint64 bytes);

}  // namespace vptest
