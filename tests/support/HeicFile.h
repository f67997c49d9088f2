// HEIC files made by the tests with libheif.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vptest {

// Writes `picture` as HEIC (or with `compression`) at `path`, stored with
// `orientation`; answers the path, or empty text when no encoder is
// installed (a failure to encode with one is a test failure).
inline QString heicFile(const QString& path, const QImage& picture,
                        heif_orientation orientation = heif_orientation_rotate_90_cw,
                        heif_compression_format compression = heif_compression_HEVC) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, compression, &encoder).code != heif_error_Ok) {
    heif_context_free(context);
    return {};
  }
  const QImage source = picture.convertToFormat(QImage::Format_RGB888);
  heif_image* image = nullptr;
  bool ok = heif_image_create(source.width(), source.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                    .code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_interleaved, source.width(), source.height(), 8).code ==
                heif_error_Ok;
  if (ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < source.height(); ++y)
      std::memcpy(plane + y * stride, source.constScanLine(y), size_t(source.width()) * 3);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    ok = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    heif_encoding_options_free(options);
  }
  if (image) heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  if (!ok) ADD_FAILURE() << "could not encode " << path.toStdString() << " as HEIC";
  return ok ? path : QString();
}

// Writes at `path` a camera-sized photo of `size` as one coded picture in
// `compression`: a pattern of shades with a little noise, coded at the
// encoder's fastest, which takes a few seconds for 60 megapixels. Answers
// the path, or empty text as heicFile() does.
inline QString heifPhoto(const QString& path, QSize size, heif_compression_format compression) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, compression, &encoder).code != heif_error_Ok) {
    heif_context_free(context);
    return {};
  }
  const int w = size.width(), h = size.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  heif_image* image = nullptr;
  bool ok = heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_420, &image).code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_Y, w, h, 8).code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_Cb, cw, ch, 8).code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_Cr, cw, ch, 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    uint8_t* luma = heif_image_get_plane(image, heif_channel_Y, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        luma[size_t(y) * stride + x] = uint8_t(((x / 8 + y / 8) & 127) + ((x * 31 + y * 17) % 7));
    for (heif_channel chroma : {heif_channel_Cb, heif_channel_Cr}) {
      uint8_t* plane = heif_image_get_plane(image, chroma, &stride);
      for (int y = 0; y < ch; ++y)
        std::memset(plane + size_t(y) * stride, chroma == heif_channel_Cb ? 100 : 150, size_t(cw));
    }
    heif_encoder_set_lossy_quality(encoder, 50);
    if (compression == heif_compression_HEVC)
      heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    else
      heif_encoder_set_parameter_integer(encoder, "speed", 9);
    ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
  }
  if (image) heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  if (!ok) ADD_FAILURE() << "could not encode " << path.toStdString();
  return ok ? path : QString();
}

