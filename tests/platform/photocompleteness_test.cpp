// Whether a photo has been written to its end, told by its own structure:
// small photos of each format, whole, cut short and with data after them.
#include "platform/PhotoCompleteness.h"

#include "NoisyPicture.h"
#include "TestSupport.h"

#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

using vp::PhotoCompleteness;

namespace {

QByteArray bytes2(int a, int b) {
  const char pair[2] = {char(a), char(b)};
  return QByteArray(pair, 2);
}
QByteArray be16(int v) { return bytes2(v >> 8, v); }
QByteArray be32(quint32 v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }
QByteArray le16(int v) { return bytes2(v, v >> 8); }
QByteArray le32(quint32 v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }

QByteArray jpegSegment(int marker, const QByteArray& payload) {
  return bytes2(0xFF, marker) + be16(int(payload.size()) + 2) + payload;
}

// A JPEG's markers around entropy-coded data that holds stuffed bytes and
// restart markers; its header carries an end marker inside a segment (as an
// embedded thumbnail does).
QByteArray jpeg() {
  QByteArray j("\xFF\xD8", 2);
  j += jpegSegment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  j += jpegSegment(0xE1, QByteArray("Exif\0\0\xFF\xD8\x01\x02\xFF\xD9", 12));
  j += jpegSegment(0xDB, QByteArray(65, '\x01'));
  j += jpegSegment(0xC0, QByteArray("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
  j += jpegSegment(0xC4, QByteArray(20, '\x02'));
  j += jpegSegment(0xDA, QByteArray("\x01\x01\0\0\x3F\0", 6));
  j += QByteArray("\x12\x34\xFF\x00\x56\xFF\xD0\x78\x9A\xBC", 10);
  j += jpegSegment(0xC4, QByteArray(8, '\x03'));  // a second scan's table, as progressive files have
  j += jpegSegment(0xDA, QByteArray("\x01\x01\0\0\x3F\0", 6));
  j += QByteArray("\xDE\xAD\xFF\x00\xBE\xEF", 6);
  j += QByteArray("\xFF\xD9", 2);
  return j;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
  return be32(quint32(data.size())) + QByteArray(type, 4) + data + QByteArray(4, '\0');
}

// The end chunk, with its check value (the same in every PNG).
QByteArray pngEnd() { return be32(0) + QByteArray("IEND\xAE\x42\x60\x82", 8); }

QByteArray png() {
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(13, '\x01')) +
         pngChunk("IDAT", QByteArray(40, '\x7F')) + pngChunk("IDAT", QByteArray(9, '\x3B')) + pngEnd();
}

// A GIF with a global colour table, an extension and one image whose data
// holds trailer bytes.
QByteArray gif() {
  QByteArray g("GIF89a", 6);
  g += le16(2) + le16(2) + QByteArray("\x80\0\0", 3) + QByteArray(6, '\x3B');  // 2 colours
  g += QByteArray("\x21\xF9\x04\x01\0\0\0\0", 8);
  g += QByteArray("\x2C\0\0\0\0\x02\0\x02\0\0", 10) + QByteArray("\x02\x03\x3B\x3B\x3B\x00", 6);
  g += QByteArray("\x3B", 1);
  return g;
}

QByteArray box(const char* type, const QByteArray& payload) {
  return be32(quint32(payload.size() + 8)) + QByteArray(type, 4) + payload;
}

// An ISO media image: its item's bytes lie in the data box that follows
// the metadata (and the boxes `between`), and the location box names them
// by file offset.
QByteArray heif(const QByteArray& between = {}) {
  const QByteArray ftyp = box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
  const QByteArray data(300, '\x55');
  auto meta = [&](quint32 offset) {
    QByteArray iloc = QByteArray("\x01\0\0\0", 4) + QByteArray("\x44\x00", 2) + be16(1);  // v1, 4-byte fields
    iloc += be16(1) + be16(0) + be16(0) + be16(1) + be32(offset) + be32(quint32(data.size()));
    return box("meta", QByteArray(4, '\0') + box("hdlr", QByteArray(20, '\0')) + box("iloc", iloc));
  };
  const quint32 offset = quint32(ftyp.size() + meta(0).size() + between.size() + 8);
  return ftyp + meta(offset) + between + box("mdat", data);
}

// A TIFF of one strip, its resolution stored outside its entry, and its
// directory at the end; little- or big-endian.
QByteArray tiff(bool little) {
  auto u16 = [&](int v) { return little ? le16(v) : be16(v); };
  auto u32 = [&](quint32 v) { return little ? le32(v) : be32(v); };
  const QByteArray strip(64, '\x11');
  const quint32 resolutionAt = 8 + quint32(strip.size());
  const quint32 ifdAt = resolutionAt + 8;
  QByteArray t = (little ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4)) + u32(ifdAt) + strip + u32(72) + u32(1);
  auto entry = [&](int tag, int type, quint32 count, quint32 value) {
    QByteArray v = type == 3 && count == 1 ? u16(int(value)) + QByteArray(2, '\0') : u32(value);
    return u16(tag) + u16(type) + u32(count) + v;
  };
  t += u16(5) + entry(256, 3, 1, 8) + entry(257, 3, 1, 8) + entry(273, 4, 1, 8) + entry(279, 4, 1, quint32(strip.size())) +
       entry(282, 5, 1, resolutionAt) + u32(0);
  return t;
}

// A TIFF laid out as a raw camera's: a small preview first, its
// directory naming as its sub-directory the full picture, whose strip is
// the last thing in the file.
QByteArray tiffWithSubDirectory() {
  auto entry = [](int tag, int type, quint32 count, quint32 value) {
    return le16(tag) + le16(type) + le32(count) + (type == 3 ? le16(int(value)) + le16(0) : le32(value));
  };
  const QByteArray preview(16, '\x22'), full(200, '\x33');
  const quint32 mainAt = 8, previewAt = mainAt + 2 + 12 * 5 + 4, subAt = previewAt + quint32(preview.size());
  const quint32 fullAt = subAt + 2 + 12 * 4 + 4;
  QByteArray t = QByteArray("II*\0", 4) + le32(mainAt);
  t += le16(5) + entry(256, 3, 1, 4) + entry(257, 3, 1, 4) + entry(273, 4, 1, previewAt) +
       entry(279, 4, 1, quint32(preview.size())) + entry(330, 13, 1, subAt) + le32(0);
  t += preview;
  t += le16(4) + entry(256, 3, 1, 10) + entry(257, 3, 1, 20) + entry(273, 4, 1, fullAt) +
       entry(279, 4, 1, quint32(full.size())) + le32(0);
  return t + full;
}

// A BMP of 5 x 3 pixels at 24 bits (rows padded to 16 bytes), its headers
// telling where its pixels start; `header` 40 or 12 (the oldest kind).
QByteArray bmp(int header = 40) {
  const QByteArray pixels(16 * 3, '\x44');
  const int pixelsAt = 14 + header;
  QByteArray b = QByteArray("BM", 2) + le32(quint32(pixelsAt + pixels.size())) + le32(0) + le32(quint32(pixelsAt));
  if (header == 12)
    b += le32(12) + le16(5) + le16(3) + le16(1) + le16(24);
  else
    b += le32(40) + le32(5) + le32(3) + le16(1) + le16(24) + le32(0) + le32(quint32(pixels.size())) + QByteArray(16, '\0');
  return b + pixels;
}

// A BMP of 8 x 4 pixels coded in runs (RLE8, or RLE4 with `bits` 4): runs
// (one of colour 0), pixels as they are (padded to an even length), a move,
// the ends of lines and, last, the end of the bitmap.
QByteArray rleBmp(int bits) {
  const QByteArray runs = bits == 8 ? QByteArray("\x04\x01\x00\x04\x02\x03\x00\x01\x00\x00"
                                                 "\x08\x02\x00\x00"
                                                 "\x00\x03\x01\x02\x03\x00\x05\x00\x00\x00"
                                                 "\x00\x02\x01\x00\x07\x01\x00\x00\x00\x01", 34)
                                    : QByteArray("\x08\x12\x00\x00"
                                                 "\x00\x05\x12\x30\x10\x00\x03\x00\x00\x00"
                                                 "\x06\x21\x02\x00\x00\x00"
                                                 "\x00\x02\x01\x00\x07\x33\x00\x01", 28);
  const QByteArray palette = le32(0) + le32(0x00FF0000) + le32(0x0000FF00) + le32(0x000000FF);
  const int pixelsAt = 14 + 40 + int(palette.size());
  return QByteArray("BM", 2) + le32(quint32(pixelsAt + runs.size())) + le32(0) + le32(quint32(pixelsAt)) + le32(40) +
         le32(8) + le32(4) + le16(1) + le16(bits) + le32(bits == 8 ? 1 : 2) + le32(quint32(runs.size())) + le32(2835) +
         le32(2835) + le32(4) + le32(0) + palette + runs;
}

// A colour profile's header (its size and signature, the rest zeros but
// for its kind), its table of tags and their data: a white point, then a
// text whose last bytes are zeros.
QByteArray iccProfile() {
  const QByteArray white = QByteArray("XYZ ", 4) + QByteArray(4, '\0') + be32(0xF6D6) + be32(0x10000) + be32(0xD32D);
  const QByteArray text = QByteArray("text", 4) + QByteArray(4, '\0') + QByteArray("none\0\0\0\0", 8);
  const quint32 tableEnd = 128 + 4 + 2 * 12;
  const QByteArray table = be32(2) + QByteArray("wtpt", 4) + be32(tableEnd) + be32(quint32(white.size())) +
                           QByteArray("cprt", 4) + be32(tableEnd + quint32(white.size())) + be32(quint32(text.size()));
  const quint32 size = tableEnd + quint32(white.size() + text.size());
  QByteArray header = be32(size) + QByteArray(4, '\0') + be32(0x04300000) + QByteArray("mntrRGB XYZ ", 12) +
                      QByteArray(12, '\0') + QByteArray("acsp", 4);
  header += QByteArray(128 - header.size(), '\0');
  return header + table + white + text;
}

// A BMP with the newest header (124 bytes): 4 x 2 pixels at 24 bits, then
// its own colour profile.
QByteArray bmpWithProfile() {
  const QByteArray pixels = QByteArray("\x10\x20\x30\x00\x00\x00\x40\x50\x60\x70\x80\x90", 12) +
                            QByteArray("\xA0\xB0\xC0\xD0\xE0\xF0\x00\x00\x00\x01\x02\x03", 12);
  const QByteArray profile = iccProfile();
  const quint32 pixelsAt = 14 + 124, profileAt = 124 + quint32(pixels.size());  // from the header's start
  QByteArray header = le32(124) + le32(4) + le32(2) + le16(1) + le16(24) + le32(0) + le32(quint32(pixels.size())) +
                      le32(2835) + le32(2835) + le32(0) + le32(0);
  header += le32(0x00FF0000) + le32(0x0000FF00) + le32(0x000000FF) + le32(0) + le32(0x4D424544);  // masks, "MBED"
  header += QByteArray(36 + 12, '\0') + le32(4) + le32(profileAt) + le32(quint32(profile.size())) + le32(0);
  return QByteArray("BM", 2) + le32(pixelsAt + quint32(pixels.size() + profile.size())) + le32(0) + le32(pixelsAt) +
         header + pixels + profile;
}

// A little-endian TIFF: `strip` after its header, then its directories
// (a second one is the first's Exif directory), then the values longer than
// four bytes, in the order of their entries.
struct Entry {
  int tag, type;
  quint32 count;
  QByteArray value;
};
QByteArray tiffOf(const QByteArray& strip, std::vector<std::vector<Entry>> directories) {
  auto size = [](const std::vector<Entry>& d) { return quint32(2 + 12 * d.size() + 4); };
  if (directories.size() == 2) directories[0].push_back({34665, 4, 1, {}});
  const quint32 firstAt = 8 + quint32(strip.size()), exifAt = firstAt + size(directories[0]);
  quint32 valueAt = firstAt;
  for (const auto& d : directories) valueAt += size(d);
  QByteArray dirs, values;
  for (const auto& d : directories) {
    dirs += le16(int(d.size()));
    for (const Entry& e : d) {
      QByteArray v = e.tag == 34665 ? le32(exifAt) : e.value;
      if (v.size() > 4) {
        values += v;
        v = le32(valueAt);
        valueAt += quint32(e.value.size());
      }
      dirs += le16(e.tag) + le16(e.type) + le32(e.count) + v + QByteArray(4 - v.size(), '\0');
    }
    dirs += le32(0);
  }
  return QByteArray("II*\0", 4) + le32(firstAt) + strip + dirs + values;
}

// The directories of a picture of one strip of 64 bytes.
std::vector<Entry> stripEntries() {
  return {{256, 3, 1, le16(8)}, {257, 3, 1, le16(8)}, {273, 4, 1, le32(8)}, {279, 4, 1, le32(64)}};
}

// Exif as a camera writes it, ending in its empty comment, and Windows's
// padding after it.
std::vector<Entry> exifEndingInPadding() {
  return {{0x9003, 2, 20, QByteArray("2024:05:01 10:00:00\0", 20)},
          {0x9004, 2, 20, QByteArray("2024:05:01 10:00:00\0", 20)},
          {0x9286, 7, 264, QByteArray(264, '\0')},
          {0xEA1C, 7, 2060, QByteArray(2060, '\0')}};
}

// A JPEG whose multi-picture index names a second picture after its own
// end marker (as cameras store a preview or a gain map).
QByteArray jpegWithSecondPicture() {
  const QByteArray second = jpeg();
  QByteArray first = jpeg();
  // The index: a little-endian TIFF header, one directory of one entry of
  // two 16-byte image entries; offsets count from the TIFF header.
  auto index = [&](quint32 secondAt, quint32 firstSize) {
    QByteArray entries = le32(0x20030000) + le32(firstSize) + le32(0) + le32(0);
    entries += le32(0) + le32(quint32(second.size())) + le32(secondAt) + le32(0);
    return QByteArray("MPF\0", 4) + QByteArray("II*\0", 4) + le32(8) + le16(1) + le16(0xB002) + le16(7) + le32(32) +
           le32(8 + 2 + 12 + 4) + le32(0) + entries;
  };
  const QByteArray segment = jpegSegment(0xE2, index(0, 0));
  const int tiffAt = 2 + 4 + 4;  // after the start marker, the segment's marker and length, and the name
  const quint32 firstSize = quint32(first.size() + segment.size());
  first.insert(2, jpegSegment(0xE2, index(firstSize - quint32(tiffAt), firstSize)));
  return first + second;
}

QByteArray box(const char* type, const QByteArray& payload);

// How a motion photo's metadata tells of its video: by the length of its
// item in the container's directory, by its offset from the end (the older
// form), or only that there is one.
enum class Declared { length, offset, flagOnly };

// A JPEG with `description` as its XMP.
QByteArray withXmp(const QByteArray& picture, const QByteArray& description) {
  const QByteArray xmp = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + "<x:xmpmeta>" + description + "</x:xmpmeta>";
  return QByteArray(picture).insert(2, jpegSegment(0xE1, xmp));
}

// A motion photo: a JPEG (`picture`), its metadata declaring the video
// that follows its end marker and ends the file.
QByteArray motionPhoto(const QByteArray& video, Declared how = Declared::length, const QByteArray& picture = jpeg()) {
  QByteArray description;
  if (how == Declared::length)
    description = "<rdf:Description GCamera:MotionPhoto=\"1\"><Container:Directory><rdf:Seq>"
                  "<rdf:li><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\"/></rdf:li>"
                  "<rdf:li><Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
                  QByteArray::number(video.size()) + "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>";
  else if (how == Declared::offset)
    description = "<rdf:Description GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
                  QByteArray::number(video.size()) + "\"/>";
  else
    description = "<rdf:Description GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\"/>";
  return withXmp(picture, description) + video;
}

QByteArray motionPhoto() {
  return motionPhoto(box("ftyp", QByteArray("mp42\0\0\0\0", 8)) + box("mdat", QByteArray(3000, '\x5A')) +
                     box("moov", box("mvhd", QByteArray(100, '\x01'))));
}

QByteArray fullBox(const char* type, const QByteArray& payload) { return box(type, QByteArray(4, '\0') + payload); }

// A track of a movie: its kind, its sample description and its samples,
// chunk by chunk.
struct Track {
  const char* handler;
  QByteArray description;
  std::vector<std::vector<QByteArray>> chunks;
};

// A movie as a writer that keeps room for its index at the start makes it:
// its index, then its data box with the chunks in the `order` given (as
// track and chunk); with `indexLast`, as a recorder that writes its index
// once it has its data: the data box, then the index.
QByteArray movie(const std::vector<Track>& tracks, const std::vector<std::pair<int, int>>& order,
                 bool indexLast = false) {
  const QByteArray ftyp = box("ftyp", QByteArray("isom\0\0\2\0isommp41", 16));
  std::map<std::pair<int, int>, quint32> offsets;
  auto moov = [&] {
    QByteArray m = fullBox("mvhd", QByteArray(96, '\0'));
    for (size_t t = 0; t < tracks.size(); ++t) {
      const Track& track = tracks[t];
      QByteArray stsc = be32(quint32(track.chunks.size())), sizes, stco = be32(quint32(track.chunks.size()));
      quint32 samples = 0;
      for (size_t c = 0; c < track.chunks.size(); ++c) {
        stsc += be32(quint32(c + 1)) + be32(quint32(track.chunks[c].size())) + be32(1);
        for (const QByteArray& sample : track.chunks[c]) sizes += be32(quint32(sample.size()));
        samples += quint32(track.chunks[c].size());
        stco += be32(offsets[{int(t), int(c)}]);
      }
      const QByteArray stbl = fullBox("stsd", be32(1) + track.description) + fullBox("stts", be32(0)) +
                              fullBox("stsc", stsc) + fullBox("stsz", be32(0) + be32(samples) + sizes) + fullBox("stco", stco);
      const QByteArray hdlr = fullBox("hdlr", be32(0) + QByteArray(track.handler, 4) + QByteArray(13, '\0'));
      m += box("trak", fullBox("tkhd", QByteArray(80, '\0')) +
                           box("mdia", fullBox("mdhd", QByteArray(20, '\0')) + hdlr + box("minf", box("stbl", stbl))));
    }
    return box("moov", m);
  };
  const qsizetype dataAt = ftyp.size() + (indexLast ? 0 : moov().size()) + 8;
  QByteArray data;
  for (const auto& [t, c] : order) {
    offsets[{t, c}] = quint32(dataAt + data.size());
    for (const QByteArray& sample : tracks[size_t(t)].chunks[size_t(c)]) data += sample;
  }
  return indexLast ? ftyp + box("mdat", data) + moov() : ftyp + moov() + box("mdat", data);
}

QByteArray visualEntry(const char* type, const QByteArray& config) { return box(type, QByteArray(78, '\0') + config); }

// Coded data with zeros in it, in the middle and near its end, ending in
// `last`.
QByteArray codedBytes(int n, int seed, char last) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = i % 7 == 3 ? '\0' : char(seed * 31 + i * 13 + 1);
  b[n - 3] = b[n - 2] = '\0';
  b[n - 1] = last;
  return b;
}

