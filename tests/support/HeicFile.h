// HEIC files made by the tests with libheif.
#pragma once

#include <QFile>
#include <QImage>
#include <QString>

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vptest {

// Writes `picture` as HEIC at `path`, stored with `orientation`; answers the
// path, or empty text when no HEVC encoder is installed (a failure to encode
// with one is a test failure).
inline QString heicFile(const QString& path, const QImage& picture,
                        heif_orientation orientation = heif_orientation_rotate_90_cw) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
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

}  // namespace vptest