// Pieces of hand-made HEIC files.
namespace heicboxes {

inline QByteArray be(quint64 v, int bytes) {
  QByteArray out;
  for (int i = bytes - 1; i >= 0; --i) out.append(i < 8 ? char((v >> (8 * i)) & 0xff) : '\0');
  return out;
}
inline QByteArray box(const char* type, const QByteArray& payload) {
  return be(quint64(payload.size()) + 8, 4) + type + payload;
}
inline QByteArray fullBox(const char* type, int version, int flags, const QByteArray& payload) {
  return box(type, be(quint64(version), 1) + be(quint64(flags), 3) + payload);
}
inline QByteArray ispe(QSize size) {
  return fullBox("ispe", 0, 0, be(quint64(size.width()), 4) + be(quint64(size.height()), 4));
}

// `picture` as libheif codes it: its decoder set-up (the 'hvcC' box) and
// its coded bytes. Empty when it could not be coded.
struct Coded {
  QByteArray hvcC;
  QByteArray bytes;
};
inline Coded coded(const QString& path, const QImage& picture) {
  if (heicFile(path, picture, heif_orientation_normal).isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray single = file.readAll();
  // libheif writes the set-up as a property and the coded bytes as the
  // whole of the last box, 'mdat'.
  const qsizetype hvcCAt = single.indexOf("hvcC") - 4;
  const qsizetype mdatAt = single.lastIndexOf("mdat") - 4;
  if (hvcCAt < 0 || mdatAt < 0) {
    ADD_FAILURE() << "libheif wrote no hvcC or mdat box";
    return {};
  }
  const auto* at = reinterpret_cast<const uchar*>(single.constData()) + hvcCAt;
  return {single.mid(hvcCAt, qsizetype(quint32(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3])), single.mid(mdatAt + 8)};
}

// The set-up with the picture size its sequence parameter set gives the
// decoder changed to `size` (an Exp-Golomb field each, so the bits after
// them move).
inline QByteArray withPictureSize(const QByteArray& hvcC, QSize size) {
  auto unitWithSize = [&](const QByteArray& unit) {
    std::vector<int> bits;
    int zeros = 0;
    for (qsizetype i = 2; i < unit.size(); ++i) {  // without the bytes that keep start codes out
      const int c = quint8(unit[i]);
      if (zeros >= 2 && c == 3) {
        zeros = 0;
        continue;
      }
      zeros = c == 0 ? zeros + 1 : 0;
      for (int b = 7; b >= 0; --b) bits.push_back((c >> b) & 1);
    }
    size_t at = 0;
    auto read = [&](int n) {
      unsigned v = 0;
      while (n-- > 0) v = v << 1 | unsigned(bits.at(at++));
      return v;
    };
    auto code = [&] {
      int n = 0;
      while (read(1) == 0) ++n;
      return (1u << n) - 1 + read(n);
    };
    auto put = [](std::vector<int>& out, unsigned v) {
      int n = 0;
      while (((v + 1) >> (n + 1)) != 0) ++n;
      for (int i = 0; i < n; ++i) out.push_back(0);
      for (int i = n; i >= 0; --i) out.push_back(int(((v + 1) >> i) & 1));
    };
    read(4);
    const unsigned subLayers = read(3);
    read(1 + 96);  // cannot be more than 32 at once
    EXPECT_EQ(subLayers, 0u) << "a sequence with sub-layers";
    code();
    if (code() == 3) read(1);
    const size_t widthAt = at;
    code();
    code();
    size_t last = bits.size() - 1;  // the stop bit
    while (bits[last] == 0) --last;
    std::vector<int> out(bits.begin(), bits.begin() + long(widthAt));
    put(out, unsigned(size.width()));
    put(out, unsigned(size.height()));
    out.insert(out.end(), bits.begin() + long(at), bits.begin() + long(last) + 1);
    while (out.size() % 8) out.push_back(0);
    QByteArray escaped = unit.left(2);
    zeros = 0;
    for (size_t i = 0; i < out.size(); i += 8) {
      int c = 0;
      for (size_t b = 0; b < 8; ++b) c = c << 1 | out[i + b];
      if (zeros >= 2 && c <= 3) {
        escaped.append(char(3));
        zeros = 0;
      }
      escaped.append(char(c));
      zeros = c == 0 ? zeros + 1 : 0;
    }
    return escaped;
  };
  // 8 bytes of box header, 22 of profile and format, then arrays of units.
  QByteArray out = hvcC.left(8 + 23);
  qsizetype at = out.size();
  for (int array = 0; array < quint8(hvcC[8 + 22]); ++array) {
    const int type = quint8(hvcC[at]) & 0x3f;
    const int units = quint8(hvcC[at + 1]) << 8 | quint8(hvcC[at + 2]);
    out += hvcC.mid(at, 3);
    at += 3;
    for (int u = 0; u < units; ++u) {
      const int length = quint8(hvcC[at]) << 8 | quint8(hvcC[at + 1]);
      const QByteArray unit = hvcC.mid(at + 2, length);
      const QByteArray changed = type == 33 ? unitWithSize(unit) : unit;
      out += be(quint64(changed.size()), 2) + changed;
      at += 2 + length;
    }
  }
  return be(quint64(out.size()), 4) + out.mid(4);
}

// A HEIC (or a file of `brand`) of ftyp, the meta box `meta(offset)` made
// for coded bytes at `offset`, and those bytes.
template <typename Meta>
QString written(const QString& path, Meta meta, const QByteArray& bytes, const QByteArray& brand = "heic") {
  const QByteArray ftyp = box("ftyp", brand + be(0, 4) + "mif1" + brand);
  const QByteArray file = ftyp + meta(quint64(ftyp.size() + meta(0).size() + 8)) + box("mdat", bytes);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size()) {
    ADD_FAILURE() << "could not write " << path.toStdString();
    return {};
  }
  return path;
}

inline QByteArray handler() { return fullBox("hdlr", 0, 0, be(0, 4) + "pict" + be(0, 12) + QByteArray(1, 0)); }

// The meta box, for written(), of one coded picture of `type` with its
// decoder set-up, declaring `size`, whose `length` coded bytes follow.
inline auto singlePictureMeta(const char* type, const QByteArray& setUp, QSize size, qsizetype length) {
  return [=](quint64 offset) {
    return fullBox("meta", 0, 0,
                   handler() + fullBox("pitm", 0, 0, be(1, 2)) +
                       fullBox("iinf", 0, 0, be(1, 2) + fullBox("infe", 2, 0, be(1, 2) + be(0, 2) + type + QByteArray(1, 0))) +
                       box("iprp", box("ipco", setUp + ispe(size)) +
                                       fullBox("ipma", 0, 0, be(1, 4) + be(1, 2) + be(2, 1) + be(0x81, 1) + be(2, 1))) +
                       fullBox("iloc", 0, 0,
                               be(0x44, 1) + be(0, 1) + be(1, 2) + be(1, 2) + be(0, 2) + be(1, 2) + be(offset, 4) +
                                   be(quint64(length), 4)));
  };
}

}  // namespace heicboxes

