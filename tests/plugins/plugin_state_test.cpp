// The registry of installed plugins: the scan at start-up, installing from a
// package (and refusing bad ones without leaving anything behind), removing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/digests.h"
#include "plugins/package.h"
#include "plugins/plugin_fixtures.h"
#include "plugins/plugin_state.h"
#include "plugins/unpack_helper.h"
#include "support/program_lock.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using clip::plugin::state;
using norvane::test::infoLua;
using norvane::test::makeZip;
using norvane::test::pluginPackage;
using norvane::test::readText;
using norvane::test::writePluginFolder;
using norvane::test::writeText;
using norvane::test::ZipEntry;

namespace {

// Gives the text back unchanged, so a run that answers with its input shows that the plugin is
// loaded and working.
const std::string kEcho = "function main(t) return t end\n";

// The registry comes from state::instance() and is not made or owned by the fixture. The tests
// take it, and its plugins folder, to be empty when they begin, and fill both themselves.
class Registry : public ::testing::Test {
protected:
    state* registry = state::instance();
    fs::path root = norvane::test::TempHome::current()->root();

    // The default name is reused, so each call overwrites the package before it. Tests that need
    // several packages at once give each its own name. The name also matters for messages: the
    // expected lines on stderr quote "made.vpx".
    fs::path packageFile(const std::string& bytes, const std::string& name = "made.vpx") {
        const fs::path file = root / name;
        writeText(file, bytes);
        return file;
    }
    // Names in a folder, sorted.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> found;
        // With an error code a folder that cannot be opened gives an empty list and no exception.
        // An empty result therefore also stands for a folder that is not there.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) found.push_back(entry.path().filename());
        // The order of a directory listing is unspecified, and the tests compare whole lists.
        std::sort(found.begin(), found.end());
        return found;
    }
    // Keeps the order in which plugins() holds its entries and does not sort. Comparisons with
    // several ids, such as "nested.id" before "outer.id", rely on that order.
    std::vector<std::string> loadedIds() const {
        std::vector<std::string> ids;
        for (const auto& [id, loaded] : registry->plugins()) ids.push_back(id);
        return ids;
    }
    // Where an installed plugin lives depends on its bundle id alone, not on the folder's name in
    // the package. The digest is 32 hex digits, so an id with characters unfit for a path still
    // gives a plain folder name, and two versions of one plugin share a place.
    fs::path installedFolder(const std::string& id) const {
        return registry->plugins_folder() / (md5Hex(id) + ".vplugin");
    }
    // The folders the registry drops are removed off the calling thread:
    // whether the temporary folder comes to hold nothing, within a generous
    // bound.
    bool temporaryFolderEmpties() const {
        return norvane::test::waitFor([&] { return names(registry->temporary_folder()).empty(); },
                                      std::chrono::seconds(120));
    }
    // No removal is still under way when the test's folders go.
    void TearDown() override { temporaryFolderEmpties(); }
};

}  // namespace

// Of the six entries only "a.vplugin" may load. The others each miss one condition: b has no
// usable main.lua, c has its suffix in capitals, d has no suffix, e is a symbolic link and f is a
// file.
TEST_F(Registry, TheScanLoadsOnlyRealPluginFoldersOfValidPlugins) {
    const fs::path plugins = registry->plugins_folder();
    writePluginFolder(plugins / "a.vplugin", infoLua("a.id"), kEcho);
    writePluginFolder(plugins / "b.vplugin", infoLua("b.id"), "");
    writePluginFolder(plugins / "c.VPLUGIN", infoLua("c.id"), kEcho);
    writePluginFolder(plugins / "d", infoLua("d.id"), kEcho);
    writePluginFolder(root / "elsewhere", infoLua("e.id"), kEcho);
    // What the link leads to is a complete plugin, so the link itself is the only ground for
    // leaving it out.
    fs::create_directory_symlink(root / "elsewhere", plugins / "e.vplugin");
    writeText(plugins / "f.vplugin", "a file");
    registry->load_plugins();
    EXPECT_EQ(loadedIds(), std::vector<std::string>{"a.id"});
    ASSERT_NE(registry->get("a.id"), nullptr);
    // The scan loads a plugin where it finds it: the folder keeps its name and is not moved to the
    // one made from the digest, as an installation would do.
    EXPECT_EQ(registry->get("a.id")->folder(), plugins / "a.vplugin");
    EXPECT_EQ(registry->get("a.id")->run("x"), "x");
}

TEST_F(Registry, OfTwoFoldersWithOneBundleIdTheOneListedFirstStays) {
    const fs::path plugins = registry->plugins_folder();
    writePluginFolder(plugins / "one.vplugin", infoLua("same.id", "One"), kEcho);
    writePluginFolder(plugins / "two.vplugin", infoLua("same.id", "Two"), kEcho);
    // Which folder a listing gives first is unspecified, so the test does not assume "one". It
    // lists the folder itself and expects the registry to keep the same first entry, which ties
    // the scan to the plain listing order.
    fs::path first;
    for (const auto& entry : fs::directory_iterator(plugins)) {
        first = entry.path();
        break;
    }
    registry->load_plugins();
    ASSERT_EQ(registry->plugins().size(), 1u);
    EXPECT_EQ(registry->get("same.id")->folder(), first);
}

