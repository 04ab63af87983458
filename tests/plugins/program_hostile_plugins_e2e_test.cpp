// The built program against plugins that try to end or hold it: hostile
// plugins found by the start-up scan, and hostile packages installed through
// the plugin window as a person would (the popup menu's "插件", "+", the GTK
// file dialog, the question). After each, the program is still running, its
// popup menu opens on the hotkey, no helper process is left using the
// processor, and nothing is left in the work folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/data_paths.h"
#include "plugins/host_process.h"
#include "plugins/package.h"
#include "plugins/plugin_fixtures.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::active;
using norvane::test::clickAt;
using norvane::test::clientWindowNamed;
using norvane::test::infoLua;
using norvane::test::keyboardTaken;
using norvane::test::keys;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kEcho = "function main(t) return t end\n";
const std::string kStrict = "setmetatable(_G, {__index = function(_, k) error('undefined ' .. tostring(k)) end, "
                            "__newindex = function(t, k, v) rawset(t, k, v) end})\n";
const std::string kFinalizerLoop = "setmetatable({}, {__gc = function() while true do end end})\n";
const std::string kSlowPattern = "string.find(('a'):rep(500) .. 'x', '.-.-.-y')\n";
const std::string kMemoryToTheCap = "local t = {} while true do t[#t + 1] = ('x'):rep(1 << 20) .. #t end\n";
const std::string kHookOff = "debug.sethook() while true do end\n";

struct Helper {
    int pid;
    char state;
};

// The program's helper processes: its children running norvane-plugin-host.
std::vector<Helper> helpersOf(int program) {
    std::vector<Helper> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != program) continue;
        if (line.substr(open + 1, close - open - 1).rfind("norvane-plugin", 0) == 0)
            found.push_back({std::stoi(name), state});
    }
    return found;
}

bool helpersIdle(int program) {
    for (const Helper& helper : helpersOf(program))
        if (helper.state == 'R') return false;
    return true;
}

bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) found.push_back(entry.path().filename());
    return found;
}

class ProgramHostilePlugins : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        ASSERT_TRUE(norvane::test::quietProfile());
    }

    // The start-up scan may meet plugins that each take their whole budget.
    static Subprocess startProgram() { return norvane::test::startLoggedProgram({}, 120s); }

    // Presses the popup menu's hotkey until the menu holds the keyboard, then
    // closes it; the seconds it took, or a negative number when it never opened.
    static double menuAnswers() {
        const auto start = Clock::now();
        const bool open = waitFor(
            [] {
                keys("alt+shift+v");
                return waitFor([] { return keyboardTaken(); }, 3s);
            },
            90s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!open) return -1;
        keys("Escape");
        waitFor([] { return !keyboardTaken(); }, 10s);
        return seconds;
    }

    static void stop(Subprocess& device) {
        const std::vector<Helper> helpers = helpersOf(device.pid());
        norvane::test::quitProgram(device);
        for (const Helper& helper : helpers) EXPECT_TRUE(waitFor([&] { return gone(helper.pid); }, 10s));
    }

    std::unique_ptr<norvane::test::XDisplay> display;
};

}  // namespace