// A picture of NAL units, each after its length in `lengthSize` bytes.
QByteArray nalSample(int lengthSize, int seed) {
  QByteArray sample;
  for (int unit = 0; unit < 3; ++unit) {
    const QByteArray nal = codedBytes(20 + 9 * unit + seed, seed + unit, '\x80');
    sample += (lengthSize == 4 ? be32(quint32(nal.size())) : be16(int(nal.size()))) + nal;
  }
  return sample;
}

// A picture of AV1 OBUs: a temporal delimiter, a sequence header (in the
// first) and a frame.
QByteArray obuSample(int seed) {
  QByteArray sample("\x12\x00", 2);
  if (seed == 0) sample += QByteArray("\x0A\x0B", 2) + codedBytes(11, 5, '\x40');
  const QByteArray frame = codedBytes(150 + seed, seed, '\x37');
  return sample + QByteArray("\x32", 1) + bytes2(0x80 | (frame.size() & 0x7F), int(frame.size() >> 7)) + frame;
}

enum class Codec { h264, hevc, av1 };

// A motion photo's video: a video track of three pictures in two chunks,
// and a track of motion data whose sample ends in zeros; with `dataLast`
// that sample ends the file, else the video's last picture does.
QByteArray motionVideo(Codec codec, bool dataLast = false, bool indexLast = false) {
  QByteArray description;
  std::vector<QByteArray> pictures;
  for (int i = 0; i < 3; ++i)
    pictures.push_back(codec == Codec::av1 ? obuSample(i) : nalSample(codec == Codec::h264 ? 4 : 2, i));
  if (codec == Codec::h264) description = visualEntry("avc1", box("avcC", QByteArray("\x01\x64\x00\x1F\xFF\xE0\x00", 7)));
  if (codec == Codec::hevc) description = visualEntry("hvc1", box("hvcC", QByteArray(21, '\x01') + QByteArray("\xF1\x00", 2)));
  if (codec == Codec::av1) description = visualEntry("av01", box("av1C", QByteArray("\x81\x00\x0C\x00", 4)));
  const Track video{"vide", description, {{pictures[0], pictures[1]}, {pictures[2]}}};
  const Track motion{"meta", box("mett", QByteArray(8, '\0') + QByteArray("application/motion\0", 19)),
                     {{QByteArray("\x01\x02\x03\x04", 4) + QByteArray(12, '\0')}}};
  return dataLast ? movie({video, motion}, {{0, 0}, {0, 1}, {1, 0}}, indexLast)
                  : movie({video, motion}, {{0, 0}, {1, 0}, {0, 1}}, indexLast);
}

