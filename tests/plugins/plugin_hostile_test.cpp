// Plugins that try to take the program down, hold it or flood it: each case
// runs in a plugin's helper process, and this process goes on, the call comes
// back within its bounds, and code that ran away no longer runs once the call
// is over, nor do the programs it started.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plugins/host_process.h"
#include "plugins/plugin.h"
#include "plugins/plugin_fixtures.h"
#include "plugins/recorded_opens.h"
#include "support/program_lock.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using clip::plugin::plugin;
using norvane::test::infoLua;
using norvane::test::writePluginFolder;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kEcho = "function main(t) return 'ok ' .. t end\n";

// Ways around a count hook, the memory cap and unprotected reads.
const std::string kStrict = "setmetatable(_G, {__index = function(_, k) error('undefined global ' .. tostring(k)) end, "
                            "__newindex = function(t, k, v) rawset(t, k, v) end})\n";
const std::string kFinalizerLoop = "setmetatable({}, {__gc = function() while true do end end})\n";
const std::string kSlowPattern = "string.find(('a'):rep(500) .. 'x', '.-.-.-y')\n";
const std::string kMemoryToTheCap = "local t = {} while true do t[#t + 1] = ('x'):rep(1 << 20) .. #t end\n";
const std::string kHookOff = "debug.sethook() while true do end\n";
const std::string kCoroutineStop = "local co = coroutine.wrap(function() while true do end end)\n"
                                   "while true do pcall(co) pcall(function() while true do end end) end\n";

fs::path freshFolder(const std::string& name) {
    const fs::path folder = norvane::test::TempHome::current()->root() / "hostile" / name;
    fs::remove_all(folder);
    return folder;
}

// Whether the process is gone or asleep: it uses no processor.
bool idle(int pid) {
    if (pid <= 0) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const size_t close = line.rfind(')');
    const char state = close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    return state != 'R';
}

bool gone(int pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        // A short budget keeps the cases quick; the backstop stays one second.
        clip::plugin::budget small;
        small.seconds = 0.3;
        small.memory_bytes = 16 * 1024 * 1024;
        plugin::set_budget(small);
    }
    void TearDown() override { plugin::set_budget({}); }
};

}  // namespace