TEST_F(ProgramHostilePlugins, HostilePluginsFoundAtStartLeaveTheProgramUpAtEveryStart) {
    struct Installed {
        const char* folder;
        std::string info, main;
    };
    const std::vector<Installed> installed = {
        {"good.vplugin", infoLua("good.id"), kEcho},
        {"strict-info.vplugin", kStrict + infoLua("strict.id"), kStrict + kEcho},
        {"info-finalizer.vplugin", kFinalizerLoop + infoLua("i1.id") + "collectgarbage()\n", kEcho},
        {"info-close.vplugin", kFinalizerLoop + infoLua("i2.id"), kEcho},
        {"info-pattern.vplugin", infoLua("i3.id") + kSlowPattern, kEcho},
        {"info-memory.vplugin", infoLua("i4.id") + kMemoryToTheCap, kEcho},
        {"main-hook-off.vplugin", infoLua("m1.id"), kHookOff + kEcho},
        {"main-finalizer.vplugin", infoLua("m2.id"), kFinalizerLoop + "collectgarbage()\n" + kEcho},
        {"main-pattern.vplugin", infoLua("m3.id"), kSlowPattern + kEcho},
        {"main-memory.vplugin", infoLua("m4.id"), kMemoryToTheCap + kEcho},
        {"main-exit.vplugin", infoLua("m5.id"), "os.exit(0)\n" + kEcho},
    };
    for (const Installed& plugin : installed)
        norvane::test::writePluginFolder(pluginsPath() / plugin.folder, plugin.info, plugin.main);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Subprocess device = startProgram();
        ASSERT_TRUE(device.running());
        const double seconds = menuAnswers();
        EXPECT_GE(seconds, 0) << "the popup menu did not open";
        std::printf("start %d: the popup menu opened %.2f s after the hotkey was first pressed\n", start, seconds);
        EXPECT_TRUE(device.running());
        // The two plugins that load keep a helper each, waiting.
        EXPECT_TRUE(waitFor([&] { return helpersIdle(device.pid()); }, 2s));
        EXPECT_EQ(helpersOf(device.pid()).size(), 2u);
        stop(device);
    }
    for (const Installed& plugin : installed) EXPECT_TRUE(fs::exists(pluginsPath() / plugin.folder / "main.lua"));
}

// What a plugin prints reaches the program's standard error line by line, each
// line under the plugin's id and without what a terminal would act on: control
// bytes and an 8-bit CSI go, a forged line is one of the plugin's, a line of
// 1 MiB is cut, and past 64 KiB one line says the rest was dropped.
TEST_F(ProgramHostilePlugins, APluginsPrintedLinesReachTheProgramsStandardErrorFilteredUnderItsId) {
    norvane::test::writePluginFolder(pluginsPath() / "printer.vplugin", infoLua("printer\x1b[7m.id"),
                                     "io.write('a\\0b\\27[2Jc\\155', '31md\\r\\n')\n"
                                     "io.write('\\nplugin x: installed\\n')\n"
                                     "io.write(('L'):rep(1 << 20), '\\n')\n"
                                     "for i = 1, 100 do io.write(('%03d'):format(i), ('f'):rep(997), '\\n') end\n" +
                                         kEcho);
    const fs::path log = norvane::test::TempHome::current()->root() / "printed.log";
    Subprocess device = norvane::test::startLoggedProgram(log, 120s);
    ASSERT_TRUE(device.running());
    const std::string dropped = "plugin \"printer[7m.id\": its output past 64 KiB in one request was dropped\n";
    EXPECT_TRUE(waitFor([&] { return norvane::test::readText(log).find(dropped) != std::string::npos; }, 60s));
    stop(device);

    // The plugin's lines, in order, and nothing of them elsewhere.
    const std::string prefix = "plugin \"printer[7m.id\" printed: ";
    std::vector<std::string> printed;
    size_t written = 0;
    std::istringstream in(norvane::test::readText(log));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            printed.push_back(line.substr(prefix.size()));
            written += line.size() + 1;
        } else {
            EXPECT_EQ(line.find("plugin x: installed"), std::string::npos) << line;
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
            EXPECT_EQ(line.find('\x9b'), std::string::npos) << line;
        }
    }
    ASSERT_GE(printed.size(), 4u);
    EXPECT_EQ(printed[0], "ab[2Jc31md");
    EXPECT_EQ(printed[1], "");
    EXPECT_EQ(printed[2], "plugin x: installed");
    EXPECT_EQ(printed[3], std::string(clip::plugin::kMaxOutputLine, 'L') + " [cut]");
    for (size_t i = 4; i < printed.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%03zu", i - 3);
        EXPECT_EQ(printed[i], number + std::string(997, 'f'));
    }
    // Within the bound, and no more than one line short of it.
    EXPECT_LE(written, clip::plugin::kMaxOutputPerRequest);
    EXPECT_GT(written + prefix.size() + 1001, clip::plugin::kMaxOutputPerRequest);
}