TEST_F(Registry, InstallingPutsThePluginUnderTheDigestOfItsId) {
    const fs::path counter = root / "runs";
    // The top level of main.lua adds one "x" to a file outside the plugin, so the file's length
    // counts how often the script was loaded, wherever its folder was at the time.
    const std::string main = "local f = io.open('" + counter.string() + "', 'a') f:write('x') f:close()\n" + kEcho;
    // The plugin folder lies two levels down in the package. Installing has to find it there and
    // drop the folders that lead to it.
    ASSERT_TRUE(registry->install(packageFile(pluginPackage("pkg/x/y.vplugin", infoLua("nested.id"), main))));
    EXPECT_EQ(loadedIds(), std::vector<std::string>{"nested.id"});
    EXPECT_EQ(registry->get("nested.id")->folder(), installedFolder("nested.id"));
    EXPECT_EQ(readText(installedFolder("nested.id") / "info.lua"), infoLua("nested.id"));
    // Once where it was unpacked, once where it lives.
    EXPECT_EQ(readText(counter), "xx");
    EXPECT_TRUE(temporaryFolderEmpties());

    // A folder before its contents: the outer plugin folder is the one installed.
    ASSERT_TRUE(registry->install(packageFile(makeZip({{"p/"},
                                                       {"p/outer.vplugin/"},
                                                       {"p/outer.vplugin/info.lua", infoLua("outer.id")},
                                                       {"p/outer.vplugin/main.lua", kEcho},
                                                       {"p/outer.vplugin/inner.vplugin/"},
                                                       {"p/outer.vplugin/inner.vplugin/info.lua", infoLua("inner.id")},
                                                       {"p/outer.vplugin/inner.vplugin/main.lua", kEcho}}))));
    EXPECT_EQ(loadedIds(), (std::vector<std::string>{"nested.id", "outer.id"}));
    // The inner plugin folder comes along as ordinary content of the outer one and is not
    // registered under its own id.
    EXPECT_TRUE(fs::is_directory(installedFolder("outer.id") / "inner.vplugin"));
}

TEST_F(Registry, ReinstallingReplacesTheOldFolderAndObject) {
    // The old version sits under a name that is not the digest of its id, as a folder copied in by
    // hand might. The new version therefore goes to another path and does not simply overwrite the
    // old one.
    const fs::path old = registry->plugins_folder() / "old-name.vplugin";
    writePluginFolder(old, infoLua("r.id", "Old"), kEcho);
    registry->load_plugins();
    ASSERT_NE(registry->get("r.id"), nullptr);
    ASSERT_TRUE(registry->install(packageFile(pluginPackage("r.vplugin", infoLua("r.id", "New", "2.0"), kEcho))));
    ASSERT_EQ(registry->plugins().size(), 1u);
    EXPECT_EQ(registry->get("r.id")->name(), "New");
    EXPECT_EQ(registry->get("r.id")->version(), "2.0");
    // The old folder has to be removed by name. If it stayed, the next scan would find two folders
    // with one bundle id and could keep the old version.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(names(registry->plugins_folder()), std::vector<std::string>{md5Hex("r.id") + ".vplugin"});
}