// A fragmented movie: its index announces fragments, and with `fragments`
// one follows it, a picture in its data box.
QByteArray fragmentedVideo(bool fragments) {
  const QByteArray ftyp = box("ftyp", QByteArray("iso6\0\0\2\0iso6mp41", 16));
  const QByteArray moov = box("moov", fullBox("mvhd", QByteArray(96, '\0')) + box("mvex", fullBox("trex", QByteArray(20, '\0'))));
  if (!fragments) return ftyp + moov;
  const QByteArray picture = nalSample(4, 1);
  // Its run: a data offset (from the fragment's start) and one sample's size.
  auto moof = [&](quint32 dataOffset) {
    const QByteArray trun = box("trun", be32(0x000201) + be32(1) + be32(dataOffset) + be32(quint32(picture.size())));
    return box("moof", fullBox("mfhd", be32(1)) + box("traf", box("tfhd", be32(0x020000) + be32(1)) + trun));
  };
  return ftyp + moov + moof(quint32(moof(0).size() + 8)) + box("mdat", picture);
}

// An ISO media image whose Exif item (its header, then a TIFF directory)
// lies after the coded picture, last in the file.
QByteArray heifWithExifLast(const QByteArray& tiff) {
  const QByteArray ftyp = box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
  const QByteArray coded(300, '\x55');
  const QByteArray exif = be32(6) + QByteArray("Exif\0\0", 6) + tiff;
  auto infe = [](int id, const char* type) {
    return box("infe", QByteArray("\x02\0\0\0", 4) + be16(id) + be16(0) + QByteArray(type, 4) + QByteArray(1, '\0'));
  };
  const QByteArray iinf = box("iinf", QByteArray(4, '\0') + be16(2) + infe(1, "hvc1") + infe(2, "Exif"));
  auto meta = [&](quint32 dataAt) {
    QByteArray iloc = QByteArray("\x01\0\0\0", 4) + QByteArray("\x44\x00", 2) + be16(2);
    iloc += be16(1) + be16(0) + be16(0) + be16(1) + be32(dataAt) + be32(quint32(coded.size()));
    iloc += be16(2) + be16(0) + be16(0) + be16(1) + be32(dataAt + quint32(coded.size())) + be32(quint32(exif.size()));
    return box("meta", QByteArray(4, '\0') + box("hdlr", QByteArray(20, '\0')) + iinf + box("iloc", iloc));
  };
  const quint32 dataAt = quint32(ftyp.size() + meta(0).size() + 8);
  return ftyp + meta(dataAt) + box("mdat", coded + exif);
}

QByteArray heifWithExifLast() {
  return heifWithExifLast(tiffOf({}, {{{271, 2, 4, QByteArray("Cam\0", 4)}, {274, 3, 1, le16(1)}}}));
}

// A TIFF of one strip (uncompressed, or coded with LZW) whose directory
// comes before its values, the last of them its horizontal resolution.
QByteArray tiffValuesLast(int compression, quint32 xNumerator, quint32 xDenominator) {
  auto entry = [](int tag, int type, quint32 count, quint32 value) {
    return le16(tag) + le16(type) + le32(count) + (type == 3 ? le16(int(value)) + le16(0) : le32(value));
  };
  const QByteArray strip(64, '\x11');
  const quint32 ifdAt = 8 + quint32(strip.size()), valuesAt = ifdAt + 2 + 12 * 7 + 4;
  QByteArray t = QByteArray("II*\0", 4) + le32(ifdAt) + strip;
  t += le16(7) + entry(256, 3, 1, 8) + entry(257, 3, 1, 8) + entry(259, 3, 1, quint32(compression)) +
       entry(273, 4, 1, 8) + entry(279, 4, 1, quint32(strip.size())) + entry(282, 5, 1, valuesAt + 8) +
       entry(283, 5, 1, valuesAt) + le32(0);
  // The vertical resolution before it, whose last bytes are zeros too (72/1).
  return t + le32(72) + le32(1) + le32(xNumerator) + le32(xDenominator);
}

struct Whole {
  const char* name;
  QByteArray bytes;
};

std::vector<Whole> wholePhotos() {
  return {{"jpeg", jpeg()},           {"png", png()},         {"gif", gif()},
          {"heif", heif()},           {"tiff-le", tiff(true)}, {"tiff-be", tiff(false)}, {"tiff-sub", tiffWithSubDirectory()},
          {"jpeg-encoded", vptest::noisyPicture(400, 300, "JPG", 60)}, {"png-encoded", vptest::noisyPicture(96, 64, "PNG")},
          {"bmp", bmp()}, {"bmp-oldest-header", bmp(12)}, {"jpeg-second-picture", jpegWithSecondPicture()},
          {"motion-photo", motionPhoto()}, {"heif-exif-last", heifWithExifLast()},
          {"motion-photo-h264", motionPhoto(motionVideo(Codec::h264))}, {"bmp-rle8", rleBmp(8)}, {"bmp-rle4", rleBmp(4)},
          {"bmp-profile", bmpWithProfile()}};
}

TEST(PhotoCompleteness, WholePhotosAreCompleteAndEveryShorterPrefixIsNot) {
  for (const Whole& w : wholePhotos()) {
    SCOPED_TRACE(w.name);
    ASSERT_GT(w.bytes.size(), 12);
    EXPECT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
    // Every length of the small ones; some two thousand of the encoded ones.
    const qsizetype step = std::max<qsizetype>(1, w.bytes.size() / 2000);
    for (qsizetype n = 12; n < w.bytes.size(); n += step)
      ASSERT_EQ(vp::judgePhotoBytes(w.bytes.left(n)), PhotoCompleteness::incomplete) << n << " of " << w.bytes.size();
  }
}

