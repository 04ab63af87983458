// One plugin's Lua state: what "info.lua" and "main.lua" make of it, what a run
// returns, and that code running away is stopped with the plugin kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/printable.h"
#include "plugins/plugin.h"
#include "plugins/plugin_fixtures.h"
#include "plugins/recorded_opens.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using clip::plugin::plugin;
using norvane::test::infoLua;
using norvane::test::writePluginFolder;
using norvane::test::writeText;

namespace {

// Removes what an earlier case or round left under the same name and returns the path without
// creating it. The tests write the scripts straight afterwards, so creating the folder falls to
// writePluginFolder.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = norvane::test::TempHome::current()->root() / "plugins-under-test" / name;
    fs::remove_all(folder);
    return folder;
}

// The prefix shows that main really ran: run("x") gives "got x", which cannot be confused with the
// input handed back or with the empty answer of a failure.
const std::string kEcho = "function main(text) return 'got ' .. text end\n";

// One pair of scripts and what loading them should give. The version is compared only for rows
// that expect a valid plugin.
struct LoadCase {
    const char* name;
    std::string info;
    std::string main;
    bool valid;
    const char* version;
};

}  // namespace

TEST(PluginRuntime, WhatTheScriptsMakeOfAPlugin) {
    // Arguments of infoLua are the bundle id, name, version and author, in that order. A number is
    // accepted as a text, so plugin_version=1.5 is read as "1.5", while a table as the name makes
    // the plugin invalid. A missing description does no harm; a missing id, name or author does.
    // An info.lua that raises at its end counts as failed although its globals were already set.
    const std::vector<LoadCase> cases = {
        {"plain", infoLua("a.id"), kEcho, true, "1.0"},
        {"number version, no description", "plugin_name='n' plugin_author='a' plugin_bundle_id='x' plugin_version=1.5",
         kEcho, true, "1.5"},
        {"no bundle id", infoLua(""), kEcho, false, "1.0"},
        {"no name", infoLua("x", ""), kEcho, false, "1.0"},
        {"no author", infoLua("x", "n", "1", ""), kEcho, false, "1"},
        {"table as name", "plugin_name={} plugin_version='1' plugin_author='a' plugin_bundle_id='x'", kEcho, false,
         "1"},
        {"info raises after its globals", infoLua("x") + "error('late')\n", kEcho, false, ""},
        {"info does not parse", "plugin_name = = 1", kEcho, false, ""},
        {"no main.lua", infoLua("x"), "", false, "1.0"},
        {"main.lua raises", infoLua("x"), "error('no')\n", false, "1.0"},
        {"main.lua does not parse", infoLua("x"), "function main(", false, "1.0"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round uses the same path, so the folder has to be emptied first. Otherwise the row
        // without main.lua could load the script that the round before it wrote.
        const fs::path folder = freshFolder("case");
        writePluginFolder(folder, c.info, c.main);
        plugin loaded(folder);
        EXPECT_EQ(loaded.valid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(loaded.version(), c.version);
        }
        // An invalid plugin can still be asked to run. It answers with an empty text, the same
        // answer a failed run gives, so callers need no check of valid() before the call.
        if (!c.valid) {
            EXPECT_EQ(loaded.run("text"), "");
        }
    }
}

TEST(PluginRuntime, AFailingInfoRunsNothingOfMain) {
    // The top level of main.lua creates the marker file, so the marker would exist as soon as
    // main.lua was loaded, without any call of main. The error comes after infoLua has set each
    // global, and the empty bundle id below shows that nothing set before the error is kept.
    const fs::path folder = freshFolder("late-error");
    const fs::path marker = folder / "ran";
    writePluginFolder(folder, infoLua("x") + "error('late')\n",
                      "io.open('" + marker.string() + "', 'w'):close()\nfunction main(t) return t end\n");
    plugin loaded(folder);
    EXPECT_FALSE(loaded.valid());
    EXPECT_TRUE(loaded.bundle_id().empty());
    EXPECT_FALSE(fs::exists(marker));
}

TEST(PluginRuntime, InfoIsReadWithoutTheWaysToRunOtherCode) {
    const fs::path folder = freshFolder("restricted");
    writeText(norvane::test::TempHome::current()->root() / "other.lua", "plugin_bundle_id = 'from other'\n");
    const std::vector<std::string> probes = {
        "load('x=1')",  "loadfile('other.lua')", "dofile('other.lua')", "os.exit(3)",
        "io.open('f')", "require('other')",      "package.path = ''",   "debug.sethook()",
    };
    // Each probe is added to an info.lua that would otherwise be read successfully, so ok can only
    // turn false because of the probe's own line. Some would be harmless in effect, such as
    // load('x=1'), which merely compiles: the call itself has to fail, whatever its arguments.
    for (const std::string& probe : probes) {
        SCOPED_TRACE(probe);
        writePluginFolder(folder, infoLua("x") + probe + "\n", kEcho);
        EXPECT_FALSE(clip::plugin::read_info_file(folder).ok);
    }
    // A compiled chunk is refused too; string, table, math and utf8 are there.
    writePluginFolder(folder, std::string("\x1bLua", 4), kEcho);
    EXPECT_FALSE(clip::plugin::read_info_file(folder).ok);
    writePluginFolder(folder,
                      "plugin_bundle_id = string.upper('x') .. table.concat({'.', 'y'}) .. math.floor(2.5) .. "
                      "utf8.char(228)\n",
                      kEcho);
    // The id is put together as "X", then ".y", then 2, then the character 228. math.floor(2.5)
    // gives the integer 2, which is joined as "2" and not as "2.0", and utf8.char(228) gives the
    // two bytes of "ä".
    const clip::plugin::info described = clip::plugin::read_info_file(folder);
    // This script sets nothing but the bundle id. So ok says that the file was read and gave a
    // usable id; the name and author that valid() also asks for are not part of it.
    EXPECT_TRUE(described.ok);
    EXPECT_EQ(described.bundle_id, "X.y2ä");
}

TEST(PluginRuntime, WhatARunReturns) {
    struct RunCase {
        const char* main;
        const char* input;
        const char* expected;
    };
    // Strings and numbers come back as text. Nil, a table, a boolean, a raised error and a missing
    // main all give the empty text, so the caller cannot tell these apart. The last row checks
    // that bytes beyond ASCII pass both ways unchanged.
    const std::vector<RunCase> cases = {
        {"function main(t) return t:upper() end", "abc", "ABC"},
        {"function main(t) return 42 end", "abc", "42"},
        {"function main(t) return nil end", "abc", ""},
        {"function main(t) return {} end", "abc", ""},
        {"function main(t) return true end", "abc", ""},
        {"function main(t) error('boom') end", "abc", ""},
        {"x = 1", "abc", ""},  // no main
        {"function main(t) return '[' .. t .. ']' end", "中文", "[中文]"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.main);
        const fs::path folder = freshFolder("run");
        writePluginFolder(folder, infoLua("x"), c.main);
        plugin loaded(folder);
        // This holds for the script without a main function too: its absence shows only when run
        // looks for it, not at loading.
        ASSERT_TRUE(loaded.valid());
        EXPECT_EQ(loaded.run(c.input), c.expected);
        // An error raised in main costs that one run and does not make the plugin invalid.
        EXPECT_TRUE(loaded.valid());
    }
}

TEST(PluginRuntime, AnEmptyTextDoesNotCallMain) {
    const fs::path folder = freshFolder("empty");
    // The script counts its own calls. The first run with a text answers "1", which is only
    // possible if run("") before it never reached main.
    writePluginFolder(folder, infoLua("x"),
                      "calls = 0\nfunction main(t) calls = calls + 1 return tostring(calls) end\n");
    plugin loaded(folder);
    EXPECT_EQ(loaded.run(""), "");
    EXPECT_EQ(loaded.run("a"), "1");
    // The text ends at its first NUL.
    writePluginFolder(folder, infoLua("x"), "function main(t) return '<' .. t .. '>' end\n");
    plugin cut(folder);
    // The explicit length of 5 keeps the NUL and the two letters after it in the string; without
    // it the literal would already end at "ab" and the test would prove nothing. Lua strings can
    // hold a NUL, so the cut happens before main sees the text.
    EXPECT_EQ(cut.run(std::string("ab\0cd", 5)), "<ab>");
}

TEST(PluginRuntime, GlobalsLastFromRunToRunAndSiblingModulesLoad) {
    const fs::path folder = freshFolder("counter");
    writePluginFolder(folder, infoLua("x"),
                      "local helper = require('helper')\n"
                      "count = 0\n"
                      "function main(t) count = count + 1 return helper.tag(t, count) end\n");
    // helper.lua has to be there before the plugin is constructed, because main.lua calls require
    // at its top level, while it loads.
    writeText(folder / "helper.lua", "return { tag = function(t, n) return t .. '#' .. n end }\n");
    plugin loaded(folder);
    ASSERT_TRUE(loaded.valid());
    // The number after "#" comes from the global count, set to 0 by the top level. It rises from 1
    // to 3, so the three runs share one Lua state and main.lua is not executed again between them.
    EXPECT_EQ(loaded.run("a"), "a#1");
    EXPECT_EQ(loaded.run("b"), "b#2");
    EXPECT_EQ(loaded.run("c"), "c#3");
}

TEST(PluginRuntime, CodeThatRunsAwayIsStoppedAndThePluginStays) {
    const std::vector<std::pair<const char*, const char*>> runaways = {
        {"endless loop", "while true do end"},
        {"endless loop that catches its stop", "while true do pcall(function() while true do end end) end"},
        {"runaway allocation",
         "local t = {} local i = 0 while true do i = i + 1 t[i] = string.rep('x', 4096) .. i end"},
        {"one huge string", "return string.rep('x', 1 << 40)"},
    };
    // The second body catches whatever error is raised inside its inner loop and starts over, so a
    // stop that is an ordinary Lua error would not end it. The last body asks for 1 << 40 bytes,
    // or 1 TiB, in a single library call, during which no Lua instruction runs; a check made
    // between instructions would come too late. Each body runs only for the text "stop".
    for (const auto& [name, body] : runaways) {
        SCOPED_TRACE(name);
        const fs::path folder = freshFolder("runaway");
        writePluginFolder(folder, infoLua("x"),
                          std::string("function main(t) if t == 'stop' then ") + body + " end return 'ok ' .. t end\n");
        plugin loaded(folder);
        ASSERT_TRUE(loaded.valid());
        EXPECT_EQ(loaded.run("stop"), "");
        EXPECT_TRUE(loaded.valid());
        // The same object answers the next text, so a run that was stopped leaves nothing behind
        // that blocks or spoils later ones.
        EXPECT_EQ(loaded.run("again"), "ok again");
    }
}

TEST(PluginRuntime, ATopLevelThatRunsAwayLeavesThePluginInvalid) {
    // The second body doubles a string in each round: after 30 rounds it would hold 2^30 bytes, or
    // 1 GiB. It therefore meets a memory limit after few steps, while the first body uses no
    // memory and can only be ended by time.
    for (const char* body : {"while true do end", "local s = 'x' while true do s = s .. s end"}) {
        SCOPED_TRACE(body);
        const fs::path folder = freshFolder("runaway-load");
        writePluginFolder(folder, infoLua("x"), std::string(body) + "\nfunction main(t) return t end\n");
        plugin loaded(folder);
        EXPECT_FALSE(loaded.valid());
    }
    const fs::path folder = freshFolder("runaway-info");
    writePluginFolder(folder, infoLua("x") + "while true do end\n", kEcho);
    EXPECT_FALSE(clip::plugin::read_info_file(folder).ok);
}

TEST(PluginRuntime, AppOpenUrlOpensOnlyWebAddresses) {
    // Has to exist before the plugin runs, since it collects the addresses that would otherwise be
    // opened.
    norvane::test::RecordedOpens recorded;
    std::vector<std::string>& opened = recorded.opened;
    const fs::path folder = freshFolder("open");
    writePluginFolder(
        folder, infoLua("x"),
        "function main(t)\n"
        "  local r = {app.openURL(), app.openURL({}), app.openURL(t), require('app').openURL('file:///etc/passwd')}\n"
        "  for i = 1, 4 do if r[i] ~= '' then return 'not empty' end end\n"
        "  return 'done'\n"
        "end\n");
    plugin loaded(folder);
    ASSERT_TRUE(loaded.valid());
    // The script makes four calls: without an argument, with a table, with the text, and with a
    // file address through require('app'). Each has to return an empty string and none may raise,
    // for an error would make run return "" and not "done".
    EXPECT_EQ(loaded.run("https://example.org/a?b=1"), "done");
    // The return values do not tell an opened address from a refused one, so the recorded list
    // decides: one entry, the https address, and nothing from the other three calls.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b=1"});
}

TEST(PluginRuntime, PluginsRunInTheProgramsLocale) {
    const fs::path folder = freshFolder("locale");
    // Time 0 with "!" for UTC is 1 January 1970, a Thursday, whatever the time zone of the
    // machine. %A and %B take the day's and month's names from the locale.
    writePluginFolder(folder, infoLua("x"), "function main(t) return os.date('!%A %B', 0) end\n");
    // Copied into a string because a later setlocale call may overwrite the text its earlier
    // result points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"zh_CN.UTF-8", "星期四 一月"},
        {"C", "Thursday January"},
    };
    for (const auto& [locale, date] : cases) {
        SCOPED_TRACE(locale);
        // The machine needs the zh_CN.UTF-8 locale installed; setlocale returns null for one it
        // does not have, and the test then fails here.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        // Constructed between the two setlocale calls on purpose: the locale is the case's while
        // the plugin loads and the former one again when it runs.
        plugin loaded(folder);
        std::setlocale(LC_ALL, before.c_str());
        // The helper keeps the locale it started in.
        EXPECT_EQ(loaded.run("x"), date);
    }
}

