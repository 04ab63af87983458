// The plugin manager window on a real X server: its rows in bundle-id order,
// removing the selected plugin, installing a package chosen in the file
// dialog only once the question about it is answered yes, showing and hiding,
// and the light and dark appearance.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <wx/filedlg.h>
#include <wx/settings.h>

#include "base/digests.h"
#include "core/gui_handoff.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/system_paths.h"
#include "plugins/plugin_fixtures.h"
#include "plugins/plugin_frame.h"
#include "plugins/plugin_state.h"
#include "plugins/unpack_helper.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "ui/settings/about_panel.h"
#include "ui/ui_test_support.h"

namespace {

namespace fs = std::filesystem;
using norvane::test::Appearance;
using norvane::test::press;
using norvane::test::Steps;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;

std::string text(const wxListView* list, long row, int column) { return list->GetItemText(row, column).utf8_string(); }

bool sameColour(const wxColour& a, const wxColour& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Whether the lower half of the picture, below any title bar, holds more than
// a few colours: more than a ground not painted yet.
bool painted(const wxImage& picture) {
    std::set<unsigned> seen;
    const unsigned char* data = picture.GetData();
    const int n = picture.GetWidth() * picture.GetHeight();
    for (int i = n / 2; i < n && seen.size() <= 8; ++i)
        seen.insert(data[3 * i] << 16 | data[3 * i + 1] << 8 | data[3 * i + 2]);
    return seen.size() > 8;
}

// Whether the screen showed the same painted picture of `area` three times in
// a row; `last` holds the latest picture. Read at most every 50 ms: a reading
// takes a while, and a timer that is always due keeps the toolkit from painting.
struct Settling {
    wxImage last;
    int same = 0;
    std::chrono::steady_clock::time_point read;

    bool settled(const wxRect& area) {
        const auto now = std::chrono::steady_clock::now();
        if (now - read < std::chrono::milliseconds(50)) return false;
        const wxImage shown = norvane::test::screenArea(area);
        read = std::chrono::steady_clock::now();
        const bool equal =
            shown.IsOk() && last.IsOk() && shown.GetSize() == last.GetSize() &&
            std::equal(shown.GetData(), shown.GetData() + shown.GetWidth() * shown.GetHeight() * 3, last.GetData());
        same = equal && painted(shown) ? same + 1 : 0;
        last = shown;
        return same >= 3;
    }
};

// A main.lua whose top level leaves a mark in `marker` each time it runs.
std::string markingMain(const fs::path& marker) {
    return "local f = io.open([[" + marker.string() +
           "]], 'a')\nf:write('ran\\n')\nf:close()\n"
           "function main(text) return text end\n";
}

// The box, the file dialog and the raise as the window asks for them: boxes
// noted and answered in turn (wxNO once the answers run out), the chosen files
// given in turn ("" once they run out).
class PluginWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The window's pictures, as the program's start-up registers the handlers.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        registry = clip::plugin::state::instance();
        for (const auto& [id, loaded] : std::map<std::string, clip::plugin::plugin*>(registry->plugins()))
            registry->uninstall(id);
        DesktopHooks hooks;
        hooks.messageBox = [this](const wxString& message, const wxString& caption, long style, wxWindow* parent) {
            boxes.push_back({message.utf8_string(), caption.utf8_string(), style, parent});
            if (answers.empty()) return static_cast<int>(wxNO);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
        hooks.chooseFile = [this](wxWindow* parent, const wxString& message, const wxString& folder,
                                  const wxString& wildcard) {
            dialogs.push_back({message.utf8_string(), folder.utf8_string(), wildcard.utf8_string(), parent});
            if (chosen.empty()) return wxString();
            const wxString path = wxString::FromUTF8(chosen.front().string());
            chosen.pop_front();
            return path;
        };
        hooks.raise = [this](wxTopLevelWindow* window) { raised.push_back(window); };
        previous = setDesktopHooks(std::move(hooks));
        frame = PluginFrame::instance();
        frame->refreshList();
    }
    void TearDown() override {
        if (frame->IsShown()) frame->Show(false);
        setDesktopHooks(std::move(previous));
        // No removal is still under way when the test's folders go.
        temporaryFolderEmpties();
    }

    static fs::path home() { return norvane::test::TempHome::current()->root(); }
    fs::path pluginsFolder() const { return registry->plugins_folder(); }
    fs::path installedFolder(const std::string& id) const { return pluginsFolder() / (md5Hex(id) + ".vplugin"); }
    // The folders the registry drops are removed off the GUI thread: whether
    // the temporary folder comes to hold nothing, within a generous bound.
    bool temporaryFolderEmpties() const {
        return waitUntil([&] { return entriesOf(registry->temporary_folder()).empty(); }, std::chrono::minutes(2));
    }

    // A package file holding one plugin.
    static fs::path package(const std::string& file, const std::string& info, const std::string& main) {
        const fs::path path = home() / file;
        norvane::test::writeText(path, norvane::test::pluginPackage("p.vplugin", info, main));
        return path;
    }
    // Installs through "+" with `answer` to the question.
    void installThroughWindow(const fs::path& path, int answer) {
        chosen.push_back(path);
        answers.push_back(answer);
        press(frame->installButton());
    }
    // Plugin folders put in place as an earlier start would have left them, then scanned.
    void installed(const std::vector<std::pair<std::string, std::string>>& plugins) {
        for (const auto& [id, name] : plugins)
            norvane::test::writePluginFolder(pluginsFolder() / (id + ".vplugin"),
                                             norvane::test::infoLua(id, name, "2.0", "作者 " + name, "说明 " + name),
                                             "function main(text) return text end\n");
        registry->load_plugins();
        frame->refreshList();
    }
    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (long row = 0; row < frame->list()->GetItemCount(); ++row)
            ids.push_back(frame->rowIds().at(static_cast<size_t>(frame->list()->GetItemData(row))));
        return ids;
    }
    void showOnScreen() {
        frame->Show(true);
        ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen(); }));
    }

    struct Box {
        std::string message, caption;
        long style;
        wxWindow* parent;
    };
    struct FileDialog {
        std::string message, folder, wildcard;
        wxWindow* parent;
    };
    clip::plugin::state* registry = nullptr;
    PluginFrame* frame = nullptr;
    std::deque<int> answers;
    std::deque<fs::path> chosen;
    std::vector<Box> boxes;
    std::vector<FileDialog> dialogs;
    std::vector<wxTopLevelWindow*> raised;
    DesktopHooks previous;
};

}  // namespace

