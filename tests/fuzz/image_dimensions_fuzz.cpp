// Any bytes as an image a clipboard owner hands over, read for its size
// before it is decoded; the first byte picks the type the answer names. The
// size is read from the header alone: an image that would decode to more
// than the fuzzer's memory limit is never made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/selection_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"image/png",      "image/bmp",    "image/jpeg",  "image/gif",
                                         "image/tiff",     "image/x-icon", "image/x-tga", "image/x-portable-anymap",
                                         "image/x-xpixmap"};
    constexpr size_t kCount = sizeof kTypes / sizeof kTypes[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto dimensions = imageDimensions(bytes, kTypes[data[0] % kCount]);
    if (dimensions && (dimensions->first <= 0 || dimensions->second <= 0)) std::abort();
    return 0;
}