TEST(PhotoCompleteness, DataAfterTheEndLeavesAPhotoCompleteAndFilesAreJudgedLikeBytes) {
  // A maker's trailer, or the video of a motion photo, after the end.
  const QByteArray video = box("ftyp", QByteArray("mp42\0\0\0\0", 8)) + box("mdat", QByteArray(5000, '\xFF'));
  const QString folder = vptest::freshFolder(QStringLiteral("completeness"));
  for (const Whole& w : wholePhotos()) {
    SCOPED_TRACE(w.name);
    // In an ISO media file what follows is a box: one cut short is not
    // written to its end.
    const bool boxes = QByteArray(w.name).startsWith("heif") || QByteArray(w.name).startsWith("motion-photo");
    for (const QByteArray& trailer : {video, QByteArray("\0\0\0\0", 4), QByteArray("\xFF\xD8\xFF", 3)})
      EXPECT_EQ(vp::judgePhotoBytes(w.bytes + trailer),
                boxes && trailer != video ? PhotoCompleteness::incomplete : PhotoCompleteness::complete);
    // The same through a file, whole and cut short, and past the reader's
    // window.
    for (const QByteArray& bytes :
         {w.bytes, w.bytes.left(w.bytes.size() - 1), w.bytes + QByteArray(40000, '\xFF'), w.bytes + video}) {
      QFile f(folder + QStringLiteral("/photo"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
      f.close();
      EXPECT_EQ(vp::judgePhotoFile(f.fileName()), vp::judgePhotoBytes(bytes));
    }
  }
  EXPECT_EQ(vp::judgePhotoBytes(jpeg() + video), PhotoCompleteness::complete);
  EXPECT_EQ(vp::judgePhotoFile(folder + QStringLiteral("/missing.jpg")), PhotoCompleteness::unknown);
}

TEST(PhotoCompleteness, StructuresThatPointPastTheEndAreIncompleteAndOthersUnknown) {
  QByteArray random(4000, Qt::Uninitialized);
  QRandomGenerator gen(11);
  for (auto& c : random) c = char(gen.bounded(256));
  QByteArray farIfd = tiff(true);
  farIfd.replace(4, 4, le32(1u << 30));
  QByteArray farStrip = tiff(true);
  farStrip.replace(farStrip.size() - 4 - 12 * 3 + 8, 4, le32(100000));  // the strip's offset
  QByteArray hugeChunk = png();
  hugeChunk.replace(33, 4, be32(0xFFFFFFF0u));  // the first data chunk's length
  QByteArray endUnchecked = png();
  endUnchecked.replace(endUnchecked.size() - 4, 4, QByteArray(4, '\0'));
  QByteArray badMarker = jpeg();
  badMarker[2] = 'x';
  // A TIFF as its library writes it: the header's pointer to the first
  // directory stays 0 until the directory is written, and space for a
  // directory may be there before its entries are.
  QByteArray notYetPointed = tiff(true);
  notYetPointed.replace(4, 4, le32(0));
  QByteArray noEntries = tiff(false);
  noEntries.replace(noEntries.size() - 4 - 12 * 5 - 2, 4 + 12 * 5 + 2, QByteArray(4 + 12 * 5 + 2, '\0'));
  const struct {
    const char* name;
    QByteArray bytes;
    PhotoCompleteness expected;
  } cases[] = {
      {"tiff directory past the end", farIfd, PhotoCompleteness::incomplete},
      {"tiff strip past the end", farStrip, PhotoCompleteness::incomplete},
      {"tiff whose header does not point at a directory yet", notYetPointed, PhotoCompleteness::incomplete},
      {"tiff directory of no entries", noEntries, PhotoCompleteness::incomplete},
      {"png length beyond any chunk", hugeChunk, PhotoCompleteness::unknown},
      {"png whose end chunk's check value is not written yet", endUnchecked, PhotoCompleteness::incomplete},
      {"jpeg without a marker where one belongs", badMarker, PhotoCompleteness::unknown},
      {"jpeg that is only its start", QByteArray("\xFF\xD8\xFF\xE0", 4), PhotoCompleteness::incomplete},
      {"gif with an unknown block", gif().left(gif().size() - 1) + "#", PhotoCompleteness::unknown},
      {"iso media without metadata", box("ftyp", "heic") + box("mdat", "x"), PhotoCompleteness::incomplete},
      {"random bytes", random, PhotoCompleteness::unknown},
      {"text", QByteArray("not a photo at all"), PhotoCompleteness::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(vp::judgePhotoBytes(c.bytes), c.expected) << c.name;
}

// Photos as real writers make them: Qt's own, and ImageMagick's for the
// formats Qt does not write.
std::vector<Whole> encodedPhotos(const QString& folder) {
  QImage picture(200, 150, QImage::Format_RGB32);
  QRandomGenerator gen(5);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, gen.generate());
  auto written = [&](const QString& name, const QImage& image, const char* format, auto&& setUp) {
    QImageWriter writer(folder + QLatin1Char('/') + name, format);
    setUp(writer);
    EXPECT_TRUE(writer.write(image)) << name.toStdString() << ": " << writer.errorString().toStdString();
    QFile f(writer.fileName());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  QImage withProfile = picture;
  withProfile.setColorSpace(QColorSpace::SRgb);
  std::vector<Whole> photos = {
      {"jpeg-icc", written("icc.jpg", withProfile, "jpeg", [](QImageWriter&) {})},
      {"jpeg-progressive", written("progressive.jpg", picture, "jpeg", [](QImageWriter& w) { w.setProgressiveScanWrite(true); })},
      {"png", written("picture.png", picture, "png", [](QImageWriter&) {})},
      {"tiff-lzw", written("lzw.tif", picture, "tiff", [](QImageWriter& w) { w.setCompression(1); })},
  };
  EXPECT_TRUE(photos[0].bytes.contains("ICC_PROFILE"));
  const QString source = folder + QStringLiteral("/picture.png");
  const struct {
    const char* name;
    QStringList options;
    QString target;
  } converted[] = {
      {"gif", {}, "picture.gif"},
      {"heic", {}, "picture.heic"},
      {"avif", {}, "picture.avif"},
      {"tiff-jpeg", {"-compress", "JPEG"}, "jpeg.tif"},
      {"bigtiff", {"-compress", "LZW"}, "TIFF64:big.tif"},
      {"bmp-rle8", {"-colors", "256", "-type", "Palette", "-compress", "RLE"}, "BMP3:rle.bmp"},
  };
  for (const auto& c : converted) {
    const QString target = folder + QLatin1Char('/') + c.target.section(QLatin1Char(':'), -1);
    const QString prefix = c.target.contains(QLatin1Char(':')) ? c.target.section(QLatin1Char(':'), 0, 0) + ':' : "";
    EXPECT_EQ(QProcess::execute(QStringLiteral("convert"), QStringList{source} + c.options + QStringList{prefix + target}), 0)
        << c.name;
    QFile f(target);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
    photos.push_back({c.name, f.readAll()});
  }
  return photos;
}

TEST(PhotoCompleteness, PhotosFilledWithZerosFromWhereTheirWriterIsAreIncomplete) {
  // Copy tools and download managers set a file aside at its full size and
  // fill it in order: real bytes up to a point, zeros after.
  for (const Whole& w : encodedPhotos(vptest::freshFolder(QStringLiteral("zeros")))) {
    SCOPED_TRACE(w.name);
    const qsizetype size = w.bytes.size();
    ASSERT_GT(size, 4000);
    EXPECT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
    std::vector<qsizetype> cuts = {16, 300, 3000, size / 4, size / 2, size * 3 / 4, size - 64};
    if (const qsizetype profile = w.bytes.indexOf("ICC_PROFILE"); profile > 0) cuts.push_back(profile + 100);
    for (const qsizetype cut : cuts) {
      const QByteArray zeroed = w.bytes.left(cut) + QByteArray(size - cut, '\0');
      EXPECT_EQ(vp::judgePhotoBytes(zeroed), PhotoCompleteness::incomplete) << "zeros after " << cut << " of " << size;
    }
  }
}

TEST(PhotoCompleteness, ZerosInsideWrittenDataAreNoSignOfAnUnfinishedPhoto) {
  // Zero bytes where a photo's own data holds them: pixels of a TIFF's
  // uncompressed strip, the payload of a PNG chunk, a GIF's colour table
  // and a JPEG's coded data.
  QByteArray tiffZeros = tiff(true);
  tiffZeros.replace(8, 64, QByteArray(64, '\0'));
  QByteArray pngZeros = png();
  pngZeros.replace(41, 40, QByteArray(40, '\0'));
  QByteArray gifZeros = gif();
  gifZeros.replace(13, 6, QByteArray(6, '\0'));
  const QByteArray jpegZeros = jpeg().replace(QByteArray("\x12\x34", 2), QByteArray(2, '\0'));
  for (const QByteArray& bytes : {tiffZeros, pngZeros, gifZeros, jpegZeros})
    EXPECT_EQ(vp::judgePhotoBytes(bytes), PhotoCompleteness::complete) << bytes.left(4).toHex().toStdString();

  // Zeros that are padding between a JPEG's segments or before a GIF's
  // trailer, and a resolution of 0/0 as the last value of a TIFF, as
  // editors write them; zeros that run to the end where the structure goes
  // on are still space not yet written.
  const qsizetype tables = jpeg().indexOf("\xFF\xDB");
  auto zerosFrom = [](const QByteArray& bytes, qsizetype at) { return bytes.left(at) + QByteArray(bytes.size() - at, '\0'); };
  std::vector<Entry> entries = stripEntries();
  entries.push_back({306, 2, 20, QByteArray("2024:05:01 10:00:00\0", 20)});
  entries.push_back({315, 2, 12, QByteArray("A. Painter\0\0", 12)});
  const QByteArray named = tiffOf(QByteArray(64, '\x11'), {entries});
  const QByteArray jpegPadded = jpeg().insert(tables, QByteArray(4, '\0'));
  const QByteArray gifPadded = gif().insert(gif().size() - 1, '\0');
  const struct {
    const char* name;
    QByteArray bytes;
    PhotoCompleteness expected;
  } cases[] = {
      {"jpeg padded between segments", jpegPadded, PhotoCompleteness::complete},
      {"jpeg zeros to the end between segments", jpeg().left(tables) + QByteArray(jpeg().size() - tables, '\0'),
       PhotoCompleteness::incomplete},
      {"gif padded before its trailer", gifPadded, PhotoCompleteness::complete},
      {"gif zeros to the end before its trailer", gif().left(gif().size() - 1) + QByteArray(8, '\0'),
       PhotoCompleteness::incomplete},
      // Written in pieces out of order: zeros in its picture's data, then
      // a later piece, which starts no block.
      {"jpeg zeros before a piece written further on",
       jpeg().left(tables) + QByteArray(3000, '\0') + jpeg().mid(tables + 10),
       PhotoCompleteness::incomplete},
      {"gif zeros before a piece written further on",
       gif().left(gif().size() - 2) + QByteArray(5232, '\0') + QByteArray("\x45\x67\x89", 3) + gif().right(2),
       PhotoCompleteness::incomplete},
      {"tiff whose last value is 0/0", tiffValuesLast(1, 0, 0), PhotoCompleteness::complete},
      {"lzw tiff whose last value is 0/0", tiffValuesLast(5, 0, 0), PhotoCompleteness::complete},
      {"tiff whose last values are not written", zerosFrom(named, named.indexOf("2024")), PhotoCompleteness::incomplete},
  };
  for (const auto& c : cases) EXPECT_EQ(vp::judgePhotoBytes(c.bytes), c.expected) << c.name;
}

// Whole photos whose coded data ends as its coding must, with zeros in
// their data where the coding has them; `from` and `to` bound where a
// writer's zeros can begin and be told by that coding.
struct Coded {
  const char* name;
  QByteArray bytes;
  qsizetype from = 12, to = -1;
};

std::vector<Coded> codedPhotos() {
  const QByteArray h264 = motionVideo(Codec::h264), av1 = motionVideo(Codec::av1);
  const QByteArray profiled = bmpWithProfile();
  return {
      {"motion photo, h264", motionPhoto(h264)},
      {"motion photo, hevc, by offset", motionPhoto(motionVideo(Codec::hevc), Declared::offset)},
      {"motion photo, h264, only flagged", motionPhoto(h264, Declared::flagOnly)},
      // The coded data of a frame may end in a few zeros of its own.
      {"motion photo, av1", motionPhoto(av1), 12, motionPhoto(av1).size() - 7},
      {"rle8 bmp", rleBmp(8), 14 + 40},
      {"rle4 bmp", rleBmp(4), 14 + 40},
      // Up to the type of its last tag's data; the values after it may be
      // zeros.
      {"bmp with its own profile", profiled, 14 + 124, profiled.size() - 12},
  };
}

TEST(PhotoCompleteness, CodedDataEndingInZerosWhereItsCodingCannotEndIsIncomplete) {
  for (const Coded& c : codedPhotos()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp::judgePhotoBytes(c.bytes), PhotoCompleteness::complete);
    // Set aside at its full size and written up to every point.
    std::vector<qsizetype> missed;
    for (qsizetype at = c.from; at < (c.to < 0 ? c.bytes.size() : c.to); ++at) {
      const QByteArray zeroed = c.bytes.left(at) + QByteArray(c.bytes.size() - at, '\0');
      if (zeroed == c.bytes) continue;  // its own zeros
      if (vp::judgePhotoBytes(zeroed) != PhotoCompleteness::incomplete) missed.push_back(at);
    }
    EXPECT_TRUE(missed.empty()) << "not incomplete with zeros from " << missed.size() << " points of " << c.bytes.size()
                                << ", the first " << missed.front() << ", the last " << missed.back();
  }
  // A movie whose last sample is motion data that ends in zeros is whole; a
  // video announced where not even its first box header is written is not.
  for (const Codec codec : {Codec::h264, Codec::hevc, Codec::av1})
    EXPECT_EQ(vp::judgePhotoBytes(motionPhoto(motionVideo(codec, true))), PhotoCompleteness::complete);
  EXPECT_EQ(vp::judgePhotoBytes(motionPhoto(QByteArray(3000, '\0'), Declared::flagOnly)), PhotoCompleteness::incomplete);
  EXPECT_EQ(vp::judgePhotoBytes(motionPhoto(QByteArray(3000, '\0'), Declared::offset)), PhotoCompleteness::incomplete);
  // A motion photo whose trailer is something else, zeros in it or not, is
  // left as it is.
  EXPECT_EQ(vp::judgePhotoBytes(motionPhoto(QByteArray("MotionPhoto_Data", 16), Declared::flagOnly)),
            PhotoCompleteness::complete);
  EXPECT_EQ(vp::judgePhotoBytes(motionPhoto(QByteArray("SEFH\1\0\0\0\0\0\0\0\3", 13), Declared::offset)),
            PhotoCompleteness::complete);
}

// Values that are zeros by their nature, stored last: a camera's empty
// comment and the padding Windows adds after it, in a TIFF and in the Exif
// item that ends a HEIF, and a resolution of 0/0.
TEST(PhotoCompleteness, ValuesThatAreZerosByNatureAreReadAsValues) {
  const QByteArray strip(64, '\x11');
  std::vector<Entry> unknownResolution = stripEntries();
  unknownResolution.push_back({282, 5, 1, QByteArray(8, '\0')});
  unknownResolution.push_back({283, 5, 1, QByteArray(8, '\0')});
  const QByteArray exif = tiffOf({}, {{{271, 2, 4, QByteArray("Cam\0", 4)}}, exifEndingInPadding()});
  // A camera's last Exif values where it knows none: no digital zoom and
  // no subject distance (0/0), no lens (four times 0/0); an empty artist
  // and copyright, filled with NULs.
  const QByteArray date("2024:05:01 10:00:00\0", 20);
  const std::vector<Entry> noZoom = {{0x9003, 2, 20, date}, {0x9206, 5, 1, QByteArray(8, '\0')}, {0xA404, 5, 1, QByteArray(8, '\0')}};
  const std::vector<Entry> noLens = {{0x9003, 2, 20, date}, {0xA432, 5, 4, QByteArray(32, '\0')}, {0xA404, 5, 1, QByteArray(8, '\0')}};
  std::vector<Entry> nobody = stripEntries();
  nobody.push_back({306, 2, 20, date});
  nobody.push_back({315, 2, 24, QByteArray(24, '\0')});
  nobody.push_back({0x8298, 2, 24, QByteArray(24, '\0')});
  const struct {
    const char* name;
    QByteArray bytes;
    qsizetype directory;  // where its first directory's entries start
  } cases[] = {
      {"tiff ending in an empty comment and padding", tiffOf(strip, {stripEntries(), exifEndingInPadding()}), 8 + 64 + 2},
      {"heif whose exif ends in an empty comment and padding", heifWithExifLast(exif), -1},
      {"tiff whose resolutions are 0/0", tiffOf(strip, {unknownResolution}), 8 + 64 + 2},
      {"tiff without zoom or subject distance", tiffOf(strip, {stripEntries(), noZoom}), 8 + 64 + 2},
      {"tiff without a lens", tiffOf(strip, {stripEntries(), noLens}), 8 + 64 + 2},
      {"tiff of an empty artist and copyright", tiffOf(strip, {nobody}), 8 + 64 + 2},
  };
  auto zerosFrom = [](const QByteArray& bytes, qsizetype at) { return bytes.left(at) + QByteArray(bytes.size() - at, '\0'); };
  for (const auto& c : cases) {
    EXPECT_EQ(vp::judgePhotoBytes(c.bytes), PhotoCompleteness::complete) << c.name;
    // Their directory, or the values before them, not yet written.
    if (c.directory > 0) {
      EXPECT_EQ(vp::judgePhotoBytes(zerosFrom(c.bytes, c.directory)), PhotoCompleteness::incomplete) << c.name;
    }
    if (const qsizetype date = c.bytes.indexOf("2024"); date > 0) {
      EXPECT_EQ(vp::judgePhotoBytes(zerosFrom(c.bytes, date)), PhotoCompleteness::incomplete) << c.name;
    }
  }
}

// What a photo declares of its own length is checked to that length: the
// pictures a JPEG's index names after its own, a motion photo's video, the
// Exif item that ends an ISO media file; each set aside with zeros from
// where its writer is.
TEST(PhotoCompleteness, WhatAPhotoDeclaresOfItsLengthIsCheckedToThatLength) {
  auto zerosFrom = [](const QByteArray& bytes, qsizetype at) { return bytes.left(at) + QByteArray(bytes.size() - at, '\0'); };
  const QByteArray twoPictures = jpegWithSecondPicture(), motion = motionPhoto(), exifLast = heifWithExifLast();
  const qsizetype second = twoPictures.size() - jpeg().size();
  const qsizetype video = motion.indexOf("ftyp") - 4, exif = exifLast.lastIndexOf("Exif") - 4;
  const qsizetype directory = exif + 4 + 6 + 8;
  // A recorder that writes the video's index last, once it has its data.
  const QByteArray indexLast = motionVideo(Codec::h264, false, true);
  const qsizetype index = indexLast.indexOf("moov") - 4;
  // Data boxes whose size a writer leaves at 0 (to the end of the file)
  // until it is done, cut inside the last sample of a track: here motion
  // data after the video's last picture, and a fragment's picture.
  auto openEnded = [](QByteArray movie, qsizetype cut) {
    const qsizetype mdat = movie.lastIndexOf("mdat") - 4;
    movie.replace(mdat, 4, QByteArray(4, '\0'));
    return movie.left(movie.size() - cut);
  };
  const struct {
    const char* name;
    QByteArray bytes;
    PhotoCompleteness expected;
  } cases[] = {
      {"second picture whole", twoPictures, PhotoCompleteness::complete},
      {"second picture not yet begun", zerosFrom(twoPictures, second), PhotoCompleteness::incomplete},
      {"second picture half written", zerosFrom(twoPictures, second + jpeg().size() / 2), PhotoCompleteness::incomplete},
      {"second picture without its end marker", zerosFrom(twoPictures, twoPictures.size() - 2),
       PhotoCompleteness::incomplete},
      {"motion photo whole", motion, PhotoCompleteness::complete},
      {"motion photo without its video", motion.left(video), PhotoCompleteness::incomplete},
      {"motion photo's video not yet begun", zerosFrom(motion, video), PhotoCompleteness::incomplete},
      {"motion photo's video half written", zerosFrom(motion, video + 1500), PhotoCompleteness::incomplete},
      {"motion photo's video with its index last", motionPhoto(indexLast), PhotoCompleteness::complete},
      {"motion photo's video before its index", motionPhoto(indexLast.left(index)), PhotoCompleteness::incomplete},
      {"motion photo's video by offset, before its index", motionPhoto(indexLast.left(index), Declared::offset),
       PhotoCompleteness::incomplete},
      {"motion photo's video with a fragment", motionPhoto(fragmentedVideo(true)), PhotoCompleteness::complete},
      {"motion photo's video before its first fragment", motionPhoto(fragmentedVideo(false)),
       PhotoCompleteness::incomplete},
      {"motion photo's video whose fragment's picture is cut", motionPhoto(openEnded(fragmentedVideo(true), 10)),
       PhotoCompleteness::incomplete},
      {"motion photo's video whose fragment's data box runs to its end", motionPhoto(openEnded(fragmentedVideo(true), 0)),
       PhotoCompleteness::complete},
      {"motion photo's video whose last data is cut", motionPhoto(openEnded(motionVideo(Codec::h264, true), 6)),
       PhotoCompleteness::incomplete},
      {"motion photo's video whose data box runs to its end", motionPhoto(openEnded(motionVideo(Codec::h264, true), 0)),
       PhotoCompleteness::complete},
      // Only what the metadata declares is held to having its index.
      {"jpeg followed by data boxes it does not declare", jpeg() + indexLast.left(index), PhotoCompleteness::complete},
      {"exif item last, whole", exifLast, PhotoCompleteness::complete},
      {"exif item last, not yet begun", zerosFrom(exifLast, exif), PhotoCompleteness::incomplete},
      {"exif item last, its directory not yet written", zerosFrom(exifLast, directory), PhotoCompleteness::incomplete},
      {"bmp cut in its pixels", bmp().chopped(5), PhotoCompleteness::incomplete},
      {"bmp header not yet written", zerosFrom(bmp(), 16), PhotoCompleteness::incomplete},
  };
  for (const auto& c : cases) EXPECT_EQ(vp::judgePhotoBytes(c.bytes), c.expected) << c.name;
}

// Motion photos as their writers' tools leave them: the video's offset from
// the end written by exiftool (its properties as elements), the container's
// directory with its items as elements, properties as attributes in single
// quotes under another prefix. Each whole is complete; cut before its video,
// cut inside it, or with zeros from the video's fifth byte, it is not.
TEST(PhotoCompleteness, MotionPhotoMetadataIsReadAsAttributesAndAsElements) {
  const QString folder = vptest::freshFolder(QStringLiteral("motion-forms"));
  const QByteArray video = motionVideo(Codec::h264, false, true);
  const QByteArray length = QByteArray::number(video.size());
  const QString tagged = folder + QStringLiteral("/tagged.jpg");
  {
    QFile f(tagged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(vptest::noisyPicture(160, 120, "JPG", 60));
  }
  ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"),
                              {"-q", "-overwrite_original", "-XMP-GCamera:MicroVideo=1", "-XMP-GCamera:MicroVideoVersion=1",
                               "-XMP-GCamera:MicroVideoOffset=" + QString::fromLatin1(length), tagged}),
            0);
  QFile f(tagged);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray byExiftool = f.readAll();
  ASSERT_TRUE(byExiftool.contains(":MicroVideoOffset>" + length + "<")) << "not in the element form";

  const QByteArray directory =
      "<rdf:Description rdf:about='' xmlns:Camera='http://ns.google.com/photos/1.0/camera/'>"
      "<Camera:MotionPhoto>1</Camera:MotionPhoto><Container:Directory><rdf:Seq>"
      "<rdf:li rdf:parseType='Resource'><Container:Item rdf:parseType='Resource'><Item:Mime>image/jpeg</Item:Mime>"
      "<Item:Semantic>Primary</Item:Semantic><Item:Length>0</Item:Length></Container:Item></rdf:li>\n"
      "<rdf:li rdf:parseType='Resource'><Container:Item rdf:parseType='Resource'>\n <Item:Length>" + length +
      "</Item:Length>\n <Item:Mime>video/mp4</Item:Mime>\n <Item:Semantic>MotionPhoto</Item:Semantic>"
      "</Container:Item></rdf:li></rdf:Seq></Container:Directory></rdf:Description>";
  const QByteArray singleQuoted =
      "<rdf:Description rdf:about='' xmlns:MiCamera='http://ns.google.com/photos/1.0/camera/'\n"
      "  MiCamera:MicroVideo='1'\n  MiCamera:MicroVideoOffset = '" + length + "'/>";
  const struct {
    const char* name;
    QByteArray picture;
  } forms[] = {
      {"offset as an element, by exiftool", byExiftool},
      {"directory items as elements", withXmp(jpeg(), directory)},
      {"offset as an attribute in single quotes", withXmp(jpeg(), singleQuoted)},
  };
  const qsizetype index = video.indexOf("moov") - 4;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const QByteArray whole = form.picture + video;
    EXPECT_EQ(vp::judgePhotoBytes(whole), PhotoCompleteness::complete);
    const qsizetype at = form.picture.size();
    for (const qsizetype cut : {at, at + video.size() / 2, at + index})
      EXPECT_EQ(vp::judgePhotoBytes(whole.left(cut)), PhotoCompleteness::incomplete) << "cut at " << cut - at;
    const QByteArray zeroed = whole.left(at + 4) + QByteArray(video.size() - 4, '\0');
    EXPECT_EQ(vp::judgePhotoBytes(zeroed), PhotoCompleteness::incomplete) << "zeros from the video's fifth byte";
  }
}

// A file made at its full size before its first byte is written (a hole,
// space reserved, zeros), an empty one, and one opened again by its writer
// to write further on after it was taken away: nothing is written where a
// photo's header must stand, so it is unwritten, from memory and on disk.
TEST(PhotoCompleteness, AFileWhoseStartIsNotWrittenIsUnwritten) {
  const QByteArray picture = vptest::noisyPicture(400, 300, "JPG", 60);
  const qsizetype half = picture.size() / 2;
  const struct {
    const char* name;
    QByteArray bytes;
  } inMemory[] = {
      {"empty", QByteArray()},
      {"three zeros", QByteArray(3, '\0')},
      {"zeros", QByteArray(picture.size(), '\0')},
      {"zeros, then the rest of a photo", QByteArray(half, '\0') + picture.mid(half)},
      {"a whole photo but for its first bytes", QByteArray(8, '\0') + picture.mid(8)},
  };
  for (const auto& c : inMemory) EXPECT_EQ(vp::judgePhotoBytes(c.bytes), PhotoCompleteness::unwritten) << c.name;

  const QString folder = vptest::freshFolder(QStringLiteral("unwritten"));
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/photo.jpg"));
  enum class Made { truncated, allocated, writtenFromItsMiddle };
  for (const Made made : {Made::truncated, Made::allocated, Made::writtenFromItsMiddle}) {
    SCOPED_TRACE(int(made));
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray rest = picture.mid(half);
    const bool ok = made == Made::truncated   ? ::ftruncate(fd, 1 << 20) == 0
                    : made == Made::allocated ? ::posix_fallocate(fd, 0, 1 << 20) == 0
                                              : ::pwrite(fd, rest.constData(), size_t(rest.size()), half) == rest.size();
    ::close(fd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(vp::judgePhotoFile(QString::fromLocal8Bit(path)), PhotoCompleteness::unwritten);
  }
  // A file whose every byte has been written, all of them zeros, is told
  // from one that holds nothing yet.
  {
    QFile f(QString::fromLocal8Bit(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(QByteArray(picture.size(), '\0')), picture.size());
  }
  EXPECT_EQ(vp::judgePhotoFile(QString::fromLocal8Bit(path)), PhotoCompleteness::zeros);
  // Something written at its start is judged as what it is.
  EXPECT_EQ(vp::judgePhotoBytes(picture.left(2) + QByteArray(picture.size() - 2, '\0')), PhotoCompleteness::incomplete);
  EXPECT_EQ(vp::judgePhotoBytes(QByteArray("abc")), PhotoCompleteness::unknown);
}

// Writes `bytes` at `offset` of the file at `path`, opened again for it.
bool writeAt(const QByteArray& path, qint64 offset, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(offset)) == bytes.size();
  return ::close(fd) == 0 && ok;
}

// A writer that sets a photo to its full size (space set aside, or a
// sparse file), writes its last piece, then its first, then the pieces
// between, opening it again for each, as download managers and torrent
// clients do: while its first piece is missing, the photo is unwritten;
// while a piece between is, it has holes, or is incomplete as its
// structure shows, however far what is written reaches; once all are
// written it is complete. Among them a motion photo with sound, and an
// uncompressed TIFF whose picture is black (its pixels zeros, written as
// such): the pieces its pixels still miss cannot be told from black ones,
// and it is sparse once its start and its directory are written, whole
// only once it stays so.
TEST(PhotoCompleteness, PiecesWrittenOutOfOrderLeaveAPhotoNotWholeUntilEveryOneIsWritten) {
  const QString folder = vptest::freshFolder(QStringLiteral("out-of-order"));
  std::vector<Whole> photos = encodedPhotos(folder);
  {
    QImageWriter writer(folder + QStringLiteral("/black.tif"), "tiff");
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(writer.write(black)) << writer.errorString().toStdString();
    QFile f(writer.fileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    photos.push_back({"tiff-black-uncompressed", f.readAll()});
  }
  QFile video(QStringLiteral(VP_MOTION_VIDEOS "/h264-aac-index-first.mp4"));
  ASSERT_TRUE(video.open(QIODevice::ReadOnly));
  photos.push_back({"motion-photo", motionPhoto(video.readAll(), Declared::length, vptest::noisyPicture(200, 150, "JPG", 60))});

  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/photo"));
  for (const Whole& w : photos) {
    for (const bool reserved : {true, false}) {
      SCOPED_TRACE(std::string(w.name) + (reserved ? ", space set aside" : ", sparse"));
      const qint64 size = w.bytes.size();
      ASSERT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      struct stat st {};
      const bool sized = (reserved ? ::posix_fallocate(fd, 0, off_t(size)) : ::ftruncate(fd, off_t(size))) == 0;
      ASSERT_TRUE(::fstat(fd, &st) == 0 && ::close(fd) == 0 && sized);
      // Pieces of whole blocks, so that each missing one is a part the file
      // system has not had written.
      const qint64 block = qMax<qint64>(st.st_blksize, 4096);
      const qint64 last = (size - 1) / block * block, middle = (block + last) / 2 / block * block;
      ASSERT_GT(middle, block) << size << " bytes";
      ASSERT_GT(last, middle);
      const std::pair<qint64, qint64> pieces[] = {{last, size}, {0, block}, {block, middle}, {middle, last}};
      for (size_t i = 0; i < std::size(pieces); ++i) {
        const auto [from, to] = pieces[i];
        ASSERT_TRUE(writeAt(path, from, w.bytes.mid(from, to - from)));
        const bool whole = i + 1 == std::size(pieces);
        const bool sparse = !whole && i > 0 && std::strcmp(w.name, "tiff-black-uncompressed") == 0;
        const PhotoCompleteness judged = vp::judgePhotoFile(QString::fromLocal8Bit(path));
        if (whole)
          EXPECT_EQ(judged, PhotoCompleteness::complete) << "after piece " << i + 1;
        else if (sparse)
          EXPECT_EQ(judged, PhotoCompleteness::sparse) << "after piece " << i + 1;
        else if (i == 0)
          EXPECT_EQ(judged, PhotoCompleteness::unwritten) << "after piece " << i + 1;
        else
          EXPECT_TRUE(judged == PhotoCompleteness::holes || judged == PhotoCompleteness::incomplete)
              << "after piece " << i + 1 << " of " << std::size(pieces) << ": " << int(judged);
      }
    }
    // Written front to back, its zeros are its own.
    QFile f(QString::fromLocal8Bit(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(w.bytes), w.bytes.size());
    f.close();
    EXPECT_EQ(vp::judgePhotoFile(f.fileName()), PhotoCompleteness::complete) << w.name;
  }
}

// Writes `bytes` to a new file at `path` as a sparse copy does: every
// block of nothing but zeros is left a hole. Answers whether the file has a
// hole.
bool writeSparse(const QString& path, const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(path);
  ::unlink(name.constData());
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const qint64 block = qMax<qint64>(st.st_blksize, 4096);
  for (qint64 at = 0; ok && at < bytes.size(); at += block) {
    const QByteArray piece = bytes.mid(at, block);
    if (piece.count('\0') == piece.size()) continue;
    ok = ::pwrite(fd, piece.constData(), size_t(piece.size()), off_t(at)) == piece.size();
  }
  ok = ok && ::ftruncate(fd, off_t(bytes.size())) == 0;
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  return ::close(fd) == 0 && ok && hole >= 0 && hole < off_t(bytes.size());
}

// A BMP of `width` x `height` black pixels at 24 bits.
QByteArray blackBmp(int width, int height) {
  const int row = (width * 24 + 31) / 32 * 4;
  const QByteArray pixels(row * height, '\0');
  return QByteArray("BM", 2) + le32(quint32(54 + pixels.size())) + le32(0) + le32(54) + le32(40) + le32(quint32(width)) +
         le32(quint32(height)) + le16(1) + le16(24) + le32(0) + le32(quint32(pixels.size())) + QByteArray(16, '\0') + pixels;
}

// A grey PNG of `rows` black rows of 255 pixels, its compressed data in
// blocks stored as they are (as a writer at no compression keeps them),
// over two data chunks that split a block; `extra` before its end.
QByteArray storedPng(int rows, const QByteArray& extra = {}) {
  const QByteArray raw(rows * 256, '\0');  // each row: its filter, then its pixels
  QByteArray stream("\x78\x01", 2);
  for (qsizetype at = 0; at < raw.size(); at += 8000) {
    const int n = int(qMin<qsizetype>(8000, raw.size() - at));
    stream += bytes2(at + n == raw.size() ? 1 : 0, 0).left(1) + le16(n) + le16(~n & 0xFFFF) + raw.mid(at, n);
  }
  stream += be32(quint32(raw.size() % 65521) << 16 | 1);  // its check value
  const QByteArray header = be32(255) + be32(quint32(rows)) + QByteArray("\x08\x00\x00\x00\x00", 5);
  const qsizetype half = stream.size() / 2;
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", stream.left(half)) +
         pngChunk("IDAT", stream.mid(half)) + extra + pngEnd();
}

// Photos whose own data holds runs of zeros where their formats allow
// them, as cameras and editors write them; a sparse copy leaves each run
// a hole.
std::vector<Whole> photosWithRunsOfZeros() {
  const QByteArray j = jpeg();
  const qsizetype tables = j.indexOf("\xFF\xDB");
  std::vector<Entry> blackRows = {{256, 3, 1, le16(128)}, {257, 3, 1, le16(128)}, {273, 4, 1, le32(8)}, {279, 4, 1, le32(16384)}};
  // A sound of silence kept as it is, between the video's pictures.
  QByteArray video = motionVideo(Codec::h264);
  {
    const Track pictures{"vide", visualEntry("avc1", box("avcC", QByteArray("\x01\x64\x00\x1F\xFF\xE0\x00", 7))),
                         {{nalSample(4, 0)}, {nalSample(4, 1)}}};
    const Track silence{"soun", box("sowt", QByteArray(28, '\0')), {{QByteArray(9000, '\0'), QByteArray(9000, '\0')}}};
    video = movie({pictures, silence}, {{0, 0}, {1, 0}, {0, 1}});
  }
  return {
      {"jpeg padded after its end", j + QByteArray(16384, '\0')},
      {"jpeg with an empty application segment", j.left(2) + jpegSegment(0xEF, QByteArray(20000, '\0')) + j.mid(2)},
      {"jpeg padded between its segments", QByteArray(j).insert(tables, QByteArray(12000, '\0'))},
      {"black bmp", blackBmp(128, 64)},
      {"black tiff", tiffOf(QByteArray(16384, '\0'), {blackRows})},
      {"png of black rows stored as they are", storedPng(100)},
      {"png with a private chunk of zeros", storedPng(2, pngChunk("prIv", QByteArray(20000, '\0')))},
      {"heif with free space", heif(box("free", QByteArray(65536, '\0')))},
      {"motion photo with a silent sound", motionPhoto(video)},
  };
}

// A sparse copy of a whole photo whose runs of zeros lie where its format
// allows them is sparse: whole if it stays so, as the pieces of a writer
// still to come there are not; holes anywhere else may be pieces still to
// come.
TEST(PhotoCompleteness, ASparseCopyIsSparseWhereItsHolesLieWhereZerosMayBe) {
  const QString path = vptest::freshFolder(QStringLiteral("sparse")) + QStringLiteral("/photo");
  for (const Whole& w : photosWithRunsOfZeros()) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
    ASSERT_TRUE(writeSparse(path, w.bytes));
    EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::sparse);
  }
  // Zeros in a JPEG's coded data, in a PNG's compressed data and in a
  // chunk all readers may know: a hole there is no zeros the format keeps.
  QByteArray coded = jpeg();
  coded.insert(coded.indexOf("\xDE\xAD"), QByteArray(16384, '\0'));
  const QByteArray compressed = png().left(33) +
                                pngChunk("IDAT", QByteArray("\x78\x9C", 2) + QByteArray(16384, '\0') + QByteArray(40, '\x7F')) +
                                pngEnd();
  const Whole elsewhere[] = {
      {"jpeg with zeros in its coded data", coded},
      {"png with zeros in its compressed data", compressed},
      {"png with a public chunk of zeros", storedPng(2, pngChunk("sPLT", QByteArray(20000, '\0')))},
  };
  for (const Whole& w : elsewhere) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
    ASSERT_TRUE(writeSparse(path, w.bytes));
    EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::holes);
  }
}