// Packages made by the archivers of a Linux desktop install: libarchive's
// (GNOME Files' "Compress", bsdtar), whose file entries announce a data
// descriptor and give only the size in their local headers, Info-ZIP's,
// 7-Zip's and Python's. Every file arrives byte for byte.
TEST_F(Registry, PackagesMadeByTheDesktopsArchiversAreInstalled) {
    const fs::path source = root / "source";
    const fs::path folder = source / "pkg" / "d.vplugin";
    std::string words;
    // Text that is the same in each run and starts over after 1009 words, so that archivers have
    // something to compress. The numbers run 0, 856 and so on, with a newline in place of the
    // space after each twelfth word.
    for (int i = 0; i < 2000; ++i) words += "word" + std::to_string(i * 7919 % 1009) + (i % 12 == 11 ? "\n" : " ");
    writePluginFolder(folder, infoLua("d.id"), "function main(t) return t:upper() end\n");
    writeText(folder / "words.txt", words);
    // A file without content is an edge case for archive entries: there is nothing to write, yet
    // the file has to be created.
    writeText(folder / "empty.txt", "");
    const std::vector<std::string> files = {"empty.txt", "info.lua", "main.lua", "words.txt"};
    struct Archiver {
        const char* what;
        std::string command;  // run in `source`, writing the package "$1"
    };
    const std::vector<Archiver> archivers = {
        {"bsdtar --format zip", "bsdtar --format zip -cf \"$1\" pkg"},
        {"Info-ZIP zip", "zip -qr \"$1\" pkg"},
        {"7-Zip", "7z a -tzip -bd \"$1\" pkg >/dev/null"},
        {"Python's zipfile", "python3 -c 'import os, sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                             "    for top, folders, names in os.walk(\"pkg\"):\n"
                             "        folders.sort()\n"
                             "        z.write(top)\n"
                             "        for name in sorted(names): z.write(os.path.join(top, name))\n"
                             "' \"$1\""},
    };
    for (const Archiver& archiver : archivers) {
        SCOPED_TRACE(archiver.what);
        const fs::path package = root / "made.vpx";
        // zip and 7z add to an archive that already exists, so a package left by the round before
        // would mix two archivers' entries.
        fs::remove(package);
        // With sh -c the first argument after the script becomes $0 and the next $1. That is why
        // the script changes to "$0", the source folder, and the archivers write to "$1", the
        // package.
        const norvane::test::CommandResult made = norvane::test::runCommand(
            {"sh", "-c", "cd \"$0\" && " + archiver.command, source.string(), package.string()}, {},
            std::chrono::seconds(60));
        // Each archiver has to be present on the machine. A missing one ends the test here with
        // the shell's message and not later as a failed installation.
        ASSERT_EQ(made.exit_code, 0) << made.out;
        ASSERT_TRUE(fs::exists(package));
        testing::internal::CaptureStderr();
        const bool installed = registry->install(package);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(installed) << said;
        EXPECT_EQ(loadedIds(), std::vector<std::string>{"d.id"});
        // Without an installed plugin, get("d.id") has nothing to run, so the rest of the round is
        // skipped and the next archiver is still tried.
        if (!installed) continue;
        EXPECT_EQ(registry->get("d.id")->run("abc"), "ABC");
        for (const std::string& file : files)
            EXPECT_EQ(readText(installedFolder("d.id") / file), readText(folder / file));
        // Takes the plugin out again so that each archiver's package is installed afresh and does
        // not replace the previous one.
        EXPECT_TRUE(registry->uninstall("d.id"));
        EXPECT_TRUE(temporaryFolderEmpties());
    }
}

TEST_F(Registry, APackageThatIsNoPluginChangesNothingAndLeavesNoWorkFolder) {
    // One plugin is installed beforehand, so that each refusal can be checked to leave it as it
    // was: its folder, its entry and its name.
    writePluginFolder(registry->plugins_folder() / "kept.vplugin", infoLua("kept.id", "Kept"), kEcho);
    registry->load_plugins();
    const std::vector<std::string> before = names(registry->plugins_folder());
    struct Case {
        const char* what;
        fs::path package;
    };
    // A directory with the suffix of a package, to show that the name alone does not make it one.
    fs::create_directories(root / "a-folder.vpx");
    // A plugin folder is recognised by its own entry, such as "y.vplugin/", and that entry has to
    // come before the files in it. A package with file entries only is refused, and so is one
    // where info.lua precedes the folder, although both hold complete scripts. The last row
    // carries the id of the installed plugin with a main.lua that raises: a broken new version
    // must not displace the working one.
    const std::vector<Case> cases = {
        {"a directory", root / "a-folder.vpx"},
        {"no such file", root / "missing.vpx"},
        {"not a zip archive", packageFile("plain text", "text.vpx")},
        {"only file entries",
         packageFile(makeZip({{"y.vplugin/info.lua", infoLua("y.id")}, {"y.vplugin/main.lua", kEcho}}),
                     "files-only.vpx")},
        {"a file before its folder",
         packageFile(makeZip({{"y.vplugin/info.lua", infoLua("y.id")}, {"y.vplugin/"}, {"y.vplugin/main.lua", kEcho}}),
                     "file-first.vpx")},
        {"no plugin folder",
         packageFile(makeZip({{"y/"}, {"y/info.lua", infoLua("y.id")}, {"y/main.lua", kEcho}}), "no-folder.vpx")},
        {"an invalid plugin", packageFile(pluginPackage("y.vplugin", infoLua("y.id"), "error('x')"), "invalid.vpx")},
        {"an invalid new version",
         packageFile(pluginPackage("k.vplugin", infoLua("kept.id", "Broken"), "error('x')"), "invalid-kept.vpx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(registry->install(c.package));
        EXPECT_TRUE(temporaryFolderEmpties());
        EXPECT_EQ(names(registry->plugins_folder()), before);
        // The list of ids would look the same if "Broken" had taken the place of "Kept", so the
        // name is compared as well.
        EXPECT_EQ(loadedIds(), std::vector<std::string>{"kept.id"});
        EXPECT_EQ(registry->get("kept.id")->name(), "Kept");
    }
}

TEST_F(Registry, PackagesThatReachOutsideAreRefusedWithoutATrace) {
    // Where the escaping entries would land: beside the work folder, in the
    // temporary folder's parent and at an absolute path.
    const fs::path tmp = registry->temporary_folder();
    const fs::path absolute = root / "abs-target";
    std::string bomb;
    {
        // Each of the two files is just over half the limit and so within it on its own; together
        // they pass it. Only a count that runs over all entries catches this. The zeros shrink to
        // a small package, and the block frees the big string once the package is made.
        const std::string zeros(static_cast<size_t>(clip::plugin::kMaxUnpackedBytes) / 2 + 1, '\0');
        bomb = makeZip({{"z.vplugin/"},
                        {"z.vplugin/info.lua", infoLua("z.id")},
                        {"z.vplugin/main.lua", kEcho},
                        {"z.vplugin/one", zeros},
                        {"z.vplugin/two", zeros}});
    }
    // Many different comment lines make the compressed data of the package long enough to be
    // damaged in the middle. As Lua comments they leave the script valid, so the refusal cannot
    // come from main.lua itself.
    std::string longMain;
    for (int i = 0; i < 20000; ++i) longMain += "-- " + std::to_string(i * 7919 % 10007) + "\n";
    std::string damaged = pluginPackage("t.vplugin", infoLua("t.id"), kEcho + longMain);
    norvane::test::damageEntryData(damaged, 2);
    std::string cut = pluginPackage("t.vplugin", infoLua("t.id"), kEcho);
    // A zip archive keeps its directory at the end, so half of the bytes hold the first entries
    // but no longer the list of them.
    cut.resize(cut.size() / 2);
    // The packages with an escaping path or a link also hold a complete, valid z.vplugin. They
    // would install if the last entry were merely skipped, so this checks that one bad entry
    // refuses the whole package. The row with backslashes treats them as separators too, although
    // they are ordinary characters in a Linux file name.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"../x", makeZip({{"z.vplugin/"},
                          {"z.vplugin/info.lua", infoLua("z.id")},
                          {"z.vplugin/main.lua", kEcho},
                          {"../x", "out"}})},
        {"/abs", makeZip({{"z.vplugin/"},
                          {"z.vplugin/info.lua", infoLua("z.id")},
                          {"z.vplugin/main.lua", kEcho},
                          {absolute.string(), "out"}})},
        {"a/../../x", makeZip({{"a/"},
                               {"z.vplugin/"},
                               {"z.vplugin/info.lua", infoLua("z.id")},
                               {"z.vplugin/main.lua", kEcho},
                               {"a/../../x", "out"}})},
        {"..\\x", makeZip({{"z.vplugin/"},
                           {"z.vplugin/info.lua", infoLua("z.id")},
                           {"z.vplugin/main.lua", kEcho},
                           {"..\\x", "out"}})},
        {"a link", makeZip({{"z.vplugin/"},
                            {"z.vplugin/info.lua", infoLua("z.id")},
                            {"z.vplugin/main.lua", kEcho},
                            {"z.vplugin/link", "/etc", true}})},
        {"an entry that cannot be read whole", damaged},
        {"a cut-off package", cut},
        {"a zip bomb", bomb},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(registry->install(packageFile(bytes)));
        // Work folders lie directly in the temporary folder, so "../x" and "a/../../x" taken from
        // one of them would both end at "x" in here. An escaped file would keep the folder from
        // emptying and fail this line.
        EXPECT_TRUE(temporaryFolderEmpties());
        EXPECT_FALSE(fs::exists(tmp.parent_path() / "x"));
        EXPECT_FALSE(fs::exists(absolute));
        EXPECT_TRUE(names(registry->plugins_folder()).empty());
        EXPECT_TRUE(registry->plugins().empty());
    }
}

