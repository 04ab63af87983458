// The registry of installed plugins, keyed by bundle id: the scan of the
// plugins folder at start-up, installing a plugin from a package, removing
// one. Installed plugins live in folders named "<md5 of the bundle id>.vplugin"
// directly in the plugins folder. GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "plugins/plugin.h"

namespace clip::plugin {

class state {
public:
    // The process-wide registry over the folders "plugins" and "tmp" of the
    // data folder; the first call sets the open hook to open_url and ends
    // every plugin's helper at exit. It does not scan.
    static state* instance();
    state* self() { return this; }
    virtual ~state();

    // Loads every valid plugin folder of the plugins folder; of two with one
    // bundle id the one listed first stays.
    void load_plugins();

    // Asked with the description of a package's plugin before any of its code
    // runs; true installs it.
    using confirm_fn = std::function<bool(const info& described)>;
    // Installs and loads the plugin of a package file: true when it is
    // installed and loaded. "info.lua" is read once: the plugin is installed
    // under that description or not at all. With `confirm`, a package is
    // installed only when it answers true; nothing of a declined package
    // runs. A plugin of the same bundle id is replaced only once the new one
    // loads from its folder; on any failure the old one stays installed and
    // loaded, and a new one that fails leaves no folder in the plugins folder.
    // No work folder is left either way (the work folder, the replaced version
    // and a failed new folder are dropped, see below); a failure prints one
    // line. The package is unpacked by a helper process (unpack_helper.h)
    // while the GUI thread goes on serving events; an installation asked for
    // meanwhile is refused.
    bool install(const std::filesystem::path& package, const confirm_fn& confirm = {});
    // Whether an installation is under way.
    bool installing() const { return installing_; }
    // Removes the plugin of the bundle id and drops its folder; false for an
    // empty id or while an installation is under way, true otherwise.
    bool uninstall(const std::string& bundle_id);

    // A folder the registry drops is renamed to a fresh name in the temporary
    // folder before the call returns, then removed on the "blocking work"
    // queue, so that a folder of many folders never holds up the GUI thread;
    // nothing waits for that removal at exit (a later start finishes it).
    // Where it cannot be renamed it is removed in place before the call
    // returns. For tests: a call on the removal's thread with where the
    // folder was and where it is, before it is removed; set on the GUI
    // thread, and taken when a folder is dropped. Returns the one it replaces.
    using removal_seam = std::function<void(const std::filesystem::path& was, const std::filesystem::path& is)>;
    static removal_seam set_removal_seam(removal_seam seam);

    // Ends and reaps every plugin's helper (at exit), each alone: the programs
    // plugins started keep running.
    void end_helpers();

    plugin* find(const std::string& bundle_id) const;
    plugin* get(std::string bundle_id) const { return find(bundle_id); }
    // Copy it before walking it.
    const std::map<std::string, plugin*>& plugins() const { return plugins_; }
    const std::string& engine_version() const { return engine_version_; }

    const std::filesystem::path& plugins_folder() const { return plugins_folder_; }
    const std::filesystem::path& temporary_folder() const { return temporary_folder_; }

private:
    state();

    std::filesystem::path plugins_folder_;
    std::filesystem::path temporary_folder_;
    std::map<std::string, plugin*> plugins_;
    std::string engine_version_ = "1.3";
    bool installing_ = false;
};

}  // namespace clip::plugin
