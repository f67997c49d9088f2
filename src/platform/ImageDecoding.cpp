#include "platform/ImageDecoding.h"

#include "platform/BoundedRead.h"
#include "platform/Print.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QIODevice>
#include <QThread>
#include <QWindow>
#include <QtEndian>

#include <execinfo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// The sanitizers' own stack printer, with files and lines, in the builds
// that have it.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace vp {

namespace {

std::atomic<bool> g_windowThreadCheck{false};

bool pngChunksWithinLimits(QIODevice* device, qint64 start) {
  const qint64 end = device->size();
  qint64 at = start + 8;
  while (at + 8 <= end) {
    if (!device->seek(at)) return true;
    const QByteArray header = device->read(8);
    if (header.size() < 8) return true;
    const qint64 length = qFromBigEndian<quint32>(header.constData());
    const QByteArray type = header.mid(4, 4);
    // Image data is inflated as it streams, never held whole; every other
    // chunk is.
    if (type != "IDAT" && (length > end - at - 12 || length > kMaxDecodedImageBytes)) return false;
    if (type == "IEND") return true;
    at += 12 + length;
  }
  return true;
}

// What libjpeg allocates before it decodes a JPEG whose scans do not each
// hold the whole picture (progressive, or a first scan without every
// component): the coefficients of every block of every component, kept until
// the last scan. Nothing for a JPEG decoded one row of blocks at a time, or
// for what is no JPEG. The device's position is left where it was.
qint64 jpegWholePictureBytes(QIODevice* device) {
  if (device->isSequential() || device->peek(3) != QByteArray("\xff\xd8\xff", 3)) return 0;
  const qint64 start = device->pos();
  const qint64 end = device->size();
  auto bytesAt = [&](qint64 at, qint64 n) { return device->seek(at) ? device->read(n) : QByteArray(); };
  auto u8 = [](const QByteArray& b, int i) { return int(uchar(b[i])); };
  struct Component {
    int h = 1, v = 1;
  };
  QList<Component> components;
  qint64 width = 0, height = 0;
  bool progressive = false;
  bool wholePicture = false;
  qint64 at = start + 2;
  while (at + 4 <= end) {
    const QByteArray marker = bytesAt(at, 4);
    if (marker.size() < 4 || u8(marker, 0) != 0xff) break;
    const int code = u8(marker, 1);
    if (code == 0xff) {  // fill byte
      at += 1;
      continue;
    }
    if (code == 0x01 || (code >= 0xd0 && code <= 0xd7)) {  // markers without a length
      at += 2;
      continue;
    }
    if (code == 0xd9) break;
    const qint64 length = qFromBigEndian<quint16>(marker.constData() + 2);
    if (length < 2) break;
    const bool frame = code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
    if (frame && components.isEmpty()) {
      const QByteArray sof = bytesAt(at + 4, length - 2);
      if (sof.size() < 6) break;
      height = qFromBigEndian<quint16>(sof.constData() + 1);
      width = qFromBigEndian<quint16>(sof.constData() + 3);
      const int count = u8(sof, 5);
      for (int i = 0; i < count && 6 + 3 * i + 2 < sof.size(); ++i) {
        const int sampling = u8(sof, 6 + 3 * i + 1);
        components.append({std::clamp(sampling >> 4, 1, 4), std::clamp(sampling & 0x0f, 1, 4)});
      }
      progressive = code == 0xc2 || code == 0xc6 || code == 0xca || code == 0xce;
    } else if (code == 0xda) {
      const QByteArray sos = bytesAt(at + 4, 1);
      wholePicture = progressive || (sos.size() == 1 && u8(sos, 0) < components.size());
      break;
    }
    at += 2 + length;
  }
  device->seek(start);
  if (!(wholePicture || progressive) || components.isEmpty() || width <= 0 || height <= 0) return 0;
  int maxH = 1, maxV = 1;
  for (const Component& c : components) {
    maxH = std::max(maxH, c.h);
    maxV = std::max(maxV, c.v);
  }
  // As libjpeg sizes its arrays: blocks of 8 x 8 coefficients of 2 bytes,
  // rounded up to whole sampling units.
  auto roundUp = [](qint64 n, qint64 unit) { return (n + unit - 1) / unit * unit; };
  qint64 total = 0;
  for (const Component& c : components) {
    const qint64 blocksWide = (width * c.h + 8 * maxH - 1) / (8 * maxH);
    const qint64 blocksHigh = (height * c.v + 8 * maxV - 1) / (8 * maxV);
    total += roundUp(blocksWide, c.h) * roundUp(blocksHigh, c.v) * 128;
  }
  return total;
}

// The logical screen of a GIF: every frame is decoded into a picture of
// that size, whatever size the frames themselves (which the reader reports)
// have. Invalid for what is no GIF.
QSize gifScreenSize(QIODevice* device) {
  const QByteArray header = device->peek(10);
  if (header.size() < 10 || !header.startsWith("GIF8")) return {};
  return QSize(qFromLittleEndian<quint16>(header.constData() + 6), qFromLittleEndian<quint16>(header.constData() + 8));
}

// What the header of the picture on the device claims decoding takes, or
// nothing when it may not be decoded. A reader of its own reads the header,
// so that the one handed out starts afresh; the device's position is left
// where it was.
std::optional<qint64> claimWithinLimits(QIODevice* device, const QByteArray& format) {
  if (!device || !device->isReadable() || device->isSequential()) return 0;
  const qint64 start = device->pos();
  const qint64 whole = jpegWholePictureBytes(device);
  const QSize screen = gifScreenSize(device);
  QImageReader header(device, format);
  const QSize size = header.size().expandedTo(screen);
  const std::optional<QImage::Format> pixels = headerImageFormat(header);
  header.setDevice(nullptr);
  device->seek(start);
  const int bytesPerPixel = pixels ? QImage::toPixelFormat(*pixels).bitsPerPixel() / 8 : 4;
  const qint64 encoded = device->size() - start;
  if (!decodedSizeWithinLimits(size, bytesPerPixel, whole, encoded)) return std::nullopt;
  if (!size.isValid() || size.isEmpty()) return whole;
  return decodingBytes(size, bytesPerPixel, whole);
}

// The brands of the HEIF and AVIF pictures libheif reads.
bool isHeifBrand(const QByteArray& brand) {
  static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};
  return std::any_of(std::begin(brands), std::end(brands), [&](const char* b) { return brand == b; });
}

