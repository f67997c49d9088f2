// A hold on a regular file while its bytes are read and sent elsewhere: it
// is granted only while no process has the file open for writing, and it
// tells afterwards whether one has opened it since.
//
// On Linux it is a read lease (F_SETLEASE F_RDLCK) on a read-only
// descriptor: the kernel refuses it while any writer has the file open and
// breaks it when one opens the file. A writer that opens a leased file waits
// for the lease to be let go; this process lets a broken lease go at once,
// from the lease-break signal, so writers never wait on it. A lease needs the
// file's owner (or CAP_LEASE) and a file system that grants leases; where
// one cannot be had the hold falls back to looking for descriptors open for
// writing on the file among the processes this one may inspect
// (/proc/<pid>/fdinfo) and to the file's size and modification time staying
// as they were. That fallback cannot see writers of other users.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace vp {

class ReadLease {
 public:
  enum class Outcome {
    held,    // no writer: the file is held
    writer,  // a process has the file open for writing
    failed,  // not a readable regular file (see `error`)
  };

  // What the file system tells of a file without reading it.
  struct Stamp {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    // The change time: moved by every write, and also by a rename, a new
    // mode or owner, and by restoring the modification time.
    qint64 changedNs = 0;
    bool regular = true;
    // The file system moves the change time itself on every change and no
    // process can set it back (the file systems made for Linux). On others
    // (FAT, exFAT, NTFS, network and user-space ones) it may follow the
    // modification time, which a writer can put back: there an unchanged
    // stamp does not prove that nothing was done to the file.
    bool changeKept = true;
    // The same file with, as far as its size and modification time tell,
    // the same bytes. The change time is left out: a move changes it.
    bool operator==(const Stamp& o) const {
      return size == o.size && modifiedNs == o.modifiedNs && device == o.device && inode == o.inode;
    }
    // Nothing at all has been done to the file: the same change time too.
    bool untouched(const Stamp& o) const { return *this == o && changedNs == o.changedNs; }
    // Untouched, on a file system whose change time proves it.
    bool provenUntouched(const Stamp& o) const { return changeKept && untouched(o); }
    // The file at `path` (links followed); none when there is none.
    static std::optional<Stamp> of(const QString& path);
  };

  // Opens `path` read-only and holds it; null unless the outcome is `held`.
  static std::unique_ptr<ReadLease> take(const QString& path, Outcome* outcome, QString* error = nullptr);

  // Whether a process has the file at `path` open for writing now.
  static bool hasWriter(const QString& path);

  // Lets the lease go and closes the descriptor.
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;

  // The read-only descriptor the file is held by (it follows the file when
  // the file is moved).
  int descriptor() const { return fd_; }
  // The file when the hold was taken.
  const Stamp& stamp() const { return stamp_; }
  // The file as it is now, wherever it has been moved.
  std::optional<Stamp> currentStamp() const;
  // True when a kernel lease holds the file (false: the fallback check).
  bool leased() const { return leased_; }
  // No process has opened the file for writing since the hold was taken,
  // and its size and modification time are unchanged.
  bool intact() const;
  // Whether the file at `path` is the held one: the same device and inode,
  // or, on another file system (where a move copies), a file of the same
  // size and modification time. False for another file put in its place.
  bool isAt(const QString& path) const;
  // Intact, and nothing else has been done to the file either (its change
  // time is the same): what was read from it is what it holds. Holds only
  // until the file is moved.
  bool untouched() const;

  // Tests: take no leases, so that the fallback is used.
  static void setLeasesUsable(bool usable);
  // Tests: stamps give the modification time as the change time, and as
  // not kept by the file system, as on exFAT.
  static void setChangeTimeFollowsModificationForTesting(bool follows);
  // Tests: every look through the processes for a writer takes this many
  // milliseconds longer, as on a machine that runs many of them.
  static void setWriterSearchDelayForTesting(int ms);
  // Tests: called at the start of every look through the processes, on the
  // thread that looks (nullptr: nothing).
  static void setWriterSearchHookForTesting(void (*hook)());

 private:
  ReadLease() = default;
  int fd_ = -1;
  int slot_ = -1;
  bool leased_ = false;
  Stamp stamp_;
};

}  // namespace vp
