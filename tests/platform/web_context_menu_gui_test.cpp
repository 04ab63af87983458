// The web view's right-click menu on a real page: trimmed to the four editing
// entries, the submenu only on selected text, and a chosen entry receiving
// the selection.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include "platform/web_context_menu.h"
#include "platform/x_windows.h"
#include "search/page_script.h"
#include "support/event_loop.h"
#include "support/subprocess.h"

namespace {

using norvane::test::runCommand;
using norvane::test::waitUntil;

// The fixture loads a real page and installs the menu on it, then the tests drive it with
// xdotool's pointer and key events. Labels come back through lastWebContextMenu, and an entry
// picked in the submenu arrives in `chosen` by way of the installed callback. Events take effect
// only as the loop runs, so each step waits for its result before the next.
void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    runCommand(argv);
}

// Whether a popup menu window of this process is mapped.
bool menuShown() {
    bool shown = false;
    // GTK puts a popup menu inside a toplevel window of its own, so the search goes through
    // toplevels whose child is a menu. The caller owns the list but not the widgets in it, hence
    // only the list is freed.
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) shown = true;
    }
    g_list_free(windows);
    return shown;
}

// Without margins the paragraph fills the first 100 pixels, so a click at y 20 lands on plain text
// and one at y 110 in the text box.
const char kPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0"><p id="plain" style="height:100px;margin:0">Plain words nobody selected</p>
<textarea id="box" style="width:300px;height:100px">插件 gets this 文字</textarea></body></html>)";

class WebMenu : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Web menu", wxPoint(0, 0), wxSize(500, 400));
        view = wxWebView::New(frame, wxID_ANY);
        scripts = std::make_unique<norvane::test::PageScript>(view);
        frame->Show();
        view->SetPage(wxString::FromUTF8(kPage), "");
        // A script that fails gives "(failed)", which is not "complete", so the wait simply tries
        // again.
        ASSERT_TRUE(waitUntil([&] { return !view->IsBusy() && runScript("document.readyState") == "complete"; }));
        // Key presses go to the window with the focus, so the frame has to be activated before a
        // test sends them.
        requestActivation(nativeWindowOf(frame));
        // The entries are read through a callback, which lets a test change them after the menu is
        // installed.
        installWebContextMenu(view, WebContextMenu{"插件", [this] { return entries; },
                                                   [this](const std::string& key, const std::string& text) {
                                                       chosen.emplace_back(key, text);
                                                   }});
    }
    void TearDown() override { frame->Destroy(); }

    std::string runScript(const std::string& script) { return scripts->run(script).value_or("(failed)"); }
    // A right click at a point of the view, and what the menu it opened holds.
    std::vector<std::string> rightClick(int x, int y) {
        const wxPoint at = view->ClientToScreen(wxPoint(x, y));
        // Counted before the click, so that a menu opened earlier cannot satisfy the wait below.
        const int before = webContextMenusOpened(view);
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "3"});
        EXPECT_TRUE(waitUntil([&] { return webContextMenusOpened(view) > before; }));
        return lastWebContextMenu(view);
    }

    wxFrame* frame = nullptr;
    wxWebView* view = nullptr;
    std::unique_ptr<norvane::test::PageScript> scripts;
    // The first string is the key handed back on a choice, the second the label shown.
    std::vector<WebMenuEntry> entries{{"a.bundle", "大写"}, {"b.bundle", "Reverse"}};
    std::vector<std::pair<std::string, std::string>> chosen;
};

TEST_F(WebMenu, KeepsTheEditingEntriesAndOffersTheSubmenuOnlyOnSelectedText) {
    // No selection: no submenu, and nothing but the editing entries.
    std::vector<std::string> plain = rightClick(20, 20);
    for (const std::string& label : plain)
        EXPECT_TRUE(label == "copy" || label == "cut" || label == "paste" || label == "select all") << label;
    if (menuShown()) xdotool({"key", "Escape"});
    // The first menu must be gone before the next right click, or that click would meet the open
    // menu instead of the page.
    ASSERT_TRUE(waitUntil([] { return !menuShown(); }));

    // Selected text in the text box: the editing entries, then the submenu.
    runScript("const b = document.getElementById('box'); b.focus(); b.setSelectionRange(0, 12); 'ok'");
    const std::vector<std::string> selected = rightClick(30, 110);
    ASSERT_TRUE(waitUntil([] { return menuShown(); }));
    // Guards the end() - 3 below, which needs at least three labels.
    ASSERT_GE(selected.size(), 3u);
    // The submenu's title comes last among the top entries, followed by its own entries indented
    // by two spaces.
    EXPECT_EQ(std::vector<std::string>(selected.end() - 3, selected.end()),
              (std::vector<std::string>{"插件", "  大写", "  Reverse"}));
    EXPECT_NE(std::find(selected.begin(), selected.end(), "copy"), selected.end());
    for (auto label = selected.begin(); label != selected.end() - 3; ++label)
        EXPECT_TRUE(*label == "copy" || *label == "cut" || *label == "paste" || *label == "select all") << *label;

    // The submenu's second entry gets the selected text.
    xdotool({"mousemove", "5", "5"});
    // Up wraps round to the last item, the submenu; Right opens it on its first entry, Down moves
    // to the second and Return picks it.
    xdotool({"key", "Up", "Right", "Down", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !chosen.empty(); }));
    // The selection ran from 0 to 12: two Chinese characters, a space, "gets", a space and "this"
    // make 2 + 1 + 4 + 1 + 4 = 12.
    EXPECT_EQ(chosen[0], (std::pair<std::string, std::string>{"b.bundle", "插件 gets this"}));
}

TEST_F(WebMenu, WithoutEntriesTheSubmenuIsStillThere) {
    entries.clear();
    runScript("const b = document.getElementById('box'); b.focus(); b.select(); 'ok'");
    const std::vector<std::string> selected = rightClick(30, 110);
    ASSERT_FALSE(selected.empty());
    // With no entries the title is itself the last label, as nothing indented follows it.
    EXPECT_EQ(selected.back(), "插件");
}

}  // namespace