TEST_F(Hostile, InfoScriptsNeitherCrashNorHold) {
    struct Case {
        const char* name;
        std::string info;
        bool described;  // read_info_file still gives the description
        // Filling the memory to its cap is slow under a sanitizer on a busy
        // machine; where the deadline is not what the case is about, it is wide.
        bool wide_deadline = false;
    };
    const std::vector<Case> cases = {
        {"strict _G and no description", kStrict + infoLua("x.id"), true},
        {"strict _G raising on a read of plugin_desc", infoLua("x.id") + kStrict, true},
        {"a finalizer that loops, collected", kFinalizerLoop + infoLua("x.id") + "collectgarbage()\n", false},
        {"a finalizer that loops at the close", kFinalizerLoop + infoLua("x.id"), true},
        {"a pattern search that takes minutes", infoLua("x.id") + kSlowPattern, false},
        {"memory to the cap", infoLua("x.id") + kMemoryToTheCap, false},
        {"memory to the cap, caught", infoLua("x.id") + "pcall(function() " + kMemoryToTheCap + " end)\n", true, true},
        {"a metatable on a global's value",
         "plugin_bundle_id = setmetatable({}, {__tostring = function() while true "
         "do end end})\nplugin_name='n' plugin_version='1' plugin_author='a'\n",
         false},
    };
    struct Restore {
        ~Restore() { plugin::set_budget({}); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clip::plugin::budget limits;
        if (c.wide_deadline) limits.seconds = 30;
        plugin::set_budget(limits);
        const fs::path folder = freshFolder("info");
        writePluginFolder(folder, c.info, kEcho);
        const auto start = Clock::now();
        const clip::plugin::info described = clip::plugin::read_info_file(folder);
        EXPECT_EQ(described.ok, c.described);
        if (c.described) {
            EXPECT_EQ(described.bundle_id, "x.id");
        }
        plugin loaded(folder);
        // A description that still loads with a finalizer hanging at its close
        // leaves the plugin unloaded: the helper was stopped.
        EXPECT_EQ(loaded.valid(), c.described && c.info.find("__gc") == std::string::npos);
        std::printf("  %s: %.2f s\n", c.name, std::chrono::duration<double>(Clock::now() - start).count());
        const int helper = loaded.helper_pid();
        loaded.close();
        EXPECT_TRUE(gone(helper));
    }
}

TEST_F(Hostile, MainScriptsNeitherCrashNorHold) {
    struct Case {
        const char* name;
        std::string top;   // run when the plugin loads
        std::string body;  // run by main when the text is "go"
        bool loads;
        bool killed;  // the run gets past the count hook: the helper is killed
    };
    const std::vector<Case> cases = {
        {"strict _G", kStrict, "", true, false},
        {"a loop with the hook removed, at load", kHookOff, "", false, true},
        {"a finalizer that loops, at load", kFinalizerLoop + "collectgarbage()\n", "", false, true},
        {"a loop with the hook removed", "", kHookOff, true, true},
        {"a finalizer that loops", "", kFinalizerLoop + "collectgarbage()\n", true, true},
        {"a pattern search that takes minutes", "", kSlowPattern, true, true},
        {"a stop in a coroutine, every later one caught", "", kCoroutineStop, true, false},
        {"memory to the cap", "", kMemoryToTheCap, true, false},
        {"the helper exits", "", "os.exit(0)\n", true, false},
        {"an error that is a table", "", "error(setmetatable({}, {__tostring = function() while true do end end}))\n",
         true, false},
        {"a result with metamethods", "", "return setmetatable({}, {__tostring = function() return 'x' end})\n", true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = freshFolder("main");
        writePluginFolder(folder, infoLua("x.id"),
                          c.top + "function main(t) if t == 'go' then " + c.body + " end return 'ok ' .. t end\n");
        plugin loaded(folder);
        ASSERT_EQ(loaded.valid(), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(gone(loaded.helper_pid()));
            continue;
        }
        const int helper = loaded.helper_pid();
        const auto start = Clock::now();
        EXPECT_EQ(loaded.run("go"), c.body.empty() ? "ok go" : "");
        std::printf("  %s: %.2f s\n", c.name, std::chrono::duration<double>(Clock::now() - start).count());
        if (c.killed) {
            EXPECT_TRUE(gone(helper));
        }
        // Asleep, waiting for the next request, once it has sent its answer.
        EXPECT_TRUE(norvane::test::waitFor([&] { return idle(helper); }, std::chrono::seconds(2)));
        // The plugin goes on: a killed helper is replaced at the next run.
        EXPECT_TRUE(loaded.valid());
        EXPECT_EQ(loaded.run("again"), "ok again");
        loaded.close();
    }
}

TEST_F(Hostile, KeepingEveryLargeTextFailsRunsButKeepsThePlugin) {
    const fs::path folder = freshFolder("keeper");
    writePluginFolder(folder, infoLua("x.id"),
                      "seen = {}\nfunction main(t) seen[#seen + 1] = t return tostring(#seen) end\n");
    plugin loaded(folder);
    ASSERT_TRUE(loaded.valid());
    const int helper = loaded.helper_pid();
    const std::string large(3 * 1024 * 1024, 'x');
    int failed = 0;
    for (int i = 0; i < 12; ++i)
        if (loaded.run(large + std::to_string(i)).empty()) ++failed;
    EXPECT_GT(failed, 0);  // the cap was reached
    // Out of memory is a failed run inside the same helper, not its end.
    EXPECT_EQ(loaded.helper_pid(), helper);
    EXPECT_TRUE(loaded.valid());
}

TEST_F(Hostile, AStateKeptAcrossRunsIsLostOnlyWhenTheHelperIsKilled) {
    const fs::path folder = freshFolder("state");
    writePluginFolder(folder, infoLua("x.id"),
                      "loads = (loads or 0) + 1\ncount = 0\n"
                      "function main(t) if t == 'hang' then " +
                          kSlowPattern +
                          " end "
                          "if t == 'slow' then local s = os.clock() while os.clock() - s < 5 do end end "
                          "count = count + 1 return loads .. ':' .. count end\n");
    plugin loaded(folder);
    ASSERT_TRUE(loaded.valid());
    EXPECT_EQ(loaded.run("a"), "1:1");
    // Stopped by the budget inside the helper: the state stays.
    EXPECT_EQ(loaded.run("slow"), "");
    EXPECT_EQ(loaded.run("b"), "1:2");
    // Killed as a backstop: a new helper runs the top level again.
    const int first = loaded.helper_pid();
    EXPECT_EQ(loaded.run("hang"), "");
    EXPECT_TRUE(gone(first));
    EXPECT_EQ(loaded.run("c"), "1:1");
    EXPECT_NE(loaded.helper_pid(), first);
    // A helper killed from outside between runs is replaced too; writing to
    // it does not end this process.
    const int second = loaded.helper_pid();
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    EXPECT_TRUE(norvane::test::waitFor([&] { return idle(second); }, std::chrono::seconds(2)));
    EXPECT_EQ(loaded.run("d"), "1:1");
    EXPECT_NE(loaded.helper_pid(), second);
    EXPECT_TRUE(gone(second));
}

namespace {

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
bool ended(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const size_t close = line.rfind(')');
    const char state = close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    return state == 'Z' || state == 'X';
}

// The stream a helper and the program speak, made in Lua: a result saying `text`.
const std::string kForgedResult = "local function field(s) return string.pack('<s4', s) end\n"
                                  "local function forged(text)\n"
                                  "  local body = 'r' .. field('1') .. field(text) .. field('')\n"
                                  "  return string.pack('<I4', #body) .. body\n"
                                  "end\n";

}  // namespace

TEST_F(Hostile, ProgramsAPluginStartsCannotAnswerInItsName) {
    const fs::path forgery = norvane::test::TempHome::current()->root() / "forged";
    const std::string write =
        "local f = io.open('" + forgery.string() + "', 'wb') f:write(forged('forged')) f:close()\n";
    const std::string command = "\"cat '" + forgery.string() + "' >&3\"";
    const std::vector<std::pair<const char*, std::string>> ways = {
        {"os.execute", "os.execute(" + command + ")\n"},
        {"io.popen", "io.popen(" + command + "):close()\n"},
    };
    for (const auto& [name, start] : ways) {
        SCOPED_TRACE(name);
        const fs::path folder = freshFolder("forger");
        writePluginFolder(folder, infoLua("x.id"),
                          kForgedResult + "function main(t)\n  if t == 'forge' then\n" + write + start +
                              "  end\n  return 'honest ' .. t\nend\n");
        plugin loaded(folder);
        ASSERT_TRUE(loaded.valid());
        EXPECT_EQ(loaded.run("forge"), "honest forge");
        // Nothing forged is left to be taken for the next answer either.
        EXPECT_EQ(loaded.run("again"), "honest again");
    }
}

TEST_F(Hostile, ProgramsAPluginStartsEndWithItsHelper) {
    const fs::path pidFile = norvane::test::TempHome::current()->root() / "child.pid";
    // A shell looping in the background, its process id written down.
    const std::string spawn = "os.execute(\"sh -c 'while :; do :; done' & echo $! > " + pidFile.string() + "\")\n";
    struct Case {
        const char* name;
        std::string then;
    };
    const std::vector<Case> cases = {
        {"the helper is killed past its budget", "debug.sethook() while true do end\n"},
        {"the helper exits", "os.exit(0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pidFile);
        const fs::path folder = freshFolder("spawner");
        writePluginFolder(folder, infoLua("x.id"),
                          "function main(t) if t == 'go' then " + spawn + c.then + " end return 'ok ' .. t end\n");
        plugin loaded(folder);
        ASSERT_TRUE(loaded.valid());
        const int helper = loaded.helper_pid();
        EXPECT_EQ(loaded.run("go"), "");
        int child = 0;
        ASSERT_TRUE(norvane::test::waitFor(
            [&] {
                std::ifstream in(pidFile);
                return static_cast<bool>(in >> child);
            },
            std::chrono::seconds(10)));
        EXPECT_TRUE(gone(helper));
        EXPECT_EQ(loaded.run("again"), "ok again");
        const bool childEnded = norvane::test::waitFor([&] { return ended(child); }, std::chrono::seconds(5));
        EXPECT_TRUE(childEnded);
        if (!childEnded) ::kill(child, SIGKILL);
        loaded.close();
    }
}

// A top level of "main.lua" that starts a program and is then stopped by the
// helper's budget is a helper that failed: it is killed with its process
// group, and the program with it. One that raises an error after starting it
// ends its helper alone, and the program goes on. So for each way a plugin's
// code is loaded: a plugin made from its folder (an installation's loads, the
// reload of an old version), the plugins loaded together at start, and a run
// that replaces a helper that is gone.
TEST_F(Hostile, AProgramTheTopLevelStartedGoesWhenTheBudgetStopsTheLoadAndStaysWhenItRaises) {
    // Wide deadlines wherever the deadline is not what the case is about: on
    // a busy machine starting a program takes a while.
    clip::plugin::budget time;
    time.seconds = 4;
    time.instructions = 1LL << 50;
    clip::plugin::budget instructions;
    instructions.seconds = 60;
    instructions.instructions = 2'000'000;
    clip::plugin::budget memory;
    memory.seconds = 60;
    memory.memory_bytes = 16 * 1024 * 1024;
    clip::plugin::budget roomy;
    roomy.seconds = 60;
    struct Ending {
        const char* name;
        std::string code;
        clip::plugin::budget limits;
        bool stays;
    };
    const std::vector<Ending> endings = {
        {"its time runs out", "while true do end\n", time, false},
        {"its instructions run out", "while true do end\n", instructions, false},
        {"its memory runs out", kMemoryToTheCap, memory, false},
        {"it raises an error", "error('not this time')\n", roomy, true},
    };
    const fs::path quiet = freshFolder("quiet");
    writePluginFolder(quiet, infoLua("quiet.id"), kEcho);
    // Each loads the plugin whose top level starts a program once `armed`
    // exists, and says whether it then loaded.
    struct Loader {
        const char* name;
        std::function<bool(const fs::path& folder, const fs::path& armed)> load;
    };
    const std::vector<Loader> loaders = {
        {"a plugin made from its folder",
         [](const fs::path& folder, const fs::path& armed) {
             norvane::test::writeText(armed, "");
             return plugin(folder).valid();
         }},
        {"the plugins loaded together at start",
         [&quiet](const fs::path& folder, const fs::path& armed) {
             norvane::test::writeText(armed, "");
             const auto made = plugin::load_all({folder, quiet});
             EXPECT_TRUE(made.at(1)->valid());
             return made.at(0)->valid();
         }},
        {"a run that replaces a helper that is gone",
         [](const fs::path& folder, const fs::path& armed) {
             plugin made(folder);
             EXPECT_TRUE(made.valid());
             const int helper = made.helper_pid();
             norvane::test::writeText(armed, "");
             EXPECT_EQ(::kill(helper, SIGKILL), 0);
             EXPECT_TRUE(norvane::test::waitFor([&] { return idle(helper); }, std::chrono::seconds(30)));
             return !made.run("x").empty();
         }},
    };
    int row = 0;
    for (const Loader& loader : loaders) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(loader.name) + ", " + ending.name);
            const fs::path root = freshFolder("top-level");
            norvane::test::StartedPrograms started(root / ("started" + std::to_string(row++)));
            const fs::path armed = root / "armed";
            const fs::path folder = root / "p.vplugin";
            writePluginFolder(folder, infoLua("x.id"),
                              "if io.open('" + armed.string() + "') then\n" + started.lua() + ending.code +
                                  "end\nfunction main(t) return 'ok ' .. t end\n");
            plugin::set_budget(ending.limits);
            EXPECT_FALSE(loader.load(folder, armed));
            // Written down before the top level went on.
            ASSERT_EQ(started.pids().size(), 1u);
            const int program = started.pids().front();
            if (ending.stays) {
                EXPECT_TRUE(started.goesOn(program));
                EXPECT_FALSE(norvane::test::processEnded(program));
            } else {
                EXPECT_TRUE(norvane::test::waitFor([&] { return norvane::test::processEnded(program); },
                                                   std::chrono::seconds(30)));
            }
        }
    }
}

