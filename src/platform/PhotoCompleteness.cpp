#include "PhotoCompleteness.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vp {

namespace {

// Thrown when the data cannot be read: the photo cannot be judged.
struct Unjudgeable {};
// Thrown when the walk has read (or stepped) more than its budget: what is
// left is told by seeking.
struct OverBudget {};

// The most a walk reads (and steps it takes), whatever the file's size: a
// photo whose structure needs more is told by its end.
constexpr qint64 kBudget = 64 << 20;
// What telling a photo by its end may read.
constexpr qint64 kEndBudget = 1 << 20;

// A span of a photo's bytes, from `at` to `end`.
using Span = std::pair<qint64, qint64>;

// The reading a walk may still do, shared by the views of one photo, and
// where the walk found that the format allows zeros (padding, a payload
// that is only space, pixels as they are, silence, what lies after the
// structure's end): a part not yet written there cannot be told from one
// written, and is none.
struct Budget {
  qint64 left = kBudget;
  std::vector<Span> zerosAllowed;
  // Where zeros after an ISO media file's last box start, when they do: a
  // box not yet written, unless its file system says that no one wrote
  // there (space set aside and never used).
  qint64 zerosAfterBoxes = -1;
};

// The photo's bytes through a small window that moves to wherever the walk
// looks; only what the walk asks for (and a little more) is read. A view of
// a part of the photo (an image or an item inside it) counts its offsets
// from that part's start and reads through the same budget.
class Source {
 public:
  Source(qint64 size, const PhotoReader& read, const PhotoDataFrom& dataFrom, Budget& budget)
      : size_(size), read_(read), dataFrom_(dataFrom), budget_(budget) {}
  // The `n` bytes at `offset` of `whole`, which lie within it.
  Source(const Source& whole, qint64 offset, qint64 n)
      : size_(n), base_(whole.base_ + offset), read_(whole.read_), dataFrom_(whole.dataFrom_), budget_(whole.budget_) {}

  qint64 size() const { return size_; }

  // Whether `n` bytes at `offset` lie within the file.
  bool has(qint64 offset, qint64 n) const { return offset >= 0 && n >= 0 && offset <= size_ && n <= size_ - offset; }

  // The `n` bytes (at most kWindow) at `offset`, which the caller has
  // checked lie within the file.
  const uchar* at(qint64 offset, qint64 n) {
    if (!has(offset, n) || n > kWindow) throw Unjudgeable{};
    if (!inWindow(offset, n)) fill(offset, n);
    return reinterpret_cast<const uchar*>(window_.data()) + (offset - start_);
  }

  uint byte(qint64 offset) { return *at(offset, 1); }

  // Whether the `n` bytes (at most kWindow) at `offset` are all zeros:
  // space a writer has set aside and not yet filled. A hole is, unread.
  bool zeros(qint64 offset, qint64 n) {
    if (!inWindow(offset, n) && has(offset, n) && dataFrom(offset) >= offset + n) return true;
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

  // The offset of the first byte from `offset` on that `search` finds in a
  // window (given its bytes and their count, it answers the byte or null),
  // or the size when there is none. Holes are stepped over unread.
  template <typename Search>
  qint64 find(qint64 offset, Search search) {
    while (offset < size_) {
      // The rest of the window when it holds the offset, else a new one.
      if (!inWindow(offset, 1)) {
        offset = std::max(offset, dataFrom(offset));
        if (offset >= size_) break;
      }
      const qint64 n = inWindow(offset, 1) ? start_ + qint64(length_) - offset : std::min<qint64>(kWindow, size_ - offset);
      const uchar* p = at(offset, n);
      if (const uchar* hit = search(p, n)) return offset + (hit - p);
      offset += n;
    }
    return size_;
  }
  qint64 nextFF(qint64 offset) {
    return find(offset, [](const uchar* p, qint64 n) {
      return static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(n)));
    });
  }
  qint64 nextNonZero(qint64 offset) {
    return find(offset, [](const uchar* p, qint64 n) -> const uchar* {
      const uchar* hit = std::find_if(p, p + n, [](uchar c) { return c != 0; });
      return hit == p + n ? nullptr : hit;
    });
  }

  // Whether the file ends in zeros (or a hole): at least its last `n`
  // bytes.
  bool endsInZeros(qint64 n) {
    n = std::min(n, size_);
    return n > 0 && zeros(size_ - n, n);
  }

  // Zeros (or holes) in the bytes from `from` to `to` are what the format
  // allows there.
  void allowZeros(qint64 from, qint64 to) {
    from = std::max<qint64>(from, 0);
    to = std::min(to, size_);
    if (from < to) budget_.zerosAllowed.emplace_back(base_ + from, base_ + to);
  }

  void zerosAfterBoxes(qint64 from) { budget_.zerosAfterBoxes = base_ + from; }

  // Counts `n` steps of work against the same budget as the bytes read, so
  // that a structure that names the same bytes again and again ends.
  void spend(qint64 n) {
    budget_.left -= n;
    if (budget_.left < 0) throw OverBudget{};
  }

  static constexpr qint64 kWindow = 16 * 1024;
  // The least a read takes: a structure's header and what lies around it.
  static constexpr qint64 kPiece = 1024;

 private:
  bool inWindow(qint64 offset, qint64 n) const { return offset >= start_ && offset + n <= start_ + qint64(length_); }

  qint64 dataFrom(qint64 offset) const {
    if (!dataFrom_) return offset;
    const qint64 from = dataFrom_(base_ + offset);
    return from <= base_ + offset ? offset : std::min(from - base_, size_);
  }

  void fill(qint64 offset, qint64 n) {
    const qint64 want = std::min<qint64>(std::max(n, kPiece), size_ - offset);
    spend(want);
    window_.resize(size_t(want));
    const qint64 got = read_(base_ + offset, window_.data(), want);
    if (got < n) throw Unjudgeable{};  // a read error, or the file shrank
    start_ = offset;
    length_ = size_t(got);
  }

  const qint64 size_;
  const qint64 base_ = 0;
  const PhotoReader& read_;
  const PhotoDataFrom& dataFrom_;
  Budget& budget_;
  std::vector<char> window_;
  qint64 start_ = 0;
  size_t length_ = 0;
};

using C = PhotoCompleteness;

C judgeTiff(Source& s, bool little, bool big);
struct JpegTrailer;
C judgeJpeg(Source& s, JpegTrailer* trailer);
C walkBoxes(Source& s, qint64 pos, qint64 end, const std::function<void(quint32, qint64, qint64)>& each,
            bool spaceMayEnd = false);
C judgeMovie(Source& s, bool declared);

// What a JPEG's segments declare of what follows its picture.
struct JpegTrailer {
  qint64 index = -1;    // where the multi-picture index's TIFF header lies
  qint64 video = 0;     // the length of a motion photo's video, at the end
  bool motion = false;  // a motion photo: a video follows its picture
};

// The values of a property in XMP text, as its writers put them: as an
// attribute (`prefix:Name="v"` or with single quotes) or as an element of
// its own (`<prefix:Name>v</prefix:Name>`). The prefix is the writer's
// choice, so only the name after it counts.
struct XmpValue {
  qsizetype at;  // where the property's name stands
  QByteArray value;
};
std::vector<XmpValue> xmpValues(const QByteArray& xmp, const QByteArray& name) {
  auto isNameChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  };
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Names, the attributes between an element's name and its text, and the
  // values looked for are short: each look reaches only so far, so that
  // text made of little else than the name takes no longer than any.
  constexpr qsizetype kReach = 1024;
  auto find = [&xmp](char c, qsizetype from) -> qsizetype {
    const qsizetype end = std::min(xmp.size(), from + kReach);
    for (qsizetype i = from; i < end; ++i)
      if (xmp[i] == c) return i;
    return -1;
  };
  std::vector<XmpValue> found;
  for (qsizetype at = xmp.indexOf(name); at >= 0; at = xmp.indexOf(name, at + 1)) {
    const qsizetype after = at + name.size();
    if (at == 0 || xmp[at - 1] != ':' || (after < xmp.size() && isNameChar(xmp[after]))) continue;
    qsizetype first = at - 1;  // the start of the prefixed name
    while (first > 0 && at - first < kReach && isNameChar(xmp[first - 1])) --first;
    if (first == 0) continue;
    const char before = xmp[first - 1];
    if (before == '<') {  // an element: its text, up to the next tag
      const qsizetype open = find('>', after);
      if (open < 0 || xmp[open - 1] == '/') continue;
      const qsizetype close = find('<', open);
      if (close < 0) continue;
      found.push_back({at, xmp.mid(open + 1, close - open - 1).trimmed()});
    } else if (isSpace(before)) {  // an attribute: after its sign, in quotes
      qsizetype p = after;
      while (p < xmp.size() && isSpace(xmp[p])) ++p;
      if (p >= xmp.size() || xmp[p] != '=') continue;
      ++p;
      while (p < xmp.size() && isSpace(xmp[p])) ++p;
      if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
      const qsizetype close = find(xmp[p], p + 1);
      if (close < 0) continue;
      found.push_back({at, xmp.mid(p + 1, close - p - 1).trimmed()});
    }
  }
  return found;
}