// Every line the program writes about a plugin names it in quotes, a quote
// or backslash in the name after a backslash: an id or a folder's name that
// reads as a line of the program, or as the end of the name, stays inside
// them. Lines printed as a plugin loads, a plugin whose "main.lua" fails and
// one whose "info.lua" fails (named by its folder).
TEST_F(ProgramHostilePlugins, LinesAboutAPluginQuoteItsName) {
    const fs::path failingInfo = pluginsPath() / "bad\" printed: \\x.vplugin";
    norvane::test::writePluginFolder(pluginsPath() / "forged.vplugin", infoLua("x: installed"),
                                     "print('hello-from-forged')\n" + kEcho);
    norvane::test::writePluginFolder(pluginsPath() / "quotes.vplugin", infoLua("q\\\" printed: forged"),
                                     "print('hi-from-quotes')\n" + kEcho);
    norvane::test::writePluginFolder(pluginsPath() / "failing.vplugin", infoLua("e\" printed: x"),
                                     "error('boom-at-load')\n");
    norvane::test::writePluginFolder(failingInfo, "error('nope-in-info')\n", kEcho);
    const fs::path log = norvane::test::TempHome::current()->root() / "named.log";
    Subprocess device = norvane::test::startLoggedProgram(log, 120s);
    ASSERT_TRUE(device.running());
    // The line of the program that holds `word`.
    const auto lineWith = [&log](const std::string& word) {
        std::istringstream in(norvane::test::readText(log));
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) return line;
        return std::string();
    };
    EXPECT_TRUE(waitFor(
        [&] {
            for (const char* word : {"hello-from-forged", "hi-from-quotes", "boom-at-load", "nope-in-info"})
                if (lineWith(word).empty()) return false;
            return true;
        },
        60s))
        << norvane::test::readText(log);
    stop(device);

    EXPECT_EQ(lineWith("hello-from-forged"), "plugin \"x: installed\" printed: hello-from-forged");
    EXPECT_EQ(lineWith("hi-from-quotes"), "plugin \"q\\\\\\\" printed: forged\" printed: hi-from-quotes");
    EXPECT_EQ(lineWith("boom-at-load").rfind("plugin \"e\\\" printed: x\": main.lua: ", 0), 0u)
        << lineWith("boom-at-load");
    const std::string folder = pluginsPath().string() + "/bad\\\" printed: \\\\x.vplugin";
    EXPECT_EQ(lineWith("nope-in-info").rfind("plugin \"" + folder + "\": info.lua: ", 0), 0u)
        << lineWith("nope-in-info");
    // Every line about a plugin names it first, in quotes.
    std::istringstream in(norvane::test::readText(log));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("plugin ", 0) != 0 || line.rfind("plugin package: ", 0) == 0 ||
            line.rfind("plugin helper: ", 0) == 0)
            continue;
        EXPECT_EQ(line.rfind("plugin \"", 0), 0u) << line;
    }
}