TEST_F(PluginWindow, IsMadeHiddenWithItsControls) {
    EXPECT_EQ(PluginFrame::instance(), frame);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Velisk插件");
    EXPECT_EQ(frame->GetClientSize(), frame->FromDIP(wxSize(800, 450)));
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(frame->HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(frame->HasFlag(wxMAXIMIZE_BOX));
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetSize(), wxSize(64, 64));

    wxListView* list = frame->list();
    ASSERT_TRUE(list->InReportView());
    ASSERT_EQ(list->GetColumnCount(), 4);
    const char* titles[] = {"名字", "描述", "版本", "作者"};
    for (int column = 0; column < 4; ++column) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(list->GetColumn(column, item));
        EXPECT_EQ(item.GetText().utf8_string(), titles[column]);
        EXPECT_EQ(list->GetColumnWidth(column), list->GetClientSize().x / 4) << column;
    }
    wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->GetImageCount(), 1);
    EXPECT_EQ(images->GetSize(), frame->FromDIP(wxSize(24, 24)));

    EXPECT_EQ(frame->installButton()->GetLabel(), "+");
    EXPECT_EQ(frame->installButton()->GetSize(), frame->FromDIP(wxSize(100, 80)));
    EXPECT_EQ(frame->removeButton()->GetLabel(), "-");
    EXPECT_EQ(frame->removeButton()->GetSize(), frame->FromDIP(wxSize(100, 20)));
    // The list takes what the column of buttons leaves.
    EXPECT_GT(list->GetSize().x, frame->GetClientSize().x - frame->FromDIP(130));
    EXPECT_LT(list->GetRect().GetRight(), frame->installButton()->GetPosition().x);
    EXPECT_EQ(frame->link()->GetLabel().utf8_string(), "下载插件");
    EXPECT_EQ(frame->engineText()->GetLabel().utf8_string(), "插件引擎版本:1.3");
    EXPECT_LT(frame->link()->GetPosition().y, frame->engineText()->GetPosition().y);
}