// A value that is a length: above 0.
qint64 xmpLength(const QByteArray& value) {
  bool ok = false;
  const qint64 v = value.toLongLong(&ok);
  return ok && v > 0 ? v : 0;
}

// What a motion photo's metadata (the `n` bytes of XMP at `pos`) declares:
// the length of the video at the end of the file, and whether there is one
// at all. The video is declared by its offset from the end, or as the item
// of the container's directory whose meaning is a motion photo, by that
// item's length.
void readMotionPhoto(Source& s, qint64 pos, qint64 n, JpegTrailer* trailer) {
  QByteArray xmp;
  for (qint64 at = pos; at < pos + n; at += Source::kWindow) {
    const qint64 piece = std::min(Source::kWindow, pos + n - at);
    xmp.append(reinterpret_cast<const char*>(s.at(at, piece)), piece);
  }
  for (const char* flag : {"MotionPhoto", "MicroVideo"})
    for (const XmpValue& v : xmpValues(xmp, flag))
      if (v.value == "1") trailer->motion = true;
  for (const XmpValue& v : xmpValues(xmp, "MicroVideoOffset"))
    if (const qint64 length = xmpLength(v.value)) {
      trailer->video = length;
      return;
    }
  // The video's item: one entry of the directory's list, its length before
  // or after its meaning.
  for (const XmpValue& semantic : xmpValues(xmp, "Semantic")) {
    if (semantic.value != "MotionPhoto") continue;
    const qsizetype from = std::max<qsizetype>(0, xmp.lastIndexOf("<rdf:li", semantic.at));
    qsizetype to = xmp.indexOf("</rdf:li>", semantic.at);
    if (to < 0) to = xmp.size();
    for (const XmpValue& length : xmpValues(xmp, "Length"))
      if (length.at >= from && length.at < to) trailer->video = xmpLength(length.value);
    return;
  }
}

// The further images the multi-picture index names: each lies within the
// file, starts with its start marker and is a whole JPEG. Answers in `end`
// where the last of them ends.
C judgeIndexedImages(Source& s, const JpegTrailer& trailer, qint64* end) {
  const qint64 at = trailer.index;
  if (at < 0 || !s.has(at, 8)) return C::complete;
  const bool little = std::memcmp(s.at(at, 4), "II*\0", 4) == 0;
  if (!little && std::memcmp(s.at(at, 4), "MM\0*", 4) != 0) return C::complete;
  auto u = [&](qint64 offset, int n) { return little ? s.le(offset, n) : s.be(offset, n); };
  const qint64 ifd = at + qint64(u(at + 4, 4));
  if (!s.has(ifd, 2)) return C::complete;
  const qint64 n = qint64(u(ifd, 2));
  for (qint64 i = 0; i < n && s.has(ifd + 2 + 12 * i, 12); ++i) {
    s.spend(1);
    const qint64 e = ifd + 2 + 12 * i;
    if (u(e, 2) != 0xB002) continue;  // the entries of the images
    const qint64 count = qint64(u(e + 4, 4));
    const qint64 entries = at + qint64(u(e + 8, 4));
    for (qint64 j = 0; j + 16 <= count && s.has(entries + j, 16); j += 16) {
      s.spend(1);
      const qint64 size = qint64(u(entries + j + 4, 4)), offset = qint64(u(entries + j + 8, 4));
      if (offset == 0) continue;  // the first picture
      const qint64 start = at + offset;
      if (!s.has(start, size)) return C::incomplete;
      if (size < 4 || s.zeros(start, 2)) return C::incomplete;
      if (s.be(start, 2) != 0xFFD8) return C::unknown;
      Source image(s, start, size);
      const C judged = judgeJpeg(image, nullptr);
      if (judged != C::complete) return judged;
      *end = std::max(*end, start + size);
    }
  }
  return C::complete;
}

// A motion photo's video, from `end` (where its picture and the images its
// index names end) to the end of the file: where its metadata declares it
// (the file's last bytes), else right after the images; its boxes must lie
// within the file and its last pictures be whole. A declared one that would
// begin before the images end has not been written yet, nor has one that
// the metadata announces where no box header stands yet.
C judgeVideo(Source& s, qint64 end, const JpegTrailer& trailer) {
  auto boxesAt = [&s](qint64 at) { return s.has(at, 8) && std::memcmp(s.at(at + 4, 4), "ftyp", 4) == 0; };
  const bool announced = trailer.video > 0 || trailer.motion;
  auto movie = [&s, announced](qint64 at) {
    Source video(s, at, s.size() - at);
    return judgeMovie(video, announced);
  };
  const qint64 declared = s.size() - trailer.video;
  if (trailer.video > 0 && declared < end) return C::incomplete;
  if (trailer.video > 0 && boxesAt(declared)) return movie(declared);
  if (boxesAt(end)) return movie(end);
  // A box's type, the last of its header, never holds a zero byte: where
  // the video must start, zeros from within its header to the end of the
  // file are a header not yet written.
  auto headerUnwritten = [&s](qint64 at) {
    const qint64 last = std::min(at + 8, s.size()) - 1;
    return s.byte(last) == 0 && s.nextNonZero(last) >= s.size();
  };
  if (trailer.video > 0 && headerUnwritten(declared)) return C::incomplete;
  if (trailer.motion && end < s.size() && headerUnwritten(end)) return C::incomplete;
  // No video there: what follows is padding or a maker's trailer.
  if (!announced) s.allowZeros(end, s.size());
  return C::complete;
}

// What follows a JPEG's end marker at `pos`: the images its index names,
// then a motion photo's video.
C judgeJpegTrailer(Source& s, qint64 pos, const JpegTrailer& trailer) {
  qint64 end = pos;
  const C images = judgeIndexedImages(s, trailer, &end);
  if (images != C::complete) return images;
  return judgeVideo(s, end, trailer);
}

