// Whether a photo's own structure shows that all of it has been written: a
// JPEG whose markers lead to its end marker, a PNG that reaches IEND, a GIF
// that reaches its trailer, an ISO media file (HEIF, AVIF) whose boxes and
// item extents lie within the file, a TIFF whose directories, values, strips
// and tiles lie within it. Data after a JPEG's end marker (a maker's trailer,
// the video of a motion photo) leaves it complete.
//
// A file may be set aside at its full size and filled later: zeros where a
// marker, chunk, block, box, directory or the end of coded data must stand
// have not been written yet, and such a photo is incomplete too.
//
// The bytes are untrusted: the walk reads small pieces at the offsets the
// structure names (never the whole file into memory), checks every length
// against the file's size, and gives up (unknown) past a fixed budget of
// reads, the same for a file of any size.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace vp {

enum class PhotoCompleteness {
  complete,    // the structure reaches its end within the file
  incomplete,  // the file ends before its structure does
  unknown,     // not a format judged here, or a structure that makes no sense
};

// Reads up to `length` bytes at `offset` into `into`; answers the count read
// (fewer only at the end of the data), or -1 on an error.
using PhotoReader = std::function<qint64(qint64 offset, char* into, qint64 length)>;

// The photo of `size` bytes that `read` gives.
PhotoCompleteness judgePhoto(qint64 size, const PhotoReader& read);
// The file at `path` (links followed); unknown when it cannot be read.
PhotoCompleteness judgePhotoFile(const QString& path);
// Bytes in memory.
PhotoCompleteness judgePhotoBytes(const QByteArray& bytes);

}  // namespace vp