// Writes at `path` a HEIC whose primary picture is a grid of `rows` x
// `columns` tiles, each `tile` (coded once, its bytes shared by every tile),
// that says it builds a picture of `output` and declares `declared` as its
// size. An honest grid has output == declared and tiles that just cover it.
// With `items`, the tiles name that many pictures in turn, one each without.
// `Copies::own` gives each tile a copy of the coded bytes of its own, as a
// camera's tiles each have theirs; `padding` bytes that no picture names
// follow them.
// Answers the path, or empty text as heicFile() does.
enum class Copies { shared, own };
inline QString heicGridFile(const QString& path, const QImage& tile, int rows, int columns, QSize output,
                            QSize declared, int items = 0, Copies copies = Copies::shared, qsizetype padding = 0) {
  using namespace heicboxes;
  const Coded coded = heicboxes::coded(path, tile);
  if (coded.hvcC.isEmpty()) return {};
  const int references = rows * columns;
  const int tiles = items > 0 ? items : references;
  const qsizetype tileBytes = coded.bytes.size();
  const bool large = output.width() > 0xffff || output.height() > 0xffff;
  const QByteArray grid = be(0, 1) + be(large ? 1 : 0, 1) + be(quint64(rows - 1), 1) + be(quint64(columns - 1), 1) +
                          be(quint64(output.width()), large ? 4 : 2) + be(quint64(output.height()), large ? 4 : 2);
  auto meta = [&](quint64 tileOffset) {
    QByteArray infos = be(quint64(tiles) + 1, 2) + fullBox("infe", 2, 0, be(1, 2) + be(0, 2) + "grid" + QByteArray(1, 0));
    QByteArray dimg = be(1, 2) + be(quint64(references), 2);
    for (int i = 0; i < references; ++i) dimg += be(quint64(i % tiles) + 2, 2);
    // Item 1 is the grid, its data in 'idat'; items 2 on are the tiles.
    QByteArray locations = be(0x44, 1) + be(0, 1) + be(quint64(tiles) + 1, 2) + be(1, 2) + be(1, 2) + be(0, 2) +
                           be(1, 2) + be(0, 4) + be(quint64(grid.size()), 4);
    // Properties: 1 the decoder set-up, 2 the tiles' size, 3 the declared size.
    QByteArray associations = be(quint64(tiles) + 1, 4) + be(1, 2) + be(1, 1) + be(3, 1);
    for (int i = 0; i < tiles; ++i) {
      const quint64 id = quint64(i) + 2;
      infos += fullBox("infe", 2, 1, be(id, 2) + be(0, 2) + "hvc1" + QByteArray(1, 0));
      const quint64 at = tileOffset + (copies == Copies::own ? quint64(i) * quint64(tileBytes) : 0);
      locations += be(id, 2) + be(0, 2) + be(0, 2) + be(1, 2) + be(at, 4) + be(quint64(tileBytes), 4);
      associations += be(id, 2) + be(2, 1) + be(0x81, 1) + be(2, 1);
    }
    return fullBox("meta", 0, 0,
                   handler() + fullBox("pitm", 0, 0, be(1, 2)) + fullBox("iinf", 0, 0, infos) +
                       fullBox("iref", 0, 0, box("dimg", dimg)) +
                       box("iprp", box("ipco", coded.hvcC + ispe(tile.size()) + ispe(declared)) +
                                       fullBox("ipma", 0, 0, associations)) +
                       fullBox("iloc", 1, 0, locations) + box("idat", grid));
  };
  return written(path, meta, coded.bytes.repeated(copies == Copies::own ? tiles : 1) + QByteArray(padding, '\0'));
}