// What decoding the largest picture a HEIF file declares (in its 'meta'
// box, read through `file`) takes at most: its pixels, the canvas of a grid
// or an overlay, and the decoder's frames. Nothing when the file names no
// HEIF brand or declares no picture.
// `allPictures`, when given, is told what every picture the file declares
// takes decoded (at 4 bytes a pixel), each counted.
std::optional<qint64> heifFileClaim(QFile& file, qint64 size, qint64* allPictures = nullptr) {
  constexpr qint64 kMaxMetaBytes = qint64(16) << 20;
  constexpr qint64 kBytesPerPixel = 4 + 4 + 6;
  // A picture's file holds a handful of boxes at its top (the brands, the
  // metadata, the coded data); past these many the rest is not looked at.
  constexpr int kMaxTopBoxes = 64;
  bool brand = false;
  qint64 largest = -1;
  int boxes = 0;
  for (qint64 at = 0; at + 8 <= size && ++boxes <= kMaxTopBoxes;) {
    if (!file.seek(at)) return std::nullopt;
    const QByteArray head = file.read(16);
    if (head.size() < 8) return std::nullopt;
    qint64 boxSize = qFromBigEndian<quint32>(head.constData());
    qint64 payload = 8;
    if (boxSize == 1) {
      if (head.size() < 16) return std::nullopt;
      boxSize = qint64(std::min<quint64>(qFromBigEndian<quint64>(head.constData() + 8), quint64(size)));
      payload = 16;
    } else if (boxSize == 0) {
      boxSize = size - at;
    }
    if (boxSize < payload || boxSize > size - at) return std::nullopt;
    const QByteArray type = head.mid(4, 4);
    if (at == 0 && type != "ftyp") return std::nullopt;
    if (type == "ftyp") {
      const QByteArray brands = file.read(std::min<qint64>(boxSize - payload, 4096));
      // The major brand, the version, then the compatible brands.
      for (qsizetype i = 0; i + 4 <= brands.size(); i += 4)
        if (i != 4 && isHeifBrand(brands.mid(i, 4))) brand = true;
    } else if (type == "meta") {
      if (boxSize > kMaxMetaBytes || !file.seek(at + payload)) return std::nullopt;
      const QByteArray meta = file.read(boxSize - payload);
      // Each 'ispe' property: size, type, version and flags, width, height.
      for (qsizetype i = meta.indexOf("ispe"); i >= 4; i = meta.indexOf("ispe", i + 4)) {
        if (i + 16 > meta.size() || qFromBigEndian<quint32>(meta.constData() + i - 4) < 20) continue;
        const qint64 width = qFromBigEndian<quint32>(meta.constData() + i + 8);
        const qint64 height = qFromBigEndian<quint32>(meta.constData() + i + 12);
        const qint64 pixels = std::min<qint64>(width, 65535) * std::min<qint64>(height, 65535);
        largest = std::max(largest, pixels);
        if (allPictures) *allPictures += pixels * 4;
      }
    }
    at += boxSize;
  }
  if (!brand || largest < 0) return std::nullopt;
  return largest * kBytesPerPixel;
}

