/*
 * Lists the C functions used from libheif and libde265, and turns each list into a struct of typed
 * function pointers. The same lists are expanded again by the loaders in HeifLibrary.cpp, which
 * look up each name, so the fields and the lookups cannot drift apart. The two library headers
 * serve for their types and declarations alone. Callers go through Libheif() or Libde265(), whose
 * first call loads the library; the reference they return can be kept, since the table lives as
 * long as the program.
 */
#pragma once

#include <libde265/de265.h>
#include <libheif/heif.h>

namespace plateforme {

// libheif and libde265 are loaded on the first HEIF file read or AVIF file written, not at the
// program's start: with the AV1 and HEVC codecs they bring, they are a quarter of the time a
// headless batch of JPEG photos takes to start. Each call goes through these tables.
#define KELMO_LIBHEIF_FUNCTIONS(X)                                                                 \
    X(heif_init)                                                                                   \
    X(heif_context_alloc)                                                                          \
    X(heif_context_free)                                                                           \
    X(heif_context_read_from_reader)                                                               \
    X(heif_context_set_maximum_image_size_limit)                                                   \
    X(heif_context_set_max_decoding_threads)                                                       \
    X(heif_context_get_primary_image_handle)                                                       \
    X(heif_context_get_encoder_for_format)                                                         \
    X(heif_context_encode_image)                                                                   \
    X(heif_context_add_exif_metadata)                                                              \
    X(heif_context_add_XMP_metadata)                                                               \
    X(heif_context_write)                                                                          \
    X(heif_decode_image)                                                                           \
    X(heif_decoding_options_alloc)                                                                 \
    X(heif_decoding_options_free)                                                                  \
    X(heif_encoder_release)                                                                        \
    X(heif_encoder_set_lossy_quality)                                                              \
    X(heif_encoding_options_alloc)                                                                 \
    X(heif_encoding_options_free)                                                                  \
    X(heif_image_create)                                                                           \
    X(heif_image_release)                                                                          \
    X(heif_image_add_plane)                                                                        \
    X(heif_image_get_plane)                                                                        \
    X(heif_image_get_plane_readonly)                                                               \
    X(heif_image_get_width)                                                                        \
    X(heif_image_get_height)                                                                       \
    X(heif_image_get_bits_per_pixel)                                                               \
    X(heif_image_is_premultiplied_alpha)                                                           \
    X(heif_image_handle_release)                                                                   \
    X(heif_image_handle_get_width)                                                                 \
    X(heif_image_handle_get_height)                                                                \
    X(heif_image_handle_has_alpha_channel)                                                         \
    X(heif_image_handle_get_luma_bits_per_pixel)                                                   \
    X(heif_image_handle_get_color_profile_type)                                                    \
    X(heif_image_handle_get_raw_color_profile_size)                                                \
    X(heif_image_handle_get_raw_color_profile)                                                     \
    X(heif_image_handle_get_list_of_metadata_block_IDs)                                            \
    X(heif_image_handle_get_metadata_content_type)                                                 \
    X(heif_image_handle_get_metadata_size)                                                         \
    X(heif_image_handle_get_metadata)

// What HevcGrid.cpp needs to decode tiles without libheif: a decoder's life, units pushed in,
// pictures taken out, and their sizes, planes and colours. To call another function, add its name
// here: it must be declared in de265.h, and the installed library must export it, or the whole
// load throws and none of the table can be used. de265_init has to stay, as the loader calls it,
// and every row but the last ends with a backslash.
#define KELMO_LIBDE265_FUNCTIONS(X)                                                                \
    X(de265_init)                                                                                  \
    X(de265_new_decoder)                                                                           \
    X(de265_free_decoder)                                                                          \
    X(de265_push_NAL)                                                                              \
    X(de265_flush_data)                                                                            \
    X(de265_decode)                                                                                \
    X(de265_get_next_picture)                                                                      \
    X(de265_release_next_picture)                                                                  \
    X(de265_get_image_width)                                                                       \
    X(de265_get_image_height)                                                                      \
    X(de265_get_image_plane)                                                                       \
    X(de265_get_chroma_format)                                                                     \
    X(de265_get_bits_per_pixel)                                                                    \
    X(de265_get_image_full_range_flag)                                                             \
    X(de265_get_image_matrix_coefficients)

// Declares a field with the name and the exact type of the library's function: X(de265_init)
// becomes decltype(&::de265_init) de265_init. The operand of decltype is not evaluated, so no
// reference to the symbol is left for the linker, and the program starts without the library. The
// leading :: names the global function, not the field of the same name being declared.
#define KELMO_FUNCTION_POINTER(name) decltype(&::name) name;

// One pointer per name of the list, so a call reads as the C call does,
// Libheif().heif_context_alloc(), with its arguments checked against the header's declaration. In
// a table that Libheif() returns no pointer is null, because Resolve throws at the first name it
// does not find; a table built elsewhere has no such guarantee.
struct LibheifFunctions {
    KELMO_LIBHEIF_FUNCTIONS(KELMO_FUNCTION_POINTER)
};

// Filled the same way from libde265, on its own: asking for this table does not go through
// Libheif(), and either library can fail to load without touching the other's table. Its functions
// work on a decoder context the caller creates and frees, which HevcGrid.cpp does once per tile.
struct Libde265Functions {
    KELMO_LIBDE265_FUNCTIONS(KELMO_FUNCTION_POINTER)
};

#undef KELMO_FUNCTION_POINTER

// libheif, loaded and initialised (its plugins registered) once for the program's life; throws
// Exception where the library cannot be loaded.
const LibheifFunctions& Libheif();

// libde265, loaded and initialised once, as Libheif().
const Libde265Functions& Libde265();

} // namespace plateforme
