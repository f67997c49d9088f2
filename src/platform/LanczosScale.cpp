#include "platform/LanczosScale.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <vips/vips.h>

#include <dlfcn.h>

#include <type_traits>

namespace vp {

namespace {

// libvips brings about a hundred libraries with it; they are opened the first
// time a picture is shrunk, not with every program that links this layer.
struct Vips {
  decltype(&vips_version) version = nullptr;
  decltype(&vips_init) init = nullptr;
  decltype(&vips_cache_set_max) cacheSetMax = nullptr;
  decltype(&vips_image_new_from_memory) newFromMemory = nullptr;
  decltype(&vips_resize) resize = nullptr;
  decltype(&vips_extract_band) extractBand = nullptr;
  decltype(&vips_bandjoin_const1) bandjoinConst1 = nullptr;
  decltype(&vips_image_write_to_memory) writeToMemory = nullptr;
  decltype(&vips_image_get_width) width = nullptr;
  decltype(&vips_image_get_height) height = nullptr;
  decltype(&vips_image_get_bands) bands = nullptr;
  decltype(&vips_error_clear) errorClear = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_free) free = nullptr;
};

// The library of the ABI these headers describe; nullptr when it cannot be
// opened or started (callers then shrink with Qt's smooth scaling).
const Vips* vips() {
  static const Vips* ready = []() -> const Vips* {
    void* library = ::dlopen(VP_VIPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Vips v;
    auto get = [library](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      return function != nullptr;
    };
    const bool found = get(v.version, "vips_version") && get(v.init, "vips_init") &&
                       get(v.cacheSetMax, "vips_cache_set_max") && get(v.newFromMemory, "vips_image_new_from_memory") &&
                       get(v.resize, "vips_resize") && get(v.extractBand, "vips_extract_band") &&
                       get(v.bandjoinConst1, "vips_bandjoin_const1") && get(v.writeToMemory, "vips_image_write_to_memory") &&
                       get(v.width, "vips_image_get_width") && get(v.height, "vips_image_get_height") &&
                       get(v.bands, "vips_image_get_bands") &&
                       get(v.errorClear, "vips_error_clear") && get(v.unref, "g_object_unref") && get(v.free, "g_free");
    // What VIPS_INIT checks: the library speaks the ABI of these headers.
    if (!found || v.version(0) != VIPS_MAJOR_VERSION || v.version(1) < VIPS_MINOR_VERSION) return nullptr;
    if (v.init("voidpane") != 0) return nullptr;
    v.cacheSetMax(0);  // every call works on a fresh buffer
    return &v;
  }();
  return ready;
}

struct VipsRef {
  const Vips* api;
  VipsImage* image = nullptr;
  ~VipsRef() {
    if (image) api->unref(image);
  }
};

// A 32-bit layout whose bytes each hold one channel, with any alpha in the
// last byte, that the picture can be handed to vips in as it is: no copy of
// a large picture is made when it already has one.
QImage::Format workingFormat(const QImage& image) {
  const bool alpha = image.hasAlphaChannel();
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  // 0xAARRGGBB words are the bytes B, G, R, A here.
  if (image.format() == (alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)) return image.format();
#endif
  if (image.format() == (alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888))
    return image.format();
  // Premultiplied, so that transparent pixels lend no colour to their
  // neighbours.
  return alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888;
}

}  // namespace

QImage lanczosScaled(const QImage& image, const QSize& size) {
  if (image.isNull() || size.isEmpty() || size.width() > 32767 || size.height() > 32767) return {};
  if (size == image.size()) return image;
  const Vips* api = vips();
  if (!api) return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  const QImage::Format format = workingFormat(image);
  const bool alpha = image.hasAlphaChannel();
  const QImage source = image.format() == format ? image : image.convertToFormat(format);
  if (source.isNull() || source.bytesPerLine() != qsizetype(source.width()) * 4) return {};
  VipsRef in{api};
  in.image = api->newFromMemory(source.constBits(), size_t(source.sizeInBytes()), source.width(), source.height(), 4,
                                VIPS_FORMAT_UCHAR);
  if (!in.image) return {};
  // An opaque picture's fourth byte is padding: only its three colours are
  // resampled, and the padding is put back opaque.
  VipsRef colours{api};
  if (!alpha && api->extractBand(in.image, &colours.image, 0, "n", 3, nullptr) != 0) {
    api->errorClear();
    return {};
  }
  const double hscale = double(size.width()) / source.width();
  const double vscale = double(size.height()) / source.height();
  VipsRef resized{api};
  if (api->resize(alpha ? in.image : colours.image, &resized.image, hscale, "vscale", vscale, "kernel",
                  VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) != 0) {
    api->errorClear();
    return {};
  }
  VipsRef padded{api};
  if (!alpha && api->bandjoinConst1(resized.image, &padded.image, 255.0, nullptr) != 0) {
    api->errorClear();
    return {};
  }
  VipsImage* const out = alpha ? resized.image : padded.image;
  size_t length = 0;
  void* memory = api->writeToMemory(out, &length);
  if (!memory) {
    api->errorClear();
    return {};
  }
  const int w = api->width(out);
  const int h = api->height(out);
  if (w <= 0 || h <= 0 || api->bands(out) != 4 || length < size_t(w) * size_t(h) * 4) {
    api->free(memory);
    return {};
  }
  // The picture owns vips' buffer from here on.
  QImage result(static_cast<uchar*>(memory), w, h, w * 4, format, api->free, memory);
  // Rounding may leave a pixel more or less; the caller asked for exact.
  if (result.size() != size) result = result.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return result.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

}  // namespace vp
