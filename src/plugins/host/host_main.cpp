// norvane-plugin-host: one plugin's Lua, out of the program's process. The
// program starts it (one per plugin) in a process group of its own, with the
// run budget and the program's locale on the command line, and speaks to it
// on descriptor 3 (host_messages.h), which no program it starts inherits.
// Its standard output and error come as a pipe the program drains, so that
// what a plugin prints reaches the program's standard error, within a bound;
// the helper moves the pipe to a descriptor of its own that no program it
// starts inherits, and those programs get /dev/null as their output instead:
// nobody drains the pipe between requests, nor once the program has gone.
//
// What it contains is runaway code: loops, memory, crashes. It does not
// contain a hostile plugin: "main.lua" has the full standard libraries and
// runs with the user's rights, so it can read files, start programs and
// signal the program or other helpers.
//
// It holds the plugin's state across runs. Every call into Lua is protected:
// an error, a budget stop or running out of memory is a failed request, never
// a panic. Reads of the plugin's globals are raw. A plugin can still get past
// the count hook (a long C call, a finalizer, debug.sethook); the program then
// kills this process and its group a second after the deadline.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "plugins/host_messages.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace kind = clip::plugin::host_kind;

constexpr int kChannel = 3;
constexpr int kHookEvery = 1000;

struct Budget {
    long long instructions = 200'000'000;
    double seconds = 0.8;
    size_t memory_bytes = 64 * 1024 * 1024;
};
Budget budget;

// A state's memory count and the run going on. The count hook fires every
// kHookEvery instructions; once a run is over its budget it fires on every
// instruction and raises each time, so code that catches the error with pcall
// is stopped again at its next instruction.
struct Limits {
    size_t used = 0;
    bool running = false;
    long long instructions_left = 0;
    Clock::time_point deadline;
    bool stopped = false;
    lua_State* main_thread = nullptr;
};

[[noreturn]] void quit(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

// ---- the channel

bool writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::send(kChannel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

void reply(char what, const std::vector<std::string_view>& fields) {
    std::fflush(stdout);
    const std::string bytes = clip::plugin::encode_host_message(what, fields);
    // The program is gone or no longer listening: nothing is left to do.
    if (bytes.empty() || !writeAll(bytes)) quit(1);
}

clip::plugin::host_message_reader reader;

// The next request; ends the process when the program closed the channel.
clip::plugin::host_message nextRequest() {
    clip::plugin::host_message request;
    char buffer[65536];
    for (;;) {
        switch (reader.next(request)) {
            case clip::plugin::host_message_reader::status::ready: return request;
            case clip::plugin::host_message_reader::status::broken: quit(2);
            case clip::plugin::host_message_reader::status::incomplete: break;
        }
        const ssize_t got = ::read(kChannel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) quit(0);
        reader.feed(buffer, static_cast<size_t>(got));
    }
}

// ---- states under the budget

void* allocate(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* limits = static_cast<Limits*>(ud);
    const size_t old_bytes = block ? old_size : 0;
    if (new_size == 0) {
        std::free(block);
        limits->used -= old_bytes;
        return nullptr;
    }
    if (new_size > old_bytes && limits->used - old_bytes + new_size > budget.memory_bytes) return nullptr;
    void* grown = std::realloc(block, new_size);
    if (!grown) return nullptr;
    limits->used = limits->used - old_bytes + new_size;
    return grown;
}

int panic(lua_State* state) {
    const char* message = lua_tostring(state, -1);
    std::fprintf(stderr, "plugin: unprotected Lua error (%s)\n", message ? message : "?");
    quit(3);
}

Limits* limitsOf(lua_State* state) {
    void* ud = nullptr;
    lua_getallocf(state, &ud);
    return static_cast<Limits*>(ud);
}

void onCount(lua_State* state, lua_Debug*) {
    Limits* limits = limitsOf(state);
    if (!limits->running) return;
    if (!limits->stopped) {
        limits->instructions_left -= kHookEvery;
        if (limits->instructions_left > 0 && Clock::now() < limits->deadline) return;
        limits->stopped = true;
        lua_sethook(limits->main_thread, onCount, LUA_MASKCOUNT, 1);
    }
    lua_sethook(state, onCount, LUA_MASKCOUNT, 1);
    luaL_error(state, "stopped: it ran longer than it may");
}

lua_State* newState(Limits* limits) {
    lua_State* state = lua_newstate(allocate, limits);
    if (!state) return nullptr;
    limits->main_thread = state;
    lua_atpanic(state, panic);
    lua_sethook(state, onCount, LUA_MASKCOUNT, kHookEvery);
    return state;
}

// Calls `body` (a C function given `data` as a light userdata) protected and
// under the budget. Nothing is pushed outside the protected call but a light
// C function and a light userdata, which need no memory. "" on success,
// otherwise why it failed; `over_budget` says whether the budget stopped it
// (its time, instructions or memory) rather than an error of its own.
std::string runBudgeted(lua_State* state, lua_CFunction body, void* data, bool* over_budget = nullptr) {
    Limits* limits = limitsOf(state);
    limits->running = true;
    limits->stopped = false;
    limits->instructions_left = budget.instructions;
    limits->deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget.seconds));
    lua_sethook(state, onCount, LUA_MASKCOUNT, kHookEvery);
    const int top = lua_gettop(state);
    lua_pushcfunction(state, body);
    lua_pushlightuserdata(state, data);
    const int status = lua_pcall(state, 1, 0, 0);
    limits->running = false;
    if (limits->stopped) lua_sethook(state, onCount, LUA_MASKCOUNT, kHookEvery);
    std::string why;
    if (over_budget) *over_budget = status != LUA_OK && (limits->stopped || status == LUA_ERRMEM);
    if (status != LUA_OK) {
        if (limits->stopped) {
            why = "stopped: it ran longer than it may";
        } else if (status == LUA_ERRMEM) {
            why = "out of memory";
        } else {
            // A string error is copied as it is; anything else is not looked at
            // (its metamethods are the plugin's code).
            size_t length = 0;
            const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tolstring(state, -1, &length) : nullptr;
            why = text ? std::string(text, length < 400 ? length : 400) : "error (not a text)";
            if (why.empty()) why = "error";
        }
    }
    lua_settop(state, top);
    return why;
}