TEST_F(Registry, ADeclinedPackageRunsNothingAndLeavesNothing) {
    const fs::path marker = root / "ran";
    // The marker is created by the top level of main.lua, so its existence shows that the plugin's
    // own code was loaded, even if main was never called.
    const std::string main = "io.open('" + marker.string() + "', 'w'):close()\n" + kEcho;
    const fs::path package = packageFile(pluginPackage("d.vplugin", infoLua("d.id", "名字", "3", "作者"), main));
    std::vector<clip::plugin::info> asked;
    // The callback receives what info.lua describes and its answer decides whether the
    // installation goes on. A refusal makes install return false, like any other failure.
    EXPECT_FALSE(registry->install(package, [&](const clip::plugin::info& described) {
        asked.push_back(described);
        return false;
    }));
    // Asked exactly once; the checks below read the first entry, so an empty list has to end the
    // test here.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "名字");
    EXPECT_EQ(asked[0].author, "作者");
    EXPECT_EQ(asked[0].version, "3");
    EXPECT_EQ(asked[0].bundle_id, "d.id");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(temporaryFolderEmpties());
    EXPECT_TRUE(names(registry->plugins_folder()).empty());

    // Asked before any of its code runs; a yes installs it.
    bool ranBeforeAsked = true;
    EXPECT_TRUE(registry->install(package, [&](const clip::plugin::info&) {
        // ranBeforeAsked starts as true, so the check below fails not only when main.lua ran too
        // early but also when this callback was never called.
        ranBeforeAsked = fs::exists(marker);
        return true;
    }));
    EXPECT_FALSE(ranBeforeAsked);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_NE(registry->get("d.id"), nullptr);
}

TEST_F(Registry, UninstallRemovesThePluginAndItsFolder) {
    // An empty id is an error, while an id that is not installed counts as done, since nothing of
    // it is left to remove.
    EXPECT_FALSE(registry->uninstall(""));
    EXPECT_TRUE(registry->uninstall("not.installed"));
    ASSERT_TRUE(registry->install(packageFile(pluginPackage("u.vplugin", infoLua("u.id"), kEcho))));
    ASSERT_TRUE(fs::exists(installedFolder("u.id")));
    EXPECT_TRUE(registry->uninstall("u.id"));
    EXPECT_EQ(registry->get("u.id"), nullptr);
    // Checked without waiting: the folder has to be gone from its place when uninstall returns,
    // even though deleting its contents may still be under way elsewhere.
    EXPECT_FALSE(fs::exists(installedFolder("u.id")));
}

TEST_F(Registry, AnInstallationMakesTheWorkFolderWhateverDeletedIt) {
    // A sign-out or emptying the history deletes Library/tmp.
    fs::remove_all(registry->temporary_folder());
    // The temporary folder itself is missing at this point, so install has to create it as well as
    // the work folder inside.
    EXPECT_TRUE(registry->install(packageFile(pluginPackage("w.vplugin", infoLua("w.id"), kEcho))));
    EXPECT_NE(registry->get("w.id"), nullptr);
    EXPECT_TRUE(temporaryFolderEmpties());
}

