// Any bytes as a zip archive downloaded from the cloud storage: unpacked in
// memory, and unpacked as a file into a folder of a temporary work area, each
// under the data-file limit and under a small limit taken from the input; and
// the bytes packed and unpacked again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "api/zip_utils.h"

namespace fs = std::filesystem;

namespace {

fs::path work;  // holds only the archive and the target folder between runs

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeAll(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) std::abort();
}

// Nothing but the archive and the target folder in the work area, and in the
// target folder nothing but plain files, at most `limit` bytes of them.
void requireContained(const fs::path& archive, const fs::path& target, uint64_t limit) {
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
        if (entry.path() != archive && entry.path() != target) std::abort();
    }
    if (fs::is_symlink(target) || !fs::is_directory(target)) std::abort();
    uint64_t written = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target)) {
        if (entry.is_symlink() || !entry.is_regular_file()) std::abort();
        written += entry.file_size();
    }
    if (written > limit) std::abort();
}

void unpackFile(const std::string& bytes, uint64_t limit) {
    const fs::path archive = work / "download.zip";
    const fs::path target = work / "out";
    fs::create_directory(target);
    writeBytes(archive, bytes);
    unzipFile(archive, target, limit);
    requireContained(archive, target, limit);
    removeAll(target);
    removeAll(archive);
}

void roundTrip(const std::string& bytes) {
    const auto packed = zipBuffer(bytes);
    if (!packed) std::abort();
    if (bytes.empty()) {
        if (!packed->empty()) std::abort();
        return;
    }
    if (packed->empty() || *unzipBuffer(*packed) != bytes) std::abort();

    const fs::path source = work / "clip.bin";
    const fs::path archive = work / "clip.zip";
    const fs::path target = work / "out";
    writeBytes(source, bytes);
    fs::create_directory(target);
    if (!zipFile(source, archive) || !unzipFile(archive, target)) std::abort();
    if (readBytes(target / "clip.bin") != bytes) std::abort();
    removeAll(target);
    removeAll(archive);
    removeAll(source);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/norvane-fuzz-zip-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    work = folder;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(work, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto first = unzipBuffer(bytes);
    if (!first || first->size() > transfer_limits::kMaxDataFileBytes) std::abort();
    unpackFile(bytes, transfer_limits::kMaxDataFileBytes);
    const uint64_t small = size == 0 ? 0 : data[size - 1] * 16u;
    const auto bounded = unzipBuffer(bytes, small);
    // The same entry, or nothing when it is over the small limit.
    if (!bounded || *bounded != (first->size() <= small ? *first : std::string())) std::abort();
    unpackFile(bytes, small);
    // Packing is slower than reading; a small share of the inputs is enough.
    if (size % 7 == 0) roundTrip(bytes);
    return 0;
}