// A writer that sets aside more than it writes (a hole, or space reserved)
// and never cuts the file back: the photo's structure ends before the space
// left, which may still be written: it is sparse.
TEST(PhotoCompleteness, SpaceSetAsideAfterAWholePhotoLeavesItSparse) {
  const QString path = vptest::freshFolder(QStringLiteral("set-aside")) + QStringLiteral("/photo");
  const QByteArray name = QFile::encodeName(path);
  for (const Whole& w : wholePhotos()) {
    for (const bool reserved : {true, false}) {
      SCOPED_TRACE(std::string(w.name) + (reserved ? ", space reserved" : ", a hole"));
      ::unlink(name.constData());
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const off_t size = off_t(w.bytes.size()) + (1 << 18);
      bool ok = !reserved || ::posix_fallocate(fd, 0, size) == 0;
      ok = ok && ::pwrite(fd, w.bytes.constData(), size_t(w.bytes.size()), 0) == w.bytes.size();
      ok = ok && (reserved || ::ftruncate(fd, size) == 0);
      ASSERT_TRUE(::close(fd) == 0 && ok);
      // Whether the photo declares its video from the end of the file, which
      // then is not where it lies.
      const bool fromTheEnd = QByteArray(w.name).startsWith("motion-photo");
      EXPECT_EQ(vp::judgePhotoFile(path), fromTheEnd ? PhotoCompleteness::incomplete : PhotoCompleteness::sparse);
    }
  }
}