TEST_F(Registry, ThePluginIsInstalledUnderTheDescriptionTheUserConfirmed) {
    // This "info.lua" names another plugin once it is read where it would live
    // (an error message ends with the chunk's path).
    const std::string shifty =
        "plugin_name = 'Shifty' plugin_version = '1' plugin_author = 'A'\n"
        "local _, where = pcall(function() error('here') end)\n"
        "plugin_bundle_id = where:find('/s.vplugin/info.lua', 1, true) and 'shifty.asked' or 'shifty.other'\n";
    // In the work folder the script's path ends in "/s.vplugin/info.lua" and the id is
    // "shifty.asked". Under the installed name, which is a digest, the search finds nothing and
    // the id becomes "shifty.other".
    std::vector<std::string> confirmed;
    EXPECT_FALSE(registry->install(packageFile(pluginPackage("s.vplugin", shifty, kEcho)),
                                   [&](const clip::plugin::info& described) {
                                       confirmed.push_back(described.bundle_id);
                                       return true;
                                   }));
    // The user was asked once and said yes, but to another id than the one read in the final
    // place. That difference alone makes the installation fail, and the changed description is not
    // offered for a second confirmation.
    EXPECT_EQ(confirmed, std::vector<std::string>{"shifty.asked"});
    EXPECT_TRUE(registry->plugins().empty());
    EXPECT_TRUE(names(registry->plugins_folder()).empty());
    EXPECT_TRUE(temporaryFolderEmpties());
}

TEST_F(Registry, AReplacementThatFailsToLoadLeavesTheOldOneInstalledLoadedAndListed) {
    ASSERT_TRUE(registry->install(
        packageFile(pluginPackage("r.vplugin", infoLua("r.id", "Old"), "function main(t) return 'old ' .. t end\n"))));
    const fs::path folder = installedFolder("r.id");
    // Read before the attempts, so that the installed main.lua can be compared byte for byte after
    // each of them.
    const std::string oldMain = readText(folder / "main.lua");
    // Loads where it is unpacked, fails where it would live.
    const std::string failsOnceMoved =
        "if not debug.getinfo(1, 'S').source:find('/Library/tmp/', 1, true) then error('not here') end\n"
        "function main(t) return 'new ' .. t end\n";
    // Raises wherever it is loaded, so it already fails in the work folder, before the old version
    // is touched. The other script passes there and fails only after the move, when the old
    // version has to be put back.
    const std::string fails = "error('never loads')\n";
    for (const std::string& main : {failsOnceMoved, fails}) {
        SCOPED_TRACE(main);
        EXPECT_FALSE(registry->install(packageFile(pluginPackage("r.vplugin", infoLua("r.id", "New", "2"), main))));
        EXPECT_EQ(loadedIds(), std::vector<std::string>{"r.id"});
        ASSERT_NE(registry->get("r.id"), nullptr);
        EXPECT_EQ(registry->get("r.id")->name(), "Old");
        // The answer starts with "old ", so the old plugin is not just listed again but still runs
        // its own main.
        EXPECT_EQ(registry->get("r.id")->run("x"), "old x");
        EXPECT_EQ(readText(folder / "main.lua"), oldMain);
        // One folder, under the digest: the old version is back in its place and no leftover of
        // the new one stands beside it.
        EXPECT_EQ(names(registry->plugins_folder()), std::vector<std::string>{md5Hex("r.id") + ".vplugin"});
        EXPECT_TRUE(temporaryFolderEmpties());
    }
    // With no old version, a plugin that fails only in its folder does not
    // stay there: it would be neither listed nor removable, and would run at
    // every start.
    EXPECT_FALSE(registry->install(packageFile(pluginPackage("f.vplugin", infoLua("f.id", "Fresh"), failsOnceMoved))));
    // There is no earlier version to put back here, so the failed folder is taken away and the id
    // stays unknown to the registry.
    EXPECT_EQ(registry->get("f.id"), nullptr);
    EXPECT_FALSE(fs::exists(installedFolder("f.id")));
    EXPECT_EQ(names(registry->plugins_folder()), std::vector<std::string>{md5Hex("r.id") + ".vplugin"});
    EXPECT_TRUE(temporaryFolderEmpties());
}

TEST_F(Registry, PackagesThatWouldFillTheDiskWriteAtMostTheCapAndLeaveNothing) {
    using norvane::test::RawEntry;
    const auto cap = static_cast<uint64_t>(clip::plugin::kMaxUnpackedBytes);
    // The data unpacks to a quarter more than the limit, whatever size its entry announces. The
    // limit has to hold for the bytes actually written.
    const norvane::test::Deflated bomb = norvane::test::deflate(std::string(cap + cap / 4, '\0'));
    // The last entry announces ~0ull - 100 bytes, which is 2^64 - 101. Added to the 200 bytes of
    // the entry before it in 64 bits, the sum wraps round to 99 and seems to fit. A check has to
    // compare with what is left of the limit and must not add first.
    const fs::path wraps =
        packageFile(norvane::test::rawZip({{"w.vplugin/"},
                                           {"w.vplugin/info.lua", infoLua("w.id")},
                                           {"w.vplugin/main.lua", kEcho},
                                           {"w.vplugin/before", std::string(200, 'm')},
                                           {"w.vplugin/big", bomb.data, 8, bomb.crc, ~0ull - 100, true}}),
                    "wraps.vpx");
    const fs::path large = packageFile(pluginPackage("l.vplugin", infoLua("l.id"), kEcho), "large.vpx");
    // Extends a package that would install to one byte over the largest size allowed. The bytes
    // added are zeros, so its entries stay as they were.
    fs::resize_file(large, static_cast<uintmax_t>(clip::plugin::kMaxPackageBytes) + 1);
    for (const fs::path& package : {wraps, large}) {
        SCOPED_TRACE(package.filename().string());
        EXPECT_FALSE(registry->install(package));
        EXPECT_TRUE(temporaryFolderEmpties());
        EXPECT_TRUE(names(registry->plugins_folder()).empty());
        EXPECT_TRUE(registry->plugins().empty());
        // Looks one level above the temporary folder: only the two folders that belong there may
        // exist, so nothing was written beside them.
        EXPECT_EQ(names(registry->temporary_folder().parent_path()), (std::vector<std::string>{"plugins", "tmp"}));
    }
}