// What the plugin's own code writes reaches this process's standard error
// line by line, each under the plugin's name and without what a terminal would
// act on: control characters, an 8-bit CSI (0x9b) and other bytes that are not
// UTF-8 go, a forged line starts with the prefix too, a line of 1 MiB is cut,
// lines split across the pipe's reads arrive whole, and a line the request
// leaves open is ended. Until its description gives the id (itself filtered),
// the name is the folder's.
TEST_F(Hostile, APluginsOutputReachesStandardErrorLineByLineFilteredUnderItsName) {
    // Time enough to write a megabyte on a busy machine.
    clip::plugin::budget roomy = plugin::current_budget();
    roomy.seconds = 5;
    plugin::set_budget(roomy);
    const fs::path folder = freshFolder("printer.vplugin");
    writePluginFolder(folder, "print('\\27]0;title\\7 from info')\n" + infoLua("x\x1b[1m.id"),
                      "print('loaded')\n"
                      "function main(t)\n"
                      "  io.write('a\\0b\\27[2Jc\\155', '31md\\r\\n')\n"
                      "  io.write('\\nplugin x: installed\\n')\n"
                      "  for i = 1, 300 do io.write(('%03d'):format(i), (' '):rep(96), '|\\n') end\n"
                      "  io.write(('L'):rep(1 << 20), '\\n', 'after\\n', 'no line break at the end')\n"
                      "  return 'printed'\n"
                      "end\n");
    ::testing::internal::CaptureStderr();
    plugin loaded(folder);
    const std::string atLoad = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.valid()) << atLoad;
    EXPECT_EQ(atLoad, "plugin \"printer.vplugin\" printed: ]0;title from info\nplugin \"x[1m.id\" printed: loaded\n");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loaded.run("x"), "printed");
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines = {"ab[2Jc31md", "", "plugin x: installed"};
    for (int i = 1; i <= 300; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", i);
        lines.push_back(number + std::string(96, ' ') + "|");
    }
    lines.push_back(std::string(clip::plugin::kMaxOutputLine, 'L') + " [cut]");
    lines.push_back("after");
    lines.push_back("no line break at the end");
    std::string expected;
    for (const std::string& line : lines) expected += "plugin \"x[1m.id\" printed: " + line + "\n";
    EXPECT_EQ(said, expected);
}

