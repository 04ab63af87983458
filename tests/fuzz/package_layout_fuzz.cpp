// Any bytes as a plugin package, read as the program reads one: a package
// that the check of its end and central directory refuses is not read by the
// archive library at all; one it accepts opens with the entries counted there
// (when the library opens it), and unpacking it makes the library read no
// more than a few times the package's size, as a counting source over the
// bytes measures it.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_home.h"
#include "plugins/package.h"

namespace fs = std::filesystem;

namespace {

// Each byte of an accepted package is read by the library a few times: the
// end, the central directory, each local header as the archive opens, and each
// entry again as it is unpacked.
constexpr uint64_t kReadsPerByte = 8;

// The entries the library lists for the bytes, or -1 when it does not open them.
zip_int64_t listedByLibrary(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) std::abort();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return -1;
    }
    const zip_int64_t listed = zip_get_num_entries(archive, 0);
    zip_discard(archive);
    return listed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        norvane::fuzz::makeHome();
        return norvane::fuzz::homeRoot() / "unpack";
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const clip::plugin::zip_layout layout =
        clip::plugin::read_zip_layout(bytes, static_cast<uint64_t>(clip::plugin::kMaxPackageEntries));
    if (layout.whole != layout.refused.empty()) std::abort();
    if (layout.whole) {
        const zip_int64_t listed = listedByLibrary(bytes);
        if (listed >= 0 && static_cast<uint64_t>(listed) != layout.entries) std::abort();
    }

    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);
    uint64_t read = 0;
    clip::plugin::unzipBytes(bytes, root, &read);
    if (!layout.whole && read != 0) std::abort();
    if (read > kReadsPerByte * size) std::abort();
    return 0;
}