TEST_F(Registry, ProgramsAPluginStartsOutliveItsHelperEndedOnPurposeButNotOneThatRanAway) {
    // Starting a program is quick, but the machine may be busy.
    clip::plugin::budget roomy;
    // Long enough for loading to start a program on a loaded machine, yet short, because the
    // "hang" case has to sit through the whole budget before it is stopped.
    roomy.seconds = 3;
    clip::plugin::plugin::set_budget(roomy);
    // The budget applies to the plugin class as a whole, so it is put back even when an ASSERT
    // ends the test early.
    struct Restore {
        ~Restore() { clip::plugin::plugin::set_budget({}); }
    } restore;
    // Supplies the Lua code that starts a program and keeps the process ids of those started, in
    // order. The code stands at the top of main.lua, so each load of the plugin starts one.
    norvane::test::StartedPrograms started(root / "started");
    // debug.sethook() without arguments removes any hook, so for "hang" a stop that relies on a
    // Lua hook no longer works. The loop ends only when the helper process itself is ended.
    const std::string main = started.lua() + "function main(t)\n"
                                             "  if t == 'hang' then debug.sethook() while true do end end\n"
                                             "  return t\nend\n";
    const auto installed = [&](const std::string& id) {
        return registry->install(packageFile(pluginPackage("p.vplugin", infoLua(id), main)));
    };
    struct Case {
        const char* name;
        // Ends the helper in the way the case is about. It gets the id because each case installs
        // a plugin of its own.
        std::function<void(const std::string& id)> end;
        bool outlives;
    };
    const std::vector<Case> cases = {
        {"an ordinary exit", [&](const std::string&) { registry->end_helpers(); }, true},
        {"a removal", [&](const std::string& id) { EXPECT_TRUE(registry->uninstall(id)); }, true},
        {"a reload", [&](const std::string& id) { EXPECT_TRUE(installed(id)); }, true},
        {"the helper running past its deadline",
         [&](const std::string& id) { EXPECT_EQ(registry->get(id)->run("hang"), ""); }, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A separate id for each case, so that the plugins of earlier cases are neither replaced
        // nor mistaken for this one.
        const std::string id = "started" + std::to_string(i) + ".id";
        ASSERT_TRUE(installed(id));
        // Read before the helper is ended, since a removed or reloaded plugin no longer leads to
        // the old process.
        const int helper = registry->get(id)->helper_pid();
        // The last one started is the installed plugin's, in its helper's group.
        ASSERT_FALSE(started.pids().empty());
        // Installing loads main.lua twice, in the work folder and in its final place, and each
        // load starts a program. The last number therefore belongs to the helper that stays.
        const int program = started.pids().back();
        ASSERT_TRUE(started.goesOn(program));
        // The helper's process id is also the id of the group, so a signal to the group would
        // reach the program as well. The cases differ in just this: whether the helper alone is
        // ended or the whole group.
        EXPECT_EQ(norvane::test::processGroupOf(program), helper);

        c.end(id);
        // The helper is gone and reaped either way.
        EXPECT_NE(::kill(helper, 0), 0);
        if (c.outlives) {
            // It still says "tick" with nobody reading its output.
            EXPECT_TRUE(started.goesOn(program));
            EXPECT_FALSE(norvane::test::processEnded(program));
        } else {
            // A killed process does not vanish at the moment the signal is sent, so its end is
            // waited for, up to a bound.
            EXPECT_TRUE(
                norvane::test::waitFor([&] { return norvane::test::processEnded(program); }, std::chrono::seconds(10)));
        }
    }
}

// Packages written byte by byte, installed as the plugin window installs
// them, through the helper that unpacks them: the one with one end is
// installed, as is one just within the header limits; those whose ends or
// entry headers would hold the archive library for seconds or minutes are
// refused from their bytes, with one line saying why, and leave nothing
// behind.
TEST_F(Registry, PackagesWithCostlyEndsOrHeadersAreRefusedAndOnesWithinTheLimitsAreInstalled) {
    using norvane::test::RawEntry;
    const std::vector<RawEntry> entries = {
        {"c.vplugin/"}, {"c.vplugin/info.lua", infoLua("c.id")}, {"c.vplugin/main.lua", kEcho}};
    const std::string plugin = norvane::test::rawZip(entries);
    std::vector<RawEntry> wideEntries = entries;
    // Adds empty folders until there are 4096 entries in all: the three of the plugin and 4093
    // named f0/ to f4092/. The loop counts the entries and not i, so the total stays right if the
    // plugin's own entries change.
    for (int i = 0; wideEntries.size() < 4096; ++i) wideEntries.push_back({"f" + std::to_string(i) + "/"});
    const std::string wide = norvane::test::rawZip(wideEntries);
    // A reason of "": installed.
    std::vector<norvane::test::PackageCase> cases = {{"one end record", plugin, ""}};
    // The fixtures supply further cases, each with its bytes and the reason expected. They are
    // built round the same plugin, so an accepted one installs as "c.id".
    for (auto& c : norvane::test::costlyEnds(plugin, wide)) cases.push_back(std::move(c));
    for (auto& c : norvane::test::costlyHeaders(entries)) cases.push_back(std::move(c));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        // Goes through install and does not call the check of the bytes directly, so the message,
        // the return value and the clean-up are tested together.
        const bool installed = registry->install(packageFile(c.bytes));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(installed, c.reason.empty()) << said;
        if (c.reason.empty()) {
            EXPECT_EQ(loadedIds(), std::vector<std::string>{"c.id"});
            // Removed again so that the next case starts from an empty registry and the checks
            // after this branch hold for both outcomes.
            EXPECT_TRUE(registry->uninstall("c.id"));
        } else {
            // The whole output is compared, so exactly these two lines may appear: the reason
            // found in the bytes and the registry's line with the file name. Any further message
            // would fail the test.
            EXPECT_EQ(said, "plugin package: " + c.reason +
                                "\nplugin \"made.vpx\": not installed: the package cannot be unpacked\n");
            EXPECT_TRUE(loadedIds().empty());
        }
        EXPECT_TRUE(names(registry->plugins_folder()).empty());
        EXPECT_TRUE(temporaryFolderEmpties());
    }
}

