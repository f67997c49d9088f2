#include "PhotoCompleteness.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vp {

namespace {

// Thrown when the data cannot be read, or the walk has read more than its
// budget: the photo cannot be judged.
struct Unjudgeable {};

// The most a walk reads (and steps it takes), whatever the file's size: a
// photo whose structure needs more is not judged.
constexpr qint64 kBudget = 64 << 20;

// The photo's bytes through a small window that moves to wherever the walk
// looks; only what the walk asks for (and the rest of one window) is read.
class Source {
 public:
  Source(qint64 size, const PhotoReader& read)
      : size_(size), read_(read), budget_(kBudget) {}

  qint64 size() const { return size_; }

  // Whether `n` bytes at `offset` lie within the file.
  bool has(qint64 offset, qint64 n) const { return offset >= 0 && n >= 0 && offset <= size_ && n <= size_ - offset; }

  // The `n` bytes (at most kWindow) at `offset`, which the caller has
  // checked lie within the file.
  const uchar* at(qint64 offset, qint64 n) {
    if (!has(offset, n) || n > kWindow) throw Unjudgeable{};
    if (offset < start_ || offset + n > start_ + qint64(length_)) fill(offset, n);
    return reinterpret_cast<const uchar*>(window_.data()) + (offset - start_);
  }

  uint byte(qint64 offset) { return *at(offset, 1); }

  // Whether the `n` bytes at `offset` are all zeros: space a writer has
  // set aside and not yet filled.
  bool zeros(qint64 offset, qint64 n) {
    const uchar* p = at(offset, n);
    return std::all_of(p, p + n, [](uchar c) { return c == 0; });
  }
  quint64 be(qint64 offset, int n) {
    const uchar* p = at(offset, n);
    quint64 v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }
  quint64 le(qint64 offset, int n) {
    const uchar* p = at(offset, n);
    quint64 v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }

  // The offset of the next 0xFF byte from `offset` on, or the size when
  // there is none.
  qint64 nextFF(qint64 offset) {
    while (offset < size_) {
      // The rest of the window when it holds the offset, else a new one.
      const bool inWindow = offset >= start_ && offset < start_ + qint64(length_);
      const qint64 n = inWindow ? start_ + qint64(length_) - offset : std::min<qint64>(kWindow, size_ - offset);
      const uchar* p = at(offset, n);
      if (const void* hit = std::memchr(p, 0xFF, size_t(n))) return offset + (static_cast<const uchar*>(hit) - p);
      offset += n;
    }
    return size_;
  }

  // Counts `n` steps of work against the same budget as the bytes read, so
  // that a structure that names the same bytes again and again ends.
  void spend(qint64 n) {
    budget_ -= n;
    if (budget_ < 0) throw Unjudgeable{};
  }

  static constexpr qint64 kWindow = 16 * 1024;

 private:
  void fill(qint64 offset, qint64 n) {
    const qint64 want = std::min<qint64>(kWindow, size_ - offset);
    spend(want);
    window_.resize(size_t(want));
    const qint64 got = read_(offset, window_.data(), want);
    if (got < n) throw Unjudgeable{};  // a read error, or the file shrank
    start_ = offset;
    length_ = size_t(got);
  }

