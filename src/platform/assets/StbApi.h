#pragma once
// libstb (Debian's build of stb_image, stb_image_write and stb_vorbis), opened when the first
// image or Ogg Vorbis clip is read or a PNG is written: a program that does neither (keel bundle
// with nothing to compile, keel serve) does not load it at start-up. Code in namespace keel that
// includes this header calls stb by its own function names through pointers that hide its
// prototypes there; LoadStb() sets them (IoError naming the library when it is missing), and
// every call must come after it.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <string>

#include "platform/LazyLibrary.h"

#define KEEL_STB_FUNCTIONS(X) X(stbi_info_from_memory) X(stbi_load_from_memory) X(stbi_failure_reason) \
    X(stbi_image_free) X(stbi_write_png_to_func) X(stb_vorbis_open_memory) X(stb_vorbis_get_info) \
    X(stb_vorbis_stream_length_in_samples) X(stb_vorbis_get_samples_float_interleaved) X(stb_vorbis_close)

namespace keel {

KEEL_LAZY_DECLARE(KEEL_STB_FUNCTIONS, LoadStb)

// LoadStb() for callers that report a reason instead of throwing: false with the library's error
// in `reason`, which is also logged once, as callers may only say that an image did not decode.
bool StbLoaded(std::string* reason);

}  // namespace keel