// An unpacking that does not end is given up at the deadline: the helper and
// what it started are killed, the helper is reaped, and the work folder with
// what it wrote there is gone.
TEST_F(Registry, AnUnpackingThatNeverEndsIsGivenUpAndLeavesNothing) {
    const fs::path stuck = root / "stuck-unpack";
    const fs::path started = root / "started";
    // The script stands in the place of the unpacking helper and takes its second argument as the
    // work folder. It writes part of a plugin there, starts a second program and notes that one's
    // process id. The id goes to another name first and is then renamed, so the file holds the
    // whole number as soon as it exists. The final exec keeps the process id of the helper for the
    // long sleep.
    writeText(stuck, "#!/bin/sh\nmkdir \"$2/partial.vplugin\"\n: > \"$2/partial.vplugin/info.lua\"\n"
                     "sleep 600 &\necho $! > '" +
                         started.string() + ".tmp'\nmv '" + started.string() + ".tmp' '" + started.string() +
                         "'\nexec sleep 600\n");
    // The script is run as a program, so its owner needs the right to execute it.
    fs::permissions(stuck, fs::perms::owner_all);
    pid_t helper = -1;
    bool wroteBeforeTheDeadline = false;
    const auto previous =
        clip::plugin::set_unpack_seam({std::chrono::milliseconds(500), stuck, [&](pid_t pid) {
                                           // Kept for the checks after the call, when the registry
                                           // has long let go of the process.
                                           helper = pid;
                                           // Held until the helper has written into its work folder and started
                                           // another program, whatever the machine's load; the deadline passes
                                           // meanwhile.
                                           wroteBeforeTheDeadline = norvane::test::waitFor(
                                               [&] { return fs::exists(started); }, std::chrono::seconds(60));
                                       }});
    testing::internal::CaptureStderr();
    const bool installed = registry->install(packageFile(pluginPackage("s.vplugin", infoLua("s.id"), kEcho)));
    const std::string said = testing::internal::GetCapturedStderr();
    // Put back before the first check that could end the test, so that later tests never unpack
    // with the script or its short deadline.
    clip::plugin::set_unpack_seam(previous);

    EXPECT_FALSE(installed);
    // Without the file the process id below could not be read, and the checks for a killed program
    // would mean nothing.
    ASSERT_TRUE(wroteBeforeTheDeadline);
    EXPECT_EQ(said, "plugin package: not unpacked within 500 ms; given up\n"
                    "plugin \"made.vpx\": not installed: the package cannot be unpacked\n");
    // Reaped: no child of this process has its number any more.
    ASSERT_GT(helper, 0);
    // With WNOHANG this would return 0 for a helper still running and its process id for one that
    // ended without being waited for. Only -1 with ECHILD means it was already reaped.
    EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // What it started was in its process group, and went with it.
    const pid_t other = static_cast<pid_t>(std::stol(readText(started)));
    EXPECT_TRUE(norvane::test::waitFor([&] { return norvane::test::processEnded(other); }, std::chrono::seconds(60)))
        << other;
    // If the check above failed, the program would sleep on for minutes after the test, so it is
    // ended here.
    if (!norvane::test::processEnded(other)) ::kill(other, SIGKILL);
    EXPECT_TRUE(temporaryFolderEmpties());
    EXPECT_TRUE(names(registry->plugins_folder()).empty());
    EXPECT_TRUE(loadedIds().empty());
}