// Markers from the start of image to the end of image; the entropy-coded
// data after a start of scan is crossed by looking for the next marker.
// With `trailer`, what the segments declare after the picture is judged
// too (and gathered, for a walk that runs out of budget).
C judgeJpeg(Source& s, JpegTrailer* trailer) {
  qint64 pos = 2;
  bool triedEnd = false;
  auto after = [&](qint64 end) { return trailer ? judgeJpegTrailer(s, end, *trailer) : C::complete; };
  for (;;) {
    if (!s.has(pos, 1)) return C::incomplete;
    if (s.byte(pos) != 0xFF) {
      if (s.byte(pos) != 0) return C::unknown;
      // Zeros where a marker must stand: padding when a marker follows
      // them; space not yet written when they run to the end, or up to
      // bytes that start no marker (a piece written further on).
      const qint64 padding = pos;
      pos = s.nextNonZero(pos);
      if (!s.has(pos, 1) || s.byte(pos) != 0xFF) return C::incomplete;
      s.allowZeros(padding, pos);
    }
    while (s.has(pos, 1) && s.byte(pos) == 0xFF) ++pos;  // fill bytes
    if (!s.has(pos, 1)) return C::incomplete;
    const uint marker = s.byte(pos++);
    if (marker == 0xD9) return after(pos);
    if (marker == 0x00) return !s.has(pos, 1) || s.byte(pos) == 0 ? C::incomplete : C::unknown;
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) continue;  // no length
    if (!s.has(pos, 2)) return C::incomplete;
    const qint64 length = qint64(s.be(pos, 2));
    if (length == 0) return C::incomplete;
    if (length < 2) return C::unknown;
    if (!s.has(pos, length)) return C::incomplete;
    // The multi-picture index: a TIFF header after its name.
    if (trailer && marker == 0xE2 && length >= 2 + 4 + 8 && std::memcmp(s.at(pos + 2, 4), "MPF\0", 4) == 0)
      trailer->index = pos + 6;
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL
    if (trailer && marker == 0xE1 && length >= 2 + qint64(sizeof kXmp) &&
        std::memcmp(s.at(pos + 2, sizeof kXmp), kXmp, sizeof kXmp) == 0)
      readMotionPhoto(s, pos + 2 + qint64(sizeof kXmp), length - 2 - qint64(sizeof kXmp), trailer);
    // An application's segment may be only space its writer keeps.
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) s.allowZeros(pos + 2, pos + length);
    pos += length;
    if (marker != 0xDA) continue;
    // A file that ends in the end marker was written to its end (a writer
    // writes in order); only one with more after it, or that declares a
    // video after its picture, needs the scan. The images its index names
    // are still looked at where they start.
    if (!triedEnd) {
      triedEnd = true;
      if (s.size() - 2 >= pos && s.be(s.size() - 2, 2) == 0xFFD9 && !(trailer && trailer->video > 0)) {
        if (!trailer) return C::complete;
        qint64 end = pos;
        return judgeIndexedImages(s, *trailer, &end);
      }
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

// A JPEG whose walk ran out of budget in its coded data, told by what it
// declares of its end: a file that ends in zeros has not been written to
// its end; one whose further images lie within it and that ends in an end
// marker, or in the whole video its metadata declares, has. Any other
// would have to be read to its end to find where its picture ends: as a
// photo cut short is, it is taken to be one.
C judgeJpegByItsEnd(Source& s, const JpegTrailer& trailer) {
  if (s.endsInZeros(Source::kWindow)) return C::incomplete;
  qint64 end = 0;
  const C images = judgeIndexedImages(s, trailer, &end);
  if (images != C::complete) return images;
  if (trailer.video > 0) {
    const qint64 start = s.size() - trailer.video;
    if (!s.has(start, 8) || std::memcmp(s.at(start + 4, 4), "ftyp", 4) != 0) return C::incomplete;
    return judgeVideo(s, end, trailer);
  }
  return s.be(s.size() - 2, 2) == 0xFFD9 ? C::complete : C::incomplete;
}

// The picture's compressed data (the payloads of its consecutive IDAT
// chunks, one stream): where it keeps rows as they are (the blocks of a
// deflate stream that are stored, not coded), their bytes may be zeros.
// Only a stream of nothing but stored blocks is followed: the next block
// after a coded one starts where only decoding it tells.
void storedRows(Source& s, const std::vector<Span>& idats) {
  size_t chunk = 0;
  qint64 at = idats.empty() ? 0 : idats[0].first;
  // Steps `n` bytes on through the stream, across chunks; with `allow`, the
  // bytes stepped over may be zeros. False when the stream ends first.
  auto step = [&](qint64 n, bool allow) {
    while (n > 0) {
      if (chunk >= idats.size()) return false;
      const qint64 here = std::min(n, idats[chunk].second - at);
      if (allow) s.allowZeros(at, at + here);
      at += here;
      n -= here;
      if (at == idats[chunk].second && ++chunk < idats.size()) at = idats[chunk].first;
    }
    return chunk < idats.size() || n == 0;
  };
  auto byte = [&]() -> int {
    while (chunk < idats.size() && at >= idats[chunk].second)
      if (++chunk < idats.size()) at = idats[chunk].first;
    if (chunk >= idats.size()) return -1;
    const int b = int(s.byte(at));
    step(1, false);
    return b;
  };
  if (byte() < 0 || byte() < 0) return;  // the stream's header
  for (;;) {
    s.spend(1);
    const int header = byte();
    if (header < 0 || (header & 6) != 0) return;  // the end, or a coded block
    int b[4];
    for (int& v : b)
      if ((v = byte()) < 0) return;
    const int length = b[0] | b[1] << 8, check = b[2] | b[3] << 8;
    if ((length ^ check) != 0xFFFF) return;
    if (!step(length, true) || (header & 1)) return;  // the last block
  }
}

// Chunks from the signature to IEND.
C judgePng(Source& s) {
  qint64 pos = 8;
  std::vector<Span> idats;
  for (;;) {
    if (!s.has(pos, 8)) return C::incomplete;
    const qint64 length = qint64(s.be(pos, 4));
    if (length > 0x7FFFFFFF) return C::unknown;
    // A chunk of no type is space not yet written: the walk ends there
    // rather than stepping through it.
    if (s.zeros(pos + 4, 4)) return C::incomplete;
    const bool end = std::memcmp(s.at(pos + 4, 4), "IEND", 4) == 0;
    if (!s.has(pos, 12 + length)) return C::incomplete;
    const bool idat = std::memcmp(s.at(pos + 4, 4), "IDAT", 4) == 0;
    if (!idat && !idats.empty()) {
      storedRows(s, idats);
      idats.clear();
    }
    // The end chunk's check value is always the same, ending in 0x82.
    if (end) {
      if (s.byte(pos + 11 + length) == 0) return C::incomplete;
      s.allowZeros(pos + 12 + length, s.size());
      return C::complete;
    }
    // A chunk private to its writer (its type's second letter in lower
    // case) holds what that writer chooses, zeros too; the picture's data
    // holds them where it keeps rows as they are.
    if (s.byte(pos + 5) & 0x20) s.allowZeros(pos + 8, pos + 8 + length);
    if (idat) idats.emplace_back(pos + 8, pos + 8 + length);
    pos += 12 + length;
  }
}

// A PNG whose chunks are more than the walk reads: one that ends in its end
// chunk is whole, one that ends in zeros is not.
C judgePngByItsEnd(Source& s) {
  if (s.endsInZeros(Source::kWindow)) return C::incomplete;
  if (s.size() >= 20 && std::memcmp(s.at(s.size() - 12, 12), "\0\0\0\0IEND\xAE\x42\x60\x82", 12) == 0)
    return C::complete;
  return C::unknown;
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
    if (block == 0x3B) {
      s.allowZeros(pos + 1, s.size());
      return C::complete;
    }
    if (block == 0x00) {
      // Padding when a block follows; space not yet written when the zeros
      // run to the end, or up to bytes that start no block (a piece
      // written further on).
      const qint64 padding = pos;
      pos = s.nextNonZero(pos);
      if (!s.has(pos, 1)) return C::incomplete;
      if (s.byte(pos) != 0x21 && s.byte(pos) != 0x2C && s.byte(pos) != 0x3B) return C::incomplete;
      s.allowZeros(padding, pos);
      continue;
    }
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
// box's type, and where its payload starts and ends. A box that is only
// space (`free`, `skip`) may hold zeros. With `spaceMayEnd`, zeros from a
// box's end to `end` end the walk, noted (see Budget::zerosAfterBoxes).
using EachBox = std::function<void(quint32 type, qint64 start, qint64 end)>;
C walkBoxes(Source& s, qint64 pos, qint64 end, const EachBox& each, bool spaceMayEnd) {
  while (pos < end) {
    s.spend(1);
    if (spaceMayEnd && pos > 0 && s.zeros(pos, std::min<qint64>(end - pos, 8)) && s.nextNonZero(pos) >= end) {
      s.allowZeros(pos, end);
      s.zerosAfterBoxes(pos);
      return C::complete;
    }
    if (!s.has(pos, 8)) return C::incomplete;
    // A box of no type (its size zero or not) is space not yet written, not
    // a box that runs to the end of the file; so is one whose type ends in
    // a zero byte, which none does: its writer is inside it.
    if (s.byte(pos + 7) == 0) return C::incomplete;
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
    const quint32 type = quint32(s.be(pos + 4, 4));
    if (type == 0x66726565 || type == 0x736B6970) s.allowZeros(pos + header, pos + qint64(size));  // free, skip
    each(type, pos + header, pos + qint64(size));
    pos += qint64(size);
  }
  return C::complete;
}

// The payload of the first box of `type` from `pos` to `end`, as
// {start, end}; {-1, -1} when there is none.
C findBox(Source& s, qint64 pos, qint64 end, const char* type, std::pair<qint64, qint64>* found,
          bool spaceMayEnd = false) {
  *found = {-1, -1};
  const quint32 wanted = quint32(uchar(type[0])) << 24 | uchar(type[1]) << 16 | uchar(type[2]) << 8 | uchar(type[3]);
  return walkBoxes(
      s, pos, end,
      [&](quint32 t, qint64 start, qint64 stop) {
        if (t == wanted && found->first < 0) *found = {start, stop};
      },
      spaceMayEnd);
}

constexpr quint32 fourcc(const char (&t)[5]) {
  return quint32(uchar(t[0])) << 24 | quint32(uchar(t[1])) << 16 | quint32(uchar(t[2])) << 8 | quint32(uchar(t[3]));
}

// The first box of each type from `pos` to `end`, by type: where its
// payload starts and ends.
using Boxes = std::map<quint32, std::pair<qint64, qint64>>;
C childBoxes(Source& s, qint64 pos, qint64 end, Boxes* found) {
  return walkBoxes(s, pos, end, [found](quint32 type, qint64 start, qint64 stop) { found->try_emplace(type, start, stop); });
}

// Whether a sound's sample description of `type` keeps its samples as they
// are (PCM), in which silence is zeros.
bool pcmSound(quint32 type) {
  for (const char* pcm : {"sowt", "twos", "lpcm", "ipcm", "fpcm", "raw ", "in24", "in32", "fl32", "fl64"})
    if (type == (quint32(uchar(pcm[0])) << 24 | quint32(uchar(pcm[1])) << 16 | quint32(uchar(pcm[2])) << 8 | uchar(pcm[3])))
      return true;
  return false;
}

// How a track's samples are coded: NAL units (H.264, HEVC), each after
// its length in `lengthSize` bytes, AV1's OBUs, or AAC's blocks of audio.
struct VideoCoding {
  enum Kind { none, nal, obu, aac } kind = none;
  int lengthSize = 0;
};

// The length of an MPEG-4 descriptor, in up to four bytes of seven bits
// each from `pos`; -1 when it runs past `end`.
qint64 descriptorLength(Source& s, qint64& pos, qint64 end) {
  qint64 n = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= end) return -1;
    const uint b = s.byte(pos++);
    n = (n << 7) | (b & 0x7F);
    if (!(b & 0x80)) return n;
  }
  return -1;
}