// Small pieces of a file read at any offset, through a window of it that
// moves as they are asked for (a walk through a file's structure reads each
// part of it once). A piece past the file's end comes short.
class FileWindow {
 public:
  explicit FileWindow(QFile& file) : file_(file) {}
  QByteArray at(qint64 offset, qint64 length) {
    if (offset < 0 || length <= 0) return {};
    if (offset < start_ || offset + length > start_ + window_.size()) {
      if (!file_.seek(offset)) return {};
      window_ = file_.read(std::max<qint64>(length, 64 << 10));
      start_ = offset;
    }
    return window_.mid(offset - start_, length);
  }

 private:
  QFile& file_;
  qint64 start_ = 0;
  QByteArray window_;
};

// Sums up to `enough` (then stops adding): pictures a file declares may add
// up past any integer.
void addPicture(qint64& total, qint64 width, qint64 height, qint64 bytesPerPixel) {
  const qint64 pixels = std::clamp<qint64>(width, 0, 65535) * std::clamp<qint64>(height, 0, 65535);
  total = std::min(total + pixels * std::clamp<qint64>(bytesPerPixel, 4, 64), std::numeric_limits<qint64>::max() / 2);
}

// What every picture a TIFF file holds takes decoded, until `enough` is
// found: each directory of its chain and each sub-directory a directory
// names (a raw camera file keeps its small preview first and its whole
// picture in a sub-directory), each read once. Nothing for what is no TIFF.
qint64 tiffPicturesBytes(FileWindow& in, qint64 size, qint64 enough) {
  const QByteArray head = in.at(0, 16);
  if (head.size() < 8) return 0;
  const bool little = head.startsWith("II"), big = head.startsWith("MM");
  if (!little && !big) return 0;
  auto number = [&](const QByteArray& b, qsizetype at, int bytes) -> quint64 {
    if (at < 0 || at + bytes > b.size()) return 0;
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i) {
      const quint64 byte = uchar(b[at + i]);
      v |= little ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
    }
    return v;
  };
  const quint64 version = number(head, 2, 2);
  if (version != 42 && version != 43) return 0;
  const bool bigTiff = version == 43;
  const int offsetBytes = bigTiff ? 8 : 4, countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
  // A file's own directories number a handful (a page, its previews, its
  // masks); these bounds only end a walk through a file made to loop.
  constexpr int kMaxDirectories = 4096, kMaxEntries = 4096, kMaxSubDirectories = 256;
  std::vector<qint64> pending{qint64(number(head, bigTiff ? 8 : 4, offsetBytes))};
  std::vector<qint64> seen;
  qint64 total = 0;
  for (int directories = 0; !pending.empty() && total < enough && directories < kMaxDirectories; ++directories) {
    const qint64 at = pending.back();
    pending.pop_back();
    if (at < 8 || at >= size || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    const qint64 entries = qint64(std::min<quint64>(number(in.at(at, countBytes), 0, countBytes), kMaxEntries));
    const QByteArray table = in.at(at + countBytes, entries * entryBytes + offsetBytes);
    // The first `wanted` of an entry's `count` values: held in the entry
    // when they all fit there, else where it points.
    auto values = [&](qsizetype entry, int valueBytes, qint64 count, qint64 wanted) {
      const qsizetype field = entry + entryBytes - offsetBytes;
      return valueBytes * count <= offsetBytes ? table.mid(field, valueBytes * wanted)
                                               : in.at(qint64(number(table, field, offsetBytes)), valueBytes * wanted);
    };
    qint64 width = 0, height = 0, samples = 1, bits = 1;
    for (qint64 i = 0; i < entries && (i + 1) * entryBytes <= table.size(); ++i) {
      const qsizetype entry = i * entryBytes;
      const quint64 tag = number(table, entry, 2), type = number(table, entry + 2, 2);
      const qint64 count = qint64(std::min<quint64>(number(table, entry + 4, bigTiff ? 8 : 4), kMaxSubDirectories));
      // SHORT, LONG or IFD, LONG8 or IFD8.
      const int valueBytes = type == 3 ? 2 : type == 4 || type == 13 ? 4 : type == 16 || type == 18 ? 8 : 0;
      if (valueBytes == 0 || count == 0) continue;
      const qint64 first =
          qint64(std::min<quint64>(number(values(entry, valueBytes, count, 1), 0, valueBytes), 1u << 30));
      if (tag == 256) width = first;
      else if (tag == 257) height = first;
      else if (tag == 258) bits = first;
      else if (tag == 277) samples = first;
      else if (tag == 330) {
        const QByteArray subs = values(entry, valueBytes, count, count);
        for (qint64 k = 0; k * valueBytes + valueBytes <= subs.size(); ++k)
          pending.push_back(qint64(number(subs, k * valueBytes, valueBytes)));
      }
    }
    addPicture(total, width, height, (samples * bits + 7) / 8);
    if (table.size() == entries * entryBytes + offsetBytes)
      pending.push_back(qint64(number(table, entries * entryBytes, offsetBytes)));
  }
  return total;
}