// A folder the registry drops (the work folder after any outcome, with a
// replaced version in it; a new folder that failed in place; an uninstalled
// plugin's folder) has left its place when the call returns: it waits, renamed
// in the temporary folder, for its removal off the calling thread, which
// answers meanwhile; let go, it is removed.
TEST_F(Registry, DroppedFoldersLeaveTheirPlaceAtOnceAndAreRemovedOffTheCallingThread) {
    const std::string failsOnceMoved =
        "if not debug.getinfo(1, 'S').source:find('/Library/tmp/', 1, true) then error('not here') end\n" + kEcho;
    // A package of nearly as many folders as a package may lead through, whose plugin does not load.
    std::vector<ZipEntry> folders = {{"m.vplugin/"}, {"m.vplugin/info.lua", infoLua("many.id")}};
    // With the two entries already there this makes 4095, and main.lua below is the 4096th. The
    // numbered folders run from 0 to 4092, so "m.vplugin/4000", which a case looks for, is among
    // them.
    for (int i = 0; folders.size() < 4095; ++i) folders.push_back({"m.vplugin/" + std::to_string(i) + "/"});
    // Raises only when it is loaded, so the package is unpacked in full before it is refused and
    // its work folder holds all the folders.
    folders.push_back({"m.vplugin/main.lua", "error('x')"});
    const fs::path many = packageFile(makeZip(folders), "many.vpx");
    // Where both versions of "kept.id" live in turn. One case replaces the version there and the
    // last one uninstalls it.
    const fs::path replaced = installedFolder("kept.id");
    // One call and the folders it should drop. An empty held means that no content is looked for,
    // and an empty holds means that it is enough for held to exist.
    struct Case {
        const char* what;
        std::function<void()> before;  // with removals not held
        std::function<bool()> call;    // what the call returns
        bool returns;
        // The places the dropped folders left, besides the work folder, and a
        // file of a dropped folder with what it holds.
        std::vector<fs::path> left;
        std::string held, holds;
    };
    // The order matters. The fourth case installs "kept.id" and replaces it, and the last case
    // uninstalls that new version. The plugin "i.id" of the first case stays installed throughout
    // and is the one left at the end.
    const std::vector<Case> cases = {
        {"the work folder of an installed package",
         {},
         [&] { return registry->install(packageFile(pluginPackage("i.vplugin", infoLua("i.id"), kEcho))); },
         true,
         {},
         "",
         ""},
        {"the work folder of a refused package of many folders",
         {},
         [&] { return registry->install(many); },
         false,
         {},
         "m.vplugin/4000",
         ""},
        {"the work folder of a declined package",
         {},
         [&] {
             return registry->install(packageFile(pluginPackage("d.vplugin", infoLua("d.id"), kEcho)),
                                      [](const clip::plugin::info&) { return false; });
         },
         false,
         {},
         "d.vplugin/info.lua",
         infoLua("d.id")},
        {"a replaced version, in the work folder",
         [&] {
             ASSERT_TRUE(registry->install(packageFile(pluginPackage("k.vplugin", infoLua("kept.id", "Old"), kEcho))));
         },
         [&] { return registry->install(packageFile(pluginPackage("k.vplugin", infoLua("kept.id", "New"), kEcho))); },
         true,
         {},
         "previous/info.lua",
         infoLua("kept.id", "Old")},
        {"a new folder that fails where it would live",
         {},
         [&] { return registry->install(packageFile(pluginPackage("f.vplugin", infoLua("f.id"), failsOnceMoved))); },
         false,
         {installedFolder("f.id")},
         "info.lua",
         infoLua("f.id")},
        {"an uninstalled plugin's folder",
         {},
         [&] { return registry->uninstall("kept.id"); },
         true,
         {replaced},
         "info.lua",
         infoLua("kept.id", "New")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        // An installation made by before() drops a work folder of its own. It has to be gone
        // before removals are held, or it would be counted with those of the call under test.
        ASSERT_TRUE(temporaryFolderEmpties());
        const std::vector<std::string> pluginsBefore = loadedIds();
        // From here on dropped folders are kept from being deleted, so that they can be looked at
        // in the state in which the call left them.
        norvane::test::HeldRemovals held;
        const fs::path tmp = registry->temporary_folder();
        EXPECT_EQ(c.call(), c.returns);

        // When the call returns, each dropped folder is in the temporary folder
        // under a fresh name, and nothing else is.
        const bool uninstalls = c.left == std::vector<fs::path>{replaced};
        // An installation drops its one work folder, an uninstallation has none. So a plain
        // installation gives 1, the new folder that fails in place gives 1 + 1 = 2, and the
        // uninstallation gives 0 + 1 = 1.
        const size_t count = c.left.size() + (uninstalls ? 0 : 1);
        const std::vector<std::string> waiting = names(tmp);
        ASSERT_EQ(waiting.size(), count);
        // The removals happen on another thread, so the test waits until that many have got there
        // before it reads them.
        const std::vector<norvane::test::HeldRemovals::Dropped> dropped = held.reached(count);
        ASSERT_EQ(dropped.size(), count);
        std::vector<fs::path> left;
        bool holds = false;
        for (const norvane::test::HeldRemovals::Dropped& d : dropped) {
            // was is the path the folder had and is the path it waits under. Both have to lie on
            // the disk as expected at once: the old one free for reuse, the new one a whole
            // folder.
            EXPECT_FALSE(fs::exists(d.was)) << d.was;
            EXPECT_TRUE(fs::is_directory(d.is)) << d.is;
            EXPECT_EQ(d.is.parent_path(), tmp);
            EXPECT_NE(std::find(waiting.begin(), waiting.end(), d.is.filename()), waiting.end());
            // A folder that came from the temporary folder was a work folder. Those from elsewhere
            // are the plugin folders that the case lists in left.
            if (d.was.parent_path() != tmp) left.push_back(d.was);
            // With two dropped folders only the one that contains the file is compared, so it does
            // not matter in which order they arrive.
            if (c.held.empty() || fs::exists(d.is / c.held))
                holds = c.holds.empty() || readText(d.is / c.held) == c.holds;
        }
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(holds) << c.held;
        // The calling thread answers while the removals are held.
        for (const std::string& id : loadedIds()) EXPECT_EQ(registry->get(id)->run("answer"), "answer") << id;

        // The folders have been checked while they waited; now the held thread may delete them.
        held.letGo();
        EXPECT_TRUE(temporaryFolderEmpties());
        // Their new paths were taken down before, so each one is checked by itself as well as
        // through the empty temporary folder.
        for (const norvane::test::HeldRemovals::Dropped& d : dropped) EXPECT_FALSE(fs::exists(d.is)) << d.is;
        // A call that returned false must leave the set of installed plugins as it was.
        if (!c.returns) EXPECT_EQ(loadedIds(), pluginsBefore);
    }
    EXPECT_EQ(loadedIds(), (std::vector<std::string>{"i.id"}));
}
