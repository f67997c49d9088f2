// Whether a photo's own structure shows that all of it has been written: a
// JPEG whose markers lead to its end marker, a PNG that reaches IEND, a GIF
// that reaches its trailer, an ISO media file (HEIF, AVIF) whose boxes and
// item extents lie within the file, a TIFF whose directories, values, strips
// and tiles lie within it, a BMP whose pixels (and colour profile) end within
// it. What declares its own length is checked to that length: the further
// images a JPEG's multi-picture index names (each starts with its start
// marker and is judged as a JPEG), the video after a motion photo's picture
// (its boxes, its index, which a recorder may write last, or the fragments
// its index announces, the last sample of each of its tracks and the
// samples of each run of its fragments; the last picture or sound of each
// video or AAC track, in its index and in each run, whole as its coding
// tells;
// the metadata that declares it is read with its properties as attributes
// or as elements, under any prefix), and the
// item of an ISO media file whose data ends last (an Exif item's header and
// directories). Other data after a JPEG's end marker (a maker's trailer)
// leaves it complete, unless its metadata says a video follows there.
//
// A file that is empty, or holds zeros (or a hole) over its first bytes,
// where every format judged here (and every other photo format) has its
// header, holds nothing yet: a writer has set it aside, or opened it again
// to write further on, and has not written its start. It is unwritten
// whatever its name says. A file whose every byte has been written and is
// a zero is told apart from one that holds nothing: it is what a writer
// pads with, not a photo begun.
//
// The file system may say that some part of a file has not been written
// yet: a hole, or space set aside (fallocate) and not yet written. Writers
// that set a file to its full size and fill it out of order (download
// managers, torrent clients) or in order with pauses leave those between
// the pieces they have written and after the last; a sparse copy leaves
// them wherever the photo holds a run of zeros, and a writer that sets
// aside more than it writes leaves them after its end. Such a part is never
// as good as written: a finished sparse copy and a writer's pieces still to
// come look the same. Where the structure shows that every such part lies
// where the format allows zeros (padding, the payload of an application's
// segment, a private chunk or a `free` box, pixels kept as they are, the
// samples of a sound kept as they are, space after the structure's end),
// the photo is sparse: whole if it stays so, which only time tells; anywhere
// else it has holes: a piece may be still to come, although what is written
// reaches the structure's end. Every part is looked at, however many there
// are, within a budget of its own as fixed as the reading's.
//
// A file may be set aside at its full size and filled later: zeros where a
// marker, chunk, block, box, directory or the end of coded data must stand
// have not been written yet, and such a photo is incomplete too: a NAL unit
// or an OBU that ends in zeros where its coding cannot, BMP pixels coded in
// runs that never reach their end, a colour profile without its header.
// So are zeros where a GIF's block must start that bytes starting none
// follow: a piece written further on. Zeros that are a value (a TIFF's
// last value may be 0/0; its last two values are not both zeros, nor is
// its only one; a resolution, zoom ratio, subject distance or lens of 0/0,
// an empty comment, artist or copyright, and padding are zeros by their
// nature and not counted), or padding that a JPEG's marker or a GIF's
// block follows, are no such sign; nor can zeros in uncompressed pixels be
// told from black ones.
//
// The bytes are untrusted: the walk reads small pieces at the offsets the
// structure names (never the whole file into memory), checks every length
// against the file's size, and stops past a fixed budget of reads, the same
// for a file of any size. What is left to tell then is told by seeking: the
// end of the file (a JPEG's end marker or the video it declares, a PNG's end
// chunk), the pictures a JPEG's index declares, and a tail of zeros (or a
// hole) where the format cannot end in them. A JPEG that ends in none of
// these is taken to be cut short; any other photo that would have to be
// read to its end to be told is unknown.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace vp {

enum class PhotoCompleteness {
  complete,    // the structure reaches its end within the file
  incomplete,  // the file ends before its structure does
  unknown,     // not a format judged here, or a structure that makes no sense
  unwritten,   // nothing written yet: empty, or zeros (a hole) where any header stands
  zeros,       // every byte written, and every one a zero (told of files only)
  holes,       // a structure that reaches its end (or one not judged here) in a file of which the
               // file system says that a part has not been written yet, where its format does
               // not allow zeros: a piece may be still to come (told of files only)
  sparse,      // a structure that reaches its end in a file whose parts not yet written all lie
               // where its format allows zeros: whole once it stays so, as a sparse copy is, or
               // a writer's pieces still to come (told of files only)
};

// Reads up to `length` bytes at `offset` into `into`; answers the count read
// (fewer only at the end of the data), or -1 on an error.
using PhotoReader = std::function<qint64(qint64 offset, char* into, qint64 length)>;
// The first offset from `offset` on that may hold data other than zeros:
// the end of the hole it lies in (of a sparse file), the size when the
// rest is one, `offset` itself when it holds data or nothing is known.
using PhotoDataFrom = std::function<qint64(qint64 offset)>;

// The photo of `size` bytes that `read` gives, with what `dataFrom` (when
// given) tells of its holes.
PhotoCompleteness judgePhoto(qint64 size, const PhotoReader& read, const PhotoDataFrom& dataFrom = {});
// The file at `path` (links followed), with what its file system tells of
// the parts not yet written; unknown when it cannot be read.
PhotoCompleteness judgePhotoFile(const QString& path);
// Bytes in memory.
PhotoCompleteness judgePhotoBytes(const QByteArray& bytes);

}  // namespace vp