// Plugins loaded together: one whose top level waits until the other's has
// printed 1 MiB (a pipe holds 64 KiB), in both orders. Both load, and each
// request still writes at most its 64 KiB of lines, then one line.
TEST(PluginRuntime, PluginsLoadingTogetherAreDrainedWhileAnyIsWaitedFor) {
    clip::plugin::budget roomy;
    roomy.seconds = 20;
    plugin::set_budget(roomy);
    // Puts the default budget back when the test ends, also when an ASSERT leaves it early. The
    // budget is set for the class, not for one plugin, so later tests in the process would
    // otherwise inherit it.
    struct Restore {
        ~Restore() { plugin::set_budget({}); }
    } restore;
    const fs::path fifo = norvane::test::TempHome::current()->root() / "printed";
    const fs::path waiter = freshFolder("waiter"), printer = freshFolder("printer");
    // Opening a FIFO for reading blocks until somebody opens it for writing, and read('a') returns
    // only when the writer closes it. The waiter's top level therefore cannot finish before the
    // printer has printed its last line.
    writePluginFolder(waiter, infoLua("waiter.id"),
                      "local f = assert(io.open('" + fifo.string() +
                          "', 'r'))\nheard = f:read('a') f:close()\nfunction main(t) return heard end\n");
    // Each line is 1023 letters and a newline, so 1024 of them make 1 MiB. If the printer's output
    // were left unread while the waiter is waited for, the printer would block in print and never
    // open the FIFO, and neither would finish loading.
    writePluginFolder(printer, infoLua("printer.id"),
                      "for i = 1, 1024 do print(('p'):rep(1023)) end\nlocal f = assert(io.open('" + fifo.string() +
                          "', 'w'))\nf:write('printed') f:close()\nfunction main(t) return t end\n");
    const std::vector<std::pair<const char*, std::vector<fs::path>>> orders = {
        {"the waiter first", {waiter, printer}},
        {"the printer first", {printer, waiter}},
    };
    for (const auto& [name, folders] : orders) {
        SCOPED_TRACE(name);
        // mkfifo fails if the path exists, and the first order leaves its FIFO behind.
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ::testing::internal::CaptureStderr();
        const std::vector<std::unique_ptr<plugin>> loaded = plugin::load_all(folders);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded.size(), 2u);
        for (const auto& one : loaded) {
            EXPECT_TRUE(one->valid()) << one->folder();
        }
        // The waiter heard the printer once it had printed it all.
        plugin& waited = *loaded[folders[0] == waiter ? 0 : 1];
        // The two folders swap places between the orders, so the waiter is looked up by its
        // folder. Its global heard holds what came through the FIFO while it was loading.
        EXPECT_EQ(waited.run("x"), "printed");
        // Whole lines, each under the plugin's id.
        EXPECT_GE(said.size(), 64u * 1024 - std::string("plugin \"printer.id\" printed: ").size() - 1024);
        // A printed line is the 29 bytes of its prefix and 1024 more, 1053 in all. 62 such lines
        // make 65286 bytes and a 63rd would pass 65536, so a full line's length below the limit
        // has to be allowed. The 200 bytes above it leave room for the closing line about what was
        // dropped.
        EXPECT_LE(said.size(), 64u * 1024 + 200);
        size_t dropped = 0;
        // Counts the notices, not the lines lost: about a thousand lines are printed and most are
        // dropped, yet one notice has to stand for them all.
        for (size_t at = said.find("was dropped"); at != std::string::npos; at = said.find("was dropped", at + 1))
            ++dropped;
        EXPECT_EQ(dropped, 1u);
    }
}

