// Any bytes as a plugin package: unpacking writes only inside its work
// folder, and the plugin folder found there is a real directory inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_home.h"
#include "plugins/package.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        norvane::fuzz::makeHome();
        return norvane::fuzz::homeRoot() / "unpack";
    }();
    const fs::path work = root / "work";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(work);

    clip::plugin::unzipBytes(std::string(reinterpret_cast<const char*>(data), size), work);
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != work) std::abort();  // written beside the work folder
    for (const auto& entry : fs::directory_iterator(root.parent_path()))
        if (entry.path() != root && entry.path().filename() != "home" && entry.path().filename() != "run")
            std::abort();  // written further out
    const fs::path found = clip::plugin::find_plugin_folder(work);
    if (!found.empty()) {
        const std::string inside = work.string() + "/";
        if (found.string().rfind(inside, 0) != 0 || fs::is_symlink(found)) std::abort();
    }
    return 0;
}
