// The start-up sequence on a profile left by earlier versions: its order shows
// in what each step finds of the steps before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>
#include <wx/taskbar.h>

#include "app/data_upgrade.h"
#include "app/my_app.h"
#include "app/startup_check.h"
#include "app/startup_store.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/local_container.h"
#include "compat/sqlite/sqlite.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "core/system_proxy.h"
#include "menu/menu_services.h"
#include "platform/registry_tree.h"
#include "search/old_search_frame.h"
#include "search/search_frame.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"
#include "store/simple_tokenizer.h"
#include "store/store_gate.h"
#include "support/event_loop.h"
#include "support/foreign_container.h"

namespace fs = std::filesystem;

namespace {

const std::string kContent = "clip of an earlier version";

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The profile as an earlier generation left it: legacy settings naming the
// device, and the data folder in the Documents folder with a plain legacy
// database, a plain data file and the working folders of that time.
void makeEarlierProfile() {
    RegistryKey legacy("Software\\torvemish\\vorra-lind");
    ASSERT_TRUE(legacy.setValue("deviceToken", "legacy-device-id"));

    const fs::path old = oldDataFolderPath();
    fs::create_directories(old);
    {
        sqlite::database d((old / "clipboard.db").string());
        d << "create table History (content TEXT NOT NULL, timeStamp REAL NOT NULL DEFAULT 0, deviceName TEXT, "
             "file_hash TEXT NOT NULL, type TEXT, history_id INTEGER NOT NULL DEFAULT 0, file_id INTEGER NOT NULL "
             "DEFAULT 0, file_ready INTEGER NOT NULL DEFAULT 0, file_name TEXT, change_timestamp INTEGER NOT NULL "
             "DEFAULT 0, local_file_ok INTEGER NOT NULL DEFAULT 0, file_size REAL NOT NULL DEFAULT 0);";
        d << "insert into History values (?, 1600000000, 'old pc', ?, 'text_txt', 0, 0, 0, NULL, 0, 1, 26);" << kContent
          << md5Hex(kContent);
    }
    writeBytes(old / "Library" / "files" / md5Hex(kContent), kContent);
    writeBytes(old / "Library" / "encrypt" / "e", "x");
    writeBytes(old / "Library" / "zip" / "z", "x");
    writeBytes(old / "Library" / "tmp" / "left-over", "x");
}

// The application object made beside the test program's own, which stays the
// toolkit's current one. Its start-up request goes to a closed loopback port.
MyApp* makeApp() {
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    wxAppConsole* current = wxApp::GetInstance();
    auto* app = new MyApp;
    wxApp::SetInstance(current);
    return app;
}

}  // namespace

TEST(ProgramStartUp, StepsFindTheEffectsOfTheStepsBeforeThem) {
    makeEarlierProfile();
    registerSimpleExtension();  // done by the process entry
    ::setenv("https_proxy", "http=proxy.lan:3128", 1);
    ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--from-outside", 1);

    // The removal of what "tmp" held waits here until the test lets it go.
    const fs::path hold = currentDataFolderPath().parent_path() / "hold-removal";
    writeBytes(hold, "held");
    ::setenv("NORVANE_TEST_HOLD_TEMP_REMOVAL", hold.c_str(), 1);

    MyApp* app = makeApp();
    ASSERT_TRUE(app->OnInit());
    ::setenv("https_proxy", "later.lan:1", 1);
    // The store's steps run beside the rest of start-up.
    ASSERT_TRUE(waitForStoreSteps(std::chrono::seconds(60)));
    EXPECT_EQ(storeGate::state(), storeGate::State::ready);

    // 1 before 8: the clip store opened in the moved folder and took over its legacy rows.
    EXPECT_FALSE(fs::exists(oldDataFolderPath()));
    EXPECT_EQ(dbkeeper::count(), 1);
    // 7 before 8: the store's key comes from the device id of the legacy settings.
    EXPECT_EQ(AppInfo::deviceId(), "legacy-device-id");
    // 8 before 9: the upgrade found the migrated row and re-wrote its plain file.
    EXPECT_EQ(*localDecryptFile(filesV1Path(md5Hex(kContent))), kContent);
    EXPECT_FALSE(fs::exists(libraryPath("files", false)));
    EXPECT_FALSE(fs::exists(libraryPath("encrypt", false)));
    EXPECT_TRUE(SettingsStore::instance().getBool("update::merged::3.1.0", false));
    // 8 before 10: the legacy database, moved into "tmp" by the store, is moved
    // aside with the rest of "tmp" before the store opens to the program, and
    // removed afterwards; the gate does not wait for that.
    EXPECT_FALSE(fs::exists(dataPath("clipboard.db")));
    const fs::path tmp = libraryPath("tmp", false);
    std::vector<fs::path> inTmp;
    for (const auto& entry : fs::directory_iterator(tmp)) inTmp.push_back(entry.path());
    ASSERT_EQ(inTmp.size(), 1u);
    EXPECT_EQ(inTmp[0].filename().string().rfind("dropped-", 0), 0u) << inTmp[0];
    std::vector<std::string> moved;
    for (const auto& entry : fs::directory_iterator(inTmp[0])) moved.push_back(entry.path().filename().string());
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_TRUE(moved[0].size() > 3 && moved[0].find_first_not_of("0123456789") == moved[0].size() - 3 &&
                moved[0].substr(moved[0].size() - 3) == ".db")
        << moved[0];
    EXPECT_EQ(moved[1], "left-over");
    fs::remove(hold);
    const auto removed = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(inTmp[0]) && std::chrono::steady_clock::now() < removed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(inTmp[0]));
    EXPECT_TRUE(fs::is_empty(tmp));

    // Indexing picked up the migrated clip.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clip::Searchwrapper::search("earlier")->empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto found = clip::Searchwrapper::search("earlier");
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().file_hash, md5Hex(kContent));

    // The steps in between.
    EXPECT_EQ(systemProxy(), "http://proxy.lan:3128");
    EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), webViewFlagList());
    EXPECT_NE(std::string(std::setlocale(LC_CTYPE, nullptr)).find("zh_CN"), std::string::npos);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_JPEG), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_GIF), nullptr);
    ASSERT_NE(app->trayIcon, nullptr);
    EXPECT_TRUE(app->trayIcon->IsIconInstalled());

    app->OnExit();
    EXPECT_FALSE(app->trayIcon->IsIconInstalled());
}