// What info.lua describes is kept to its caps in the helper, whatever the
// plugin sets: texts are cut at a character boundary, a long bundle id makes
// the plugin invalid.
TEST(PluginRuntime, LongDescriptionsAreCutAndALongBundleIdIsRefused) {
    // Making texts of megabytes takes a while on a busy machine; the time is not what is tested.
    clip::plugin::budget generous;
    generous.seconds = 30;
    plugin::set_budget(generous);
    struct Restore {
        ~Restore() { plugin::set_budget({}); }
    } restore;
    // The lengths of the texts, for a short report when they differ.
    const auto sizes = [](const clip::plugin::info& described) {
        return std::vector<size_t>{described.name.size(), described.desc.size(), described.version.size(),
                                   described.author.size(), described.bundle_id.size()};
    };
    // The fields of info are in the order ok, name, description, version, author, bundle id, which
    // is not the order of infoLua's arguments.
    struct Case {
        const char* what;
        std::string info;
        bool ok;
        clip::plugin::info expected;  // texts only
    };
    const std::string ascii256(256, 'i');
    const std::string id256 = "org." + std::string(252, 'd');
    // Where a row sets plugin_name before infoLua("x", ""), the empty argument must not assign the
    // name again, or the long one would be lost. Names, versions and authors are cut at 256 bytes
    // and descriptions at 4096. A bundle id is refused, not cut: 255 letters and a three-byte
    // character make 258 bytes, and cutting at the boundary would leave 255 letters, which is a
    // different id.
    const std::vector<Case> cases = {
        {"a name of 10 MB",
         "plugin_name = ('n'):rep(10 * 1024 * 1024)\n" + infoLua("x", ""),
         true,
         {true, std::string(256, 'n'), "", "1.0", "Author", "x"}},
        {"a description of 10 MB",
         infoLua("x") + "plugin_desc = ('d'):rep(10 * 1024 * 1024)\n",
         true,
         {true, "Name", std::string(4096, 'd'), "1.0", "Author", "x"}},
        // 85 characters of three bytes make 255 bytes; the 86th does not fit.
        {"a name of three-byte characters",
         "plugin_name = ('名'):rep(1024 * 1024)\n" + infoLua("x", ""),
         true,
         {true,
          [] {
              std::string s;
              for (int i = 0; i < 85; ++i) s += "名";
              return s;
          }(),
          "", "1.0", "Author", "x"}},
        {"a description that ends inside a two-byte character",
         infoLua("x") + "plugin_desc = 'a' .. ('é'):rep(3000)\n",
         true,
         {true, "Name",
          [] {
              std::string s = "a";
              // One byte and 2047 characters of two bytes make 4095; the next character would end
              // at 4097, past the 4096 allowed.
              for (int i = 0; i < 2047; ++i) s += "é";
              return s;
          }(),
          "1.0", "Author", "x"}},
        {"a version that ends inside a four-byte character",
         infoLua("x", "Name", "") + "plugin_version = 'v' .. ('😀'):rep(100)\n",
         true,
         {true, "Name", "",
          [] {
              std::string s = "v";
              // One byte and 63 characters of four bytes make 253; the next would end at 257, past
              // the 256 allowed.
              for (int i = 0; i < 63; ++i) s += "😀";
              return s;
          }(),
          "Author", "x"}},
        {"an author of exactly 256 bytes",
         infoLua("x", "Name", "1.0", ascii256),
         true,
         {true, "Name", "", "1.0", ascii256, "x"}},
        {"a bundle id of 256 bytes", infoLua(id256), true, {true, "Name", "", "1.0", "Author", id256}},
        {"a bundle id of 257 bytes", infoLua(id256 + "x"), false, {}},
        {"a bundle id of 258 bytes whose last character starts at byte 256",
         infoLua(std::string(255, 'd') + "名"),
         false,
         {}},
        {"a bundle id of 4 MiB", infoLua("x") + "plugin_bundle_id = ('b'):rep(4 * 1024 * 1024)\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder("caps");
        writePluginFolder(folder, c.info, kEcho);
        const clip::plugin::info read = clip::plugin::read_info_file(folder);
        EXPECT_EQ(read.ok, c.ok);
        plugin loaded(folder);
        EXPECT_EQ(loaded.valid(), c.ok);
        if (!c.ok) {
            // A refused description comes back wholly empty, not just without its id: the lengths
            // have to match those of a default info.
            EXPECT_EQ(sizes(read), sizes(clip::plugin::info{}));
            EXPECT_TRUE(loaded.bundle_id().empty());
            continue;
        }
        // Lengths are compared first because a difference then prints five numbers. The texts
        // themselves are compared inside EXPECT_TRUE, which does not print them.
        EXPECT_EQ(sizes(read), sizes(c.expected));
        EXPECT_TRUE(read == c.expected);
        // Rebuilds an info from the single accessors, so that they and described() are both
        // checked against what read_info_file returned.
        const clip::plugin::info kept{
            true, loaded.name(), loaded.desc(), loaded.version(), loaded.author(), loaded.bundle_id()};
        EXPECT_EQ(sizes(kept), sizes(c.expected));
        EXPECT_TRUE(kept == c.expected);
        EXPECT_TRUE(loaded.described() == c.expected);
        EXPECT_EQ(loaded.run("x"), "got x");
    }
}

// The program keeps the caps whatever a helper sends.
TEST(PluginRuntime, TheProgramKeepsDescriptionsWithinTheCaps) {
    using clip::plugin::info;
    using clip::plugin::within_caps;
    const std::string big(10 * 1024 * 1024, 'b');
    std::string twoByte;
    for (int i = 0; i < 200; ++i) twoByte += "é";
    struct Case {
        const char* what;
        info given;
        info kept;
    };
    // In the row cut inside a character, "x" and 127 characters of two bytes make 255 bytes and
    // the next would need bytes 256 and 257, so 254 bytes of twoByte stay. An id of 257 bytes
    // empties the whole description, ok included.
    const std::vector<Case> cases = {
        {"within the caps", {true, "n", "d", "v", "a", "id"}, {true, "n", "d", "v", "a", "id"}},
        {"every text too long",
         {true, big, big, big, big, "id"},
         {true, big.substr(0, 256), big.substr(0, 4096), big.substr(0, 256), big.substr(0, 256), "id"}},
        {"cut inside a character",
         {true, "x" + twoByte, "d", "v", "a", "id"},
         {true, "x" + twoByte.substr(0, 254), "d", "v", "a", "id"}},
        {"a bundle id of 256 bytes",
         {true, "n", "d", "v", "a", big.substr(0, 256)},
         {true, "n", "d", "v", "a", big.substr(0, 256)}},
        {"a bundle id of 257 bytes", {true, "n", "d", "v", "a", big.substr(0, 257)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(within_caps(c.given), c.kept);
    }
}

// What is shown of a plugin cannot start a line, reorder text or hide in
// invisible marks: control characters, the line and paragraph separators and
// the bidirectional marks, embeddings, overrides and isolates are dropped, and
// so is every byte that is not part of well-formed UTF-8.
TEST(PluginRuntime, ShownTextsLoseControlsSeparatorsAndBidiMarks) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // Many literals are split after an escape because \x takes in each hex digit that follows:
    // "\x85b" would be one number and not a byte and a letter. Only the unwanted character goes,
    // not the text around it, so ESC is dropped from "\x1b[1m" and "[1m" stays. Several rows also
    // hold a direct neighbour that must survive, such as U+00A0 after the C1 range and U+061B
    // before U+061C, to pin the edges of each range.
    const std::vector<Case> cases = {
        {"plain text stays", "名字 plugin é 😀", "名字 plugin é 😀"},
        {"C0 and DEL", "a\nb\rc\td\x1b[1me\x7f", "abcd[1me"},
        {"C1",
         "a\xc2\x85"
         "b\xc2\x9f"
         "c\xc2\xa0"
         "d",
         "abc\xc2\xa0"
         "d"},
        {"line separator U+2028",
         "a\xe2\x80\xa8"
         "b",
         "ab"},
        {"paragraph separator U+2029",
         "a\xe2\x80\xa9"
         "b",
         "ab"},
        {"Arabic letter mark U+061C",
         "a\xd8\x9c"
         "b\xd8\x9b",
         "ab\xd8\x9b"},
        {"left-to-right and right-to-left marks U+200E U+200F",
         "a\xe2\x80\x8e"
         "b\xe2\x80\x8f"
         "c",
         "abc"},
        {"embeddings and overrides U+202A to U+202E",
         "\xe2\x80\xaa"
         "1\xe2\x80\xab"
         "2\xe2\x80\xac"
         "3\xe2\x80\xad"
         "4\xe2\x80\xae"
         "5",
         "12345"},
        {"isolates U+2066 to U+2069",
         "\xe2\x81\xa6"
         "1\xe2\x81\xa7"
         "2\xe2\x81\xa8"
         "3\xe2\x81\xa9"
         "4",
         "1234"},
        {"neighbours that stay: U+200D U+2027 U+202F U+2065 U+206A",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"a name that fakes a second line with a reversed id",
         "Name\xe2\x80\xa8\xe6\xa0\x87\xe8\xaf\x86: \xe2\x80\xaemoc.elpmaxe",
         "Name\xe6\xa0\x87\xe8\xaf\x86: moc.elpmaxe"},
        {"a cut sequence at the end", "a\xe2\x80", "a"},
        {"a cut sequence inside", "a\xe2\x80_\xf0\x9f\x98_b", "a__b"},
        {"an 8-bit CSI and other lone bytes 0x80-0xff",
         "\x9b"
         "2J\x80\xbf\xc0\xff"
         "a",
         "2Ja"},
        {"overlong forms, a surrogate, past U+10FFFF",
         "\xc0\xaf"
         "1\xe0\x80\xaf"
         "2\xed\xa0\x80"
         "3\xf4\x90\x80\x80"
         "4",
         "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withoutControls(c.text), c.shown);
    }
}
