// The Debian package made from this build tree (the test package_make makes it
// with CPack), as Debian's tools and a user meet it: its fields and files,
// lintian, desktop-file-validate and appstreamcli, and the program unpacked
// with dpkg-deb and started on a private display with a fresh profile: the
// tray icon shows, the search window opened with its hotkey draws its page
// with the web engine's module from the unpacked private folder, a plugin runs
// in the unpacked helper, and "开机启动" writes an entry that starts the
// unpacked program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/image.h>

#include "base/data_paths.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::clientWindowNamed;
using norvane::test::Colour;
using norvane::test::pixelsOf;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

// What the build describes (tests/package/CMakeLists.txt).
const std::string kPackageDir = PACKAGE_DIR;
const std::string kDebVersion = DEB_VERSION;
const std::string kMultiarch = MULTIARCH;
const std::string kAppId = APP_ID;
const std::string kSourceDir = SOURCE_DIR;
const std::string kBinaryDir = BINARY_DIR;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The package package_make wrote: the one .deb in its folder.
fs::path package() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kPackageDir, ec))
        if (entry.path().extension() == ".deb") found.push_back(entry.path());
    return found.size() == 1 ? found.front() : fs::path();
}

std::string architecture() {
    const auto result = runCommand({"dpkg", "--print-architecture"});
    return result.out.substr(0, result.out.find('\n'));
}

std::string field(const fs::path& deb, const std::string& name) {
    const auto result = runCommand({"dpkg-deb", "-f", deb.string(), name});
    std::string value = result.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// The package unpacked into a folder of this test's HOME.
fs::path unpacked(const fs::path& deb) {
    const fs::path root = norvane::test::TempHome::current()->root() / "root";
    fs::create_directories(root);
    EXPECT_EQ(runCommand({"dpkg-deb", "-x", deb.string(), root.string()}, {}, 120s).exit_code, 0);
    return root;
}

// Every file (not folder) below `root`, as "/usr/..." paths.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert("/" + fs::relative(entry.path(), root).string());
    return files;
}