TEST_F(PluginWindow, TheDownloadLinkLeadsToTheDeveloperPage) {
    SettingsStore& settings = SettingsStore::instance();
    EXPECT_EQ(PluginFrame::developerPage(), std::string(AboutPanel::kBuiltInHomePage) + "developer/");
    settings.setString(SettingKeys::init_homepage, "https://home.example.org");
    EXPECT_EQ(PluginFrame::developerPage(), "https://home.example.org/developer/");
    settings.setString(SettingKeys::init_developer, "https://dev.example.org/plugins/");
    EXPECT_EQ(PluginFrame::developerPage(), "https://dev.example.org/plugins/");

    // The service's reply may come after the window was made: showing reads it again.
    showOnScreen();
    EXPECT_EQ(frame->link()->GetURL().utf8_string(), "https://dev.example.org/plugins/");
}

TEST_F(PluginWindow, ListsByBundleIdAndRemovesTheSelectedPlugin) {
    installed({{"b.id", "Bee"}, {"a.id", "Ant"}});
    wxListView* list = frame->list();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"a.id", "b.id"}));
    EXPECT_EQ(text(list, 0, 0), "Ant");
    EXPECT_EQ(text(list, 0, 1), "说明 Ant");
    EXPECT_EQ(text(list, 0, 2), "2.0");
    EXPECT_EQ(text(list, 0, 3), "作者 Ant");
    EXPECT_EQ(text(list, 1, 0), "Bee");

    showOnScreen();
    {
        // Where the window manager put the window, which the toolkit may not know yet.
        Settling picture;
        ASSERT_TRUE(waitUntil([&] {
            const auto area = norvane::test::clientWindowNamed(PluginFrame::kTitle);
            return area && picture.settled(*area);
        }));
        norvane::test::saveScreenshot(picture.last, "plugin_window_two_plugins.png");
    }

    // Nothing selected: "-" removes nothing.
    press(frame->removeButton());
    EXPECT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(registry->plugins().size(), 2u);

    const fs::path antFolder = registry->find("a.id")->folder();
    ASSERT_TRUE(fs::exists(antFolder));
    list->Select(0);
    press(frame->removeButton());
    EXPECT_EQ(registry->find("a.id"), nullptr);
    EXPECT_NE(registry->find("b.id"), nullptr);
    EXPECT_FALSE(fs::exists(antFolder));
    EXPECT_EQ(rowIds(), std::vector<std::string>{"b.id"});
    EXPECT_EQ(text(list, 0, 0), "Bee");
    EXPECT_TRUE(boxes.empty()) << "removing asks nothing";
}

TEST_F(PluginWindow, InstallsAChosenPackageOnlyWhenTheQuestionIsAnsweredYes) {
    const fs::path marker = home() / "ran.txt";
    const fs::path file =
        package("tool.vpx", norvane::test::infoLua("org.example.tool", "工具", "1.2", "某人"), markingMain(marker));
    const struct {
        const char* name;
        int answer;
        bool installs;
    } cases[] = {{"no", wxNO, false}, {"the box closed", wxCANCEL, false}, {"yes", wxYES, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        dialogs.clear();
        installThroughWindow(file, c.answer);

        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].message, "选择Velisk插件文件");
        // The home folder, not the program's working folder.
        EXPECT_EQ(dialogs[0].folder, std::string(std::getenv("HOME")));
        EXPECT_EQ(dialogs[0].wildcard, "Velisk插件文件(*.vpx)|*.vpx");
        EXPECT_EQ(dialogs[0].parent, frame);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "安装插件");
        EXPECT_EQ(boxes[0].parent, frame);
        EXPECT_TRUE(boxes[0].style & wxYES_NO);
        for (const char* shown : {"工具", "某人", "1.2", "org.example.tool", "权限"})
            EXPECT_NE(boxes[0].message.find(shown), std::string::npos) << shown << " in " << boxes[0].message;

        // A declined package runs nothing and leaves nothing behind.
        EXPECT_TRUE(temporaryFolderEmpties());
        EXPECT_EQ(fs::exists(marker), c.installs);
        EXPECT_EQ(fs::exists(installedFolder("org.example.tool")), c.installs);
        EXPECT_EQ(entriesOf(pluginsFolder()).size(), c.installs ? 1u : 0u);
        EXPECT_EQ(rowIds(), c.installs ? std::vector<std::string>{"org.example.tool"} : std::vector<std::string>{});
    }
    EXPECT_EQ(text(frame->list(), 0, 0), "工具");
    EXPECT_EQ(text(frame->list(), 0, 3), "某人");
}

