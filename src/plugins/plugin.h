// One installed plugin: a folder with "info.lua", which describes it in five
// globals, and "main.lua", which defines `main(text) -> text`. Each plugin has
// its own Lua state with the full standard libraries and the library "app".
// Every run of plugin code (the top level of "main.lua" and each `main`) has an
// instruction and time budget and the state a memory cap: code that runs away
// is stopped within a second and the program goes on. GUI thread only.
#pragma once

#include <filesystem>
#include <string>

struct lua_State;

namespace clip::plugin {

// What a run may use.
struct budget {
    long long instructions = 200'000'000;
    double seconds = 0.8;
    size_t memory_bytes = 64 * 1024 * 1024;
};

// The description read from "info.lua" alone, in a state with only the base
// (without load, loadfile and dofile), string, table, math and utf8 libraries,
// text chunks only and the run budget; nothing of "main.lua" runs. `ok` when
// the file ran and set plugin_bundle_id.
struct info {
    bool ok = false;
    std::string name, desc, version, author, bundle_id;
};
info read_info_file(const std::filesystem::path& folder);

class plugin {
public:
    // Reads the description, then loads and runs "main.lua" once. Never throws
    // on a bad plugin: test valid().
    explicit plugin(const std::filesystem::path& folder);
    virtual ~plugin();
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    int read_info();
    // 0 when "main.lua" loaded and its top level ran.
    int load_main();
    void set_package_path(const std::filesystem::path& folder);

    bool valid() const;
    // `main` on the text (UTF-8, up to its first NUL); "" when the text is
    // empty, the plugin is not valid, `main` is missing, raises, runs out of
    // its budget or returns anything but a string or a number.
    std::string run(const std::string& text);

    // Closes the state; the plugin is no longer valid.
    void close();

    const std::string& name() const { return name_; }
    const std::string& desc() const { return desc_; }
    const std::string& version() const { return version_; }
    const std::string& author() const { return author_; }
    const std::string& bundle_id() const { return bundle_id_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The budget of new plugins (tests make it small).
    static void set_budget(const budget& limits);
    static budget current_budget();

    struct limits;  // the state's budget and memory count

private:
    std::string name_;
    std::string desc_;
    std::string version_;
    std::filesystem::path folder_;
    std::string author_;
    std::string bundle_id_;
    lua_State* state_ = nullptr;
    limits* limits_ = nullptr;
};

// Called on every new plugin state before the standard libraries are opened;
// null at first. The registry sets it to open_app_module.
using open_hook = int (*)(lua_State*);
void set_open_hook(open_hook hook);

// Installs the library "app" (app.openURL) as a global and a loaded module.
int open_app_module(lua_State* state);
int luaopen_app(lua_State* state);
int app_openURL(lua_State* state);

}  // namespace clip::plugin