// The global as text when it is a string or a number (the interpreter's
// string test); read raw, so no metamethod of the plugin runs. `out` gets at
// most `max_bytes` of it, cut at a character boundary, and `length` its whole
// length. In a protected call.
bool rawGlobalText(lua_State* state, const char* name, size_t max_bytes, std::string& out, size_t& length) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(state, name);
    lua_rawget(state, -2);
    bool taken = false;
    length = 0;
    if (lua_isstring(state, -1)) {
        const char* text = lua_tolstring(state, -1, &length);
        out = clip::plugin::cut_at_character(std::string_view(text, length), max_bytes);
        taken = true;
    }
    lua_pop(state, 2);
    return taken;
}

// ---- the library "app"

int app_openURL(lua_State* state) {
    if (lua_isstring(state, 1)) {
        size_t length = 0;
        const char* url = lua_tolstring(state, 1, &length);
        // A longer one is not an address the program opens.
        if (length <= clip::plugin::kMaxOpenUrl) reply(kind::open_url, {std::string_view(url, length)});
    }
    lua_pushstring(state, "");
    return 1;
}

int luaopen_app(lua_State* state) {
    luaL_checkversion(state);
    static const luaL_Reg kFunctions[] = {{"openURL", app_openURL}, {nullptr, nullptr}};
    luaL_newlib(state, kFunctions);
    return 1;
}

int open_app_module(lua_State* state) {
    luaL_requiref(state, "app", luaopen_app, 1);
    lua_pop(state, 1);
    return 0;
}

// ---- describe: "info.lua" in a throw-away state with few libraries

struct Description {
    std::string folder;
    std::string name, desc, version, author, bundle_id;
    bool has_id = false;
    size_t id_length = 0;
};