// The toolkit's dialog as the window's chooser makes it, read without showing
// it: it starts in the folder it is given, which is not the working folder.
TEST_F(PluginWindow, TheToolkitsFileDialogStartsInTheFolderItIsGiven) {
    const fs::path userHome(std::getenv("HOME"));
    const fs::path work = home() / "work";
    fs::create_directories(work);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    const auto dialog =
        openFileDialog(frame, wxString::FromUTF8("选择Velisk插件文件"), wxString::FromUTF8(userHome.string()),
                       wxString::FromUTF8("Velisk插件文件(*.vpx)|*.vpx"));
    EXPECT_EQ(dialog->GetDirectory().utf8_string(), userHome.string());
    EXPECT_EQ(dialog->GetMessage().utf8_string(), "选择Velisk插件文件");
    EXPECT_EQ(dialog->GetWildcard().utf8_string(), "Velisk插件文件(*.vpx)|*.vpx");
    EXPECT_TRUE(dialog->HasFlag(wxFD_OPEN));
    EXPECT_TRUE(dialog->HasFlag(wxFD_FILE_MUST_EXIST));
}
TEST_F(PluginWindow, NothingChangesWhenNoUsablePackageIsChosen) {
    installed({{"a.id", "Ant"}});
    const struct {
        const char* name;
        fs::path chosen;
    } cases[] = {
        {"the dialog cancelled", ""},
        {"a file that is gone", home() / "gone.vpx"},
        {"a file that is not a package", home() / "note.vpx"},
    };
    norvane::test::writeText(home() / "note.vpx", "not a zip archive");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        if (!c.chosen.empty()) chosen.push_back(c.chosen);
        press(frame->installButton());
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(rowIds(), std::vector<std::string>{"a.id"});
        EXPECT_EQ(entriesOf(pluginsFolder()), std::vector<std::string>{"a.id.vplugin"});
        EXPECT_TRUE(temporaryFolderEmpties());
    }
}

TEST_F(PluginWindow, ReinstallingABundleIdKeepsOneRowWithTheNewTexts) {
    const std::string id = "org.example.same";
    installThroughWindow(package("v1.vpx", norvane::test::infoLua(id, "旧名字", "1.0", "甲", "旧的"), ""), wxYES);
    ASSERT_EQ(rowIds(), std::vector<std::string>{id});
    installThroughWindow(package("v2.vpx", norvane::test::infoLua(id, "新名字", "2.0", "乙", "新的"), ""), wxYES);
    ASSERT_EQ(rowIds(), std::vector<std::string>{id});
    wxListView* list = frame->list();
    EXPECT_EQ(text(list, 0, 0), "新名字");
    EXPECT_EQ(text(list, 0, 1), "新的");
    EXPECT_EQ(text(list, 0, 2), "2.0");
    EXPECT_EQ(text(list, 0, 3), "乙");
    EXPECT_EQ(entriesOf(pluginsFolder()), std::vector<std::string>{md5Hex(id) + ".vplugin"});
}

TEST_F(PluginWindow, AReplacementThatFailsKeepsTheOldRowAndTheQuestionShowsNoFakeLines) {
    const std::string id = "org.example.kept";
    installThroughWindow(package("v1.vpx", norvane::test::infoLua(id, "旧名字", "1.0", "甲"),
                                 "function main(t) return 'old ' .. t end\n"),
                         wxYES);
    ASSERT_EQ(rowIds(), std::vector<std::string>{id});
    boxes.clear();
    // Its name tries to add a line to the question; it loads only where it is unpacked.
    installThroughWindow(package("v2.vpx", norvane::test::infoLua(id, "新\n标识: someone.else\r", "2.0", "乙"),
                                 "if not debug.getinfo(1, 'S').source:find('/Library/tmp/', 1, true) then "
                                 "error('not here') end\nfunction main(t) return 'new ' .. t end\n"),
                         wxYES);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].message.find("名字: 新标识: someone.else\n"), std::string::npos) << boxes[0].message;
    EXPECT_EQ(rowIds(), std::vector<std::string>{id});
    EXPECT_EQ(text(frame->list(), 0, 0), "旧名字");
    ASSERT_NE(registry->get(id), nullptr);
    EXPECT_EQ(registry->get(id)->run("x"), "old x");
    EXPECT_EQ(entriesOf(pluginsFolder()), std::vector<std::string>{md5Hex(id) + ".vplugin"});
    EXPECT_TRUE(temporaryFolderEmpties());
}