// Writes at `path` a HEIC of `picture` alone, declaring its size, whose
// decoder set-up gives the decoder `coded` as the picture's size.
inline QString heicCodedAs(const QString& path, const QImage& picture, QSize coded) {
  using namespace heicboxes;
  const Coded original = heicboxes::coded(path, picture);
  if (original.hvcC.isEmpty()) return {};
  const QByteArray hvcC = withPictureSize(original.hvcC, coded);
  return written(path, singlePictureMeta("hvc1", hvcC, picture.size(), original.bytes.size()), original.bytes);
}

// Writes at `path` a HEIC whose primary picture is an overlay of `tile` at
// its top left on a canvas of `canvas`, which it declares as its size.
// Answers the path, or empty text as heicFile() does.
inline QString heicOverlayFile(const QString& path, const QImage& tile, QSize canvas) {
  using namespace heicboxes;
  const Coded coded = heicboxes::coded(path, tile);
  if (coded.hvcC.isEmpty()) return {};
  const bool large = canvas.width() > 0xffff || canvas.height() > 0xffff;
  const int side = large ? 4 : 2;
  // Version, flags, the fill colour's four values, the canvas, the tile's place.
  const QByteArray overlay = be(0, 1) + be(large ? 1 : 0, 1) + be(0, 8) + be(quint64(canvas.width()), side) +
                             be(quint64(canvas.height()), side) + be(0, side) + be(0, side);
  auto meta = [&](quint64 tileOffset) {
    return fullBox("meta", 0, 0,
                   handler() + fullBox("pitm", 0, 0, be(1, 2)) +
                       fullBox("iinf", 0, 0,
                               be(2, 2) + fullBox("infe", 2, 0, be(1, 2) + be(0, 2) + "iovl" + QByteArray(1, 0)) +
                                   fullBox("infe", 2, 1, be(2, 2) + be(0, 2) + "hvc1" + QByteArray(1, 0))) +
                       fullBox("iref", 0, 0, box("dimg", be(1, 2) + be(1, 2) + be(2, 2))) +
                       box("iprp", box("ipco", coded.hvcC + ispe(tile.size()) + ispe(canvas)) +
                                       fullBox("ipma", 0, 0,
                                               be(2, 4) + be(1, 2) + be(1, 1) + be(3, 1) + be(2, 2) + be(2, 1) +
                                                   be(0x81, 1) + be(2, 1))) +
                       fullBox("iloc", 1, 0,
                               be(0x44, 1) + be(0, 1) + be(2, 2) + be(1, 2) + be(1, 2) + be(0, 2) + be(1, 2) +
                                   be(0, 4) + be(quint64(overlay.size()), 4) + be(2, 2) + be(0, 2) + be(0, 2) +
                                   be(1, 2) + be(tileOffset, 4) + be(quint64(coded.bytes.size()), 4)) +
                       box("idat", overlay));
  };
  return written(path, meta, coded.bytes);
}