std::set<std::string> expectedFiles() {
    const std::string app = kAppId;
    const std::string priv = "/usr/lib/" + kMultiarch + "/norvane/";
    std::set<std::string> files{
        "/usr/bin/norvane",
        "/usr/bin/norvane-settings",
        priv + "norvane-web.so",
        priv + "norvane-plugin-host",
        priv + "norvane-plugin-unpack",
        "/usr/share/applications/" + app + ".desktop",
        "/usr/share/metainfo/" + app + ".metainfo.xml",
        "/usr/share/doc/norvane/copyright",
        "/usr/share/doc/norvane/changelog.Debian.gz",
        "/usr/share/doc/norvane/open-source-notices.txt",
        "/usr/share/man/man1/norvane.1.gz",
        "/usr/share/man/man1/norvane-settings.1.gz",
        "/usr/share/lintian/overrides/norvane",
    };
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        files.insert("/usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                     "/apps/norvane.png");
    return files;
}

// A key's value in the unpacked launcher's [Desktop Entry] group; empty when absent.
std::string desktopValue(const fs::path& root, const std::string& key) {
    const fs::path file = root / ("usr/share/applications/" + kAppId + ".desktop");
    for (const std::string& line : lines(readText(file)))
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

bool hasSymbolTable(const fs::path& file) {
    return runCommand({"readelf", "-S", "-W", file.string()}).out.find(".symtab") != std::string::npos;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        deb = package();
        ASSERT_FALSE(deb.empty()) << "no single .deb in " << kPackageDir;
    }
    fs::path deb;
};

TEST_F(Package, FieldsNameTheProgramItsVersionAndWhatItNeeds) {
    EXPECT_EQ(deb.filename().string(), "norvane_" + kDebVersion + "_" + architecture() + ".deb");
    EXPECT_EQ(field(deb, "Package"), "norvane");
    EXPECT_EQ(field(deb, "Version"), kDebVersion);
    EXPECT_EQ(field(deb, "Architecture"), architecture());
    EXPECT_EQ(field(deb, "Maintainer"), "The Norvane developers <developers@norvane.app>");
    EXPECT_EQ(field(deb, "Section"), "utils");
    const std::string depends = field(deb, "Depends");
    // What dpkg-shlibdeps found in the program, the module and the helper, and
    // what the program loads without linking it: the toolkit's translations,
    // and the SVG loader GTK's theme needs for the settings window's marks.
    for (const char* needed : {"libc6", "libwxgtk3.2-1", "libwebkit2gtk-4.0-37", "libgtk-3-0", "libsodium23",
                               "libmosquitto1", "liblua5.4-0", "wx3.2-i18n", "librsvg2-common"})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " not in: " << depends;
    // The labels are Chinese: one font with their characters, Noto first.
    EXPECT_NE(depends.find(", fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei"), std::string::npos) << depends;
    EXPECT_EQ(field(deb, "Recommends"), "");
    const auto description = lines(field(deb, "Description"));
    ASSERT_GE(description.size(), 3u);
    EXPECT_NE(description.front().find("clipboard manager"), std::string::npos);
    // The name the program shows, for `apt-cache search`.
    EXPECT_NE(field(deb, "Description").find("Velisk"), std::string::npos);
}

TEST_F(Package, FilesTellWhatTheProgramIsAndKeepsAndHowItIsLicensed) {
    const fs::path root = unpacked(deb);
    // The copyright file in Debian's machine-readable form, each paragraph
    // once and each licence with its text; python3-debian is Debian's own
    // Python's module.
    const fs::path copyright = root / "usr/share/doc/norvane/copyright";
    const auto dep5 =
        runCommand({"sh", "-c", "/usr/bin/python3 \"$0\" \"$1\" 2>&1",
                    (fs::path(kSourceDir) / "tests/package/check_copyright.py").string(), copyright.string()});
    EXPECT_EQ(dep5.exit_code, 0) << dep5.out;
    EXPECT_EQ(dep5.out, "");

    // `man -k` reads the NAME line mandb takes from each page: both name the
    // program as it shows itself.
    for (const char* page : {"norvane", "norvane-settings"}) {
        const fs::path file = root / ("usr/share/man/man1/" + std::string(page) + ".1.gz");
        const auto whatis = runCommand({"lexgrog", file.string()});
        EXPECT_EQ(whatis.exit_code, 0) << page << ": " << whatis.out;
        EXPECT_NE(whatis.out.find("Velisk"), std::string::npos) << page << ": " << whatis.out;
    }
    // The program's page: no options, and every folder it writes beside its settings.
    const auto manual = runCommand(
        {"sh", "-c", "MANWIDTH=200 man -l -P cat \"$0\" 2>&1", (root / "usr/share/man/man1/norvane.1.gz").string()});
    EXPECT_EQ(manual.exit_code, 0) << manual.out;
    const auto files = manual.out.find("FILES");
    ASSERT_NE(files, std::string::npos) << manual.out;
    for (const char* folder : {"~/.config/Norvane/", "~/Ustrava/", "~/.cache/norvane/", "~/.local/share/norvane/",
                               "~/.config/autostart/tessaly.desktop"})
        EXPECT_NE(manual.out.find(folder, files), std::string::npos) << folder << " not in FILES:\n" << manual.out;
    EXPECT_NE(manual.out.find("takes no options"), std::string::npos) << manual.out;
}

TEST_F(Package, HoldsTheProgramItsFilesAndNothingElseStrippedAndFreeOfBuildPaths) {
    const fs::path root = unpacked(deb);
    EXPECT_EQ(filesBelow(root), expectedFiles());
    const std::string priv = "usr/lib/" + kMultiarch + "/norvane/";
    for (const std::string& file :
         std::vector<std::string>{"usr/bin/norvane", "usr/bin/norvane-settings", priv + "norvane-web.so",
                                  priv + "norvane-plugin-host", priv + "norvane-plugin-unpack"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(hasSymbolTable(root / file)) << "not stripped";
        const std::string bytes = readText(root / file);
        EXPECT_EQ(bytes.find(kBinaryDir), std::string::npos) << "holds the build tree's path";
        EXPECT_EQ(bytes.find(kSourceDir), std::string::npos) << "holds the source tree's path";
        // Hardened: position-independent, relocations resolved at start and
        // then read-only, and the stack protector compiled in.
        const std::string header = runCommand({"readelf", "-h", "-W", (root / file).string()}).out;
        EXPECT_NE(header.find("DYN ("), std::string::npos) << header;
        const std::string dynamic = runCommand({"readelf", "-d", "-W", (root / file).string()}).out;
        const auto entries = lines(dynamic);
        const bool bindNow = std::any_of(entries.begin(), entries.end(), [](const std::string& line) {
            return line.find("(BIND_NOW)") != std::string::npos ||
                   (line.find("(FLAGS)") != std::string::npos && line.find("BIND_NOW") != std::string::npos) ||
                   (line.find("(FLAGS_1)") != std::string::npos && line.find(" NOW") != std::string::npos);
        });
        EXPECT_TRUE(bindNow) << "no BIND_NOW:\n" << dynamic;
        const std::string segments = runCommand({"readelf", "-l", "-W", (root / file).string()}).out;
        EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos) << "no RELRO segment";
        const std::string symbols = runCommand({"readelf", "--dyn-syms", "-W", (root / file).string()}).out;
        EXPECT_NE(symbols.find(" __stack_chk_fail"), std::string::npos) << "no stack protector";
    }
    // What the program shows under "开源软件许可证" is installed as it is.
    EXPECT_EQ(readText(root / "usr/share/doc/norvane/open-source-notices.txt"),
              readText(fs::path(kSourceDir) / "resources/licences/notices.txt"));
    // The icons are PNG pictures of the sizes their folders name (the width
    // and height of the header's first chunk, big-endian).
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string edge = std::to_string(size);
        const std::string png = readText(root / ("usr/share/icons/hicolor/" + edge + "x" + edge + "/apps/norvane.png"));
        ASSERT_GT(png.size(), 24u) << edge;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        const auto number = [&](size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(number(16), size);
        EXPECT_EQ(number(20), size);
    }
}

TEST_F(Package, PassesLintianAndTheDesktopValidators) {
    // Errors fail lintian; warnings are read by people (listed with --info).
    const auto lintian = runCommand({"lintian", "--fail-on", "error", deb.string()}, {}, 540s);
    EXPECT_EQ(lintian.exit_code, 0) << lintian.out;
    EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;

    const fs::path root = unpacked(deb);
    const std::string app = kAppId;
    const fs::path desktop = root / ("usr/share/applications/" + app + ".desktop");
    const auto desktopCheck = runCommand({"sh", "-c", "desktop-file-validate \"$0\" 2>&1", desktop.string()});
    EXPECT_EQ(desktopCheck.exit_code, 0) << desktopCheck.out;
    EXPECT_EQ(desktopCheck.out, "");
    const std::string entry = readText(desktop);
    for (const char* line : {"Name=Velisk\n", "Exec=norvane\n", "Icon=norvane\n", "Categories=Utility;\n",
                             "StartupNotify=false\n", "Comment=", "Comment[zh_CN]="})
        EXPECT_NE(entry.find(line), std::string::npos) << line;

    const fs::path metainfo = root / ("usr/share/metainfo/" + app + ".metainfo.xml");
    const auto appstream = runCommand({"sh", "-c", "appstreamcli validate --no-net \"$0\" 2>&1", metainfo.string()});
    EXPECT_EQ(appstream.exit_code, 0) << appstream.out;
}

// The search page's light palette, as the end-to-end window test checks it.
constexpr Colour kPageBackground{0xf6, 0xf7, 0xfb};
constexpr Colour kRowText{0x1f, 0x29, 0x37};
// The logo's blue (tools/draw_icons.py).
constexpr Colour kLogoBlue{37, 99, 235};

bool mapsFile(pid_t process, const fs::path& file) {
    std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() > file.string().size() && line.ends_with(" " + file.string())) return true;
    return false;
}