// What every frame of a GIF takes decoded, until `enough` is found: each is
// decoded into a picture of the file's logical screen. Nothing for what is
// no GIF.
qint64 gifPicturesBytes(FileWindow& in, qint64 size, qint64 enough) {
  const QByteArray head = in.at(0, 13);
  if (head.size() < 13 || !head.startsWith("GIF8")) return 0;
  const QSize screen(qFromLittleEndian<quint16>(head.constData() + 6), qFromLittleEndian<quint16>(head.constData() + 8));
  auto colourTable = [](char flags) { return uchar(flags) & 0x80 ? qint64(3) << ((uchar(flags) & 7) + 1) : 0; };
  qint64 at = 13 + colourTable(head[10]);
  // Data comes in blocks of up to 255 bytes, each after its length, until
  // a block of none.
  auto skipBlocks = [&] {
    for (;;) {
      const QByteArray length = in.at(at, 1);
      if (length.isEmpty()) return false;
      at += 1 + uchar(length[0]);
      if (uchar(length[0]) == 0) return true;
    }
  };
  qint64 total = 0;
  while (at < size && total < enough) {
    const QByteArray introducer = in.at(at, 1);
    if (introducer == "!") {  // an extension: its label, then its blocks
      at += 2;
      if (!skipBlocks()) break;
    } else if (introducer == ",") {  // a frame: its place and size, colours, code size, data
      const QByteArray frame = in.at(at, 10);
      if (frame.size() < 10) break;
      const QSize size = QSize(qFromLittleEndian<quint16>(frame.constData() + 5),
                               qFromLittleEndian<quint16>(frame.constData() + 7)).expandedTo(screen);
      addPicture(total, size.width(), size.height(), 4);
      at += 10 + colourTable(frame[9]) + 1;
      if (!skipBlocks()) break;
    } else {
      break;  // the trailer, or what is no GIF
    }
  }
  return total;
}

// What every picture the file holds takes decoded, as far as its format
// declares several (the directories of a TIFF, the frames of a GIF; HEIF is
// counted as its claim is read), until `enough` is found.
qint64 picturesHeldBytes(QFile& file, qint64 size, qint64 enough) {
  FileWindow in(file);
  const qint64 total = std::max(tiffPicturesBytes(in, size, enough), gifPicturesBytes(in, size, enough));
  file.seek(0);
  return total;
}