TEST(ProgramStartUp, WebViewsGetTheSixteenFlags) {
    const std::string flags = webViewFlagList();
    const char* const expected[] = {
        "--enable-features=msWebView2EnableDraggableRegions",
        "--disable-cache",
        "--disk-cache-size=1",
        "--media-cache-size=1",
        "--disable-application-cache",
        "--disable-offline-load-stale-cache",
        "--disable-extensions",
        "--disable-component-update",
        "--disable-background-networking",
        "--disable-sync",
        "--disable-features=RendererCodeIntegrity",
        "--disable-gpu",
        "--inprivate",
        "--disable-features=ServiceWorker",
        "--disable-component-update",
        "--aggressive-cache-discard",
    };
    std::string joined;
    for (const char* flag : expected) joined.append(flag).append(" ");
    EXPECT_EQ(flags, joined);
}

TEST(ProgramStartUp, AProfileOfTheCurrentLayoutIsLeftAsItIs) {
    registerSimpleExtension();
    fs::create_directories(oldDataFolderPath() / "Library");
    writeBytes(currentDataFolderPath() / "Library" / "plugins" / "kept", "x");

    MyApp* app = makeApp();
    ASSERT_TRUE(app->OnInit());
    ASSERT_TRUE(waitForStoreSteps(std::chrono::seconds(60)));

    // Both folders existed: the one in the Documents folder is not touched.
    EXPECT_TRUE(fs::exists(oldDataFolderPath() / "Library"));
    EXPECT_TRUE(fs::exists(libraryPath("plugins", false) / "kept"));
    EXPECT_TRUE(fs::exists(dataPath("clip.db")));
    EXPECT_EQ(dbkeeper::count(), 0);
    app->OnExit();
}

// A data file's write cut short by a kill left its empty temporary file.
TEST(ProgramStartUp, ALeftoverOfAnInterruptedWriteIsGoneAfterAStart) {
    registerSimpleExtension();
    const fs::path files = currentDataFolderPath() / "Library" / "files_v1";
    const fs::path leftover = files / (".part-" + md5Hex("cut short"));
    const fs::path other = files / "notes.part-kept";
    writeBytes(leftover, "");
    writeBytes(other, "x");

    MyApp* app = makeApp();
    ASSERT_TRUE(app->OnInit());
    ASSERT_TRUE(waitForStoreSteps(std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(other));
    app->OnExit();
}

// With a search window shown, the popup hotkey hides the native search
// window first, then the web one.
TEST(ProgramStartUp, ThePopupHotkeyHidesTheNativeSearchWindowFirst) {
    registerSimpleExtension();
    MyApp* app = makeApp();
    ASSERT_TRUE(app->OnInit());
    ASSERT_TRUE(waitForStoreSteps(std::chrono::seconds(60)));
    // Kept by the handlers, which outlive this test's body.
    auto hidden = std::make_shared<std::vector<std::string>>();
    const std::pair<wxFrame*, std::string> windows[] = {{SearchFrame::instance(), "web"},
                                                        {OldSearchFrame::instance(), "native"}};
    for (const auto& [window, name] : windows)
        window->Bind(wxEVT_SHOW, [hidden, name = name](wxShowEvent& event) {
            if (!event.IsShown()) hidden->push_back(name);
            event.Skip();
        });
    // Both shown, with no event handled in between: neither has lost the focus yet.
    SearchFrame::instance()->Show(true);
    OldSearchFrame::instance()->Show(true);
    ASSERT_TRUE(menuServices().hideSearchWindows());
    EXPECT_TRUE(norvane::test::waitUntil([&] { return hidden->size() >= 2; }));
    EXPECT_EQ(*hidden, (std::vector<std::string>{"native", "web"}));
    app->OnExit();
}

TEST(ProgramStartUp, AnUnreadableDeviceIdStopsStartUpBeforeItsFirstStep) {
    // A profile waiting for the data-folder move and the legacy migration,
    // whose settings a build with another master key sealed.
    makeEarlierProfile();
    norvane::test::storeUnderOtherMasterKey(SettingKeys::device_id, "0123456789abcdef0123456789abcdef");
    const fs::path idFile = RegistryKey("Software\\Norvane\\clipboard").folder() / md5Hex(SettingKeys::device_id);
    const std::string storedId = readBytes(idFile);
    std::vector<std::string> shown;
    setStartupNotice([&](const std::string& message) { shown.push_back(message); });

    MyApp* app = makeApp();
    EXPECT_FALSE(app->OnInit());

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("device::id"), std::string::npos) << shown[0];
    EXPECT_NE(startupExitStatus(), 0);
    EXPECT_TRUE(fs::exists(oldDataFolderPath() / "clipboard.db")) << "not moved";
    EXPECT_FALSE(fs::exists(currentDataFolderPath()));
    EXPECT_TRUE(RegistryKey("Software\\torvemish\\vorra-lind").hasValue("deviceToken")) << "not migrated";
    EXPECT_EQ(readBytes(idFile), storedId);
    EXPECT_EQ(app->trayIcon, nullptr);
}