// A plugin that describes itself at length and with marks that reorder text
// or break lines: the question shows its texts without them, and the row
// shows them cut to the caps.
TEST_F(PluginWindow, TheQuestionAndTheRowShowLongOrTrickyTextsCutAndWithoutFakeLines) {
    // Making texts of megabytes takes a while on a busy machine; the time is not what is tested.
    clip::plugin::budget generous;
    generous.seconds = 30;
    clip::plugin::plugin::set_budget(generous);
    struct Restore {
        ~Restore() { clip::plugin::plugin::set_budget({}); }
    } restore;
    const std::string id = "org.example.loud";
    const std::string info = norvane::test::infoLua(id, "", "1.0",
                                                    "\xe2\x80\xae"
                                                    "emos\xe2\x80\xa9"
                                                    "作者: 乙") +
                             "plugin_name = '名' .. ('字'):rep(1024 * 1024)\n"
                             "plugin_desc = ('d'):rep(10 * 1024 * 1024)\n";
    installThroughWindow(package("loud.vpx", info, "function main(t) return t end\n"), wxYES);
    ASSERT_EQ(boxes.size(), 1u);
    std::string name;
    for (int i = 0; i < 85; ++i) name += i == 0 ? "名" : "字";
    EXPECT_NE(boxes[0].message.find("名字: " + name + "\n作者: emos作者: 乙\n"), std::string::npos)
        << boxes[0].message.substr(0, 2000);
    ASSERT_EQ(rowIds(), std::vector<std::string>{id});
    EXPECT_EQ(text(frame->list(), 0, 0), name);
    EXPECT_EQ(text(frame->list(), 0, 1), std::string(4096, 'd'));
}

TEST_F(PluginWindow, ShowingRestoresTheSizeAndRaisesClosingHides) {
    showOnScreen();
    ASSERT_EQ(raised, std::vector<wxTopLevelWindow*>{frame});
    frame->SetClientSize(frame->FromDIP(wxSize(500, 300)));
    ASSERT_TRUE(waitUntil([&] { return frame->GetClientSize() == frame->FromDIP(wxSize(500, 300)); }));

    frame->Close();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(frame->IsBeingDeleted());
    EXPECT_EQ(PluginFrame::instance(), frame);

    showOnScreen();
    EXPECT_EQ(raised.size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return frame->GetClientSize() == frame->FromDIP(wxSize(800, 450)); }));
}

// Closed with its close box (a click on the window manager's title bar, which
// then asks the window to close) and opened again, three times: each time the
// X window maps at 800 x 450 DIP and asks the window manager for no other
// size. The toolkit hears of the frame the manager puts around the window at
// each show and takes away at each hide; each step waits until it has.
TEST_F(PluginWindow, ClosedWithItsCloseBoxItOpensAgainAtItsSize) {
    const wxSize dip = frame->FromDIP(wxSize(800, 450));
    const std::string wanted = std::to_string(dip.x) + "x" + std::to_string(dip.y);
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        showOnScreen();
        const NativeWindow window = nativeWindowOf(frame);
        ASSERT_NE(window, 0u);
        // Mapped by the window manager with its title bar, and heard of by the toolkit.
        std::optional<wxPoint> box;
        ASSERT_TRUE(waitUntil([&] {
            box = norvane::test::closeBoxOf(PluginFrame::kTitle);
            return box && frame->GetSize() != frame->GetClientSize();
        })) << "no frame around it";
        const norvane::test::WindowSizes sizes = norvane::test::windowSizesOf(window);
        EXPECT_EQ(sizes.window, wanted);
        EXPECT_EQ(sizes.smallest, wanted);
        EXPECT_EQ(sizes.largest, wanted);

        // No --sync: it waits for a motion, which never comes when the pointer
        // is already there; the server takes the move and the click in order.
        ASSERT_EQ(norvane::test::runCommand(
                      {"xdotool", "mousemove", std::to_string(box->x), std::to_string(box->y), "click", "1"})
                      .exit_code,
                  0);
        ASSERT_TRUE(waitUntil([&] {
            return !frame->IsShown() && !norvane::test::managedByWindowManager(window) &&
                   frame->GetSize() == frame->GetClientSize();
        })) << "not closed";
        EXPECT_FALSE(frame->IsBeingDeleted());
    }
}