int describeBody(lua_State* state) {
    auto* described = static_cast<Description*>(lua_touserdata(state, 1));
    static const luaL_Reg kLibraries[] = {{LUA_GNAME, luaopen_base},
                                          {LUA_STRLIBNAME, luaopen_string},
                                          {LUA_TABLIBNAME, luaopen_table},
                                          {LUA_MATHLIBNAME, luaopen_math},
                                          {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const luaL_Reg& library : kLibraries) {
        luaL_requiref(state, library.name, library.func, 1);
        lua_pop(state, 1);
    }
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    for (const char* name : {"load", "loadfile", "dofile"}) {
        lua_pushnil(state);
        lua_setfield(state, -2, name);
    }
    lua_pop(state, 1);
    const std::string file = described->folder + "/info.lua";
    // Text only: a precompiled chunk could break the interpreter itself.
    if (luaL_loadfilex(state, file.c_str(), "t") != LUA_OK) return lua_error(state);
    lua_call(state, 0, 0);
    // Each text is sent no longer than the program keeps it.
    using clip::plugin::kMaxPluginDescription;
    using clip::plugin::kMaxPluginInfoField;
    size_t length = 0;
    rawGlobalText(state, "plugin_name", kMaxPluginInfoField, described->name, length);
    rawGlobalText(state, "plugin_desc", kMaxPluginDescription, described->desc, length);
    rawGlobalText(state, "plugin_version", kMaxPluginInfoField, described->version, length);
    rawGlobalText(state, "plugin_author", kMaxPluginInfoField, described->author, length);
    described->has_id = rawGlobalText(state, "plugin_bundle_id", clip::plugin::kMaxPluginBundleId, described->bundle_id,
                                      described->id_length);
    return 0;
}

void describe(const std::string& folder) {
    Description described;
    described.folder = folder;
    Limits limits;
    lua_State* state = newState(&limits);
    std::string why = state ? runBudgeted(state, describeBody, &described) : "out of memory";
    if (why.empty() && !described.has_id) why = "info.lua sets no plugin_bundle_id";
    // A cut id could name another plugin.
    if (why.empty() && described.id_length > clip::plugin::kMaxPluginBundleId)
        why = "plugin_bundle_id is longer than " + std::to_string(clip::plugin::kMaxPluginBundleId) + " bytes";
    const bool ok = why.empty();
    if (!ok) described = Description{};
    reply(kind::described, {ok ? "1" : "0", described.name, described.desc, described.version, described.author,
                            described.bundle_id, why});
    // Its finalizers run here, after the answer; one that never ends is the
    // program's to stop.
    if (state) lua_close(state);
}

// ---- the plugin's own state

Limits pluginLimits;
lua_State* pluginState = nullptr;

struct Load {
    std::string folder;
};

// The plugin's own modules: package.path gets ";<folder>/?.lua", so that it
// can require the modules kept beside its "main.lua". The stack is left as it
// was. In a protected call.
void set_package_path(lua_State* state, const std::string& folder) {
    lua_getglobal(state, LUA_LOADLIBNAME);
    if (lua_istable(state, -1)) {
        lua_getfield(state, -1, "path");
        std::string path = lua_isstring(state, -1) ? lua_tostring(state, -1) : "";
        lua_pop(state, 1);
        path += ";" + folder + "/?.lua";
        lua_pushstring(state, path.c_str());
        lua_setfield(state, -2, "path");
    }
    lua_pop(state, 1);
}

int loadBody(lua_State* state) {
    auto* load = static_cast<Load*>(lua_touserdata(state, 1));
    open_app_module(state);
    luaL_openlibs(state);
    set_package_path(state, load->folder);
    const std::string file = load->folder + "/main.lua";
    if (luaL_loadfilex(state, file.c_str(), nullptr) != LUA_OK) return lua_error(state);
    lua_call(state, 0, 0);
    return 0;
}

// The answer says apart a top level the budget stopped, which the program
// treats as a helper that failed, from one that raised an error.
void load(const std::string& folder) {
    if (pluginState) {
        reply(kind::loaded, {"0", "0", "loaded already"});
        return;
    }
    pluginState = newState(&pluginLimits);
    if (!pluginState) {
        reply(kind::loaded, {"0", "0", "out of memory"});
        return;
    }
    Load request{folder};
    bool overBudget = false;
    const std::string why = runBudgeted(pluginState, loadBody, &request, &overBudget);
    reply(kind::loaded, {why.empty() ? "1" : "0", overBudget ? "1" : "0", why});
}

struct Run {
    const std::string* text;
    std::string result;
    bool taken = false;
};

int runBody(lua_State* state) {
    auto* run = static_cast<Run*>(lua_touserdata(state, 1));
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(state, "main");
    lua_rawget(state, -2);
    // The text ends at its first NUL, as a C string.
    lua_pushstring(state, run->text->c_str());
    lua_call(state, 1, 1);
    if (lua_isstring(state, -1)) {
        size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        run->result.assign(text, length);
        run->taken = true;
    }
    return 0;
}

void run(const std::string& text) {
    if (!pluginState) {
        reply(kind::result, {"0", "", "not loaded"});
        return;
    }
    Run request{&text, {}, false};
    const std::string why = runBudgeted(pluginState, runBody, &request);
    if (!why.empty()) {
        reply(kind::result, {"0", "", why});
        return;
    }
    // No text back (nil, a table...) is a run that gives nothing, not a failure.
    reply(kind::result, {"1", request.taken ? request.result : std::string(), ""});
}

// Moves the output pipe the helper was given on 1 and 2 to descriptors that
// no program it starts inherits, makes the C library's standard output and
// error (which print, io.write, io.stdout and io.stderr write to) streams on
// them, and puts /dev/null on 1 and 2, which are what os.execute and
// io.popen hand on. The C library's standard streams are plain variables.
bool keepOutputToItself() {
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, kChannel + 1);
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, kChannel + 1);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    FILE* outStream = out >= 0 ? ::fdopen(out, "w") : nullptr;
    FILE* errStream = err >= 0 ? ::fdopen(err, "w") : nullptr;
    if (!outStream || !errStream || nothing < 0 || ::dup2(nothing, STDOUT_FILENO) < 0 ||
        ::dup2(nothing, STDERR_FILENO) < 0)
        return false;
    ::close(nothing);
    std::setvbuf(errStream, nullptr, _IONBF, 0);
    stdout = outStream;
    stderr = errStream;
    return true;
}