// A writer that sets a photo to its full size first (a hole, as file
// sharing servers and download managers leave it, or space reserved) and
// writes it in order, closing it after 40 %: the rest runs to the file's
// end, not yet written, where uncompressed pixels (a colour BMP, a TIFF
// whose directory comes first) may be zeros. The photo is sparse until it
// is written to its end, never whole while the rest may still come. It is
// read whole before it is judged, as any reader may: space reserved and
// read since is data to seeking on some file systems (ext4), and only the
// file system's map tells that it has not been written.
TEST(PhotoCompleteness, APhotoSetToItsFullSizeIsNotWholeUntilItIsWrittenToItsEnd) {
  const QString path = vptest::freshFolder(QStringLiteral("full-size")) + QStringLiteral("/photo");
  const QByteArray name = QFile::encodeName(path);
  const Whole photos[] = {{"colour bmp", vptest::noisyPicture(300, 200, "BMP")},
                          {"tiff, its directory first", vptest::noisyTiff(300, 200)}};
  for (const Whole& w : photos) {
    for (const bool reserved : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (reserved ? ", space reserved" : ", a hole"));
      ASSERT_EQ(vp::judgePhotoBytes(w.bytes), PhotoCompleteness::complete);
      ::unlink(name.constData());
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const qint64 part = w.bytes.size() * 4 / 10;
      const bool sized = (reserved ? ::posix_fallocate(fd, 0, off_t(w.bytes.size())) : ::ftruncate(fd, off_t(w.bytes.size()))) == 0;
      const bool ok = sized && ::pwrite(fd, w.bytes.constData(), size_t(part), 0) == part;
      ASSERT_TRUE(::close(fd) == 0 && ok);
      {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_EQ(f.readAll().size(), w.bytes.size());
      }
      EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::sparse);
      ASSERT_TRUE(writeAt(name, part, w.bytes.mid(part)));
      EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::complete);
    }
  }
}

