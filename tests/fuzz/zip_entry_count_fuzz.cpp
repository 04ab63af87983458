// Any bytes as the end of a plugin package: the entries counted there before
// the archive is opened are never fewer than the archive library then lists,
// and an archive the library opens always has an end record that was counted.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "plugins/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr uint64_t kStopAfter = 64;
    const std::optional<uint64_t> counted = clip::plugin::zip_entry_count(bytes, kStopAfter);
    // The library takes no bytes for an empty archive.
    if (size == 0) return 0;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) std::abort();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return 0;
    }
    const zip_int64_t listed = zip_get_num_entries(archive, 0);
    zip_discard(archive);
    if (!counted) std::abort();
    if (*counted <= kStopAfter && listed > static_cast<zip_int64_t>(*counted)) std::abort();
    return 0;
}