namespace heicboxes {

// An AV1 sequence header giving the decoder frames of `size`: `header`
// with its frame size fields rewritten, 16 bits each. Only the reduced
// header of a still picture, which libheif's encoder writes, is read.
inline QByteArray withFrameSize(const QByteArray& header, QSize size) {
  std::vector<int> bits;
  for (char c : header)
    for (int b = 7; b >= 0; --b) bits.push_back((quint8(c) >> b) & 1);
  size_t at = 0;
  auto read = [&](int n) {
    unsigned v = 0;
    while (n-- > 0) v = v << 1 | unsigned(bits.at(at++));
    return v;
  };
  read(4);
  EXPECT_EQ(read(1), 1u) << "a sequence header that is not reduced";
  read(5);
  const size_t sizeAt = at;
  const int widthBits = int(read(4)) + 1, heightBits = int(read(4)) + 1;
  read(widthBits);
  read(heightBits);
  size_t last = bits.size() - 1;  // the trailing one bit
  while (bits[last] == 0) --last;
  std::vector<int> out(bits.begin(), bits.begin() + long(sizeAt));
  auto put = [&](unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(int((v >> i) & 1));
  };
  put(15, 4);
  put(15, 4);
  put(unsigned(size.width() - 1), 16);
  put(unsigned(size.height() - 1), 16);
  out.insert(out.end(), bits.begin() + long(at), bits.begin() + long(last) + 1);
  while (out.size() % 8) out.push_back(0);
  QByteArray bytes;
  for (size_t i = 0; i < out.size(); i += 8) {
    int c = 0;
    for (size_t b = 0; b < 8; ++b) c = c << 1 | out[i + b];
    bytes.append(char(c));
  }
  return bytes;
}

// An AV1 unit with its size.
inline QByteArray obu(int header, const QByteArray& payload) {
  QByteArray out(1, char(header));
  for (quint64 rest = quint64(payload.size());;) {
    out.append(char((rest & 0x7f) | (rest > 0x7f ? 0x80 : 0)));
    if ((rest >>= 7) == 0) break;
  }
  return out + payload;
}

// The units of AV1 data (each with its size), the sequence headers among
// them rewritten by `change`.
template <typename Change>
QByteArray withSequenceHeaders(const QByteArray& units, Change change) {
  QByteArray out;
  qsizetype at = 0;
  while (at < units.size()) {
    const int header = quint8(units[at]);
    EXPECT_EQ(header & 6, 2) << "a unit without its size, or with an extension";
    quint64 length = 0;
    int fieldBytes = 0;
    for (;;) {
      const int byte = quint8(units[at + 1 + fieldBytes++]);
      length |= quint64(byte & 0x7f) << (7 * (fieldBytes - 1));
      if (!(byte & 0x80)) break;
    }
    QByteArray payload = units.mid(at + 1 + fieldBytes, qsizetype(length));
    at += 1 + fieldBytes + qsizetype(length);
    if (((header >> 3) & 15) == 1) payload = change(payload);
    out += obu(header, payload);
  }
  return out;
}

}  // namespace heicboxes

// Writes at `path` an AVIF of `picture` alone, declaring its size, whose
// sequence header gives the decoder frames of `coded`: in its data, or
// (`inSetUp`) in its decoder set-up (the 'av1C' box) ahead of its data's.
// Answers the path, or empty text when no AV1 encoder is installed.
inline QString avifCodedAs(const QString& path, const QImage& picture, QSize coded, bool inSetUp = false) {
  using namespace heicboxes;
  if (heicFile(path, picture, heif_orientation_normal, heif_compression_AV1).isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray single = file.readAll();
  file.close();
  // libheif writes the set-up as a property (its four bytes of profile and
  // format alone) and the coded bytes as the whole of the last box, 'mdat'.
  const qsizetype av1CAt = single.indexOf("av1C");
  const qsizetype mdatAt = single.lastIndexOf("mdat") - 4;
  if (av1CAt < 0 || mdatAt < 0) {
    ADD_FAILURE() << "libheif wrote no av1C or mdat box";
    return {};
  }
  const QByteArray profile = single.mid(av1CAt + 4, 4);
  const QByteArray units = single.mid(mdatAt + 8);
  QByteArray sequence, bytes = units;
  if (coded != picture.size()) {
    const QByteArray changed = withSequenceHeaders(units, [&](const QByteArray& header) {
      sequence = obu(0x0a, withFrameSize(header, coded));
      return withFrameSize(header, coded);
    });
    if (!inSetUp) bytes = changed;
  }
  const QByteArray setUp = box("av1C", profile + (inSetUp ? sequence : QByteArray()));
  return written(path, singlePictureMeta("av01", setUp, picture.size(), bytes.size()), bytes, "avif");
}

}  // namespace vptest
