// The licence notice names exactly the open-source libraries the program
// contains: those the executable loads directly and those built into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/utils.h"
#include "support/subprocess.h"

namespace {

const std::string kLibraryRule(40, '=');
const std::string kSharedRule(40, '#');

// Built into the executable rather than loaded: the SQLCipher amalgamation
// (SQLite with SQLCipher's codec) and the header-only JSON library.
const std::set<std::string> kBuiltIn = {"SQLite", "SQLCipher", "JSON for Modern C++"};

// The library a shared object belongs to, by the start of its soname.
const std::vector<std::pair<std::string, std::string>> kSonames = {
    {"libwx_", "wxWidgets"},
    {"libgtk-3.", "GTK"},
    {"libgdk-3.", "GTK"},
    {"libpango-1.0.", "Pango"},
    {"libpangocairo-1.0.", "Pango"},
    {"libcairo.", "cairo"},
    {"libcairo-gobject.", "cairo"},
    {"libgdk_pixbuf-2.0.", "GdkPixbuf"},
    {"libatk-1.0.", "ATK"},
    {"libharfbuzz.", "HarfBuzz"},
    {"libglib-2.0.", "GLib"},
    {"libgobject-2.0.", "GLib"},
    {"libgio-2.0.", "GLib"},
    {"libgmodule-2.0.", "GLib"},
    {"libwebkit2gtk-4.0.", "WebKitGTK"},
    {"libjavascriptcoregtk-4.0.", "WebKitGTK"},
    {"libsoup-2.4.", "libsoup"},
    {"libX11.", "libX11"},
    {"libXtst.", "libXtst"},
    {"libXRes.", "libXRes"},
    {"libxcb.", "libxcb"},
    {"libXfixes.", "libXfixes"},
    {"libXext.", "libXext"},
    {"libsodium.", "libsodium"},
    {"libcurl.", "curl"},
    {"libmosquitto.", "Eclipse Mosquitto"},
    {"libicuuc.", "ICU"},
    {"libicui18n.", "ICU"},
    {"libicudata.", "ICU"},
    {"liblua5.4.", "Lua"},
    {"libzip.", "libzip"},
    {"libprotobuf.", "Protocol Buffers"},
    {"libcrypto.", "OpenSSL"},
    {"libssl.", "OpenSSL"},
    {"libstdc++.", "GCC runtime libraries (libstdc++, libgcc)"},
    {"libgcc_s.", "GCC runtime libraries (libstdc++, libgcc)"},
    {"libc.", "GNU C Library"},
    {"libm.", "GNU C Library"},
    {"libpthread.", "GNU C Library"},
    {"libdl.", "GNU C Library"},
    {"ld-linux", "GNU C Library"},
};

std::filesystem::path programPath() {
    // Tests live in build/tests/<program>; the program in build/src.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "norvane";
}

// The executable's direct NEEDED entries.
std::vector<std::string> neededOf(const std::filesystem::path& program) {
    const auto result = norvane::test::runCommand({"readelf", "-d", "-W", program.string()});
    EXPECT_EQ(result.exit_code, 0) << "readelf could not read " << program;
    std::vector<std::string> needed;
    const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), entry); it != std::sregex_iterator();
         ++it)
        needed.push_back((*it)[1]);
    return needed;
}

struct Notice {
    std::map<std::string, std::string> libraries;  // name -> its entry
    std::map<std::string, std::string> shared;     // licence id -> its text
};

// Splits the notice at its rules: a library's entry starts with a line of "="
// and its name; a shared licence text with a line of "#" and "Licence text <id>".
Notice parse(const std::string& text) {
    Notice notice;
    std::istringstream in(text);
    std::string line;
    std::string* body = nullptr;
    bool nameNext = false, sharedNext = false;
    while (std::getline(in, line)) {
        if (line == kLibraryRule || line == kSharedRule) {
            nameNext = line == kLibraryRule;
            sharedNext = line == kSharedRule;
            body = nullptr;
            continue;
        }
        if (nameNext) {
            EXPECT_EQ(notice.libraries.count(line), 0u) << "twice: " << line;
            body = &notice.libraries[line];
            nameNext = false;
            continue;
        }
        if (sharedNext) {
            const std::string prefix = "Licence text ";
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            body = &notice.shared[line.substr(prefix.size())];
            sharedNext = false;
            continue;
        }
        if (body != nullptr) *body += line + "\n";
    }
    return notice;
}