// What the header of the picture file (read through `file`, of `size`
// bytes) claims decoding it takes, in `claimed`: at most the limit for the
// file beside its bytes, nothing when the header says nothing. A message
// when the file is larger than kMaxDecodedImageBytes and begins as no
// picture, claims more than the limit, or holds far more than its picture
// needs (a small picture at the head of gigabytes of something else).
QString pictureFileClaim(QFile& file, qint64 size, qint64* claimed) {
  const bool large = size > kMaxDecodedImageBytes;
  const qint64 limit = std::max<qint64>(std::min(decodeLimitFor(size), decodeBudgetBytes() - size), 0);
  std::optional<qint64> claim;
  QSize picture;
  // What every picture the file holds takes decoded, which its bytes are
  // weighed against (more than the picture decoded).
  qint64 held = 0;
  if (file.peek(8).mid(4, 4) == "ftyp") {
    claim = heifFileClaim(file, size, &held);
    file.seek(0);
    if (!claim && large) return QStringLiteral("it holds %1 MB but does not begin as a HEIF picture").arg(size >> 20);
    if (claim && *claim > limit) claim = large ? std::nullopt : std::optional<qint64>(limit);
  } else if (!imageBytesWithinLimits(&file)) {
    // No reader is given chunks that claim more than the file holds.
    if (large) return QStringLiteral("its chunks claim more than its %1 MB hold").arg(size >> 20);
    claim = 0;
  } else {
    QImageReader reader(&file);
    const bool picturePresent = reader.canRead();
    picture = reader.size();
    reader.setDevice(nullptr);
    file.seek(0);
    if (!picturePresent && large)
      return QStringLiteral("it holds %1 MB but does not begin as a picture").arg(size >> 20);
    claim = picturePresent ? claimWithinLimits(&file, {}) : std::optional<qint64>(0);
    file.seek(0);
  }
  if (!claim) {
    if (large)
      return QStringLiteral("the picture and its %1 MB claim more than %2 MB to decode")
          .arg(size >> 20)
          .arg(decodeBudgetBytes() >> 20);
    // Refused when it is decoded; what its header says may still be read.
    claim = 0;
  }
  const qint64 needed = (size - kFileBytesBesidesPicture + kMaxFileBytesPerDecodedByte - 1) / kMaxFileBytesPerDecodedByte;
  if (large && *claim < needed && held < needed) held = std::max(held, picturesHeldBytes(file, size, needed));
  if (large && std::max(*claim, held) < needed)
    return QStringLiteral("it holds %1 MB, far more than its picture%2 needs")
        .arg(size >> 20)
        .arg(picture.isValid() ? QStringLiteral(" of %1 x %2").arg(picture.width()).arg(picture.height()) : QString());
  *claimed = *claim;
  return {};
}

// The bytes of a file and the device a reader reads them through.
struct HeldBytes {
  explicit HeldBytes(QByteArray data) : bytes(std::move(data)) {
    buffer.setBuffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
  }
  QByteArray bytes;
  QBuffer buffer;
};

}  // namespace

void setWindowThreadPictureCheck(bool on) { g_windowThreadCheck = on; }

void checkPictureWorkOffWindowThread(const char* what) {
  if (!g_windowThreadCheck.load(std::memory_order_relaxed)) return;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return;
  const QWindowList windows = QGuiApplication::topLevelWindows();
  const auto shown = std::find_if(windows.cbegin(), windows.cend(), [](const QWindow* w) { return w->isVisible(); });
  if (shown == windows.cend()) return;
  const QByteArray window = ((*shown)->objectName().isEmpty() ? QByteArray((*shown)->metaObject()->className())
                                                              : (*shown)->objectName().toUtf8());
  std::fprintf(stderr, "%s on the thread that shows the windows while the window %s is shown, called from:\n", what,
               window.constData());
  if (__sanitizer_print_stack_trace) {
    __sanitizer_print_stack_trace();
  } else {
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), 2);
  }
  qFatal("%s on the thread that shows the windows", what);
}

qint64 decodeBudgetBytes() {
  static const qint64 budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    return std::max(kMaxDecodedImageBytes, physical / 4);
  }();
  return budget;
}