// The locale the program runs in, as the C library names it.
std::string locale = "C";

bool parseArgs(int argc, char** argv) {
    if (argc != 5) return false;
    char* end = nullptr;
    errno = 0;
    budget.instructions = std::strtoll(argv[1], &end, 10);
    if (errno || *end || budget.instructions <= 0) return false;
    budget.seconds = std::strtod(argv[2], &end);
    if (errno || *end || !(budget.seconds > 0)) return false;
    const unsigned long long memory = std::strtoull(argv[3], &end, 10);
    if (errno || *end || memory == 0) return false;
    budget.memory_bytes = static_cast<size_t>(memory);
    locale = argv[4];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parseArgs(argc, argv)) {
        std::fprintf(stderr,
                     "usage: norvane-plugin-host <instructions> <seconds> <memory bytes> <locale> (started by the "
                     "program)\n");
        return 64;
    }
    // Ends with the program, even in the middle of a run; the programs the
    // plugin starts do not inherit this.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The programs a plugin starts get no way to answer in its name.
    if (::fcntl(kChannel, F_SETFD, FD_CLOEXEC) != 0) return 65;
    // Nor do they fill the output pipe, which is drained only while the
    // program waits for an answer.
    if (!keepOutputToItself()) return 66;
    // As the program's own: a plugin's dates and texts read as they did in it.
    if (!std::setlocale(LC_ALL, locale.c_str()))
        std::fprintf(stderr, "plugin helper: the locale %s is not available; plugins run in C\n", locale.c_str());
    if (::getppid() == 1) return 0;
    // Ignored here, and so in every program the plugin starts: once the
    // program has gone, and its end of the output pipe with it, the helper's
    // writes there fail instead of ending it.
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        const clip::plugin::host_message request = nextRequest();
        const std::string field = request.fields.empty() ? std::string() : request.fields[0];
        switch (request.kind) {
            case kind::describe: describe(field); break;
            case kind::load: load(field); break;
            case kind::run: run(field); break;
            default: quit(2);
        }
        std::fflush(stdout);
    }
}
