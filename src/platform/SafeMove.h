// Moving files and folders without ever replacing what is already there.
#pragma once

#include <QString>

namespace vp {

// Moves the file, link or folder at `from` to the path `to`. Anything that
// already exists at `to` (a file, a link, even an empty folder) makes the
// move fail with EEXIST and both items stay as they were. Within one file
// system the move is a single rename. Across file systems the item is copied
// (each file written under its final name only if that name is free, its
// size checked and its data flushed to disk), and only then is the source
// removed; a failed copy removes what it wrote and leaves the source alone.
// Throws DomainError (POSIX domain) on failure.
void moveItemNoReplace(const QString& from, const QString& to);

// Moves what is at `path` (whatever it is: it is renamed, never opened) to a
// free name beside it, "<path>.corrupt-<UTC yyyyMMdd-HHmmss>" with "-2",
// "-3"… added for more in the same second, and answers that name. Throws
// DomainError (POSIX domain) when it cannot be moved.
QString moveAside(const QString& path);

}  // namespace vp