// Whether an audio sample description's elementary stream descriptor (the
// payload of its `esds`, from `pos` to `end`) is of AAC whose every block
// ends in its end element: the object types whose blocks do (not those
// built for low delay, which have none).
bool isAacWithEnds(Source& s, qint64 pos, qint64 end) {
  pos += 4;  // version and flags
  if (pos >= end || s.byte(pos++) != 0x03) return false;  // the stream's descriptor
  if (descriptorLength(s, pos, end) < 0 || end - pos < 3) return false;
  const uint flags = s.byte(pos + 2);
  pos += 3;
  if (flags & 0x80) pos += 2;  // the stream it depends on
  if (flags & 0x40) {          // a URL
    if (pos >= end) return false;
    pos += 1 + qint64(s.byte(pos));
  }
  if (flags & 0x20) pos += 2;  // the clock stream
  if (pos >= end || s.byte(pos++) != 0x04) return false;  // the decoder's configuration
  const qint64 length = descriptorLength(s, pos, end);
  if (length < 13 || length > end - pos) return false;
  const uint objectType = s.byte(pos);
  if (objectType >= 0x66 && objectType <= 0x68) return true;  // MPEG-2 AAC
  if (objectType != 0x40) return false;                      // MPEG-4 audio
  // Its specific configuration names the kind of audio object.
  qint64 at = pos + 13;
  if (at >= end || s.byte(at++) != 0x05 || descriptorLength(s, at, end) < 1 || at >= end) return false;
  const uint audioType = s.byte(at) >> 3;
  return audioType == 1 || audioType == 2 || audioType == 3 || audioType == 4 || audioType == 5 || audioType == 29;
}

// The coding the first of a track's sample descriptions (the payload of
// its `stsd`, from `pos` to `end`) names, of a video (`video`) or sound.
VideoCoding sampleCoding(Source& s, qint64 pos, qint64 end, bool video) {
  // Its version and flags, the count of descriptions, then the first: a
  // visual sample entry's 78 bytes of fields, an audio one's 28 (more in
  // its later versions), then its boxes.
  pos += 8;
  if (end - pos < 8 + 28) return {};
  const quint64 size = s.be(pos, 4);
  const quint32 type = quint32(s.be(pos + 4, 4));
  qint64 fields = 78;
  if (!video) {
    const quint64 version = s.be(pos + 16, 2);
    fields = version == 1 ? 28 + 16 : version == 2 ? 28 + 36 : 28;
  }
  if (size < quint64(8 + fields) || size > quint64(end - pos)) return {};
  Boxes boxes;
  if (childBoxes(s, pos + 8 + fields, pos + qint64(size), &boxes) != C::complete) return {};
  if (!video) {
    const auto esds = boxes.find(fourcc("esds"));
    return type == fourcc("mp4a") && esds != boxes.end() && isAacWithEnds(s, esds->second.first, esds->second.second)
               ? VideoCoding{VideoCoding::aac, 0}
               : VideoCoding{};
  }
  // The length of the NAL units' lengths lies in the low two bits of a byte
  // of the coding's configuration.
  auto nal = [&](quint32 config, qint64 at) -> VideoCoding {
    const auto found = boxes.find(config);
    if (found == boxes.end() || found->second.second - found->second.first <= at) return {};
    const int n = int(s.byte(found->second.first + at) & 3) + 1;
    return n == 3 ? VideoCoding{} : VideoCoding{VideoCoding::nal, n};
  };
  switch (type) {
    case fourcc("avc1"): case fourcc("avc3"): return nal(fourcc("avcC"), 4);
    case fourcc("hvc1"): case fourcc("hev1"): return nal(fourcc("hvcC"), 21);
    case fourcc("av01"): return {VideoCoding::obu, 0};
    default: return {};
  }
}

