// One installed plugin: a folder with "info.lua", which describes it in five
// globals, and "main.lua", which defines `main(text) -> text`. The plugin's
// Lua runs out of the program's process, in a helper process of its own
// (norvane-plugin-host, host_process.h) that holds its state with the full
// standard libraries and the library "app" from run to run. Every run of
// plugin code (the top level of "main.lua" and each `main`) has an
// instruction and time budget and the state a memory cap, kept by the
// helper; should the plugin get past them, the program kills the helper, with
// the programs the plugin started in its process group, a second after the
// deadline and starts a new one (top level run again) at the next run. It
// does so at once when the helper's budget stops the top level of "main.lua"
// as it loads. A helper whose top level raised an error ends alone, as does
// one ended on purpose (the plugin closed: at exit, removal, replacement).
// The helper contains runaway code (loops, memory, crashes), not a
// hostile plugin: "main.lua" runs with the user's rights, so it can read and
// write the user's files, start programs, or stop or signal the program or
// another plugin's helper. GUI thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace clip::plugin {

class host_process;

// What a run may use.
struct budget {
    long long instructions = 200'000'000;
    double seconds = 0.8;
    size_t memory_bytes = 64 * 1024 * 1024;
};

// How long the program waits for the helper past the budget before it kills it.
inline constexpr double kBackstopSeconds = 1.0;

// The description read from "info.lua" alone, in a helper, in a state with
// only the base (without load, loadfile and dofile), string, table, math and
// utf8 libraries, text chunks only and the run budget; nothing of "main.lua"
// runs. `ok` when the file ran and set plugin_bundle_id.
struct info {
    bool ok = false;
    std::string name, desc, version, author, bundle_id;
    bool operator==(const info&) const = default;
};
info read_info_file(const std::filesystem::path& folder);
// A description as the program keeps it, whatever the helper sent: name,
// version and author cut to kMaxPluginInfoField bytes and the description to
// kMaxPluginDescription (host_messages.h), each at a character boundary. A
// bundle id longer than kMaxPluginBundleId gives no description at all.
info within_caps(info described);

class plugin {
public:
    // Reads the description, then loads and runs "main.lua" once, in a new
    // helper. Never throws on a bad plugin: test valid().
    explicit plugin(const std::filesystem::path& folder);
    // The same for many folders, their helpers working at once, so that the
    // budgets of slow plugins overlap; in the order given.
    static std::vector<std::unique_ptr<plugin>> load_all(const std::vector<std::filesystem::path>& folders);
    virtual ~plugin();
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    int read_info();
    // 0 when "main.lua" loaded and its top level ran.
    int load_main();

    bool valid() const;
    // `main` on the text (UTF-8, up to its first NUL); "" when the text is
    // empty, the plugin is not valid, `main` is missing, raises, runs out of
    // its budget or returns anything but a string or a number. The first
    // three addresses the plugin opens with app.openURL are opened before it
    // returns (host_process.h), the rest dropped.
    std::string run(const std::string& text);

    // Ends the helper alone and reaps it; the programs the plugin started keep
    // running. The plugin is no longer valid.
    void close();
    // The helper's process id; 0 when none runs.
    int helper_pid() const;

    const std::string& name() const { return name_; }
    const std::string& desc() const { return desc_; }
    const std::string& version() const { return version_; }
    const std::string& author() const { return author_; }
    const std::string& bundle_id() const { return bundle_id_; }
    const std::filesystem::path& folder() const { return folder_; }
    // What "info.lua" said when the plugin was made, whether or not its code
    // then loaded.
    info described() const;

    // The budget of new helpers (tests make it small).
    static void set_budget(const budget& limits);
    static budget current_budget();

private:
    struct deferred {};
    plugin(const std::filesystem::path& folder, deferred);
    // Each request in two halves; a false result has been reported.
    bool sendDescribe();
    // While waiting, the output of the helpers `alongside` is passed on too.
    bool receiveDescribe(const std::vector<host_process*>& alongside = {});
    bool sendLoad();
    bool receiveLoad(const std::vector<host_process*>& alongside = {});
    // A helper with "main.lua" loaded in it; false (the reason printed) when
    // it could not be had.
    bool loadedHelper();
    void report(const std::string& reason) const;

    std::string name_;
    std::string desc_;
    std::string version_;
    std::filesystem::path folder_;
    std::string author_;
    std::string bundle_id_;
    std::unique_ptr<host_process> host_;
    // "main.lua" loaded when the plugin was made; the helper then holds it
    // until it is killed.
    info described_;
    bool loaded_ = false;
    bool closed_ = false;
    // Of the request under way.
    std::chrono::steady_clock::time_point deadline_;
};

// Called with each address a plugin opens with app.openURL that is kept (the
// first three of a load or a run), on the GUI thread when the request ends,
// before its run returns; null at first, so nothing is opened. The registry
// sets it to open_url.
using open_hook = void (*)(const std::string& url);
void set_open_hook(open_hook hook);
// Opens an http or https address in the browser; any other is refused.
void open_url(const std::string& url);

}  // namespace clip::plugin
