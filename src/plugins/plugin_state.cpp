#include "plugins/plugin_state.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "base/printable.h"
#include "core/queues.h"
#include "plugins/package.h"
#include "plugins/unpack_helper.h"

namespace clip::plugin {

namespace fs = std::filesystem;

namespace {

// Marks an installation under way for as long as the call runs.
struct Installing {
    bool& flag;
    explicit Installing(bool& marked) : flag(marked) { flag = true; }
    ~Installing() { flag = false; }
};

state::removal_seam& removalSeam() {
    static state::removal_seam seam;
    return seam;
}

// Drops the folder as state::set_removal_seam says, into `temporary`.
void drop(const fs::path& folder, const fs::path& temporary) {
    std::error_code error;
    if (folder.empty() || fs::symlink_status(folder, error).type() == fs::file_type::not_found) return;
    // Whatever deleted the temporary folder, it is made again.
    if (!temporary.empty()) fs::create_directories(temporary, error);
    const fs::path aside = temporary / droppedFolderName();
    if (temporary.empty() || !renameWithoutReplacing(folder, aside)) {
        std::fprintf(stderr, "plugins: %s cannot be moved aside; removed in place\n",
                     quoted(withoutControls(folder.string())).c_str());
        removePath(folder, true);
        return;
    }
    // The block holds its own copies: it may still run while the program ends.
    runBlocking([seam = removalSeam(), was = folder, aside] {
        if (seam) seam(was, aside);
        if (!removePath(aside, true)) std::fprintf(stderr, "plugins: %s could not be removed whole\n", aside.c_str());
    });
}

// Drops the work folder of an installation when the call ends.
struct WorkFolder {
    fs::path temporary;
    fs::path path;
    ~WorkFolder() { drop(path, temporary); }
};

}  // namespace

state::removal_seam state::set_removal_seam(removal_seam seam) { return std::exchange(removalSeam(), std::move(seam)); }

state* state::instance() {
    static std::once_flag once;
    static state* registry = nullptr;
    std::call_once(once, [] {
        set_open_hook(open_url);
        registry = new state();
        // The helpers end with the program; the programs plugins started do not.
        std::atexit([] { registry->end_helpers(); });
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
    // A listing that fails part way keeps what was listed so far.
    std::vector<fs::path> folders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        if (has_plugin_suffix(entry.path()) && is_real_directory(entry.path())) folders.push_back(entry.path());
    }
    // In the order listed: of two with one bundle id the first stays.
    for (std::unique_ptr<plugin>& loaded : plugin::load_all(folders)) {
        if (!loaded->valid() || plugins_.count(loaded->bundle_id())) continue;
        const std::string id = loaded->bundle_id();
        plugins_.emplace(id, loaded.release());
    }
}

namespace {

// One line on standard error for a failed installation.
bool refused(const std::string& who, const std::string& reason) {
    std::fprintf(stderr, "plugin %s: not installed: %s\n", quoted(who).c_str(), reason.c_str());
    return false;
}

}  // namespace

bool state::install(const fs::path& package, const confirm_fn& confirm) {
    const std::string package_name = withoutControls(package.filename().string());
    if (is_real_directory(package)) return refused(package_name, "a folder is no package");
    // The GUI thread serves events while the package is unpacked; they may not
    // start another installation or a removal meanwhile.
    if (installing_) return refused(package_name, "another installation is under way");
    const Installing underWay(installing_);
    if (temporary_folder_.empty() || plugins_folder_.empty()) return refused(package_name, "no data folder");
    // Whatever deleted the temporary folder (a sign-out, emptying the
    // history), an installation makes it again.
    std::error_code error;
    fs::create_directories(temporary_folder_, error);
    WorkFolder work{temporary_folder_, temporary_folder_ / randomUuidString()};
    if (!fs::create_directory(work.path, error) || error) {
        work.path.clear();  // not ours to remove
        return refused(package_name, "no work folder in " + temporary_folder_.string());
    }
    if (unzip_in_helper(package, work.path)) return refused(package_name, "the package cannot be unpacked");
    const fs::path found = find_plugin_folder(work.path);
    if (found.empty()) return refused(package_name, "the package holds no plugin folder");

    // The description is read once; the user sees it before any code of the
    // plugin runs, and it is what gets installed.
    const info described = read_info_file(found);
    if (!described.ok) return refused(package_name, "its info.lua gives no description");
    const std::string id = described.bundle_id;
    const std::string who = withoutControls(id);
    if (confirm && !confirm(described)) return refused(who, "declined");

    // A plugin whose description reads differently now is not the one confirmed.
    auto first = std::make_unique<plugin>(found);
    if (first->described() != described) return refused(who, "its description changed");
    if (!first->valid()) return refused(who, "it does not load");
    first->close();
    first.reset();

    // The old version, if any, is moved aside into the work folder and put
    // back when anything goes wrong; so is a stray folder under the target name.
    const fs::path target = plugins_folder_ / (md5Hex(id) + ".vplugin");
    plugin* old = find(id);
    const fs::path old_folder = old ? old->folder() : fs::path();
    const fs::path old_kept = work.path / "previous";
    const fs::path stray_kept = work.path / "stray";
    bool moved_old = false;
    bool moved_stray = false;
    bool moved_new = false;
    const auto restore = [&](const std::string& reason) {
        if (moved_new) drop(target, temporary_folder_);
        if (moved_stray) renamePath(stray_kept, target);
        if (moved_old && !renamePath(old_kept, old_folder))
            std::fprintf(stderr, "plugin %s: the old version could not be put back\n", quoted(who).c_str());
        if (old) {
            // Loaded again from its folder: its top level runs again.
            auto again = std::make_unique<plugin>(old_folder);
            plugins_.erase(id);
            delete old;
            if (again->valid() && again->bundle_id() == id) plugins_.emplace(id, again.release());
        }
        return refused(who, reason);
    };
    if (old) {
        // Its helper ends before its folder moves.
        old->close();
        if (!renamePath(old_folder, old_kept)) return restore("the old version cannot be moved aside");
        moved_old = true;
    }
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
        if (!renamePath(target, stray_kept)) return restore("the target folder cannot be moved aside");
        moved_stray = true;
    }
    if (!renamePath(found, target)) return restore("the plugin folder cannot be moved in");
    moved_new = true;

    auto final_plugin = std::make_unique<plugin>(target);
    if (final_plugin->described() != described) {
        final_plugin.reset();
        return restore("its description changed");
    }
    if (!final_plugin->valid()) {
        // Its folder goes too, even with no old version to put back: left in
        // the plugins folder it would be neither listed nor removable, and
        // its top level would run at every start.
        final_plugin.reset();
        return restore("it does not load from its folder");
    }
    if (old) {
        plugins_.erase(id);
        delete old;
    }
    plugins_.emplace(id, final_plugin.release());
    return true;
}

bool state::uninstall(const std::string& bundle_id) {
    if (bundle_id.empty()) return false;
    if (installing_) {
        std::fprintf(stderr, "plugin %s: not removed: an installation is under way\n",
                     quoted(withoutControls(bundle_id)).c_str());
        return false;
    }
    auto found = plugins_.find(bundle_id);
    if (found == plugins_.end()) return true;
    plugin* removed = found->second;
    plugins_.erase(found);
    // Its helper is ended and reaped before the folder goes.
    removed->close();
    drop(removed->folder(), temporary_folder_);
    delete removed;
    return true;
}

void state::end_helpers() {
    for (auto& [id, loaded] : plugins_) loaded->close();
}

plugin* state::find(const std::string& bundle_id) const {
    auto found = plugins_.find(bundle_id);
    return found == plugins_.end() ? nullptr : found->second;
}

}  // namespace clip::plugin
