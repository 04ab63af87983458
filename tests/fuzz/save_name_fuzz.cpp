// Any bytes as the file name of a file clip saved into the download folder
// (names come from other programs, the cloud service and other devices).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "search/save_name.h"

namespace {

const std::filesystem::path kFolder = "/downloads";

// One plain component that stays inside the folder.
bool insideFolder(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    const std::filesystem::path target = kFolder / name;
    return target.parent_path() == kFolder && target.filename() == name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fileName(reinterpret_cast<const char*>(data), size);
    const auto parts = fileClipSaveName(fileName);
    if (!parts) return 0;
    const auto& [name, extension] = *parts;
    for (const std::optional<unsigned long> n : {std::optional<unsigned long>(), std::optional<unsigned long>(0),
                                                 std::optional<unsigned long>(18446744073709551615UL)})
        if (!insideFolder(saveFileName(name, extension, n))) std::abort();
    // The name is split at its last ".", and both parts come from the file name.
    if (extension.find('.') != std::string::npos) std::abort();
    if (fileName.find(name + "." + extension) == std::string::npos &&
        !(name.empty() && fileName.find(extension) != std::string::npos))
        std::abort();
    return 0;
}