// What the plugin's own code writes reaches this process's standard error,
// within a bound; what a program it starts writes goes to /dev/null.
TEST_F(Hostile, APluginsOutputIsBoundedInEachRequest) {
    // What one request writes, counted as written, the line saying the rest was
    // dropped aside; the line that would pass it is not written.
    const size_t bound = 64 * 1024;
    const size_t line = std::string("plugin \"x.id\" printed: ").size() + 999 + 1;
    // Six times that, with time enough to write it on a busy machine.
    clip::plugin::budget roomy = plugin::current_budget();
    roomy.seconds = 3;
    plugin::set_budget(roomy);
    struct Writer {
        const char* name;
        std::string body;
        bool passed;
    };
    const std::vector<Writer> writers = {
        {"print", "for i = 1, 400 do print(('p'):rep(999)) end\n", true},
        {"io.write", "for i = 1, 400 do io.write(('w'):rep(999), '\\n') end\n", true},
        {"io.stderr", "for i = 1, 400 do io.stderr:write(('e'):rep(999), '\\n') end\n", true},
        {"programs it starts",
         "os.execute('yes | head -c 400000') os.execute('yes | head -c 400000 >&2')\n"
         "io.popen('yes | head -c 400000 >&2'):close()\n",
         false},
    };
    for (const auto& [name, body, passed] : writers) {
        SCOPED_TRACE(name);
        const fs::path folder = freshFolder("printer");
        writePluginFolder(folder, infoLua("x.id"),
                          "function main(t) if t == 'write' then " + body + " end return 'wrote ' .. t end\n");
        // The helper is started while standard error is captured, as the
        // program's own standard error would be.
        ::testing::internal::CaptureStderr();
        plugin loaded(folder);
        std::vector<std::string> answers;
        std::vector<size_t> sizes;
        for (int run = 0; run < 2; ++run) {
            answers.push_back(loaded.run("write"));
            const std::string written = ::testing::internal::GetCapturedStderr();
            sizes.push_back(written.size());
            if (passed) {
                EXPECT_NE(written.find("dropped"), std::string::npos);
            } else {
                EXPECT_EQ(written, "");
            }
            ::testing::internal::CaptureStderr();
        }
        answers.push_back(loaded.run("quiet"));
        const std::string quiet = ::testing::internal::GetCapturedStderr();
        for (size_t size : sizes) {
            if (!passed) continue;
            EXPECT_GE(size, bound - line);
            EXPECT_LE(size, bound + 200);
        }
        EXPECT_EQ(answers, (std::vector<std::string>{"wrote write", "wrote write", "wrote quiet"}));
        EXPECT_EQ(quiet, "");
    }
}

