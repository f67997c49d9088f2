#include "platform/LanczosScale.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <vips/vips.h>

namespace vp {

namespace {

bool vipsReady() {
  static const bool ready = [] {
    if (VIPS_INIT("voidpane") != 0) return false;
    vips_cache_set_max(0);  // every call works on a fresh buffer
    return true;
  }();
  return ready;
}

struct VipsRef {
  VipsImage* image = nullptr;
  ~VipsRef() {
    if (image) g_object_unref(image);
  }
};

}  // namespace

QImage lanczosScaled(const QImage& image, const QSize& size) {
  if (image.isNull() || size.isEmpty() || size.width() > 32767 || size.height() > 32767) return {};
  if (size == image.size()) return image;
  if (!vipsReady()) return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  // Premultiplied, so that transparent pixels lend no colour to their
  // neighbours.
  const QImage source = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  VipsRef in;
  in.image = vips_image_new_from_memory(source.constBits(), size_t(source.sizeInBytes()), source.width(),
                                        source.height(), 4, VIPS_FORMAT_UCHAR);
  if (!in.image) return {};
  const double hscale = double(size.width()) / source.width();
  const double vscale = double(size.height()) / source.height();
  VipsRef out;
  if (vips_resize(in.image, &out.image, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0,
                  nullptr) != 0) {
    vips_error_clear();
    return {};
  }
  size_t length = 0;
  void* memory = vips_image_write_to_memory(out.image, &length);
  if (!memory) {
    vips_error_clear();
    return {};
  }
  const int w = vips_image_get_width(out.image);
  const int h = vips_image_get_height(out.image);
  QImage result;
  if (w > 0 && h > 0 && length >= size_t(w) * size_t(h) * 4)
    result = QImage(static_cast<const uchar*>(memory), w, h, w * 4, QImage::Format_RGBA8888_Premultiplied).copy();
  g_free(memory);
  // Rounding may leave a pixel more or less; the caller asked for exact.
  if (!result.isNull() && result.size() != size)
    result = result.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return result.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

}  // namespace vp
