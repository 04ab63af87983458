#include "plugins/plugin.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <lua.hpp>

#include "ui/desktop_hooks.h"

namespace clip::plugin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A state's memory count and the budget of the run going on. The count hook
// fires every kHookEvery instructions; once a run is over its budget it fires
// on every instruction and raises each time, so a plugin that catches the
// error with pcall is stopped again at its next instruction.
struct plugin::limits {
    budget allowed;
    size_t used = 0;
    bool running = false;
    long long instructions_left = 0;
    Clock::time_point deadline;
    bool stopped = false;
};

namespace {

constexpr int kHookEvery = 1000;

budget& defaultBudget() {
    static budget limits;
    return limits;
}

open_hook& openHook() {
    static open_hook hook = nullptr;
    return hook;
}

void* allocate(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* limits = static_cast<plugin::limits*>(ud);
    const size_t old_bytes = block ? old_size : 0;
    if (new_size == 0) {
        std::free(block);
        limits->used -= old_bytes;
        return nullptr;
    }
    if (new_size > old_bytes && limits->used - old_bytes + new_size > limits->allowed.memory_bytes) return nullptr;
    void* grown = std::realloc(block, new_size);
    if (!grown) return nullptr;
    limits->used = limits->used - old_bytes + new_size;
    return grown;
}

int panic(lua_State* state) {
    const char* message = lua_tostring(state, -1);
    std::fprintf(stderr, "plugin: unprotected Lua error (%s)\n", message ? message : "?");
    return 0;  // the library aborts
}

plugin::limits* limitsOf(lua_State* state) {
    void* ud = nullptr;
    lua_getallocf(state, &ud);
    return static_cast<plugin::limits*>(ud);
}

void onCount(lua_State* state, lua_Debug*) {
    plugin::limits* limits = limitsOf(state);
    if (!limits->running) return;
    if (!limits->stopped) {
        limits->instructions_left -= kHookEvery;
        if (limits->instructions_left > 0 && Clock::now() < limits->deadline) return;
        limits->stopped = true;
        lua_sethook(state, onCount, LUA_MASKCOUNT, 1);
    }
    luaL_error(state, "plugin stopped: it ran longer than it may");
}

// A state counting its memory against the budget, with the count hook set.
lua_State* newState(plugin::limits* limits) {
    lua_State* state = lua_newstate(allocate, limits);
    if (!state) return nullptr;
    lua_atpanic(state, panic);
    lua_sethook(state, onCount, LUA_MASKCOUNT, kHookEvery);
    return state;
}

// Runs the function on the stack's top with `args` arguments below it under
// the budget; the status of lua_pcall.
int runBudgeted(lua_State* state, int args, int results) {
    plugin::limits* limits = limitsOf(state);
    limits->running = true;
    limits->stopped = false;
    limits->instructions_left = limits->allowed.instructions;
    limits->deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(limits->allowed.seconds));
    lua_sethook(state, onCount, LUA_MASKCOUNT, kHookEvery);
    const int status = lua_pcall(state, args, results, 0);
    limits->running = false;
    if (limits->stopped) lua_sethook(state, onCount, LUA_MASKCOUNT, kHookEvery);
    return status;
}

// A global that is a string or a number, as text; nothing else.
bool globalText(lua_State* state, const char* name, std::string& out) {
    lua_getglobal(state, name);
    bool taken = false;
    if (lua_isstring(state, -1)) {
        size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        out.assign(text, length);
        taken = true;
    }
    lua_pop(state, 1);
    return taken;
}

bool regularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

void openRestricted(lua_State* state) {
    static const luaL_Reg kLibraries[] = {{LUA_GNAME, luaopen_base},
                                          {LUA_STRLIBNAME, luaopen_string},
                                          {LUA_TABLIBNAME, luaopen_table},
                                          {LUA_MATHLIBNAME, luaopen_math},
                                          {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const luaL_Reg& library : kLibraries) {
        luaL_requiref(state, library.name, library.func, 1);
        lua_pop(state, 1);
    }
    for (const char* name : {"load", "loadfile", "dofile"}) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
}

}  // namespace

void set_open_hook(open_hook hook) { openHook() = hook; }

void plugin::set_budget(const budget& limits) { defaultBudget() = limits; }
budget plugin::current_budget() { return defaultBudget(); }