qint64 decodeLimitFor(qint64 encodedBytes) {
  const qint64 carried = encodedBytes > decodeBudgetBytes() / kMaxDecodedBytesPerFileByte
                             ? decodeBudgetBytes()
                             : std::max<qint64>(encodedBytes, 0) * kMaxDecodedBytesPerFileByte;
  return std::clamp(carried, kMaxDecodedImageBytes, decodeBudgetBytes());
}

DecodeBudget::DecodeBudget(qint64 totalBytes) : total_(std::max<qint64>(totalBytes, 1)) {}

DecodeBudget& DecodeBudget::shared() {
  static DecodeBudget* const budget = new DecodeBudget(decodeBudgetBytes());
  return *budget;
}

// A share, and the thread whose work holds it (none once an object keeps
// it). Both are read and changed under the budget's mutex.
struct DecodeBudget::Held {
  DecodeBudget* budget;
  qint64 bytes;
  std::optional<std::thread::id> thread;
};

DecodeBudget::Share DecodeBudget::reserve(qint64 bytes) {
  if (this == &shared()) checkPictureWorkOffWindowThread("Waiting for the decoding budget");
  bytes = std::clamp<qint64>(bytes, 0, total_);
  const std::thread::id thread = std::this_thread::get_id();
  {
    std::unique_lock lock(mutex_);
    if (!heldBy_.count(thread)) {
      ++waiting_;
      freed_.wait(lock, [&] { return reserved_ + bytes <= total_ || heldBy_.empty(); });
      --waiting_;
    }
    reserved_ += bytes;
    ++heldBy_[thread];
  }
  // The share may end on another thread than the one that took it (a
  // reader handed on).
  return Share(new Held{this, bytes, thread}, [](void* p) {
    auto* held = static_cast<Held*>(p);
    held->budget->release(held);
    delete held;
  });
}

void DecodeBudget::keep(const Share& share) {
  if (!share) return;
  auto* held = static_cast<Held*>(share.get());
  std::lock_guard lock(mutex_);
  if (!held->thread) return;
  if (--heldBy_[*held->thread] <= 0) heldBy_.erase(*held->thread);
  held->thread.reset();
}

void DecodeBudget::shrink(const Share& share, qint64 bytes) {
  if (!share) return;
  auto* held = static_cast<Held*>(share.get());
  {
    std::lock_guard lock(mutex_);
    const qint64 kept = std::clamp<qint64>(bytes, 0, held->bytes);
    reserved_ -= held->bytes - kept;
    held->bytes = kept;
  }
  freed_.notify_all();
}

void DecodeBudget::release(Held* held) {
  {
    std::lock_guard lock(mutex_);
    reserved_ -= held->bytes;
    if (held->thread && --heldBy_[*held->thread] <= 0) heldBy_.erase(*held->thread);
  }
  freed_.notify_all();
}

qint64 DecodeBudget::reservedBytes() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

int DecodeBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void applyImageDecodeLimits() {
  static std::once_flag once;
  std::call_once(once, [] {
    QImageReader::setAllocationLimit(int(std::min<qint64>(decodeBudgetBytes() >> 20, std::numeric_limits<int>::max())));
  });
}

std::optional<ImageFileBytes> readImageFile(const QString& path, QString* error, ImageFileUse use) {
  checkPictureWorkOffWindowThread("Reading a picture file");
  auto refuse = [&](const QString& why) -> std::optional<ImageFileBytes> {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, why);
    return std::nullopt;
  };
  auto failed = [&](int number) { return refuse(QString::fromLocal8Bit(std::strerror(number))); };
  // The header is read from the very file that is read whole after it: the
  // path is looked at before it is opened, so that a device is never
  // opened, and O_NONBLOCK keeps a FIFO put in its place meanwhile from
  // waiting for a writer.
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return refuse(QStringLiteral("not a regular file"));
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return refuse(QStringLiteral("not a regular file"));
  const qint64 size = st.st_size;
  if (size > decodeBudgetBytes())
    return refuse(QStringLiteral("picture is larger than %1 MB").arg(decodeBudgetBytes() >> 20));

  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return refuse(file.errorString());
  qint64 claimed = 0;
  if (const QString why = pictureFileClaim(file, size, &claimed); !why.isEmpty()) return refuse(why);
  file.close();

  ImageFileBytes held;
  held.decodingBytes = use == ImageFileUse::Decoding ? claimed : 0;
  held.share = DecodeBudget::shared().reserve(size + held.decodingBytes);
  // Read through the descriptor already open, never a file put at the path
  // since; at most as many bytes as were reserved.
  const QString opened = QStringLiteral("/proc/self/fd/%1").arg(fd);
  QString why;
  std::optional<QByteArray> bytes =
      readBoundedFile(opened, size, QStringLiteral("picture"), &why, nullptr, WhileChanging::ReadAgain);
  if (!bytes) return refuse(why.mid(QStringLiteral("cannot read %1: ").arg(opened).size()));
  held.bytes = std::move(*bytes);
  return held;
}

