#include "plugins/plugin_state.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "plugins/package.h"

namespace clip::plugin {

namespace fs = std::filesystem;

namespace {

// Removes the work folder of an installation when the call ends.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        if (!path.empty()) removePath(path, true);
    }
};

}  // namespace

state* state::instance() {
    static std::once_flag once;
    static state* registry = nullptr;
    std::call_once(once, [] {
        set_open_hook(open_app_module);
        registry = new state();
    });
    return registry;
}

state::state() : plugins_folder_(pluginsPath()), temporary_folder_(tmpPath("", true)) {
    std::error_code error;
    if (!plugins_folder_.empty()) fs::create_directories(plugins_folder_, error);
}

state::~state() {
    for (auto& [id, loaded] : plugins_) delete loaded;
}

void state::load_plugins() {
    if (plugins_folder_.empty() || !is_real_directory(plugins_folder_)) return;
    std::error_code error;
    fs::directory_iterator entries(plugins_folder_, error);
    if (error) {
        std::fprintf(stderr, "plugins: cannot list %s: %s\n", plugins_folder_.c_str(), error.message().c_str());
        return;
    }
    // A listing that fails part way keeps what was loaded so far.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        if (!has_plugin_suffix(entry.path()) || !is_real_directory(entry.path())) continue;
        auto loaded = std::make_unique<plugin>(entry.path());
        if (!loaded->valid() || plugins_.count(loaded->bundle_id())) continue;
        const std::string id = loaded->bundle_id();
        plugins_.emplace(id, loaded.release());
    }
}

bool state::install(const fs::path& package, const confirm_fn& confirm) {
    if (is_real_directory(package)) return false;
    if (temporary_folder_.empty() || plugins_folder_.empty()) return false;
    WorkFolder work{temporary_folder_ / randomUuidString()};
    std::error_code error;
    if (!fs::create_directory(work.path, error) || error) {
        work.path.clear();  // not ours to remove
        return false;
    }
    if (unzip(package, work.path)) return false;
    const fs::path found = find_plugin_folder(work.path);
    if (found.empty()) return false;

    // The user sees what is about to run before any code of the plugin runs.
    if (confirm) {
        const info described = read_info_file(found);
        if (!described.ok || !confirm(described)) return false;
    }

    auto first = std::make_unique<plugin>(found);
    if (!first->valid()) return false;
    const std::string id = first->bundle_id();
    uninstall(id);
    const fs::path target = plugins_folder_ / (md5Hex(id) + ".vplugin");
    first->close();
    removePath(target, true);
    if (!renamePath(found, target)) return false;
    removePath(work.path, true);
    work.path.clear();

    auto final_plugin = std::make_unique<plugin>(target);
    if (!final_plugin->valid()) return false;
    // Keyed by what was loaded now; an id loaded already keeps its plugin.
    const std::string final_id = final_plugin->bundle_id();
    if (!plugins_.emplace(final_id, final_plugin.get()).second) return false;
    final_plugin.release();
    return true;
}

bool state::uninstall(const std::string& bundle_id) {
    if (bundle_id.empty()) return false;
    auto found = plugins_.find(bundle_id);
    if (found == plugins_.end()) return true;
    plugin* removed = found->second;
    plugins_.erase(found);
    removed->close();
    removePath(removed->folder(), true);
    delete removed;
    return true;
}

plugin* state::find(const std::string& bundle_id) const {
    auto found = plugins_.find(bundle_id);
    return found == plugins_.end() ? nullptr : found->second;
}

}  // namespace clip::plugin