TEST(LicenceNotice, NamesEveryLibraryOfTheProgramAndNoOther) {
#ifndef NORVANE_PROGRAM_BUILT
    GTEST_SKIP() << "this build tree has no program";
#endif
    const auto program = programPath();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    std::set<std::string> contained = kBuiltIn;
    // The web engine's module is part of the program, loaded when a window
    // first needs it, and so are the helpers that run each plugin's Lua and
    // unpack plugin packages.
    auto needed = neededOf(program);
    ASSERT_FALSE(needed.empty());
    for (const char* part : {"norvane-web.so", "norvane-plugin-host", "norvane-plugin-unpack"}) {
        const auto path = program.parent_path() / part;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        for (const std::string& soname : neededOf(path)) needed.push_back(soname);
    }
    for (const std::string& soname : needed) {
        std::string library;
        for (const auto& [start, name] : kSonames)
            if (soname.rfind(start, 0) == 0) library = name;
        EXPECT_FALSE(library.empty()) << "the program now loads " << soname
                                      << ": add its library's notice and its soname here";
        if (!library.empty()) contained.insert(library);
    }

    std::set<std::string> named;
    for (const auto& [name, entry] : parse(licenceNotice()).libraries) named.insert(name);
    EXPECT_EQ(named, contained);
    for (const char* absent : {"GoogleTest", "cpp-httplib", "Lua", "libXfixes"})
        if (contained.count(absent) == 0) {
            EXPECT_EQ(named.count(absent), 0u) << absent;
        }
}

TEST(LicenceNotice, EveryEntryHasItsNoticeAndItsWholeLicence) {
    const Notice notice = parse(licenceNotice());
    ASSERT_FALSE(notice.libraries.empty());
    const std::regex reference(R"(\[licence text ([^\]]+)\])");
    std::set<std::string> referenced;
    for (const auto& [name, entry] : notice.libraries) {
        SCOPED_TRACE(name);
        // The copyright lines (SQLite's author disclaims it, in those words).
        EXPECT_NE(entry.find("opyright"), std::string::npos);
        // A licence of its own, or a shared one it points to.
        const bool own = entry.find("WITHOUT") != std::string::npos || entry.find("AS IS") != std::string::npos ||
                         entry.find("blessing") != std::string::npos;
        bool points = false;
        for (auto it = std::sregex_iterator(entry.begin(), entry.end(), reference); it != std::sregex_iterator();
             ++it) {
            points = true;
            referenced.insert((*it)[1]);
            EXPECT_EQ(notice.shared.count((*it)[1]), 1u) << "no text for " << (*it)[1];
        }
        EXPECT_TRUE(own || points);
    }
    // Each shared text is whole and is somebody's.
    for (const auto& [id, text] : notice.shared) {
        SCOPED_TRACE(id);
        EXPECT_EQ(referenced.count(id), 1u) << "nobody's licence";
        EXPECT_GT(text.size(), 5000u);
    }
    const std::map<std::string, std::string> endings = {
        {"LGPL-2", "That's all there is to it!"},
        {"LGPL-2.1", "That's all there is to it!"},
        {"GPL-3", "<https://www.gnu.org/licenses/why-not-lgpl.html>."},
        {"Apache-2.0", "END OF TERMS AND CONDITIONS"},
    };
    for (const auto& [id, ending] : endings)
        if (notice.shared.count(id) != 0) {
            EXPECT_NE(notice.shared.at(id).find(ending), std::string::npos) << id;
        }
}

}  // namespace