// Whether the sample of `n` bytes at `at` shows its end as its coding
// does: a NAL unit never ends in a zero byte and none is empty; an OBU's
// header is never zero, one that ends in trailing bits ends in a one bit,
// and the coded data of a frame ends in fewer zeros than a writer that has
// not reached its end leaves; a block of AAC ends in its end element, whose
// bits are ones.
C judgeSample(Source& s, qint64 at, qint64 n, const VideoCoding& coding) {
  if (n == 0) return C::incomplete;  // a picture of no bytes: not written yet
  const qint64 end = at + n;
  if (coding.kind == VideoCoding::aac) return s.byte(end - 1) == 0 ? C::incomplete : C::complete;
  qint64 pos = at;
  while (pos < end) {
    s.spend(1);
    if (coding.kind == VideoCoding::nal) {
      if (end - pos < coding.lengthSize) return C::unknown;
      const qint64 length = qint64(s.be(pos, coding.lengthSize));
      pos += coding.lengthSize;
      if (length == 0) return C::incomplete;
      if (length > end - pos) return C::unknown;
      if (s.byte(pos + length - 1) == 0) return C::incomplete;
      pos += length;
      continue;
    }
    const uint header = s.byte(pos);
    if (header == 0) return C::incomplete;
    if (header & 0x81) return C::unknown;  // the forbidden and the reserved bit
    const uint type = (header >> 3) & 15;
    pos += header & 4 ? 2 : 1;  // with its extension
    qint64 size = end - pos;
    if (header & 2) {  // its size, in little-endian groups of seven bits
      size = 0;
      for (int i = 0;; ++i) {
        if (i == 8 || pos >= end) return C::unknown;
        const uint b = s.byte(pos++);
        size |= qint64(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
      }
    }
    if (size > end - pos) return C::unknown;
    pos += size;
    if (pos < end || size == 0) continue;
    // The last OBU of the sample.
    const bool tiles = type == 4 || type == 6 || type == 8;  // a tile group, a frame, a tile list
    if (tiles && size >= 8 && s.zeros(pos - 8, 8)) return C::incomplete;
    const bool trailingBits = type == 1 || type == 3 || type == 5 || type == 7;
    if (trailingBits && s.byte(pos - 1) == 0) return C::incomplete;
  }
  return C::complete;
}

// How the samples of each track of a movie are coded, by the track's
// number; and the size its fragments give a sample that they do not size.
struct TrackCodings {
  std::map<quint64, VideoCoding> coding;
  std::map<quint64, quint64> defaultSize;
};

// A track (the payload of its `trak`, from `pos` to `end`): when it is a
// video or a sound coded as judged here, the sample of it that lies last in
// the file must be whole; the last sample of any other lies within the
// file. It lies last in the chunk that lies last. The track's coding goes
// into `codings`, for the fragments that hold its samples.
C judgeTrack(Source& s, qint64 pos, qint64 end, TrackCodings* codings) {
  Boxes trak, mdia, minf, stbl;
  C judged = childBoxes(s, pos, end, &trak);
  auto inside = [&](const Boxes& parent, quint32 type, Boxes* found) {
    const auto box = parent.find(type);
    if (judged != C::complete || box == parent.end()) return false;
    judged = childBoxes(s, box->second.first, box->second.second, found);
    return judged == C::complete;
  };
  if (!inside(trak, fourcc("mdia"), &mdia)) return judged;
  const auto hdlr = mdia.find(fourcc("hdlr"));
  const quint32 handler = hdlr != mdia.end() && hdlr->second.second - hdlr->second.first >= 12
                              ? quint32(s.be(hdlr->second.first + 8, 4))
                              : 0;
  // Its number, after the header's version, flags and two times (of 4 or
  // 8 bytes by its version).
  std::optional<quint64> id;
  if (const auto tkhd = trak.find(fourcc("tkhd")); tkhd != trak.end() && tkhd->second.second > tkhd->second.first) {
    const qint64 at = tkhd->second.first + (s.byte(tkhd->second.first) == 1 ? 20 : 12);
    if (at + 4 <= tkhd->second.second) id = s.be(at, 4);
  }
  if (!inside(mdia, fourcc("minf"), &minf) || !inside(minf, fourcc("stbl"), &stbl)) return judged;
  const auto stsd = stbl.find(fourcc("stsd")), stsz = stbl.find(fourcc("stsz")), stsc = stbl.find(fourcc("stsc"));
  auto stco = stbl.find(fourcc("stco"));
  const bool wide = stco == stbl.end();
  if (wide) stco = stbl.find(fourcc("co64"));
  // Only pictures and sound are judged by their coding; every track's last
  // sample lies within the file.
  const bool coded = handler == fourcc("vide") || handler == fourcc("soun");
  const VideoCoding coding = coded && stsd != stbl.end()
                                 ? sampleCoding(s, stsd->second.first, stsd->second.second, handler == fourcc("vide"))
                                 : VideoCoding{};
  if (id) codings->coding[*id] = coding;
  if (stsd == stbl.end() || stsz == stbl.end() || stsc == stbl.end() || stco == stbl.end()) return C::complete;

  // Each table: its version and flags, its count, then its entries (the
  // sizes' table has one more field first).
  auto count = [&](const std::pair<qint64, qint64>& box, qint64 at, qint64 entry) -> qint64 {
    if (box.second - box.first < at + 4) return -1;
    const qint64 n = qint64(s.be(box.first + at, 4));
    return n > (box.second - box.first - at - 4) / entry ? -1 : n;
  };
  const int offsetSize = wide ? 8 : 4;
  const qint64 chunks = count(stco->second, 4, offsetSize), runs = count(stsc->second, 4, 12);
  if (chunks <= 0 || runs <= 0) return chunks < 0 || runs < 0 ? C::unknown : C::complete;
  qint64 lastChunk = 0;
  quint64 lastOffset = 0;
  for (qint64 i = 0; i < chunks; ++i) {
    s.spend(1);
    const quint64 offset = s.be(stco->second.first + 8 + offsetSize * i, offsetSize);
    if (offset == 0) return C::incomplete;  // the file's own start: an entry not yet written
    if (offset >= lastOffset) {
      lastOffset = offset;
      lastChunk = i + 1;  // chunks count from 1
    }
  }
  // The samples before the last chunk, and how many it holds.
  quint64 before = 0, inChunk = 0;
  for (qint64 r = 0; r < runs; ++r) {
    s.spend(1);
    const qint64 entry = stsc->second.first + 8 + 12 * r;
    const quint64 first = s.be(entry, 4), perChunk = s.be(entry + 4, 4);
    const quint64 next = r + 1 < runs ? s.be(entry + 12, 4) : quint64(chunks) + 1;
    if (first == 0 || first > quint64(lastChunk) || next <= first || next > quint64(chunks) + 1 || perChunk > (1u << 24))
      return C::unknown;
    if (quint64(lastChunk) < next) {
      before += (quint64(lastChunk) - first) * perChunk;
      inChunk = perChunk;
      break;
    }
    before += (next - first) * perChunk;
    if (before > (quint64(1) << 40)) return C::unknown;
  }
  if (inChunk == 0) return C::unknown;
  if (stsz->second.second - stsz->second.first < 12) return C::unknown;
  const quint64 fixedSize = s.be(stsz->second.first + 4, 4);
  const qint64 samples = fixedSize == 0 ? count(stsz->second, 8, 4) : qint64(s.be(stsz->second.first + 8, 4));
  if (samples < 0 || before + inChunk > quint64(samples)) return C::unknown;
  // Sound kept as it is (PCM): silence is zeros, in each of its chunks.
  const quint32 entry = stsd->second.second - stsd->second.first >= 16 ? quint32(s.be(stsd->second.first + 12, 4)) : 0;
  if (handler == fourcc("soun") && pcmSound(entry)) {
    quint64 sample = 0;
    for (qint64 r = 0; r < runs; ++r) {
      const qint64 at = stsc->second.first + 8 + 12 * r;
      const quint64 first = s.be(at, 4), perChunk = s.be(at + 4, 4);
      const quint64 next = r + 1 < runs ? s.be(at + 12, 4) : quint64(chunks) + 1;
      if (first == 0 || next <= first || next > quint64(chunks) + 1 || perChunk > (1u << 24)) break;
      for (quint64 c = first; c < next && sample + perChunk <= quint64(samples); ++c) {
        s.spend(1);
        const quint64 offset = s.be(stco->second.first + 8 + offsetSize * qint64(c - 1), offsetSize);
        quint64 length = fixedSize * perChunk;
        if (fixedSize == 0)
          for (quint64 i = sample; i < sample + perChunk; ++i) {
            s.spend(1);
            length += s.be(stsz->second.first + 12 + 4 * qint64(i), 4);
          }
        sample += perChunk;
        if (offset < quint64(s.size()) && length <= quint64(s.size()) - offset)
          s.allowZeros(qint64(offset), qint64(offset + length));
      }
    }
  }
  quint64 at = lastOffset, length = fixedSize;
  if (fixedSize == 0) {
    for (quint64 i = before; i < before + inChunk; ++i) {
      s.spend(1);
      at += length;
      length = s.be(stsz->second.first + 12 + 4 * qint64(i), 4);
    }
  } else {
    at += fixedSize * (inChunk - 1);
  }
  const quint64 size = quint64(s.size());
  if (at > size || length > size - at) return C::incomplete;
  return coding.kind == VideoCoding::none ? C::complete : judgeSample(s, qint64(at), qint64(length), coding);
}

// A movie fragment (its box at `at`, its payload from `pos` to `end`): the
// samples each run of its tracks declares lie within the file, and the last
// of each run is whole as its track's coding tells (see judgeTrack()). A
// run's data starts where it says (from the base its track fragment names,
// or the fragment's start), else right after the run before it; a track
// fragment that names no base starts at the fragment's start (the first)
// or where the data of the one before it ends.
C judgeFragment(Source& s, qint64 at, qint64 pos, qint64 end, const TrackCodings& codings) {
  std::vector<std::pair<qint64, qint64>> trafs;
  const C walked = walkBoxes(s, pos, end, [&](quint32 type, qint64 start, qint64 stop) {
    if (type == fourcc("traf")) trafs.emplace_back(start, stop);
  });
  if (walked != C::complete) return walked;
  const quint64 size = quint64(s.size());
  quint64 dataEnd = quint64(at);  // where the data of the track fragment before ends
  for (const auto& [trafStart, trafEnd] : trafs) {
    struct Box {
      quint32 type;
      qint64 start, stop;
    };
    std::vector<Box> boxes;
    const C inTraf = walkBoxes(s, trafStart, trafEnd, [&](quint32 type, qint64 start, qint64 stop) {
      if (type == fourcc("tfhd") || type == fourcc("trun")) boxes.push_back({type, start, stop});
    });
    if (inTraf != C::complete) return inTraf;
    std::optional<quint64> base, defaultSize;
    VideoCoding coding;
    std::optional<quint64> next;  // where a run that does not say starts
    for (const Box& b : boxes) {
      if (b.stop - b.start < 8) return C::unknown;
      const quint32 flags = quint32(s.be(b.start, 4)) & 0xFFFFFF;
      qint64 p = b.start + 4;
      auto field = [&](int n) -> std::optional<quint64> {
        if (b.stop - p < n) return std::nullopt;
        const quint64 v = s.be(p, n);
        p += n;
        return v;
      };
      if (b.type == fourcc("tfhd")) {
        const auto track = field(4);
        base = (flags & 0x020000) ? quint64(at) : dataEnd;
        if (flags & 0x01) base = field(8);
        if (flags & 0x02) field(4);
        if (flags & 0x08) field(4);
        defaultSize = (flags & 0x10) ? field(4) : std::nullopt;
        if (track) {
          if (const auto found = codings.coding.find(*track); found != codings.coding.end()) coding = found->second;
          if (const auto found = codings.defaultSize.find(*track); !defaultSize && found != codings.defaultSize.end())
            defaultSize = found->second;
        }
        next = base;
        continue;
      }
      const auto count = field(4);
      const auto offset = (flags & 0x01) ? field(4) : std::nullopt;
      if (!count || (flags & 0x01 ? !offset || !base : !next)) continue;  // where its data starts is not told
      if (flags & 0x04) field(4);
      const qint64 perSample = 4 * qint64(((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) +
                                          ((flags & 0x800) != 0));
      const quint64 start = offset ? *base + quint64(qint64(qint32(quint32(*offset)))) : *next;
      quint64 length = 0, last = 0;
      if (flags & 0x200) {
        if (*count > quint64(b.stop - p) / quint64(perSample)) return C::unknown;
        for (quint64 i = 0; i < *count; ++i) {
          s.spend(1);
          if (flags & 0x100) field(4);
          last = *field(4);
          length += last;
          if (flags & 0x400) field(4);
          if (flags & 0x800) field(4);
        }
      } else if (defaultSize) {
        if (*defaultSize > 0 && *count > size / *defaultSize) return C::incomplete;
        last = *count > 0 ? *defaultSize : 0;
        length = *count * *defaultSize;
      } else {
        next.reset();  // how long its samples are is told elsewhere: where the next run starts is not known
        continue;
      }
      if (start > size || length > size - start) return C::incomplete;
      next = start + length;
      dataEnd = std::max(dataEnd, *next);
      if (*count > 0 && coding.kind != VideoCoding::none) {
        const C sample = judgeSample(s, qint64(*next - last), qint64(last), coding);
        if (sample != C::complete) return sample;
      }
    }
  }
  return C::complete;
}

// The index of a movie's fragments, which a writer adds at the end (its
// payload from `pos` to `end`): its boxes, each track's table ending in
// the number of a sample (counted from 1), and last its own length, told
// by the box that closes it.
C judgeFragmentIndex(Source& s, qint64 pos, qint64 end) {
  std::vector<std::pair<qint64, qint64>> tables;
  std::pair<qint64, qint64> last{-1, -1};
  quint32 lastType = 0;
  const C walked = walkBoxes(s, pos, end, [&](quint32 type, qint64 start, qint64 stop) {
    if (type == fourcc("tfra")) tables.emplace_back(start, stop);
    last = {start, stop};
    lastType = type;
  });
  if (walked != C::complete) return walked;
  for (const auto& [start, stop] : tables)
    if (stop - start >= 16 && s.be(start + 12, 4) > 0 && s.byte(stop - 1) == 0) return C::incomplete;
  const qint64 header = s.be(pos - 4, 4) == fourcc("mfra") ? 8 : 16;
  if (lastType != fourcc("mfro") || last.second - last.first < 8) return C::incomplete;
  return qint64(s.be(last.second - 4, 4)) == end - pos + header ? C::complete : C::incomplete;
}

// The metadata a writer adds to a movie's index (the payload of its
// `udta`, from `pos` to `end`), often last in the file: its boxes, and
// those of its `meta` (with or without a version and flags before them),
// of its list of items and of each item.
C walkUserData(Source& s, qint64 pos, qint64 end, int depth = 0) {
  C judged = C::complete;
  const C walked = walkBoxes(s, pos, end, [&](quint32 type, qint64 start, qint64 stop) {
    if (judged != C::complete || depth >= 3) return;
    if (type == fourcc("meta") && depth == 0) {
      const qint64 from = stop - start >= 4 && s.be(start, 4) == 0 ? start + 4 : start;
      judged = walkUserData(s, from, stop, depth + 1);
    } else if (type == fourcc("ilst") || depth == 2) {
      judged = walkUserData(s, start, stop, depth + 1);
    }
  });
  return walked != C::complete ? walked : judged;
}

// A movie (a motion photo's video, in a view of its own): its boxes lie
// within it, and so does the last sample of each of its tracks, the last
// picture of a video track whole. One its photo's metadata declares has
// its index (a recorder may write it last, after the data). With its
// index before its data, the zeros of a writer that has not reached its
// end lie in that last picture. An index that announces fragments (its
// samples in movie fragments that follow it) needs at least one of them,
// and the samples of each lie within the movie.
C judgeMovie(Source& s, bool declared) {
  Boxes top;
  const C boxes = childBoxes(s, 0, s.size(), &top);
  if (boxes != C::complete) return boxes;
  const auto moov = top.find(fourcc("moov"));
  if (moov == top.end()) return declared ? C::incomplete : C::complete;
  if (const auto mfra = top.find(fourcc("mfra")); mfra != top.end()) {
    const C index = judgeFragmentIndex(s, mfra->second.first, mfra->second.second);
    if (index != C::complete) return index;
  }
  C judged = C::complete;
  bool fragmented = false;
  TrackCodings codings;
  const C tracks = walkBoxes(s, moov->second.first, moov->second.second, [&](quint32 type, qint64 start, qint64 stop) {
    if (type == fourcc("trak") && judged == C::complete) judged = judgeTrack(s, start, stop, &codings);
    if (type == fourcc("udta") && judged == C::complete) judged = walkUserData(s, start, stop);
    if (type != fourcc("mvex") || judged != C::complete) return;
    fragmented = true;
    // Each track's defaults for its fragments: its number, its sample
    // description, duration and size.
    judged = walkBoxes(s, start, stop, [&](quint32 t, qint64 from, qint64 to) {
      if (t == fourcc("trex") && to - from >= 20) codings.defaultSize[s.be(from + 4, 4)] = s.be(from + 16, 4);
    });
  });
  if (tracks != C::complete) return tracks;
  if (judged != C::complete) return judged;
  if (!fragmented) return C::complete;
  bool fragments = false;
  const C walked = walkBoxes(s, 0, s.size(), [&](quint32 type, qint64 start, qint64 stop) {
    if (type != fourcc("moof") || judged != C::complete) return;
    fragments = true;
    // The box starts before its type, or before its type and long size.
    const qint64 at = s.be(start - 4, 4) == fourcc("moof") ? start - 8 : start - 16;
    judged = judgeFragment(s, at, start, stop, codings);
  });
  if (walked != C::complete) return walked;
  // Without a fragment, the index holds every sample when the index of
  // fragments, which a writer adds last, closes the movie.
  return fragments || top.count(fourcc("mfra")) ? judged : C::incomplete;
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

// An Exif item (the `n` bytes at `pos`): the offset of its TIFF header,
// then the header and the directories it leads to.
C judgeExifItem(Source& s, qint64 pos, qint64 n) {
  if (n < 4 + 8) return C::complete;
  const qint64 header = qint64(s.be(pos, 4));
  if (header > n - 4 - 8) return C::unknown;
  const qint64 at = pos + 4 + header;
  if (s.zeros(at, 4)) return C::incomplete;
  Source tiff(s, at, n - 4 - header);
  if (std::memcmp(tiff.at(0, 4), "II*\0", 4) == 0) return judgeTiff(tiff, true, false);
  if (std::memcmp(tiff.at(0, 4), "MM\0*", 4) == 0) return judgeTiff(tiff, false, false);
  return C::unknown;
}

// The item extents of an item location box (payload from `pos` to `end`)
// that lie in this file: each must lie within it, and the item whose data
// ends last must show its end as its kind does: coded data no zeros that
// no coder writes there, an Exif item its header and directories.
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
  // The extent that ends last: of which kind of item, where it starts, and
  // whether it is all of its item.
  quint64 lastEnd = 0, lastStart = 0;
  quint32 lastType = 0;
  bool lastWhole = false;
  // The coded data that ends last, and how many zeros cannot end it.
  quint64 codedEnd = 0;
  int codedTail = 0;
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
      if (base + offset + length >= lastEnd) {
        lastEnd = base + offset + length;
        lastStart = base + offset;
        lastType = type == types.end() ? 0 : type->second;
        lastWhole = extents == 1;
      }
      // The data's last extent.
      if (e + 1 == extents && tail > 0 && base + offset + length >= codedEnd) {
        codedEnd = base + offset + length;
        codedTail = length >= quint64(tail) ? tail : 0;
      }
    }
  }
  // A file filled in order has zeros from where its writer is to its end:
  // whenever that lies inside coded data, the data that ends last ends in
  // them; when it lies in an Exif item that ends the file's items, its
  // header or directories are zeros.
  if (codedTail > 0 && s.zeros(qint64(codedEnd) - codedTail, codedTail)) return C::incomplete;
  if (lastType == 0x45786966 && lastWhole) return judgeExifItem(s, qint64(lastStart), qint64(lastEnd - lastStart));
  return C::complete;
}