TEST_F(PluginWindow, TheAppearanceSwapsTheTextColourAndKeepsTheRows) {
    installed({{"b.id", "Bee"}, {"a.id", "Ant"}});
    showOnScreen();
    const struct {
        Appearance appearance;
        wxColour text;
    } cases[] = {{Appearance::PreferDark, *wxWHITE}, {Appearance::Light, *wxBLACK}};
    for (const auto& c : cases) {
        switchAppearance(c.appearance);
        ASSERT_TRUE(waitUntil([&] { return sameColour(frame->list()->GetForegroundColour(), c.text); }));
        EXPECT_TRUE(sameColour(frame->GetForegroundColour(), c.text));
        EXPECT_TRUE(sameColour(frame->list()->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
        EXPECT_EQ(rowIds(), (std::vector<std::string>{"a.id", "b.id"}));
        EXPECT_EQ(text(frame->list(), 0, 0), "Ant");
    }
}

// The real question box, as GTK shows it over the window; closed from a timer.
TEST_F(PluginWindow, TheRealQuestionBoxIsAskedBeforeInstalling) {
    const fs::path marker = home() / "ran.txt";
    const fs::path file = package("tool.vpx", norvane::test::infoLua("org.example.tool", "文字工具", "1.2", "某位作者"),
                                  markingMain(marker));
    DesktopHooks hooks;
    hooks.chooseFile = [&](wxWindow*, const wxString&, const wxString&, const wxString&) {
        return wxString::FromUTF8(file.string());
    };
    const DesktopHooks mine = setDesktopHooks(hooks);
    showOnScreen();

    const auto openBox = []() -> GtkWidget* {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next)
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
                found = GTK_WIDGET(it->data);
        g_list_free(windows);
        return found;
    };
    std::string title;
    std::vector<std::string> buttons;
    Settling picture;
    Steps steps;
    steps.then([&] { return openBox() != nullptr; },
               [&] {
                   GtkWidget* box = openBox();
                   const char* shownTitle = gtk_window_get_title(GTK_WINDOW(box));
                   title = shownTitle != nullptr ? shownTitle : "";
                   for (const auto response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
                       GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
                       const char* label = button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
                       buttons.push_back(label != nullptr ? label : "");
                   }
               });
    // Taken once the screen has shown the same box three times in a row.
    steps.then(
        [&] {
            GdkRectangle area{};
            gdk_window_get_frame_extents(gtk_widget_get_window(openBox()), &area);
            return picture.settled(wxRect(area.x, area.y, area.width, area.height));
        },
        [&] {
            norvane::test::saveScreenshot(picture.last, "plugin_install_question.png");
            gtk_dialog_response(GTK_DIALOG(openBox()), GTK_RESPONSE_NO);
        });
    steps.start([&] {
        if (GtkWidget* box = openBox()) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    });
    press(frame->installButton());
    setDesktopHooks(mine);

    EXPECT_TRUE(steps.done());
    EXPECT_EQ(title, "安装插件");
    EXPECT_EQ(buttons, (std::vector<std::string>{"是", "否"}));
    EXPECT_TRUE(registry->plugins().empty());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(temporaryFolderEmpties());
}

// While a package is unpacked the window's GUI thread goes on serving events.
// The helper is held until a call handed to the GUI thread once it runs has
// run: only a thread that serves its events lets the hold end before the
// generous deadline. Meanwhile "+" and "-" start nothing. A helper that never
// ends is given up, and nothing of its package is left.
TEST_F(PluginWindow, TheGuiThreadServesEventsWhileAPackageIsUnpacked) {
    installed({{"a.id", "Ant"}});
    frame->list()->Select(0);
    const fs::path marker = home() / "ran.txt";
    const fs::path file =
        package("tool.vpx", norvane::test::infoLua("org.example.tool", "工具", "1.2", "某人"), markingMain(marker));
    const fs::path real = helperProgramPath("norvane-plugin-unpack");
    ASSERT_FALSE(real.empty());
    const fs::path release = home() / "release";
    const fs::path held = home() / "held-unpack";
    norvane::test::writeText(held, "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.01; done\nexec '" +
                                       real.string() + "' \"$@\"\n");
    const fs::path stuck = home() / "stuck-unpack";
    norvane::test::writeText(stuck, "#!/bin/sh\nmkdir \"$2/partial.vplugin\"\nexec sleep 3600\n");
    for (const fs::path& script : {held, stuck}) fs::permissions(script, fs::perms::owner_all);

    const struct {
        const char* name;
        fs::path program;
        std::chrono::milliseconds deadline;
        bool installs;
    } cases[] = {{"held until a call on the GUI thread ends the hold", held, std::chrono::minutes(2), true},
                 // Roomy, so that the call runs within it on a busy machine too.
                 {"never ends", stuck, std::chrono::seconds(10), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        dialogs.clear();
        bool served = false;
        bool servedWhileInstalling = false;
        const auto previous = clip::plugin::set_unpack_seam({c.deadline, c.program, [&](pid_t) {
                                                                 runOnGuiThread([&] {
                                                                     served = true;
                                                                     servedWhileInstalling = registry->installing();
                                                                     // Neither starts anything while the package is
                                                                     // unpacked.
                                                                     press(frame->installButton());
                                                                     press(frame->removeButton());
                                                                     norvane::test::writeText(release, "");
                                                                 });
                                                             }});
        installThroughWindow(file, wxYES);
        clip::plugin::set_unpack_seam(previous);
        // A call not served during the installation still runs afterwards.
        ASSERT_TRUE(waitUntil([&] { return served; }));

        EXPECT_TRUE(servedWhileInstalling);
        EXPECT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(boxes.size(), c.installs ? 1u : 0u);
        EXPECT_EQ(fs::exists(marker), c.installs);
        EXPECT_EQ(rowIds(), c.installs ? (std::vector<std::string>{"a.id", "org.example.tool"})
                                       : std::vector<std::string>{"a.id"});
        EXPECT_TRUE(temporaryFolderEmpties());
        fs::remove(release);
        fs::remove(marker);
        registry->uninstall("org.example.tool");
    }
}

// A folder the window's "-" or "+" drops (the removed plugin's folder, the
// work folder of an installation) has left its place when the press returns;
// while its removal is held the GUI thread serves events and the window
// answers, and once let go the folder is removed.
TEST_F(PluginWindow, TheWindowAnswersWhileADroppedFolderIsRemoved) {
    installed({{"a.id", "Ant"}, {"b.id", "Bee"}});
    // The removed plugin's folder holds many folders, as a plugin's own may.
    for (int i = 0; i < 2000; ++i) fs::create_directories(pluginsFolder() / "a.id.vplugin" / "d" / std::to_string(i));
    const fs::path file = package("tool.vpx", norvane::test::infoLua("org.example.tool", "工具"), "");
    showOnScreen();
    const struct {
        const char* name;
        std::function<void()> press;
        fs::path left;  // empty: the work folder, in the temporary folder
        std::vector<std::string> rows;
    } cases[] = {
        {"\"-\" on a plugin",
         [&] {
             frame->list()->Select(0);
             press(frame->removeButton());
         },
         pluginsFolder() / "a.id.vplugin",
         {"b.id"}},
        {"\"+\" with a package", [&] { installThroughWindow(file, wxYES); }, {}, {"b.id", "org.example.tool"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        norvane::test::HeldRemovals held;
        c.press();
        // Moved into the temporary folder before the press returned.
        ASSERT_EQ(entriesOf(registry->temporary_folder()).size(), 1u);
        const std::vector<norvane::test::HeldRemovals::Dropped> dropped = held.reached(1);
        ASSERT_EQ(dropped.size(), 1u);
        const fs::path left = c.left.empty() ? registry->temporary_folder() / dropped[0].was.filename() : c.left;
        EXPECT_EQ(dropped[0].was, left);
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::is_directory(dropped[0].is));
        EXPECT_EQ(rowIds(), c.rows);

        // Handed over from another thread, a call runs on the GUI thread while the removal is held.
        bool served = false;
        std::thread([&] { runOnGuiThread([&] { served = true; }); }).join();
        EXPECT_TRUE(waitUntil([&] { return served; }));
        EXPECT_TRUE(fs::is_directory(dropped[0].is));

        held.letGo();
        EXPECT_TRUE(temporaryFolderEmpties());
        EXPECT_FALSE(fs::exists(dropped[0].is));
    }
}