// The holes of a file, as the file system tells them.
int holesIn(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const int fd = f.handle();
  const off_t size = off_t(f.size());
  int holes = 0;
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 || data > at) ++holes;
    if (data < 0) break;
    at = ::lseek(fd, data, SEEK_HOLE);
  }
  return holes;
}

// Star fields (a black sky, a star in every other block of the file
// system's) as a sparse copy leaves them: more holes than a few thousand,
// every one where the uncompressed pixels of a BMP or of a TIFF whose
// directory comes first may be zeros. The photo is judged on all of them:
// sparse, as a copy with a few is, not a photo with holes where its
// format has none.
TEST(PhotoCompleteness, AFinishedPhotoIsJudgedOnAllOfItsHolesHoweverMany) {
  const QString folder = vptest::freshFolder(QStringLiteral("star-field"));
  for (const bool tiff : {false, true}) {
    SCOPED_TRACE(tiff ? "tiff" : "bmp");
    const QString path = folder + (tiff ? QStringLiteral("/stars.tif") : QStringLiteral("/stars.bmp"));
    QByteArray bytes;
    ASSERT_TRUE(vptest::sparseStarField(path, tiff, 5000, &bytes));
    ASSERT_GT(holesIn(path), 5000);
    ASSERT_EQ(vp::judgePhotoBytes(bytes), PhotoCompleteness::complete);
    EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::sparse);
  }
}