info read_info_file(const fs::path& folder) {
    info described;
    if (folder.empty()) return described;
    const fs::path file = folder / "info.lua";
    if (!regularFile(file)) return described;
    plugin::limits limits;
    limits.allowed = defaultBudget();
    lua_State* state = newState(&limits);
    if (!state) return described;
    openRestricted(state);
    // Text only: a precompiled chunk could break the interpreter itself.
    if (luaL_loadfilex(state, file.c_str(), "t") != LUA_OK || runBudgeted(state, 0, 0) != LUA_OK) {
        lua_close(state);
        return described;
    }
    globalText(state, "plugin_name", described.name);
    globalText(state, "plugin_desc", described.desc);
    globalText(state, "plugin_version", described.version);
    globalText(state, "plugin_author", described.author);
    described.ok = globalText(state, "plugin_bundle_id", described.bundle_id);
    lua_close(state);
    return described;
}

plugin::plugin(const fs::path& folder) : folder_(folder) {
    if (read_info() != 0) {
        bundle_id_.clear();
        return;
    }
    if (load_main() != 0) bundle_id_.clear();
}

plugin::~plugin() { close(); }

void plugin::close() {
    if (state_) {
        lua_close(state_);
        state_ = nullptr;
    }
    delete limits_;
    limits_ = nullptr;
}

int plugin::read_info() {
    const info described = read_info_file(folder_);
    name_ = described.name;
    desc_ = described.desc;
    version_ = described.version;
    author_ = described.author;
    bundle_id_ = described.bundle_id;
    return described.ok ? 0 : 1;
}

int plugin::load_main() {
    if (folder_.empty()) return 1;
    const fs::path file = folder_ / "main.lua";
    if (!regularFile(file)) return 1;
    close();
    limits_ = new limits;
    limits_->allowed = defaultBudget();
    state_ = newState(limits_);
    if (!state_) {
        close();
        return 1;
    }
    if (openHook()) openHook()(state_);
    luaL_openlibs(state_);
    set_package_path(folder_);
    if (luaL_loadfilex(state_, file.c_str(), nullptr) != LUA_OK) {
        lua_pop(state_, 1);
        return 1;
    }
    const int status = runBudgeted(state_, 0, 0);
    if (status != LUA_OK) lua_pop(state_, 1);
    return status;
}

void plugin::set_package_path(const fs::path& folder) {
    if (!state_) return;
    const int top = lua_gettop(state_);
    lua_getglobal(state_, LUA_LOADLIBNAME);
    if (lua_istable(state_, -1)) {
        lua_getfield(state_, -1, "path");
        std::string path = lua_isstring(state_, -1) ? lua_tostring(state_, -1) : "";
        lua_pop(state_, 1);
        path += ";" + (folder / "?.lua").string();
        lua_pushstring(state_, path.c_str());
        lua_setfield(state_, -2, "path");
    }
    lua_settop(state_, top);
}

bool plugin::valid() const {
    return state_ && !name_.empty() && !folder_.empty() && !bundle_id_.empty() && !version_.empty() && !author_.empty();
}

std::string plugin::run(const std::string& text) {
    if (text.empty() || !valid()) return {};
    const int top = lua_gettop(state_);
    lua_getglobal(state_, "main");
    lua_pushstring(state_, text.c_str());
    std::string result;
    if (runBudgeted(state_, 1, 1) == LUA_OK && lua_isstring(state_, -1)) {
        size_t length = 0;
        const char* out = lua_tolstring(state_, -1, &length);
        result.assign(out, length);
    }
    lua_settop(state_, top);
    return result;
}

int open_app_module(lua_State* state) {
    luaL_requiref(state, "app", luaopen_app, 1);
    lua_pop(state, 1);
    return 0;
}

int luaopen_app(lua_State* state) {
    luaL_checkversion(state);
    static const luaL_Reg kFunctions[] = {{"openURL", app_openURL}, {nullptr, nullptr}};
    luaL_newlib(state, kFunctions);
    return 1;
}

int app_openURL(lua_State* state) {
    if (lua_isstring(state, 1)) openInBrowser(lua_tostring(state, 1));
    lua_pushstring(state, "");
    return 1;
}

}  // namespace clip::plugin
