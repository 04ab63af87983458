// Any bytes as the text/uri-list of a copy in a file manager.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/uri_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    for (const std::filesystem::path& path : fileUrisToPaths(list)) {
        // Only local absolute paths come out, never an empty or relative one.
        if (!path.is_absolute()) std::abort();
    }
    return 0;
}
