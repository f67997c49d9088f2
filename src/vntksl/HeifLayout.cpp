#include "vntksl/HeifLayout.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace vntksl {

namespace {

// Big-endian fields read from a range of the file; a read past the range
// gives 0 and marks the reader as failed.
struct Fields {
  const QByteArray& bytes;
  qsizetype at;
  qsizetype end;
  bool ok = true;

  quint64 read(int size) {
    if (size < 0 || size > 8 || end - at < size) {
      ok = false;
      at = end;
      return 0;
    }
    quint64 v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | quint8(bytes[at + i]);
    at += size;
    return v;
  }
  QByteArray type() {
    if (end - at < 4) {
      ok = false;
      at = end;
      return {};
    }
    at += 4;
    return bytes.mid(at - 4, 4);
  }
};

// The bits of a unit's payload: as they stand (an AV1 unit), or with the
// bytes that keep start codes out of it taken away (an HEVC one).
struct Bits {
  QByteArray payload;
  qsizetype at = 0;
  bool ok = true;

  static Bits plain(const QByteArray& unit, qsizetype limit) { return {unit.left(limit)}; }
  static Bits of(const QByteArray& unit, qsizetype limit) {
    Bits bits;
    int zeros = 0;
    for (qsizetype i = 0; i < unit.size() && bits.payload.size() < limit; ++i) {
      const char c = unit[i];
      if (zeros >= 2 && c == 3) {
        zeros = 0;
        continue;
      }
      bits.payload.append(c);
      zeros = c == 0 ? zeros + 1 : 0;
    }
    return bits;
  }
  quint32 read(int count) {
    quint32 v = 0;
    for (int i = 0; i < count; ++i) {
      if (at >= payload.size() * 8) {
        ok = false;
        return 0;
      }
      v = v << 1 | ((quint8(payload[at / 8]) >> (7 - at % 8)) & 1);
      ++at;
    }
    return v;
  }
  void skip(int count) {
    for (; count > 0 && ok; count -= 32) read(std::min(count, 32));
  }
  // An unsigned Exp-Golomb code (HEVC), the same as a variable-length code
  // of AV1 up to 31 leading zeros.
  quint32 code() {
    int zeros = 0;
    while (ok && read(1) == 0)
      if (++zeros > 31) ok = false;
    return ok ? (quint32(1) << zeros) - 1 + read(zeros) : 0;
  }
};

// The picture size an HEVC sequence parameter set gives the decoder;
// invalid for another unit or one that cannot be read.
QSize hevcPictureSize(const QByteArray& unit) {
  constexpr int kSequenceParameterSet = 33;
  if (unit.size() < 3 || ((quint8(unit[0]) >> 1) & 0x3f) != kSequenceParameterSet) return {};
  // The fields up to the size take well under 100 bytes.
  Bits bits = Bits::of(unit.mid(2), 256);
  bits.skip(4);
  const int subLayers = int(bits.read(3));
  bits.skip(1);
  bits.skip(96);  // the profile, tier and level of the whole stream
  QList<bool> profiles, levels;
  for (int i = 0; i < subLayers; ++i) {
    profiles.append(bits.read(1));
    levels.append(bits.read(1));
  }
  if (subLayers > 0) bits.skip(2 * (8 - subLayers));
  for (int i = 0; i < subLayers; ++i) bits.skip((profiles[i] ? 88 : 0) + (levels[i] ? 8 : 0));
  bits.code();
  if (bits.code() == 3) bits.skip(1);
  const quint32 width = bits.code(), height = bits.code();
  if (!bits.ok || width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return {};
  return QSize(int(width), int(height));
}

// The largest frame size an AV1 sequence header allows the decoder;
// invalid when it cannot be read.
QSize av1FrameSize(const QByteArray& payload) {
  // The fields up to the size take at most some 60 bytes.
  Bits bits = Bits::plain(payload, 128);
  bits.skip(4);  // the profile, a still picture
  if (bits.read(1)) {
    bits.skip(5);  // a reduced header: the level alone
  } else {
    bool decoderModel = false;
    int delayLength = 0;
    if (bits.read(1)) {  // timing
      bits.skip(64);
      if (bits.read(1)) bits.code();
      decoderModel = bits.read(1);
      if (decoderModel) {
        delayLength = int(bits.read(5)) + 1;
        bits.skip(32 + 5 + 5);
      }
    }
    const bool displayDelay = bits.read(1);
    const int points = int(bits.read(5)) + 1;
    for (int i = 0; i < points && bits.ok; ++i) {
      bits.skip(12);
      if (bits.read(5) > 7) bits.skip(1);
      if (decoderModel && bits.read(1)) bits.skip(2 * delayLength + 1);
      if (displayDelay && bits.read(1)) bits.skip(4);
    }
  }
  const int widthBits = int(bits.read(4)) + 1, heightBits = int(bits.read(4)) + 1;
  const quint64 width = quint64(bits.read(widthBits)) + 1, height = quint64(bits.read(heightBits)) + 1;
  if (!bits.ok || width > 0x7fffffff || height > 0x7fffffff) return {};
  return QSize(int(width), int(height));
}

struct Box {
  QByteArray type;
  qsizetype payload = 0;  // where its contents start
  qsizetype end = 0;
};

// The boxes one after another in [from, to).
QList<Box> boxesIn(const QByteArray& bytes, qsizetype from, qsizetype to) {
  QList<Box> boxes;
  Fields f{bytes, from, to};
  while (to - f.at >= 8) {
    const qsizetype start = f.at;
    quint64 size = f.read(4);
    const QByteArray type = f.type();
    if (size == 1) size = f.read(8);
    if (size == 0) size = quint64(to - start);
    if (!f.ok || size < quint64(f.at - start) || size > quint64(to - start)) break;
    boxes.append({type, f.at, start + qsizetype(size)});
    f.at = start + qsizetype(size);
  }
  return boxes;
}

struct Extent {
  quint64 offset = 0;
  quint64 length = 0;
};

struct Item {
  QByteArray type;
  int construction = 0;  // 0: in the file, 1: in 'idat'
  QList<Extent> extents;
  QList<int> properties;  // indices into the property container, from 1
};

class Layout {
 public:
  explicit Layout(const QByteArray& file) : bytes_(file) {
    for (const Box& top : boxesIn(bytes_, 0, bytes_.size()))
      if (top.type == "meta") {
        readMeta(top);
        break;
      }
  }

  HeifDecoding decoding(quint32 id) {
    HeifDecoding result = built(id, 0);
    if (!result.fault.isEmpty()) return result;
    // The alpha plane is decoded with the picture, and may be a grid itself.
    for (quint32 aux : auxiliaries_.value(id)) {
      if (!isAlpha(aux)) continue;
      const HeifDecoding alpha = built(aux, 1);
      if (!alpha.fault.isEmpty()) return alpha;
      result.extraBytes += pixels(alpha.output) + alpha.extraBytes;
      result.decodings += alpha.decodings;
    }
    if (result.decodings > maxDecodings())
      return fault(QStringLiteral("picture %1 needs more than the %2 decodings libheif makes for a picture")
                       .arg(id)
                       .arg(maxDecodings()));
    QSet<quint32> seen;
    QList<std::pair<qsizetype, qsizetype>> ranges;
    collectRanges(id, seen, ranges);
    for (quint32 aux : auxiliaries_.value(id))
      if (isAlpha(aux)) collectRanges(aux, seen, ranges);
    result.codedBytes = unionLength(ranges);
    return result;
  }

 private:
  static qint64 pixels(QSize size) { return size.isValid() ? qint64(size.width()) * size.height() : 0; }

  // libheif stops a picture after this many decodings (its limit against a
  // few tiles named over and over): twice the items of the file, and never
  // fewer than 2000.
  qint64 maxDecodings() const { return std::max<qint64>(2000, 2 * qint64(itemCount_)); }

  static HeifDecoding fault(QString why) { return {{}, 0, std::move(why), 0}; }

  void readMeta(const Box& meta) {
    for (const Box& box : boxesIn(bytes_, meta.payload + 4, meta.end)) {
      Fields f{bytes_, box.payload, box.end};
      if (box.type == "iinf") {
        const int version = int(f.read(4) >> 24);
        f.read(version == 0 ? 2 : 4);
        for (const Box& infe : boxesIn(bytes_, f.at, box.end)) {
          ++itemCount_;
          Fields e{bytes_, infe.payload, infe.end};
          const int v = int(e.read(4) >> 24);
          if (infe.type != "infe" || v < 2) continue;
          const quint32 id = quint32(e.read(v == 2 ? 2 : 4));
          e.read(2);
          const QByteArray type = e.type();
          if (e.ok) items_[id].type = type;
        }
      } else if (box.type == "iloc") {
        readLocations(f);
      } else if (box.type == "iref") {
        const int version = int(f.read(4) >> 24);
        const int idSize = version == 0 ? 2 : 4;
        for (const Box& reference : boxesIn(bytes_, f.at, box.end)) {
          Fields r{bytes_, reference.payload, reference.end};
          const quint32 from = quint32(r.read(idSize));
          const int count = int(r.read(2));
          QList<quint32> to;
          for (int i = 0; i < count && r.ok; ++i) to.append(quint32(r.read(idSize)));
          if (!r.ok) continue;
          if (reference.type == "dimg")
            inputs_[from] += to;
          else if (reference.type == "auxl")
            for (quint32 master : to) auxiliaries_[master].append(from);
        }
      } else if (box.type == "iprp") {
        for (const Box& part : boxesIn(bytes_, box.payload, box.end)) {
          if (part.type == "ipco")
            properties_ = boxesIn(bytes_, part.payload, part.end);
          else if (part.type == "ipma")
            readAssociations(Fields{bytes_, part.payload, part.end});
        }
      } else if (box.type == "idat") {
        idat_ = box;
      }
    }
  }

  void readLocations(Fields& f) {
    const int version = int(f.read(4) >> 24);
    const int sizes = int(f.read(1));
    const int more = int(f.read(1));
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
    const int indexSize = version == 1 || version == 2 ? more & 15 : 0;
    const quint64 count = f.read(version < 2 ? 2 : 4);
    for (quint64 i = 0; i < count && f.ok; ++i) {
      const quint32 id = quint32(f.read(version < 2 ? 2 : 4));
      const int construction = version == 1 || version == 2 ? int(f.read(2) & 15) : 0;
      f.read(2);
      const quint64 base = f.read(baseSize);
      const int extents = int(f.read(2));
      Item& item = items_[id];
      item.construction = construction;
      item.extents.clear();
      for (int e = 0; e < extents && f.ok; ++e) {
        f.read(indexSize);
        const quint64 offset = f.read(offsetSize);
        item.extents.append({base + offset, f.read(lengthSize)});
      }
    }
  }

  void readAssociations(Fields f) {
    const quint32 versionAndFlags = quint32(f.read(4));
    const int version = int(versionAndFlags >> 24);
    const bool wide = versionAndFlags & 1;
    const quint64 count = f.read(4);
    for (quint64 i = 0; i < count && f.ok; ++i) {
      const quint32 id = quint32(f.read(version < 1 ? 2 : 4));
      const int n = int(f.read(1));
      QList<int> indices;
      for (int a = 0; a < n && f.ok; ++a) indices.append(int(f.read(wide ? 2 : 1) & (wide ? 0x7fff : 0x7f)));
      if (f.ok) items_[id].properties += indices;
    }
  }

  const Box* property(quint32 id, const char* type) const {
    const auto item = items_.constFind(id);
    if (item == items_.constEnd()) return nullptr;
    for (int index : item->properties)
      if (index >= 1 && index <= properties_.size() && properties_[index - 1].type == type)
        return &properties_[index - 1];
    return nullptr;
  }

  // The declared size; invalid when there is none.
  QSize declaredSize(quint32 id) const {
    const Box* ispe = property(id, "ispe");
    if (!ispe) return {};
    Fields f{bytes_, ispe->payload, ispe->end};
    f.read(4);
    const quint64 width = f.read(4), height = f.read(4);
    if (!f.ok || width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return {};
    return QSize(int(width), int(height));
  }

  bool isAlpha(quint32 id) const {
    const Box* auxC = property(id, "auxC");
    if (!auxC || auxC->end - auxC->payload < 4) return false;
    const QByteArray name = bytes_.mid(auxC->payload + 4, auxC->end - auxC->payload - 4);
    const QByteArray type = name.left(name.indexOf('\0'));
    return type.endsWith(":alpha") || type.endsWith("auxid:1");
  }

  // The ranges [from, to) of the file the item's data and that of the
  // pictures it is made of lie in, each item once.
  void collectRanges(quint32 id, QSet<quint32>& seen, QList<std::pair<qsizetype, qsizetype>>& ranges) const {
    if (seen.contains(id)) return;
    seen.insert(id);
    const auto item = items_.constFind(id);
    if (item == items_.constEnd()) return;
    qsizetype from = 0, to = bytes_.size();
    if (item->construction == 1 && !idat_.type.isEmpty()) {
      from = idat_.payload;
      to = idat_.end;
    } else if (item->construction != 0) {
      from = to = 0;
    }
    for (const Extent& e : item->extents) {
      if (e.offset >= quint64(to - from)) continue;
      const qsizetype start = from + qsizetype(e.offset);
      const qsizetype available = to - start;
      ranges.append({start, start + (e.length == 0 || e.length > quint64(available) ? available : qsizetype(e.length))});
    }
    for (quint32 input : inputs_.value(id)) collectRanges(input, seen, ranges);
  }

  // How many bytes the ranges cover together.
  static qint64 unionLength(QList<std::pair<qsizetype, qsizetype>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    qint64 total = 0;
    qsizetype reached = 0;
    for (const auto& [from, to] : ranges) {
      const qsizetype start = std::max(from, reached);
      if (to > start) total += to - start;
      reached = std::max(reached, to);
    }
    return total;
  }

  // The first `limit` bytes of the item's data.
  QByteArray data(const Item& item, qsizetype limit) const {
    qsizetype from = 0, to = bytes_.size();
    if (item.construction == 1) {
      if (idat_.type.isEmpty()) return {};
      from = idat_.payload;
      to = idat_.end;
    } else if (item.construction != 0) {
      return {};
    }
    QByteArray out;
    for (const Extent& e : item.extents) {
      if (e.offset > quint64(to - from)) return {};
      const qsizetype start = from + qsizetype(e.offset);
      const qsizetype available = to - start;
      const qsizetype length = e.length == 0 || e.length > quint64(available) ? available : qsizetype(e.length);
      out += bytes_.mid(start, std::min(length, limit - out.size()));
      if (out.size() >= limit) break;
    }
    return out;
  }

  enum class Codec { hevc, av1 };

  // The largest frame size of the AV1 units in [from, to), each with its
  // size after its header. Answers false when the units are more than any
  // picture needs.
  bool walkObus(const QByteArray& bytes, qsizetype from, qsizetype to, QSize& largest) {
    constexpr int kSequenceHeader = 1;
    Fields f{bytes, from, to};
    while (f.ok && f.at < f.end) {
      const int header = int(f.read(1));
      if (header & 4) f.read(1);  // the extension
      quint64 length = quint64(f.end - f.at);
      if (header & 2) {
        length = 0;
        for (int i = 0; i < 8; ++i) {
          const quint64 byte = f.read(1);
          length |= (byte & 0x7f) << (7 * i);
          if (!(byte & 0x80)) break;
        }
      }
      if (!f.ok || length > quint64(f.end - f.at)) break;
      if (++unitsWalked_ > kMaxUnits) return false;
      if (((header >> 3) & 15) == kSequenceHeader)
        largest = largest.expandedTo(av1FrameSize(bytes.mid(f.at, qsizetype(length))));
      f.at += qsizetype(length);
    }
    return true;
  }

  // The largest picture size of the units in [from, to), each after a
  // length field of `lengthSize` bytes (the set-up's arrays give 2).
  // Answers false when the units are more than any picture needs.
  bool walkUnits(const QByteArray& bytes, qsizetype from, qsizetype to, int lengthSize, QSize& largest) {
    Fields f{bytes, from, to};
    while (f.ok && f.at < f.end) {
      const quint64 length = f.read(lengthSize);
      if (!f.ok || length > quint64(f.end - f.at)) break;
      if (++unitsWalked_ > kMaxUnits) return false;
      if (length >= 3 && ((quint8(bytes[f.at]) >> 1) & 0x3f) == 33)
        largest = largest.expandedTo(hevcPictureSize(bytes.mid(f.at, qsizetype(length))));
      f.at += qsizetype(length);
    }
    return true;
  }

  // The largest picture size the decoder is given for the item by the HEVC
  // parameter sets or AV1 sequence headers of its set-up, then by any in
  // its data. Invalid when there is none that can be read; a fault when the
  // units are more than any picture needs.
  std::optional<QSize> codedSize(const Item& item, quint32 id, Codec codec) {
    QSize largest;
    int lengthSize = 4;
    const Box* av1C = codec == Codec::av1 ? property(id, "av1C") : nullptr;
    // Four bytes of profile and format, then the units.
    if (av1C && !walkObus(bytes_, av1C->payload + 4, av1C->end, largest)) return std::nullopt;
    if (const Box* hvcC = codec == Codec::hevc ? property(id, "hvcC") : nullptr) {
      // 22 bytes of profile and format, the last of which gives the size of
      // the data's length fields; then arrays of units.
      Fields f{bytes_, hvcC->payload + 21, hvcC->end};
      lengthSize = int(f.read(1) & 3) + 1;
      const int arrays = int(f.read(1));
      for (int a = 0; a < arrays && f.ok; ++a) {
        f.read(1);
        const int units = int(f.read(2));
        // The units of an array, each after a length field of 2 bytes.
        const qsizetype start = f.at;
        qsizetype end = f.at;
        Fields skip{bytes_, f.at, f.end};
        for (int u = 0; u < units && skip.ok; ++u) {
          const quint64 length = skip.read(2);
          if (!skip.ok || length > quint64(skip.end - skip.at)) break;
          skip.at += qsizetype(length);
          end = skip.at;
        }
        if (!walkUnits(bytes_, start, end, 2, largest)) return std::nullopt;
        f.at = end;
      }
    }
    // Pictures that share their coded bytes (the tiles of a grid often do)
    // are walked once.
    QByteArray key = QByteArray::number(int(codec)) + ':' + QByteArray::number(item.construction) + ':' +
                     QByteArray::number(lengthSize);
    for (const Extent& e : item.extents) key += ':' + QByteArray::number(e.offset) + '+' + QByteArray::number(e.length);
    if (const auto known = codedSizes_.constFind(key); known != codedSizes_.constEnd())
      return largest.expandedTo(*known);
    QSize inData;
    qsizetype from = 0, to = 0;
    const QByteArray* bytes = &bytes_;
    QByteArray joined;
    if (item.extents.size() == 1 && item.construction == 0 && item.extents[0].length > 0 &&
        item.extents[0].offset <= quint64(bytes_.size()) &&
        item.extents[0].length <= quint64(bytes_.size()) - item.extents[0].offset) {
      from = qsizetype(item.extents[0].offset);
      to = from + qsizetype(item.extents[0].length);
    } else {
      // Units may run from one extent into the next.
      joined = data(item, bytes_.size());
      joinedBytes_ += joined.size();
      if (joinedBytes_ > bytes_.size()) return std::nullopt;
      bytes = &joined;
      to = joined.size();
    }
    if (codec == Codec::av1 ? !walkObus(*bytes, from, to, inData) : !walkUnits(*bytes, from, to, lengthSize, inData))
      return std::nullopt;
    codedSizes_.insert(key, inData);
    return largest.expandedTo(inData);
  }

  HeifDecoding built(quint32 id, int depth) {
    if (const auto known = done_.constFind(id); known != done_.constEnd()) return *known;
    if (depth > 8 || busy_.contains(id))
      return fault(QStringLiteral("picture %1 is made of itself").arg(id));
    busy_.insert(id);
    HeifDecoding result = derive(id, depth);
    busy_.remove(id);
    done_.insert(id, result);
    return result;
  }

  HeifDecoding derive(quint32 id, int depth) {
    const auto item = items_.constFind(id);
    if (item == items_.constEnd()) return fault(QStringLiteral("picture %1 is missing").arg(id));
    const QSize declared = declaredSize(id);
    const QByteArray& type = item->type;
    const bool grid = type == "grid", overlay = type == "iovl";
    if (!grid && !overlay && type != "iden") {
      if (!declared.isValid()) return fault(QStringLiteral("picture %1 declares no size").arg(id));
      if (type != "hvc1" && type != "av01") return {declared, 0, {}};
      // The decoder allocates the size its parameter sets or sequence
      // header give, which is the declared one rounded up to whole coding
      // blocks (64 at most).
      const std::optional<QSize> codedSize = this->codedSize(*item, id, type == "av01" ? Codec::av1 : Codec::hevc);
      if (!codedSize) return fault(QStringLiteral("picture %1 holds more coded units than a picture needs").arg(id));
      const QSize coded = *codedSize;
      if (!coded.isValid()) return {declared, pixels(declared) * kDecoderBytesPerPixel, {}};
      auto fits = [](int codedSide, int declaredSide) {
        return codedSide >= declaredSide && codedSide < qint64(declaredSide) + 64;
      };
      auto fitsSize = [&](QSize size) {
        return fits(coded.width(), size.width()) && fits(coded.height(), size.height());
      };
      if (!fitsSize(declared) && !fitsSize(declared.transposed()))
        return fault(QStringLiteral("picture %1 is coded as %2 x %3 pixels but declares %4 x %5")
                         .arg(id)
                         .arg(coded.width())
                         .arg(coded.height())
                         .arg(declared.width())
                         .arg(declared.height()));
      return {coded, pixels(coded) * kDecoderBytesPerPixel, {}};
    }
    const QList<quint32> inputs = inputs_.value(id);
    if (inputs.isEmpty()) return fault(QStringLiteral("picture %1 is made of nothing").arg(id));
    QSet<quint32> distinct(inputs.begin(), inputs.end());
    QHash<quint32, HeifDecoding> parts;
    for (quint32 input : distinct) {
      HeifDecoding part = built(input, depth + 1);
      if (!part.fault.isEmpty()) return part;
      parts.insert(input, part);
    }
    // libheif decodes a picture for each time it is named.
    qint64 decodings = 1;
    for (quint32 input : inputs) decodings = std::min(decodings + parts[input].decodings, maxDecodings() + 1);
    qint64 largestPart = 0;
    for (const HeifDecoding& part : std::as_const(parts))
      largestPart = std::max(largestPart, pixels(part.output) * 4 + part.extraBytes);
    if (type == "iden") {
      // The same picture, turned or cropped by its own properties.
      if (inputs.size() != 1) return fault(QStringLiteral("picture %1 is made of several").arg(id));
      HeifDecoding same = parts.value(inputs.first());
      same.decodings = decodings;
      return same;
    }
    if (!declared.isValid()) return fault(QStringLiteral("picture %1 declares no size").arg(id));

    // A grid: version, flags, rows - 1, columns - 1, width, height. An
    // overlay: version, flags, four fill values of 16 bits, width, height.
    // Flag 1: width and height are 32 bits wide instead of 16.
    const QByteArray head = data(*item, 64);
    Fields f{head, 0, head.size()};
    const int version = int(f.read(1));
    const int wide = (f.read(1) & 1) ? 4 : 2;
    const int rows = grid ? int(f.read(1)) + 1 : 0;
    const int columns = grid ? int(f.read(1)) + 1 : 0;
    if (overlay) f.read(8);
    const quint64 width = f.read(wide), height = f.read(wide);
    if (!f.ok || version != 0) return fault(QStringLiteral("picture %1 has no readable layout").arg(id));
    if (width > 0x7fffffff || height > 0x7fffffff || width == 0 || height == 0)
      return fault(QStringLiteral("picture %1 has no readable layout").arg(id));
    const QSize output{int(width), int(height)};
    if (output != declared && output != declared.transposed())
      return fault(QStringLiteral("picture %1 builds %2 x %3 pixels but declares %4 x %5")
                       .arg(id)
                       .arg(width)
                       .arg(height)
                       .arg(declared.width())
                       .arg(declared.height()));
    if (grid) {
      if (inputs.size() != rows * columns)
        return fault(QStringLiteral("grid %1 of %2 x %3 tiles has %4").arg(id).arg(rows).arg(columns).arg(inputs.size()));
      const QSize tile = parts.value(inputs.first()).output;
      for (const HeifDecoding& part : std::as_const(parts))
        if (part.output != tile) return fault(QStringLiteral("the tiles of grid %1 differ in size").arg(id));
      // Just as many rows and columns as cover the picture, none wholly
      // outside it.
      auto covers = [](qint64 tileSide, int count, int side) {
        return tileSide * count >= side && tileSide * (count - 1) < side;
      };
      if (!covers(tile.width(), columns, output.width()) || !covers(tile.height(), rows, output.height()))
        return fault(QStringLiteral("the %1 x %2 tiles of grid %3 do not fit its %4 x %5 pixels")
                         .arg(tile.width())
                         .arg(tile.height())
                         .arg(id)
                         .arg(output.width())
                         .arg(output.height()));
    }
    // The canvas is built in planes of its own before it is converted.
    return {output, pixels(output) * kCanvasBytesPerPixel + largestPart, {}, decodings};
  }

  // More units than any picture has: a grid's thousands of tiles are one
  // or a few each.
  static constexpr int kMaxUnits = 1 << 20;
  // What a decoder holds for a coded picture while it decodes it: its own
  // frames and the planes it hands over, up to three bytes a pixel each.
  static constexpr int kDecoderBytesPerPixel = 6;
  // A grid's or an overlay's canvas: three colour planes and alpha.
  static constexpr int kCanvasBytesPerPixel = 4;

  const QByteArray& bytes_;
  QHash<quint32, Item> items_;
  QHash<quint32, QList<quint32>> inputs_;
  QHash<quint32, QList<quint32>> auxiliaries_;
  QList<Box> properties_;
  Box idat_;
  QHash<quint32, HeifDecoding> done_;
  QSet<quint32> busy_;
  QHash<QByteArray, QSize> codedSizes_;
  int unitsWalked_ = 0;
  int itemCount_ = 0;
  qsizetype joinedBytes_ = 0;
};

}  // namespace

qint64 heifItemCount(const QByteArray& file) {
  qint64 count = 0;
  for (const Box& top : boxesIn(file, 0, file.size())) {
    if (top.type != "meta") continue;
    for (const Box& box : boxesIn(file, top.payload + 4, top.end)) {
      Fields f{file, box.payload, box.end};
      const int version = int(f.read(4) >> 24);
      if (box.type == "iinf") {
        const quint64 declared = f.read(version == 0 ? 2 : 4);
        count = std::max({count, qint64(declared), qint64(boxesIn(file, f.at, box.end).size())});
      } else if (box.type == "iloc") {
        f.read(2);  // the sizes of its fields
        count = std::max(count, qint64(f.read(version < 2 ? 2 : 4)));
      } else if (box.type == "iprp") {
        for (const Box& part : boxesIn(file, box.payload, box.end)) {
          Fields a{file, part.payload, part.end};
          a.read(4);
          if (part.type == "ipma") count = std::max(count, qint64(a.read(4)));
        }
      }
    }
    break;
  }
  return count;
}

QList<HeifDecoding> heifDecodings(const QByteArray& file, const QList<quint32>& itemIds) {
  Layout layout(file);
  QList<HeifDecoding> decodings;
  for (quint32 id : itemIds) decodings.append(layout.decoding(id));
  return decodings;
}

}  // namespace vntksl