// Top-level boxes, then the extents the metadata's item locations name.
C judgeIsoMedia(Source& s) {
  std::pair<qint64, qint64> meta, iloc, iinf;
  // Space set aside after the last box: whether the boxes are whole is
  // told by what the metadata names.
  const C top = findBox(s, 0, s.size(), "meta", &meta, true);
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
  // The two values stored outside their entries that end last. A value may
  // be zero (a fraction 0/0 where none is known), but a file not yet filled
  // to its end has zeros over both (or over the only one). Values that are
  // zeros by their nature (a resolution, zoom ratio, subject distance or
  // lens of 0/0 where none is known, an empty comment, artist or
  // copyright, padding) tell nothing either way and are not counted: once
  // the directory that names them is whole, they are read as the values
  // they are.
  struct Span {
    quint64 at = 0, end = 0;
  } lastValues[2];
  // Where the structure ends: its header, directories, values, strips and
  // tiles all lie before.
  quint64 structureEnd = big ? 16 : 8;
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
      structureEnd = std::max(structureEnd, ifd + quint64(countSize) + entrySize * n + quint64(offsetSize));
      struct Values {
        quint64 count = 0, type = 0, at = 0;
      } offsets[3], counts[3];  // strips, tiles, a JPEG thumbnail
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
        const bool zerosByNature = tag == 282 || tag == 283 || tag == 0x9286 || tag == 0xEA1C || tag == 0x9206 ||
                                   tag == 0xA404 || tag == 0xA432 || tag == 315 || tag == 0x8298;
        if (bytes > quint64(offsetSize)) {
          structureEnd = std::max(structureEnd, at + bytes);
          if (zerosByNature) s.allowZeros(qint64(at), qint64(at + bytes));
        }
        if (bytes > quint64(offsetSize) && !zerosByNature && at != lastValues[0].at && at != lastValues[1].at) {
          const Span value{at, at + bytes};
          if (value.end >= lastValues[0].end)
            lastValues[1] = std::exchange(lastValues[0], value);
          else if (value.end > lastValues[1].end)
            lastValues[1] = value;
        }
        const Values v{count, type, at};
        if (tag == 259 && count == 1 && type == 3) compression = u(qint64(at), 2);
        if (tag == 273) offsets[0] = v;
        if (tag == 279) counts[0] = v;
        if (tag == 324) offsets[1] = v;
        if (tag == 325) counts[1] = v;
        if (tag == 513) offsets[2] = v;
        if (tag == 514) counts[2] = v;
        // Sub-directories: of further pictures, and the Exif, GPS and
        // interoperability directories.
        const bool directories = tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
        if (directories && (unit == 4 || unit == 8) && type != 5)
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
      for (int k = 0; k < 3; ++k) {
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
          structureEnd = std::max(structureEnd, *offset + *length);
          // Rows of pixels as they are: black ones are zeros.
          if (compression == 1 && k < 2) s.allowZeros(qint64(*offset), qint64(*offset + *length));
          if (*offset + *length >= lastEnd) {
            lastEnd = *offset + *length;
            lastCoded = (coded || k == 2) && *length >= 4;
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
  auto unwritten = [&s](const Span& v) {
    const qint64 n = std::min<qint64>(qint64(v.end - v.at), Source::kWindow);
    return v.end > 0 && s.zeros(qint64(v.end) - n, n);
  };
  if (unwritten(lastValues[0]) && (lastValues[1].end == 0 || unwritten(lastValues[1]))) return C::incomplete;
  s.allowZeros(qint64(structureEnd), s.size());
  return C::complete;
}

// Run-length coded pixels (`n` bytes at `pos`, of `bits` 8 or 4 a pixel):
// pairs of a count and a value, or after a zero an escape (the end of a
// line, of the bitmap, a move, or pixels as they are, padded to an even
// length). A writer ends them with the end of the bitmap; zeros to their
// end are ends of lines that never reach it.
C judgeRunLengths(Source& s, qint64 pos, qint64 n, quint64 bits) {
  const qint64 end = pos + n;
  while (end - pos >= 2) {
    s.spend(1);
    const uchar* pair = s.at(pos, 2);
    pos += 2;
    if (pair[0] != 0 || pair[1] == 0) continue;  // a run, the end of a line
    if (pair[1] == 1) return C::complete;         // the end of the bitmap
    if (pair[1] == 2) {                            // a move
      pos += 2;
      continue;
    }
    const qint64 bytes = bits == 4 ? (qint64(pair[1]) + 1) / 2 : qint64(pair[1]);
    pos += (bytes + 1) & ~qint64(1);
  }
  // Without its end: a writer that leaves it out, or one not yet there.
  return n >= 2 && s.zeros(end - 2, 2) ? C::incomplete : C::complete;
}

// An embedded colour profile (the `n` bytes at `pos`): its size and its
// signature in its header, its table of tags, and every tag's data starting
// with its type.
C judgeProfile(Source& s, qint64 pos, qint64 n) {
  constexpr qint64 kHeader = 128;
  if (n < kHeader + 4) return C::complete;
  if (s.zeros(pos, 4) || s.zeros(pos + 36, 4)) return C::incomplete;  // its size, "acsp"
  const qint64 tags = qint64(s.be(pos + kHeader, 4));
  if (tags == 0) return C::incomplete;
  for (qint64 i = 0; i < tags; ++i) {
    s.spend(1);
    const qint64 entry = kHeader + 4 + 12 * i;
    if (entry + 12 > n) return C::unknown;
    // Signatures and types are four characters, none of them zero; no tag
    // lies at the profile's start or is empty.
    const qint64 at = qint64(s.be(pos + entry + 4, 4)), size = qint64(s.be(pos + entry + 8, 4));
    if (s.byte(pos + entry + 3) == 0 || at == 0 || size == 0) return C::incomplete;  // not yet written
    if (size < 4 || at > n || size > n - at) return C::unknown;
    if (s.byte(pos + at + 3) == 0) return C::incomplete;
  }
  return C::complete;
}

// A BMP: its headers, then its pixels and any colour profile, each where
// and as long as the headers declare; pixels coded in runs reach their
// end, a profile its header.
C judgeBmp(Source& s) {
  if (!s.has(0, 18)) return C::incomplete;
  const qint64 pixelsAt = qint64(s.le(10, 4)), header = qint64(s.le(14, 4));
  if (header == 0) return C::incomplete;  // no header written here yet
  if (header < 12 || header > 1024 || pixelsAt < 14 + header) return C::unknown;
  if (!s.has(14, header)) return C::incomplete;
  qint64 width, height;
  quint64 bits, compression = 0, imageSize = 0;
  if (header == 12) {  // the oldest header: 16-bit sizes
    width = qint64(s.le(18, 2));
    height = qint64(s.le(20, 2));
    bits = s.le(24, 2);
  } else {
    if (header < 40) return C::unknown;
    width = qint64(qint32(s.le(18, 4)));
    height = qint64(qint32(s.le(22, 4)));
    bits = s.le(28, 2);
    compression = s.le(30, 4);
    imageSize = s.le(34, 4);
  }
  if (bits == 0 && width == 0 && height == 0) return C::incomplete;  // a header not yet filled
  if (width <= 0 || height == 0 || bits == 0 || bits > 64) return C::unknown;
  quint64 pixels;
  const bool rows = compression == 0 || compression == 3 || compression == 6;
  if (rows) {  // rows of pixels as they are
    const quint64 row = (quint64(width) * bits + 31) / 32 * 4;
    pixels = row * quint64(std::abs(height));
  } else {  // compressed: the header tells how much
    if (imageSize == 0) return C::unknown;
    pixels = imageSize;
  }
  const quint64 size = quint64(s.size());
  if (pixels > size || quint64(pixelsAt) > size - pixels) return C::incomplete;
  if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
    const C runs = judgeRunLengths(s, pixelsAt, qint64(pixels), bits);
    if (runs != C::complete) return runs;
  }
  // Black rows are zeros.
  if (rows) s.allowZeros(pixelsAt, pixelsAt + qint64(pixels));
  qint64 structureEnd = pixelsAt + qint64(pixels);
  // A profile of its own, after the pixels: where the header says.
  if (header >= 124 && s.le(14 + 56, 4) == 0x4D424544) {  // "MBED"
    const quint64 at = 14 + s.le(14 + 112, 4), length = s.le(14 + 116, 4);
    if (at > size || length > size - at) return C::incomplete;
    const C profile = judgeProfile(s, qint64(at), qint64(length));
    if (profile != C::complete) return profile;
    structureEnd = std::max(structureEnd, qint64(at + length));
  }
  s.allowZeros(structureEnd, s.size());
  return C::complete;
}

// What telling a file's parts not yet written may cost: as much as the
// walk may read, each part found (and each look at the file system's map)
// counted as a piece read, about what asking for it takes. A file in more
// pieces than that is not told.
struct PartsBudget {
  qint64 left = kBudget;
  bool spend() { return (left -= Source::kPiece) >= 0; }
};

// The space set aside and not yet written (as fallocate leaves it) that the
// file system maps within the first `end` bytes of the file open as `fd`,
// added to `parts`; whether there is any. Written data stays marked so
// until it reaches the disk: with `sync`, the file's data is written out
// first. A file system that does not tell has none; a file in more pieces
// than `budget` lets be looked through is not told (false in `told`).
bool reservedParts(int fd, qint64 end, bool sync, std::vector<Span>* parts, PartsBudget& budget, bool* told) {
  constexpr int kExtents = 256;
  std::vector<quint64> storage((sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)) / sizeof(quint64) + 1);
  auto* map = reinterpret_cast<struct fiemap*>(storage.data());
  quint64 from = 0;
  bool any = false;
  for (int call = 0; from < quint64(end); ++call) {
    if (!budget.spend()) {
      *told = false;
      return any;
    }
    std::fill(storage.begin(), storage.end(), 0);
    map->fm_start = from;
    map->fm_length = quint64(end) - from;
    map->fm_flags = sync && call == 0 ? FIEMAP_FLAG_SYNC : 0;
    map->fm_extent_count = kExtents;
    int done;
    do done = ::ioctl(fd, FS_IOC_FIEMAP, map);
    while (done != 0 && errno == EINTR);
    if (done != 0 || map->fm_mapped_extents == 0) return any;
    for (quint32 i = 0; i < map->fm_mapped_extents && i < quint32(kExtents); ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      if ((e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) && e.fe_logical < quint64(end)) {
        any = true;
        if (!budget.spend()) {
          *told = false;
          return any;
        }
        parts->emplace_back(qint64(e.fe_logical), qint64(std::min(e.fe_logical + e.fe_length, quint64(end))));
      }
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return any;
      from = std::max(from, e.fe_logical + e.fe_length);
    }
  }
  return any;
}