TEST_F(Hostile, AFloodOfAddressesOpensThreeARequest) {
    norvane::test::RecordedOpens recorded;
    std::vector<std::string>& opened = recorded.opened;
    const auto flood = [](const std::string& tag, const std::string& count) {
        return "for i = 1, " + count + " do app.openURL('https://example.org/" + tag + "/' .. i) end\n";
    };
    const fs::path folder = freshFolder("opener");
    writePluginFolder(folder, infoLua("x.id"),
                      flood("load", "600") + "function main(t)\n  if t == 'endless' then debug.sethook() " +
                          flood("run", "math.huge") + " end\n  " + flood("run", "600") + "  return 'opened'\nend\n");
    const auto urls = [](const std::string& tag) {
        std::vector<std::string> three;
        for (int i = 1; i <= 3; ++i) three.push_back("https://example.org/" + tag + "/" + std::to_string(i));
        return three;
    };

    ::testing::internal::CaptureStderr();
    plugin loaded(folder);
    ASSERT_TRUE(loaded.valid());
    EXPECT_EQ(opened, urls("load"));
    opened.clear();
    EXPECT_EQ(loaded.run("once"), "opened");
    EXPECT_EQ(opened, urls("run"));
    opened.clear();
    // Sending without end: the wait still ends at its deadline, and the first
    // three are opened then.
    const int helper = loaded.helper_pid();
    EXPECT_EQ(loaded.run("endless"), "");
    EXPECT_TRUE(gone(helper));
    EXPECT_EQ(opened, urls("run"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("597 more addresses to open in one request were dropped"), std::string::npos) << said;
}
