// libheif brings its HEVC and AV1 codecs with it (x265, libde265, aom, dav1d:
// some 24 MB), which a program would otherwise map and relocate at start
// whether or not it ever sees a HEIC file. It is opened instead the first
// time a HEIF file is read or written. The functions below are the part of
// libheif's interface ImageSource and the image writer call; each hands its
// call to the library once it is open, or fails as libheif fails on input it
// cannot read when the library cannot be opened. They are hidden, so that
// libraries loaded later that link libheif themselves bind to the real one.
#include "platform/LateLibrary.h"

#pragma GCC visibility push(hidden)
#include <libheif/heif.h>

namespace {

const heif_error kUnavailable{heif_error_Plugin_loading_error, heif_suberror_Unspecified, "libheif could not be loaded"};

}  // namespace

#define VP_HEIF_FORWARD(result, name, params, args, failure) \
  VP_LATE_FORWARD(VP_HEIF_LIBRARY, result, name, params, args, failure)

extern "C" {

VP_HEIF_FORWARD(heif_context*, heif_context_alloc, (), (), nullptr)
VP_HEIF_FORWARD(void, heif_context_free, (heif_context* context), (context), )
VP_HEIF_FORWARD(void, heif_context_set_maximum_image_size_limit, (heif_context* context, int maximum),
                (context, maximum), )
VP_HEIF_FORWARD(heif_error, heif_context_read_from_memory_without_copy,
                (heif_context* context, const void* memory, size_t size, const heif_reading_options* options),
                (context, memory, size, options), kUnavailable)
VP_HEIF_FORWARD(int, heif_context_get_number_of_top_level_images, (heif_context* context), (context), 0)
VP_HEIF_FORWARD(int, heif_context_get_list_of_top_level_image_IDs, (heif_context* context, heif_item_id* ids, int count),
                (context, ids, count), 0)
VP_HEIF_FORWARD(heif_error, heif_context_get_primary_image_ID, (heif_context* context, heif_item_id* id), (context, id),
                kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_context_get_image_handle,
                (heif_context* context, heif_item_id id, heif_image_handle** handle), (context, id, handle),
                kUnavailable)
VP_HEIF_FORWARD(void, heif_image_handle_release, (const heif_image_handle* handle), (handle), )
VP_HEIF_FORWARD(int, heif_image_handle_has_alpha_channel, (const heif_image_handle* handle), (handle), 0)
VP_HEIF_FORWARD(int, heif_image_handle_get_width, (const heif_image_handle* handle), (handle), 0)
VP_HEIF_FORWARD(int, heif_image_handle_get_height, (const heif_image_handle* handle), (handle), 0)
VP_HEIF_FORWARD(int, heif_image_handle_get_list_of_metadata_block_IDs,
                (const heif_image_handle* handle, const char* type, heif_item_id* ids, int count),
                (handle, type, ids, count), 0)
VP_HEIF_FORWARD(size_t, heif_image_handle_get_metadata_size, (const heif_image_handle* handle, heif_item_id id),
                (handle, id), 0)
VP_HEIF_FORWARD(heif_error, heif_image_handle_get_metadata,
                (const heif_image_handle* handle, heif_item_id id, void* out), (handle, id, out), kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_decode_image,
                (const heif_image_handle* handle, heif_image** out, heif_colorspace colorspace, heif_chroma chroma,
                 const heif_decoding_options* options),
                (handle, out, colorspace, chroma, options), kUnavailable)
VP_HEIF_FORWARD(void, heif_image_release, (const heif_image* image), (image), )
VP_HEIF_FORWARD(const uint8_t*, heif_image_get_plane_readonly, (const heif_image* image, heif_channel channel, int* stride),
                (image, channel, stride), nullptr)
VP_HEIF_FORWARD(uint8_t*, heif_image_get_plane, (heif_image* image, heif_channel channel, int* stride),
                (image, channel, stride), nullptr)
VP_HEIF_FORWARD(int, heif_image_get_width, (const heif_image* image, heif_channel channel), (image, channel), -1)
VP_HEIF_FORWARD(int, heif_image_get_height, (const heif_image* image, heif_channel channel), (image, channel), -1)
VP_HEIF_FORWARD(int, heif_have_encoder_for_format, (heif_compression_format format), (format), 0)
VP_HEIF_FORWARD(heif_error, heif_context_get_encoder_for_format,
                (heif_context* context, heif_compression_format format, heif_encoder** encoder),
                (context, format, encoder), kUnavailable)
VP_HEIF_FORWARD(void, heif_encoder_release, (heif_encoder* encoder), (encoder), )
VP_HEIF_FORWARD(heif_error, heif_encoder_set_lossy_quality, (heif_encoder* encoder, int quality), (encoder, quality),
                kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_image_create,
                (int width, int height, heif_colorspace colorspace, heif_chroma chroma, heif_image** out),
                (width, height, colorspace, chroma, out), kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_image_add_plane,
                (heif_image* image, heif_channel channel, int width, int height, int depth),
                (image, channel, width, height, depth), kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_context_encode_image,
                (heif_context* context, const heif_image* image, heif_encoder* encoder,
                 const heif_encoding_options* options, heif_image_handle** out),
                (context, image, encoder, options, out), kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_context_add_exif_metadata,
                (heif_context* context, const heif_image_handle* handle, const void* data, int size),
                (context, handle, data, size), kUnavailable)
VP_HEIF_FORWARD(heif_error, heif_context_write, (heif_context* context, heif_writer* writer, void* userdata),
                (context, writer, userdata), kUnavailable)

}  // extern "C"

#pragma GCC visibility pop
