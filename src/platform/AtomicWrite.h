// Writing whole files so that a reader never sees half of one: the data goes
// to a temporary file beside the target, is flushed to disk, and only then
// takes the target's name; the folder is flushed too, so that the new name
// survives a crash. A failure at any step (a short write on a full disk, a
// failed fsync, a rename refused) removes the temporary file and leaves
// whatever was at the target byte for byte as it was. A target that is a
// symbolic link is written where the link leads (in that folder), and the
// link stays; a link that leads nowhere (a loop) is a failure (ELOOP);
// except under ReplaceName, which never follows a link.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

class QIODevice;

namespace vp {

// How the finished file takes its name.
enum class AtomicWriteMode {
  Replace,      // a file already at the target is replaced in one rename
  NoReplace,    // fails with EEXIST when anything exists at the target
  ReplaceName,  // whatever is at the target's name, a link included, is
                // replaced in one rename: a file of the application's own
                // that another program put a link in place of
};

// Who may read the finished file.
enum class AtomicWriteAccess {
  Default,    // 0666 less the process's file creation mask
  OwnerOnly,  // 0600, from the first byte written
};

// Writes `bytes` to `path` as described above. Throws DomainError (POSIX
// domain, the code the failing call gave, e.g. ENOSPC; EEXIST for a taken
// name under NoReplace) with the message "Cannot write <path>: <reason>".
void writeFileAtomically(const QString& path, const QByteArray& bytes, AtomicWriteMode mode = AtomicWriteMode::Replace,
                         AtomicWriteAccess access = AtomicWriteAccess::Default);

// As writeFileAtomically(), for a file that other programs replace too,
// without the lock its writer holds (a sync tool renaming its version in):
// once the data is on disk, right before the rename, `unchanged` is asked
// whether the target is still the one the caller looked at. Answering false
// abandons the write (the temporary file removed, whatever is at the target
// left as it is), and the call answers false; the caller looks again.
bool writeFileAtomicallyUnlessChanged(const QString& path, const QByteArray& bytes, AtomicWriteMode mode,
                                      AtomicWriteAccess access, const std::function<bool()>& unchanged);

// For tests: called with the path given, once an atomic write's data is on
// disk, right before it takes its last look at the target and renames.
extern void (*atomicWriteBeforeRenameHook)(const QString& path);

// Writes what `source` reads, from where it stands to its end, the same way:
// for data too large to hold in memory. Throws as writeFileAtomically()
// does; a read that fails throws DomainError (POSIX domain, EIO) with the
// message "Cannot read <what source is>: <reason>".
void copyFileAtomically(QIODevice& source, const QString& path, AtomicWriteMode mode = AtomicWriteMode::Replace,
                        AtomicWriteAccess access = AtomicWriteAccess::Default);

// Removes the temporary files that writes of `path` left when their process
// was killed (".<name>.voidpane-XXXXXX" beside the file, or beside what a
// link at `path` leads to): only regular files of this user that no live
// writer still holds; whatever else lies beside the file (another program's
// temporaries, a user's ".<name>.backup") stays. Answers how many went.
int removeLeftoverTemporaries(const QString& path);

// The image encoded with Qt's writer for `format` ("jpeg", "png", "tiff", …)
// at `quality` (0–100, -1 for the writer's default). JPEG has no alpha
// channel, so a picture with one is flattened onto white first rather than
// letting transparent areas turn black. Empty for a null image or an
// encoder failure.
QByteArray encodeImage(const QImage& image, const char* format, int quality = -1);

// encodeImage() then writeFileAtomically() (Replace) to a local file URL's
// path. False for a null image; false after printing "error writing...
// <reason>" when the data cannot be written.
bool saveImageAtomically(const QImage& image, const QString& path, const char* format);

}  // namespace vp