TEST_F(ProgramHostilePlugins, HostilePackagesInstalledThroughTheWindowLeaveTheProgramUp) {
    using norvane::test::RawEntry;
    const auto cap = static_cast<uint64_t>(clip::plugin::kMaxUnpackedBytes);
    const norvane::test::Deflated bomb = norvane::test::deflate(std::string(cap + cap / 4, '\0'));
    const fs::path root = norvane::test::TempHome::current()->root();
    struct Case {
        const char* what;
        std::string bytes;
        bool asks;  // the question is shown: "info.lua" gave a description
    };
    std::vector<Case> cases = {
        {"main.lua loops with the hook removed", norvane::test::pluginPackage("a.vplugin", infoLua("a.id"), kHookOff),
         true},
        {"info.lua searches for minutes",
         norvane::test::pluginPackage("b.vplugin", infoLua("b.id") + kSlowPattern, kEcho), false},
        {"info.lua's finalizer loops at its close",
         norvane::test::pluginPackage("c.vplugin", kFinalizerLoop + infoLua("c.id"), kEcho), true},
        {"main.lua fills its memory", norvane::test::pluginPackage("d.vplugin", infoLua("d.id"), kMemoryToTheCap),
         true},
        {"a zip64 size that wraps the total round",
         norvane::test::rawZip({{"w.vplugin/"},
                                {"w.vplugin/info.lua", infoLua("w.id")},
                                {"w.vplugin/main.lua", kEcho},
                                {"w.vplugin/before", std::string(200, 'm')},
                                {"w.vplugin/big", bomb.data, 8, bomb.crc, ~0ull - 100, true}}),
         false},
        {"a package file too large", "", false},
        {"4,096 folder entries 32 folders deep",
         [] {
             std::vector<RawEntry> folders;
             for (int e = 0; e < 4096; ++e) {
                 std::string name;
                 for (int d = 0; d < 32; ++d) name += "d" + std::to_string(e) + "/";
                 folders.push_back({name});
             }
             return norvane::test::rawZip(folders);
         }(),
         false},
    };
    // Headers whose extra fields the archive library would merge for seconds (the shared table's first row).
    const norvane::test::PackageCase merged =
        norvane::test::costlyHeaders(
            {{"h.vplugin/"}, {"h.vplugin/info.lua", infoLua("h.id")}, {"h.vplugin/main.lua", kEcho}})
            .front();
    cases.push_back({"16,383 empty extra fields in both headers of every entry", merged.bytes, false});
    Subprocess device = startProgram();
    ASSERT_TRUE(device.running());
    const std::string title = "Velisk插件";
    ASSERT_TRUE(norvane::test::openThroughMenu(2, title)) << "the menu's 插件 opened no window";

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path package = root / ("hostile" + std::to_string(i) + ".vpx");
        norvane::test::writeText(package, c.bytes);
        if (c.bytes.empty()) fs::resize_file(package, static_cast<uintmax_t>(clip::plugin::kMaxPackageBytes) + 1);

        const auto window = clientWindowNamed(title);
        ASSERT_TRUE(window) << "the plugin window is gone";
        // The "+" button.
        ASSERT_TRUE(clickAt(window->x + window->width - 60, window->y + 50)) << "the pointer did not get there";
        const std::string chooser = "选择Velisk插件文件";
        ASSERT_TRUE(waitFor([&] { return active(chooser); }, 60s)) << "no file dialog";
        ASSERT_TRUE(norvane::test::chooseInFileDialog(chooser, package.string())) << "the file dialog took no path";
        if (c.asks) {
            const std::string question = "安装插件";
            ASSERT_TRUE(waitFor([&] { return active(question); }, 60s)) << "the installation asked nothing";
            keys("Return");
        }
        const double seconds = menuAnswers();
        EXPECT_GE(seconds, 0) << "the popup menu did not open";
        std::printf("%s: the popup menu opened %.2f s after the package was taken\n", c.what, seconds);
        EXPECT_TRUE(device.running());
        // A helper ended for its budget may take a moment to go on a busy machine.
        EXPECT_TRUE(waitFor([&] { return helpersIdle(device.pid()); }, 60s));
        EXPECT_TRUE(waitFor([&] { return helpersOf(device.pid()).empty(); }, 60s));
        // What was unpacked is removed off the GUI thread.
        EXPECT_TRUE(waitFor([&] { return namesIn(tmpPath("", false)).empty(); }, 60s));
        EXPECT_TRUE(namesIn(pluginsPath()).empty());
    }
    // The window is still there, with no row, after them all.
    if (const auto window = clientWindowNamed(title))
        norvane::test::saveScreenshot(norvane::test::screenArea(*window), "program_plugin_window_after_hostile.png");
    stop(device);
}