bool imageBytesWithinLimits(QIODevice* device) {
  if (!device || !device->isReadable()) return true;
  if (device->peek(8) != QByteArray("\x89PNG\r\n\x1a\n", 8) || device->isSequential()) return true;
  const qint64 start = device->pos();
  const bool within = pngChunksWithinLimits(device, start);
  device->seek(start);
  return within;
}

std::optional<qint64> decodingBytes(QSize size, int bytesPerPixel, qint64 extraBytes) {
  if (!size.isValid() || size.isEmpty()) return std::max<qint64>(extraBytes, 0);
  if (size.width() > 65535 || size.height() > 65535) return std::nullopt;
  return qint64(size.width()) * size.height() * std::max(bytesPerPixel, 4) + std::max<qint64>(extraBytes, 0);
}

bool decodedSizeWithinLimits(QSize size, int bytesPerPixel, qint64 extraBytes, qint64 encodedBytes,
                             qint64 fileBytes) {
  const qint64 held = std::max<qint64>(fileBytes < 0 ? encodedBytes : fileBytes, 0);
  const qint64 limit = std::min(decodeLimitFor(encodedBytes), decodeBudgetBytes() - held);
  if (extraBytes > limit) return false;
  const std::optional<qint64> bytes = decodingBytes(size, bytesPerPixel, extraBytes);
  return bytes && *bytes <= limit;
}

ImageReaderRef openImageReader(QIODevice* device, const QByteArray& format, const DecodeBudget::Share& reserved) {
  checkPictureWorkOffWindowThread("Decoding a picture");
  applyImageDecodeLimits();
  if (!imageBytesWithinLimits(device)) return nullptr;
  const std::optional<qint64> claimed = claimWithinLimits(device, format);
  if (!claimed) return nullptr;
  return ImageReaderRef(new QImageReader(device, format),
                        ImageReaderDeleter{{}, reserved ? reserved : DecodeBudget::shared().reserve(*claimed)});
}

ImageReaderRef openImageHeaderReader(QIODevice* device, const QByteArray& format) {
  applyImageDecodeLimits();
  if (!imageBytesWithinLimits(device)) return nullptr;
  return ImageReaderRef(new QImageReader(device, format));
}

ImageReaderRef openImageReader(const QString& path) {
  checkPictureWorkOffWindowThread("Decoding a picture file");
  applyImageDecodeLimits();
  if (path.isEmpty()) return nullptr;
  QString why;
  std::optional<ImageFileBytes> file = readImageFile(path, &why);
  if (!file) {
    print(why);
    return nullptr;
  }
  const auto held = std::make_shared<HeldBytes>(std::move(file->bytes));
  const std::optional<qint64> claimed =
      imageBytesWithinLimits(&held->buffer) ? claimWithinLimits(&held->buffer, {}) : std::nullopt;
  if (!claimed) {
    print(QStringLiteral("cannot read %1: the picture claims more than %2 MB to decode")
              .arg(path)
              .arg(std::min(decodeLimitFor(held->bytes.size()), decodeBudgetBytes() - held->bytes.size()) >> 20));
    return nullptr;
  }
  // The file's share, reserved for its bytes and its decoding before it
  // was read, goes with the reader.
  return ImageReaderRef(new QImageReader(&held->buffer), ImageReaderDeleter{held, std::move(file->share)});
}

std::optional<QImage::Format> headerImageFormat(QImageReader& reader) {
  // Taken as a number first: a damaged header can leave a value that no
  // enumerator has.
  const int raw = int(reader.imageFormat());
  if (raw <= int(QImage::Format_Invalid) || raw >= int(QImage::NImageFormats)) return std::nullopt;
  return QImage::Format(raw);
}

}  // namespace vp