// The plugin helpers the program started, by the files they run.
std::set<fs::path> helpersRunning(pid_t program) {
    std::set<fs::path> files;
    std::error_code ec;
    for (pid_t helper : norvane::test::childProcessesNamed(program, "norvane-plugin"))
        files.insert(fs::read_symlink("/proc/" + std::to_string(helper) + "/exe", ec));
    return files;
}

TEST_F(Package, UnpackedProgramRunsFromItsLayoutAndStartsAtLogOnAsItself) {
    const fs::path root = unpacked(deb);
    const fs::path program = root / "usr/bin/norvane";
    const fs::path module = root / ("usr/lib/" + kMultiarch + "/norvane/norvane-web.so");
    const fs::path helper = root / ("usr/lib/" + kMultiarch + "/norvane/norvane-plugin-host");
    ASSERT_TRUE(fs::exists(program));
    // A plugin in the profile, whose code the program loads into a helper at start.
    const fs::path plugin = pluginsPath() / "upper.vplugin";
    fs::create_directories(plugin);
    std::ofstream(plugin / "info.lua") << "plugin_name = 'upper'\nplugin_version = '1.0'\nplugin_author = 'Tests'\n"
                                          "plugin_bundle_id = 'app.norvane.test.upper'\nplugin_desc = 'for tests'\n";
    std::ofstream(plugin / "main.lua") << "function main(text) return text:upper() end\n";

    norvane::test::XDisplay display;
    Subprocess trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
    std::string panel;
    ASSERT_TRUE(waitFor([&] {
        panel = runCommand({"xdotool", "search", "--classname", "panel"}).out;
        return !panel.empty();
    }));
    panel = panel.substr(0, panel.find('\n'));

    // A fresh profile: this test's HOME, reaching no cloud service and
    // greeting nobody.
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    const fs::path log = norvane::test::TempHome::current()->root() / "program.log";
    Subprocess running({"sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", program.string(), log.string()});
    ASSERT_TRUE(waitFor([&] { return norvane::test::holdsProgramLock(running.pid()) || !running.running(); }, 60s));
    ASSERT_TRUE(running.running()) << readText(log);

    // The tray icon: the panel grows from its empty width and shows the logo.
    wxImage tray;
    const bool trayShown = waitFor(
        [&] {
            const auto geometry = runCommand({"xdotool", "getwindowgeometry", panel}).out;
            if (geometry.find("Geometry: 2x") != std::string::npos) return false;
            const auto shape = runCommand({"xdotool", "getwindowgeometry", "--shell", panel}).out;
            std::map<std::string, int> values;
            for (const auto& line : lines(shape))
                if (const auto equals = line.find('='); equals != std::string::npos)
                    values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
            tray = norvane::test::screenArea(wxRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]));
            return tray.IsOk() && pixelsOf(tray, kLogoBlue, 40) > 10;
        },
        60s);
    norvane::test::saveScreenshot(tray, "package_tray_icon.png");
    EXPECT_TRUE(trayShown) << "no tray icon with the logo's blue";

    // The plugin helper came from the unpacked private folder.
    EXPECT_TRUE(waitFor([&] { return helpersRunning(running.pid()).count(helper) == 1; }, 60s)) << readText(log);

    // A clip to list; once captured the program listens and its hotkeys are there.
    ASSERT_TRUE(norvane::test::copyUntilCaptured("installed from the package")) << readText(log);
    EXPECT_FALSE(mapsFile(running.pid(), module)) << "the web engine was loaded before a window needed it";
    EXPECT_EQ(runCommand({"xdotool", "key", "alt+shift+slash"}).exit_code, 0);
    std::optional<wxRect> window;
    wxImage shown;
    const bool drawn = waitFor(
        [&] {
            window = clientWindowNamed("Velisk搜索");
            if (!window) return false;
            shown = norvane::test::screenArea(*window);
            if (!shown.IsOk() || shown.GetHeight() < 200) return false;
            const wxImage rows = shown.GetSubImage(wxRect(0, 60, shown.GetWidth() / 2, shown.GetHeight() - 120));
            return pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4 &&
                   pixelsOf(rows, kRowText, 8) > 15;
        },
        60s);
    norvane::test::saveScreenshot(shown, "package_search_window.png");
    ASSERT_TRUE(window) << "the search window was not shown\n" << readText(log);
    EXPECT_TRUE(drawn) << "the page is not drawn\n" << readText(log);
    // The module came from the unpacked private folder.
    EXPECT_TRUE(mapsFile(running.pid(), module)) << readText(log);
    // The launcher's StartupWMClass is the class of the program's windows, so
    // the desktop groups them under its entry; the search window, which sets
    // no picture of its own, shows the program's logo.
    const std::string startupClass = desktopValue(root, "StartupWMClass");
    EXPECT_FALSE(startupClass.empty()) << "the launcher names no StartupWMClass";
    const auto searchHints = norvane::test::clientWindowHints("Velisk搜索");
    ASSERT_TRUE(searchHints);
    EXPECT_EQ(searchHints->className, startupClass);
    EXPECT_GE(searchHints->icons.size(), 2u) << "the search window shows no logo";
    norvane::test::keys("Escape");
    EXPECT_TRUE(waitFor([] { return !clientWindowNamed("Velisk搜索"); }, 30s));

    // "开机启动" on the settings window's first page writes an autostart
    // entry that starts this program, where it was unpacked.
    if (!norvane::test::openThroughMenu(1, "设置")) {
        ASSERT_TRUE(norvane::test::shown("设置")) << "设置 did not show the settings window";
        runCommand({"xdotool", "search", "--onlyvisible", "--name", "^设置$", "windowactivate"});
        ASSERT_TRUE(waitFor([] { return norvane::test::active("设置"); }, 30s));
    }
    // The page is drawn (its controls are there), and its first switch has the focus.
    wxImage settings;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto place = clientWindowNamed("设置");
            if (!place) return false;
            settings = norvane::test::screenArea(*place);
            return settings.IsOk() &&
                   pixelsOf(settings, Colour{0, 0, 0}, 0) < settings.GetWidth() * settings.GetHeight() / 2;
        },
        60s));
    norvane::test::keys("space");
    const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "tessaly.desktop";
    ASSERT_TRUE(waitFor([&] { return fs::exists(entry); }, 30s)) << "no autostart entry was written";
    EXPECT_NE(readText(entry).find("\nExec=" + program.string() + "\n"), std::string::npos) << readText(entry);
    // The switch is drawn ticked: its box at the start of the first row
    // fills with the accent colour (a blue).
    const auto drawnTicked = [](const wxImage& now) {
        if (!now.IsOk() || now.GetWidth() < 120 || now.GetHeight() < 110) return false;
        const wxImage box = now.GetSubImage(wxRect(0, 60, 110, 50));
        int blue = 0;
        for (int i = 0; i < box.GetWidth() * box.GetHeight(); ++i) {
            const unsigned char* p = box.GetData() + 3 * i;
            blue += p[2] > 150 && p[0] < 120 && p[2] > p[1] + 40;
        }
        return blue > 40;
    };
    wxImage ticked;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto place = clientWindowNamed("设置");
            if (!place) return false;
            ticked = norvane::test::screenArea(*place);
            return drawnTicked(ticked);
        },
        30s))
        << "the switch was not drawn ticked";
    norvane::test::saveScreenshot(ticked, "package_settings_autostart.png");
    // The settings window is the program's too, and keeps its own picture.
    const auto settingsHints = norvane::test::clientWindowHints("设置");
    ASSERT_TRUE(settingsHints);
    EXPECT_EQ(settingsHints->className, startupClass);
    EXPECT_EQ(settingsHints->icons, (std::vector<std::pair<unsigned long, unsigned long>>{{32, 32}}));

    ::kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait(30s), 0);
}

}  // namespace