  const qint64 size_;
  const PhotoReader& read_;
  qint64 budget_;
  std::vector<char> window_;
  qint64 start_ = 0;
  size_t length_ = 0;
};

using C = PhotoCompleteness;

// Markers from the start of image to the end of image; the entropy-coded
// data after a start of scan is crossed by looking for the next marker.
C judgeJpeg(Source& s) {
  qint64 pos = 2;
  bool triedEnd = false;
  for (;;) {
    if (!s.has(pos, 1)) return C::incomplete;
    // A zero where a marker must stand has not been written yet.
    if (s.byte(pos) != 0xFF) return s.byte(pos) == 0 ? C::incomplete : C::unknown;
    while (s.has(pos, 1) && s.byte(pos) == 0xFF) ++pos;  // fill bytes
    if (!s.has(pos, 1)) return C::incomplete;
    const uint marker = s.byte(pos++);
    if (marker == 0xD9) return C::complete;
    if (marker == 0x00) return !s.has(pos, 1) || s.byte(pos) == 0 ? C::incomplete : C::unknown;
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) continue;  // no length
    if (!s.has(pos, 2)) return C::incomplete;
    const qint64 length = qint64(s.be(pos, 2));
    if (length == 0) return C::incomplete;
    if (length < 2) return C::unknown;
    if (!s.has(pos, length)) return C::incomplete;
    pos += length;
    if (marker != 0xDA) continue;
    // A file that ends in the end marker was written to its end (a writer
    // writes in order); only one with more after it needs the scan.
    if (!triedEnd) {
      triedEnd = true;
      if (s.size() - 2 >= pos && s.be(s.size() - 2, 2) == 0xFFD9) return C::complete;
    }
    for (;;) {
      pos = s.nextFF(pos);
      if (!s.has(pos, 2)) return C::incomplete;
      const uint next = s.byte(pos + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {  // a stuffed byte, a restart
        pos += 2;
        continue;
      }
      break;  // a marker (after any fill bytes)
    }
  }
}

// Chunks from the signature to IEND.
C judgePng(Source& s) {
  qint64 pos = 8;
  for (;;) {
    if (!s.has(pos, 8)) return C::incomplete;
    const qint64 length = qint64(s.be(pos, 4));
    if (length > 0x7FFFFFFF) return C::unknown;
    // A chunk of no type is space not yet written: the walk ends there
    // rather than stepping through it.
    if (s.zeros(pos + 4, 4)) return C::incomplete;
    const bool end = std::memcmp(s.at(pos + 4, 4), "IEND", 4) == 0;
    if (!s.has(pos, 12 + length)) return C::incomplete;
    // The end chunk's check value is always the same, ending in 0x82.
    if (end) return s.byte(pos + 11 + length) == 0 ? C::incomplete : C::complete;
    pos += 12 + length;
  }
}

// Sub-blocks up to their empty terminator; answers the offset after it, or
// -1 when the file ends first.
qint64 skipSubBlocks(Source& s, qint64 pos) {
  for (;;) {
    if (!s.has(pos, 1)) return -1;
    const uint n = s.byte(pos);
    pos += 1 + n;
    if (n == 0) return pos;
  }
}

// Blocks from the screen descriptor to the trailer.
C judgeGif(Source& s) {
  if (!s.has(0, 13)) return C::incomplete;
  qint64 pos = 13;
  const uint flags = s.byte(10);
  if (flags & 0x80) pos += 3 * (qint64(2) << (flags & 7));
  for (;;) {
    if (!s.has(pos, 1)) return C::incomplete;
    const uint block = s.byte(pos);
    if (block == 0x3B) return C::complete;
    if (block == 0x00) return C::incomplete;  // no block written here yet
    if (block == 0x21) {  // extension: label, then sub-blocks
      pos = skipSubBlocks(s, pos + 2);
    } else if (block == 0x2C) {  // image: descriptor, colour table, code size, data
      if (!s.has(pos, 10)) return C::incomplete;
      const uint local = s.byte(pos + 9);
      pos += 10;
      if (local & 0x80) pos += 3 * (qint64(2) << (local & 7));
      pos = skipSubBlocks(s, pos + 1);
    } else {
      return C::unknown;
    }
    if (pos < 0) return C::incomplete;
  }
}

// How many zero bytes cannot end an item's coded data, by item type: a NAL
// unit never ends in a zero byte, a JPEG ends in its end marker, and the AV1
// coder pads its data with less than two bytes of zeros. 0: not told.
int unwrittenTail(quint32 type) {
  switch (type) {
    case 0x68766331:  // hvc1
    case 0x61766331:  // avc1
      return 1;
    case 0x6A706567:  // jpeg
      return 2;
    case 0x61763031:  // av01
      return 8;
    default:
      return 0;
  }
}

using ItemTypes = std::map<quint64, quint32>;

// The boxes from `pos` to `end`: each within the file. `each` is given every
// box's type, and where its payload starts and ends.
using EachBox = std::function<void(quint32 type, qint64 start, qint64 end)>;
C walkBoxes(Source& s, qint64 pos, qint64 end, const EachBox& each) {
  while (pos < end) {
    s.spend(1);
    if (!s.has(pos, 8)) return C::incomplete;
    // A box of no type (its size zero or not) is space not yet written, not
    // a box that runs to the end of the file.
    if (s.zeros(pos + 4, 4)) return C::incomplete;
    quint64 size = s.be(pos, 4);
    qint64 header = 8;
    if (size == 1) {
      if (!s.has(pos, 16)) return C::incomplete;
      size = s.be(pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = quint64(end - pos);  // to the end
    }
    if (size < quint64(header)) return C::unknown;
    if (size > quint64(end - pos)) return end == s.size() ? C::incomplete : C::unknown;  // beyond the file, or its parent
    each(quint32(s.be(pos + 4, 4)), pos + header, pos + qint64(size));
    pos += qint64(size);
  }
  return C::complete;
}

// The payload of the first box of `type` from `pos` to `end`, as
// {start, end}; {-1, -1} when there is none.
C findBox(Source& s, qint64 pos, qint64 end, const char* type, std::pair<qint64, qint64>* found) {
  *found = {-1, -1};
  const quint32 wanted = quint32(uchar(type[0])) << 24 | uchar(type[1]) << 16 | uchar(type[2]) << 8 | uchar(type[3]);
  return walkBoxes(s, pos, end, [&](quint32 t, qint64 start, qint64 stop) {
    if (t == wanted && found->first < 0) *found = {start, stop};
  });
}

// The type of each item that an item information box (payload from `pos`
// to `end`) describes.
C readItemTypes(Source& s, qint64 pos, qint64 end, ItemTypes* types) {
  if (pos > end - 6) return C::unknown;
  const int version = int(s.byte(pos));
  pos += version == 0 ? 6 : 8;
  return walkBoxes(s, pos, end, [&](quint32 type, qint64 start, qint64 stop) {
    if (type != 0x696E6665) return;  // infe
    if (stop - start < 4) return;
    const int v = int(s.byte(start));
    const int idSize = v == 2 ? 2 : 4;
    if (v < 2 || stop - start < 4 + idSize + 2 + 4) return;
    (*types)[s.be(start + 4, idSize)] = quint32(s.be(start + 4 + idSize + 2, 4));
  });
}

// The item extents of an item location box (payload from `pos` to `end`)
// that lie in this file: each must lie within it, and the coded data that
// ends last must not end in zeros that no coder writes there.
C judgeItemLocations(Source& s, qint64 pos, qint64 end, const ItemTypes& types) {
  auto field = [&](int n) -> quint64 {
    if (n == 0) return 0;
    if (pos > end - n) throw Unjudgeable{};
    const quint64 v = s.be(pos, n);
    pos += n;
    return v;
  };
  const int version = int(field(1));
  field(3);  // flags
  if (version > 2) return C::unknown;
  const uint sizes = uint(field(1)), sizes2 = uint(field(1));
  const int offsetSize = int(sizes >> 4), lengthSize = int(sizes & 15), baseSize = int(sizes2 >> 4);
  const int indexSize = version >= 1 ? int(sizes2 & 15) : 0;
  for (const int n : {offsetSize, lengthSize, baseSize, indexSize})
    if (n != 0 && n != 4 && n != 8) return C::unknown;
  const quint64 items = field(version < 2 ? 2 : 4);
  const quint64 size = quint64(s.size());
  quint64 lastEnd = 0;
  int lastTail = 0;
  for (quint64 i = 0; i < items; ++i) {
    const quint64 item = field(version < 2 ? 2 : 4);
    const uint method = version >= 1 ? uint(field(2) & 15) : 0;
    const quint64 reference = field(2);
    const quint64 base = field(baseSize);
    const quint64 extents = field(2);
    const auto type = types.find(item);
    const int tail = type == types.end() ? 0 : unwrittenTail(type->second);
    for (quint64 e = 0; e < extents; ++e) {
      s.spend(1);
      field(indexSize);
      const quint64 offset = field(offsetSize), length = field(lengthSize);
      // Only extents in this file, by file offset, with a stated length.
      if (method != 0 || reference != 0 || length == 0) continue;
      if (base > size || offset > size - base || length > size - base - offset) return C::incomplete;
      // The data's last extent.
      if (e + 1 == extents && tail > 0 && base + offset + length >= lastEnd) {
        lastEnd = base + offset + length;
        lastTail = length >= quint64(tail) ? tail : 0;
      }
    }
  }
  // A file filled in order has zeros from where its writer is to its end:
  // whenever that lies inside coded data, the data that ends last ends in
  // them.
  if (lastTail > 0 && s.zeros(qint64(lastEnd) - lastTail, lastTail)) return C::incomplete;
  return C::complete;
}

// Top-level boxes, then the extents the metadata's item locations name.
C judgeIsoMedia(Source& s) {
  std::pair<qint64, qint64> meta, iloc, iinf;
  const C top = findBox(s, 0, s.size(), "meta", &meta);
  if (top != C::complete) return top;
  // An image file's metadata is written before or after its data, never
  // left out: without it the file has not been written to its end.
  if (meta.first < 0) return C::incomplete;
  // The metadata box carries a version and flags before its boxes.
  const C inMeta = findBox(s, meta.first + 4, meta.second, "iloc", &iloc);
  if (inMeta != C::complete) return inMeta;
  if (iloc.first < 0) return C::complete;
  findBox(s, meta.first + 4, meta.second, "iinf", &iinf);
  ItemTypes types;
  if (iinf.first >= 0) {
    const C described = readItemTypes(s, iinf.first, iinf.second, &types);
    if (described != C::complete) return described;
  }
  return judgeItemLocations(s, iloc.first, iloc.second, types);
}

// Every directory (those a directory names as its sub-directories too),
// each value stored outside its entry, and every strip and tile must lie
// within the file; a classic TIFF, or a BigTIFF with `big`.
C judgeTiff(Source& s, bool little, bool big) {
  auto u = [&](qint64 offset, int n) { return little ? s.le(offset, n) : s.be(offset, n); };
  auto typeSize = [](quint64 type) -> quint64 {
    switch (type) {
      case 1: case 2: case 6: case 7: return 1;
      case 3: case 8: return 2;
      case 4: case 9: case 11: case 13: return 4;
      case 5: case 10: case 12: case 16: case 17: case 18: return 8;
      default: return 0;
    }
  };
  const quint64 size = quint64(s.size());
  // Offsets are 4 bytes, directories count entries in 2 and entries take 12;
  // a BigTIFF's are 8, 8 and 20.
  const int offsetSize = big ? 8 : 4, countSize = big ? 8 : 2;
  const quint64 entrySize = big ? 20 : 12;
  if (!s.has(0, big ? 16 : 8)) return C::incomplete;
  if (big && (u(4, 2) != 8 || u(6, 2) != 0)) return C::unknown;
  const quint64 first = u(big ? 8 : 4, offsetSize);
  // A writer fills in where its first directory lies once it has written it.
  if (first == 0) return C::incomplete;
  std::set<quint64> seen;
  std::vector<quint64> chains{first};
  // The strip or tile that ends last, and whether its compression ends in
  // bytes that cannot be zeros.
  quint64 lastEnd = 0;
  bool lastCoded = false;
  // The fractions stored outside their entries that end last: their last
  // divisor cannot be 0.
  quint64 lastFractionsEnd = 0;
  while (!chains.empty()) {
    quint64 ifd = chains.back();
    chains.pop_back();
    while (ifd != 0) {
      if (!seen.insert(ifd).second || seen.size() > 256) return C::unknown;
      if (ifd > size || !s.has(qint64(ifd), countSize)) return C::incomplete;
      const quint64 n = u(qint64(ifd), countSize);
      // A directory of no entries is one its writer has not filled yet.
      if (n == 0) return C::incomplete;
      const quint64 room = size - ifd - quint64(countSize);
      if (room < quint64(offsetSize) || n > (room - quint64(offsetSize)) / entrySize) return C::incomplete;
      struct Values {
        quint64 count = 0, type = 0, at = 0;
      } offsets[2], counts[2];  // strips, tiles
      quint64 compression = 1;
      for (quint64 i = 0; i < n; ++i) {
        s.spend(1);
        const qint64 e = qint64(ifd + quint64(countSize) + entrySize * i);
        const quint64 tag = u(e, 2), type = u(e + 2, 2), count = u(e + 4, offsetSize), unit = typeSize(type);
        if (tag == 0 && type == 0) return C::incomplete;  // an entry not yet written
        if (unit == 0) continue;
        if (count > size / unit) return C::incomplete;
        const quint64 bytes = count * unit;
        const qint64 valueAt = e + 4 + offsetSize;
        const quint64 at = bytes <= quint64(offsetSize) ? quint64(valueAt) : u(valueAt, offsetSize);
        if (bytes > quint64(offsetSize) && (at > size || bytes > size - at)) return C::incomplete;
        if (bytes > quint64(offsetSize) && (type == 5 || type == 10)) lastFractionsEnd = std::max(lastFractionsEnd, at + bytes);
        const Values v{count, type, at};
        if (tag == 259 && count == 1 && type == 3) compression = u(qint64(at), 2);
        if (tag == 273) offsets[0] = v;
        if (tag == 279) counts[0] = v;
        if (tag == 324) offsets[1] = v;
        if (tag == 325) counts[1] = v;
        if (tag == 330 && (unit == 4 || unit == 8) && type != 5)  // sub-directories
          for (quint64 j = 0; j < count; ++j) {
            s.spend(1);
            chains.push_back(u(qint64(at + unit * j), int(unit)));
          }
      }
      auto value = [&](const Values& v, quint64 j) -> std::optional<quint64> {
        if (v.type == 3) return u(qint64(v.at + 2 * j), 2);
        if (v.type == 4) return u(qint64(v.at + 4 * j), 4);
        if (v.type == 16) return u(qint64(v.at + 8 * j), 8);
        return std::nullopt;
      };
      // Codings whose data ends in a code or a check value: LZW, JPEG,
      // Deflate.
      const bool coded = compression == 5 || compression == 7 || compression == 8 || compression == 32946;
      for (int k = 0; k < 2; ++k) {
        const quint64 m = std::min(offsets[k].count, counts[k].count);
        quint64 empty = 0;
        for (quint64 j = 0; j < m; ++j) {
          s.spend(2);
          const auto offset = value(offsets[k], j), length = value(counts[k], j);
          if (!offset || !length) break;
          // An empty one (a sparse tile) has neither; one with only one of
          // them has not been written to its end.
          if (*offset == 0 && *length == 0) {
            ++empty;
            continue;
          }
          if (*offset == 0 || *length == 0) return C::incomplete;
          if (*offset > size || *length > size - *offset) return C::incomplete;
          if (*offset + *length >= lastEnd) {
            lastEnd = *offset + *length;
            lastCoded = coded && *length >= 4;
          }
        }
        if (m > 0 && empty == m) return C::incomplete;  // none written yet
      }
      ifd = u(qint64(ifd + quint64(countSize) + entrySize * n), offsetSize);
    }
  }
  // As with coded items above: the data that ends last ends in the zeros
  // of a file not yet filled to its end.
  if (lastCoded && s.zeros(qint64(lastEnd) - 4, 4)) return C::incomplete;
  if (lastFractionsEnd > 0 && s.zeros(qint64(lastFractionsEnd) - 4, 4)) return C::incomplete;
  return C::complete;
}

}  // namespace

PhotoCompleteness judgePhoto(qint64 size, const PhotoReader& read) {
  if (size < 4) return C::unknown;
  Source s(size, read);
  try {
    const uchar* head = s.at(0, std::min<qint64>(size, 12));
    const qint64 n = std::min<qint64>(size, 12);
    if (head[0] == 0xFF && head[1] == 0xD8) return judgeJpeg(s);
    if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return judgePng(s);
    if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) return judgeGif(s);
    if (n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) return judgeIsoMedia(s);
    if (std::memcmp(head, "II*\0", 4) == 0) return judgeTiff(s, true, false);
    if (std::memcmp(head, "MM\0*", 4) == 0) return judgeTiff(s, false, false);
    if (std::memcmp(head, "II+\0", 4) == 0) return judgeTiff(s, true, true);
    if (std::memcmp(head, "MM\0+", 4) == 0) return judgeTiff(s, false, true);
    return C::unknown;
  } catch (const Unjudgeable&) {
    return C::unknown;
  }
}

PhotoCompleteness judgePhotoFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return C::unknown;
  struct stat st {};
  PhotoCompleteness result = C::unknown;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    result = judgePhoto(qint64(st.st_size), [fd](qint64 offset, char* into, qint64 length) -> qint64 {
      qint64 done = 0;
      while (done < length) {
        const ssize_t n = ::pread(fd, into + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
      }
      return done;
    });
  }
  ::close(fd);
  return result;
}

PhotoCompleteness judgePhotoBytes(const QByteArray& bytes) {
  return judgePhoto(bytes.size(), [&bytes](qint64 offset, char* into, qint64 length) -> qint64 {
    const qint64 n = std::max<qint64>(0, std::min<qint64>(length, bytes.size() - offset));
    if (n > 0) std::memcpy(into, bytes.constData() + offset, size_t(n));
    return n;
  });
}

}  // namespace vp