// The parts of the first `end` bytes of the file open as `fd` that have
// not been written yet, as its file system tells: holes, and space set
// aside. The first look is cheap; space seen set aside is looked at again
// once what has been written to it is on the disk. Answers whether every
// such part is in `parts`: a file in more pieces than can be looked through
// within the budget is not told whole, however few of them are holes.
bool unwrittenParts(int fd, qint64 end, std::vector<Span>* parts) {
  PartsBudget budget;
  qint64 at = 0;
  while (at < end) {
    if (!budget.spend()) return false;
    const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) parts->emplace_back(at, end);  // a hole to the end
      break;
    }
    if (qint64(data) > at) parts->emplace_back(at, std::min(qint64(data), end));
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) break;
    at = qint64(hole);
  }
  bool told = true;
  std::vector<Span> reserved;
  if (reservedParts(fd, end, false, &reserved, budget, &told)) {
    reserved.clear();
    reservedParts(fd, end, true, &reserved, budget, &told);
    parts->insert(parts->end(), reserved.begin(), reserved.end());
  }
  if (!told) return false;
  // One part for each run of them.
  std::sort(parts->begin(), parts->end());
  std::vector<Span> runs;
  for (const Span& p : *parts) {
    if (!runs.empty() && p.first <= runs.back().second)
      runs.back().second = std::max(runs.back().second, p.second);
    else
      runs.push_back(p);
  }
  *parts = std::move(runs);
  return true;
}