// Motion photos whose videos ffmpeg made, H.264 or HEVC with AAC sound:
// its index first or last, or fragments after it (with and without their
// own index at the end, their data placed from each fragment's start):
//   ffmpeg -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=16000
//     -t 0.5 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 16k -movflags +faststart h264-aac-index-first.mp4
// (-c:v libx265; -movflags frag_keyframe+empty_moov, +skip_trailer, +default_base_moof; none). Each whole
// is complete; with its last bytes (1 to 200 of them) not yet written it
// is not: they lie in the last sound or picture of a track, in a fragment
// or not, in the index of the fragments, which closes with its length, or
// in the boxes of the metadata that ends the movie's index.
TEST(PhotoCompleteness, MotionPhotosWithSoundAreWholeOnlyWithTheLastSampleOfEachTrack) {
  const struct {
    const char* file;
    // The last bytes in which zeros cannot be told: a text (the writer's
    // name) and, before it, the fields that say what kind of text it is and
    // in which language, which may be zeros.
    int untold;
  } videos[] = {
      {"h264-aac-index-first.mp4", 0},
      {"hevc-aac-index-first.mp4", 0},
      {"h264-aac-fragmented.mp4", 0},
      {"h264-aac-fragmented-unindexed.mp4", 0},
      {"hevc-aac-fragmented-from-each-fragment.mp4", 0},
      {"hevc-aac-fragmented-after-an-index.mp4", 0},
      {"h264-aac-index-last.mp4", 21},
  };
  for (const auto& v : videos) {
    QFile f(QStringLiteral(VP_MOTION_VIDEOS "/") + QLatin1String(v.file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << v.file;
    const QByteArray video = f.readAll();
    for (const Declared how : {Declared::length, Declared::offset}) {
      SCOPED_TRACE(std::string(v.file) + (how == Declared::length ? ", by length" : ", by offset"));
      const QByteArray whole = motionPhoto(video, how);
      EXPECT_EQ(vp::judgePhotoBytes(whole), PhotoCompleteness::complete);
      std::vector<int> missed;
      for (int n = v.untold + 1; n <= 200; ++n) {
        const QByteArray zeroed = whole.left(whole.size() - n) + QByteArray(n, '\0');
        if (zeroed != whole && vp::judgePhotoBytes(zeroed) != PhotoCompleteness::incomplete) missed.push_back(n);
      }
      EXPECT_TRUE(missed.empty()) << "whole with zeros over its last " << missed.size() << " counts of bytes, from "
                                  << missed.front() << " to " << missed.back();
    }
  }
}

// Serves a file of `size` bytes: `head`, then `pattern` over and over; counts
// what is asked of it and refuses past `limit`.
struct HugeFile {
  qint64 size;
  QByteArray head, pattern;
  qint64 limit;
  qint64 asked = 0;
  bool refused = false;

  qint64 read(qint64 offset, char* into, qint64 length) {
    asked += length;
    if (asked > limit) {
      refused = true;
      return -1;
    }
    const qint64 n = std::min(length, size - offset);
    for (qint64 i = 0; i < n;) {
      const qint64 at = offset + i;
      const QByteArray& from = at < head.size() ? head : pattern;
      const qint64 within = at < head.size() ? at : (at - head.size()) % pattern.size();
      const qint64 run = std::min(n - i, qint64(from.size()) - within);
      std::memcpy(into + i, from.constData() + within, size_t(run));
      i += run;
    }
    return n;
  }
};

// Serves a made photo of `size` bytes: `head`, `pattern` over and over,
// `tail` as its last bytes, and zeros from `zerosFrom` on.
struct MadePhoto {
  qint64 size;
  QByteArray head, pattern, tail;
  qint64 zerosFrom = -1;
  qint64 asked = 0;

  MadePhoto cut(qint64 at) const {
    MadePhoto m = *this;
    m.tail = tail.left(std::max<qint64>(0, tail.size() - (size - at)));
    m.size = at;
    return m;
  }
  MadePhoto zeroed(qint64 at) const {
    MadePhoto m = *this;
    m.zerosFrom = at;
    return m;
  }
  // The bytes from `i` on that come from one place, at most `n` of them.
  qint64 run(qint64 i, qint64 n, char* into) const {
    const qint64 tailAt = size - tail.size();
    qint64 count;
    if (zerosFrom >= 0 && i >= zerosFrom) {
      count = n;
      std::memset(into, 0, size_t(count));
      return count;
    }
    if (i < head.size()) {
      count = std::min(n, qint64(head.size()) - i);
      std::memcpy(into, head.constData() + i, size_t(count));
    } else if (i >= tailAt) {
      count = std::min(n, size - i);
      std::memcpy(into, tail.constData() + (i - tailAt), size_t(count));
    } else {
      const qint64 within = (i - head.size()) % pattern.size();
      count = std::min({n, qint64(pattern.size()) - within, tailAt - i});
      std::memcpy(into, pattern.constData() + within, size_t(count));
    }
    if (zerosFrom >= 0 && i < zerosFrom && i + count > zerosFrom) count = zerosFrom - i;
    return count;
  }
  PhotoCompleteness judge() {
    return vp::judgePhoto(size, [this](qint64 offset, char* into, qint64 length) {
      asked += length;
      const qint64 n = std::max<qint64>(0, std::min(length, size - offset));
      for (qint64 i = 0; i < n;) i += run(offset + i, n - i, into + i);
      return n;
    });
  }
};

// Photos larger than the walk reads (scanner TIFFs, 16-bit PNGs, large
// camera JPEGs are ordinary) are still told by what seeking shows: a PNG's
// chunks, the end of a JPEG, zeros at the end; and the reading stays within
// a fixed amount.
TEST(PhotoCompleteness, PhotosPastTheReadingBudgetAreToldByTheirEnds) {
  constexpr qint64 k73MB = qint64(73) << 20;
  // A JPEG whose coded data runs on for 73 MB, with and without a second
  // picture and a motion photo's video after it.
  QByteArray head = jpeg().left(jpeg().indexOf("\xFF\xDA"));
  head += jpegSegment(0xDA, QByteArray("\x01\x01\0\0\x3F\0", 6));
  const QByteArray coded("\x12\x34\xFF\x00\x56\x78\x9A\xBC\xDE\xF1", 10);
  const MadePhoto plainJpeg{k73MB, head, coded, QByteArray("\xFF\xD9", 2)};
  const QByteArray motion = motionPhoto(), second = jpegWithSecondPicture();
  const qsizetype motionEnd = motion.indexOf("\xFF\xD9\0\0", motion.indexOf("\xFF\xDA")) + 2;
  const MadePhoto motionJpeg{k73MB, motion.left(motion.indexOf("\xFF\xDA")) + jpegSegment(0xDA, QByteArray(6, '\x01')),
                             coded, QByteArray("\xFF\xD9", 2) + motion.mid(motionEnd)};
  // The index names the second picture by its offset from the index's own
  // TIFF header (10 bytes in), in its second entry (50 bytes after that).
  QByteArray twoHead = second.left(second.indexOf("\xFF\xDA")) + jpegSegment(0xDA, QByteArray(6, '\x01'));
  twoHead.replace(60, 4, le32(quint32(k73MB - jpeg().size() - 10)));
  const MadePhoto twoPictures{k73MB, twoHead, coded, QByteArray("\xFF\xD9", 2) + jpeg()};
  // A PNG of 8 KB data chunks, as its library writes them.
  const QByteArray idat = pngChunk("IDAT", QByteArray(8192, '\x5A'));
  const MadePhoto png16{qint64(33) + qint64(idat.size()) * 9000 + 12, png().left(33), idat, pngEnd()};
  const struct {
    const char* name;
    MadePhoto photo;
    PhotoCompleteness expected;
  } cases[] = {
      {"jpeg whole", plainJpeg, PhotoCompleteness::complete},
      {"jpeg zeros from half way", plainJpeg.zeroed(k73MB / 2), PhotoCompleteness::incomplete},
      {"jpeg zeros from nine tenths", plainJpeg.zeroed(k73MB / 10 * 9), PhotoCompleteness::incomplete},
      {"jpeg cut at 99 %", plainJpeg.cut(k73MB / 100 * 99), PhotoCompleteness::incomplete},
      {"motion photo whole", motionJpeg, PhotoCompleteness::complete},
      {"motion photo cut in its video", motionJpeg.cut(k73MB - 50), PhotoCompleteness::incomplete},
      {"second picture whole", twoPictures, PhotoCompleteness::complete},
      {"second picture cut", twoPictures.cut(twoPictures.size - 100), PhotoCompleteness::incomplete},
      {"png whole", png16, PhotoCompleteness::complete},
      {"png cut at 99 %", png16.cut(png16.size / 100 * 99), PhotoCompleteness::incomplete},
      {"png zeros from 99 %", png16.zeroed(png16.size / 100 * 99), PhotoCompleteness::incomplete},
  };
  for (auto c : cases) {
    EXPECT_EQ(c.photo.judge(), c.expected) << c.name;
    EXPECT_LT(c.photo.asked, qint64(66) << 20) << c.name;
  }

  // On disk: a JPEG set aside at its full size, its coded data begun and
  // the rest a hole, is told without reading the hole: not written to its
  // end.
  const QString path = vptest::freshFolder(QStringLiteral("budget")) + QStringLiteral("/sparse.jpg");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head);
    for (int i = 0; i < 100000; ++i) f.write(coded);
    ASSERT_TRUE(f.resize(k73MB));
  }
  EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::incomplete);
}

TEST(PhotoCompleteness, AHugeFileIsJudgedWithinAFixedAmountOfReading) {
  constexpr qint64 k16GB = qint64(16) << 30;
  const QByteArray head = png().left(33);  // the signature and the header chunk
  // On disk: a sparse file, its header and then nothing written.
  const QString path = vptest::freshFolder(QStringLiteral("huge")) + QStringLiteral("/sparse.png");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(head) == head.size());
    ASSERT_TRUE(f.resize(k16GB));
  }
  EXPECT_EQ(vp::judgePhotoFile(path), PhotoCompleteness::incomplete);

  // The walk stops at the first chunk that has not been written.
  HugeFile zeros{k16GB, head, QByteArray(1, '\0'), qint64(1) << 30};
  EXPECT_EQ(vp::judgePhoto(k16GB, [&](qint64 o, char* p, qint64 n) { return zeros.read(o, p, n); }),
            PhotoCompleteness::incomplete);
  EXPECT_LT(zeros.asked, qint64(1) << 20);

  // Chunks that go on to the end are more than the walk will read: a
  // small part of the file, whatever its size, then unknown.
  HugeFile chunks{k16GB, head, pngChunk("tEXt", {}), qint64(1) << 30};
  EXPECT_EQ(vp::judgePhoto(k16GB, [&](qint64 o, char* p, qint64 n) { return chunks.read(o, p, n); }),
            PhotoCompleteness::unknown);
  EXPECT_FALSE(chunks.refused) << chunks.asked << " bytes read";
}

}  // namespace