// Whether every one of `parts` lies where `allowed` lets zeros be.
bool within(const std::vector<Span>& parts, std::vector<Span> allowed) {
  std::sort(allowed.begin(), allowed.end());
  std::vector<Span> merged;
  for (const Span& a : allowed) {
    if (!merged.empty() && a.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, a.second);
    else
      merged.push_back(a);
  }
  return std::all_of(parts.begin(), parts.end(), [&merged](const Span& p) {
    auto it = std::upper_bound(merged.begin(), merged.end(), Span{p.first, LLONG_MAX});
    return it != merged.begin() && std::prev(it)->first <= p.first && p.second <= std::prev(it)->second;
  });
}

// Whether the photo of `size` bytes that `read` gives holds nothing but
// zeros, holes stepped over; not told (false) past the reading budget.
bool onlyZeros(qint64 size, const PhotoReader& read, const PhotoDataFrom& dataFrom) {
  Budget budget;
  Source s(size, read, dataFrom, budget);
  try {
    return s.nextNonZero(0) >= size;
  } catch (const Unjudgeable&) {
  } catch (const OverBudget&) {
  }
  return false;
}

// The photo's structure, walked within `budget`, which gathers where its
// format allows zeros.
PhotoCompleteness judgeStructure(qint64 size, const PhotoReader& read, const PhotoDataFrom& dataFrom, Budget& budget) {
  // Every photo format starts with a signature, or a box's type, within
  // its first bytes: none of them all zeros.
  constexpr qint64 kHeader = 8;
  if (size <= 0) return C::unwritten;
  Source s(size, read, dataFrom, budget);
  enum class Format { jpeg, png, gif, iso, tiff, bmp, other } format = Format::other;
  JpegTrailer trailer;
  try {
    if (s.zeros(0, std::min(size, kHeader))) return C::unwritten;
    if (size < 4) return C::unknown;
    const qint64 n = std::min<qint64>(size, 12);
    const uchar* head = s.at(0, n);
    if (head[0] == 0xFF && head[1] == 0xD8) format = Format::jpeg;
    else if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) format = Format::png;
    else if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) format = Format::gif;
    else if (n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) format = Format::iso;
    else if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
             std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)
      format = Format::tiff;
    else if (head[0] == 'B' && head[1] == 'M') format = Format::bmp;
    switch (format) {
      case Format::jpeg: return judgeJpeg(s, &trailer);
      case Format::png: return judgePng(s);
      case Format::gif: return judgeGif(s);
      case Format::iso: {
        const C judged = judgeIsoMedia(s);
        return judged == C::complete && budget.zerosAfterBoxes >= 0 ? C::incomplete : judged;
      }
      case Format::tiff: return judgeTiff(s, head[0] == 'I', head[2] == '+' || head[3] == '+');
      case Format::bmp: return judgeBmp(s);
      case Format::other: return C::unknown;
    }
  } catch (const Unjudgeable&) {
    return C::unknown;
  } catch (const OverBudget&) {
  }
  // Past the budget: what seeking to the ends tells.
  budget.left = kEndBudget;
  try {
    switch (format) {
      case Format::jpeg: return judgeJpegByItsEnd(s, trailer);
      case Format::png: return judgePngByItsEnd(s);
      case Format::gif: return s.endsInZeros(Source::kWindow) ? C::incomplete : C::unknown;
      default: return C::unknown;
    }
  } catch (const Unjudgeable&) {
  } catch (const OverBudget&) {
  }
  return C::unknown;
}

}  // namespace

PhotoCompleteness judgePhoto(qint64 size, const PhotoReader& read, const PhotoDataFrom& dataFrom) {
  Budget budget;
  return judgeStructure(size, read, dataFrom, budget);
}

PhotoCompleteness judgePhotoFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return C::unknown;
  struct stat st {};
  PhotoCompleteness result = C::unknown;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const qint64 size = qint64(st.st_size);
    const PhotoReader read = [fd](qint64 offset, char* into, qint64 length) -> qint64 {
          qint64 done = 0;
          while (done < length) {
            const ssize_t n = ::pread(fd, into + done, size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += n;
          }
          return done;
    };
    // The run of data last found is remembered: a file without holes is
    // asked about once.
    const PhotoDataFrom dataFrom = [fd, size, runStart = qint64(0), runEnd = qint64(0)](qint64 offset) mutable -> qint64 {
          if (offset >= runStart && offset < runEnd) return offset;
          const off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
          if (data < 0) return errno == ENXIO ? size : offset;  // only a hole to the end; or nothing known
          const off_t hole = ::lseek(fd, data, SEEK_HOLE);
          runStart = qint64(data);
          runEnd = hole < 0 ? qint64(data) + 1 : qint64(hole);
          return qint64(data);
    };
    Budget budget;
    result = judgeStructure(size, read, dataFrom, budget);
    // A part not yet written where its format allows zeros (a sparse copy
    // leaves such) makes the photo sparse: whole once it stays so, unless a
    // writer's pieces are still to come there, which only time tells;
    // anywhere else it may be a piece still to come, although the pieces
    // written so far reach the structure's end. Without one, a file of
    // nothing but zeros holds them as written.
    std::vector<Span> parts;
    const bool told = size > 0 && unwrittenParts(fd, size, &parts);
    const bool unwritten = !told || !parts.empty();
    // Boxes whole up to zeros that no one wrote (from the first block on
    // that holds nothing but them) are whole but for that space, which is
    // set aside or still to be written: sparse.
    const qint64 block = std::max<qint64>(st.st_blksize, 512);
    if (result == C::incomplete && budget.zerosAfterBoxes >= 0 && told &&
        std::any_of(parts.begin(), parts.end(), [&](const Span& p) {
          return p.second == size && p.first <= budget.zerosAfterBoxes + block;
        }))
      result = C::complete;
    if (result != C::unwritten && unwritten && !(told && within(parts, budget.zerosAllowed)))
      result = result == C::incomplete ? C::incomplete : C::holes;
    else if (result == C::complete && unwritten)
      result = C::sparse;
    if (result == C::unwritten && size > 0 && !unwritten && onlyZeros(size, read, dataFrom)) result = C::zeros;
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
