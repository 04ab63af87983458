// The search window with the program's own search page on a seeded store,
// driven by the keyboard alone: the hotkey, typing a search, moving, switching
// tabs, Enter pasting into another window, Esc. Screenshots of the window go
// under the build folder.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/webview.h>
#include <nlohmann/json.hpp>

#include "menu/menu_test_support.h"
#include "search/page_script.h"
#include "search/search_frame.h"
#include "store/favourite_manager.h"
#include "store/search_wrapper.h"
#include "support/web_view_of.h"

// After the program's headers: X defines names they use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/screen_image.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace norvane::test;

namespace {

// Oldest first: SetUp stores them ten minutes apart in this order, and the lists run newest first,
// so they show from the last index down. The tests name rows by index, with 1 and 4 as the
// favourites, so a text inserted in the middle shifts their expectations.
const std::vector<std::string> kTexts = {
    "Quarterly report: revenue up 12%",      "你好，明天下午三点开会，记得带上电脑",
    "git commit -m \"fix clipboard paste\"", "北京大学计算机系招生简章",
    "Invoice #20931 due on 2024-12-31",      "晚上一起吃饭吗？我请客",
    "report for the board, second draft",
};

// Encodes a 320 by 200 gradient in memory, red running from 40 to 199 and blue from 220 down to
// 21. The tests expect this clip's row to read "图片  684 B", so a change to the pixels or the
// dimensions calls for a look at those strings.
std::string picture() {
    wxImage image(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            image.SetRGB(x, y, static_cast<unsigned char>(40 + x / 2), 120, static_cast<unsigned char>(220 - y));
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

class SearchWindowPage : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        // The clock starts ten hours back and moves on before each use: the first text lies at now
        // minus 35400 seconds, the seventh at minus 31800, the picture at minus 31200. A clip
        // stored at the present time is thus newer than the whole seed.
        int64_t at = static_cast<int64_t>(std::time(nullptr)) - 3600 * 10;
        for (size_t i = 0; i < kTexts.size(); ++i) {
            clips.push_back(storeClip(kTexts[i], at += 600));
            // Indexed under the clip's hash, so that typed searches can find the text; the picture
            // below gets no index entry.
            clip::Searchwrapper::index(clips.back().file_hash, kTexts[i]);
            if (i == 1 || i == 4) FavouriteManager::setFavourite(clips.back().file_hash, at);
        }
        const std::string png = picture();
        clipobj image = makeClip(png, at += 600, "image_png");
        image.content = "picture";
        ASSERT_TRUE(clipfile::save(png, image));
        dbkeeper::save(image);
        dbkeeper::set_local_file_ok(image.file_hash, 1);
    }

    static wxWebView* view() { return webViewOf(SearchFrame::instance()); }
    // A script's result, "<error>" when it cannot be had.
    static std::string js(const std::string& script) {
        // Made at the first call and kept for the rest of the process, so later tests go on
        // talking to the view the frame had at that moment.
        static PageScript* scripts = new PageScript(view());
        return scripts->text(script);
    }
    // The condition is pasted into a conditional expression, so it must be an expression, not a
    // statement. An "<error>" is not "yes" and just leads to another try until the time is up.
    static bool waitFor(const std::string& condition) {
        return waitUntil([&] { return js("(" + condition + ") ? 'yes' : 'no'") == "yes"; }, std::chrono::seconds(20));
    }
    // Parsing without exceptions turns "<error>" into a discarded value and so into an empty list,
    // the same answer as for a page without rows.
    static std::vector<std::string> rows() {
        const auto list = json::parse(js("JSON.stringify([...document.querySelectorAll('#list .row .text')]"
                                         ".map(t => t.textContent))"),
                                      nullptr, false);
        return list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    // Every list asked for so far is drawn: the command host answers in
    // order, so a later command's reply comes after theirs.
    static bool settled() {
        // The flag is cleared first, or a true left by an earlier call would end the wait at once.
        js("window.settled = false; fetch('norvane://api/', {headers: {command: 'info'}}).then(r => r.text())"
           ".then(() => requestAnimationFrame(() => { window.settled = true; }))");
        return waitFor("window.settled");
    }
    static bool showsRows(const std::vector<std::string>& expected) {
        return waitUntil([&] { return rows() == expected; }, std::chrono::seconds(20));
    }
    static void keys(const std::vector<std::string>& names) {
        std::vector<std::string> argv{"key", "--delay", "40"};
        argv.insert(argv.end(), names.begin(), names.end());
        xdotool(argv);
    }
    // The whole window, its frame included.
    void screenshot(const std::string& name) {
        // A frame callback runs before its frame is painted, so the second, nested one tells that
        // the first frame has gone through.
        js("window.painted = false; requestAnimationFrame(() => requestAnimationFrame(() => window.painted = true))");
        EXPECT_TRUE(waitFor("window.painted"));
        const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
        fs::create_directories(folder);
        const wxRect area = SearchFrame::instance()->GetScreenRect();
        EXPECT_TRUE(
            screenArea(area).SaveFile((folder / ("search_window_" + name + ".png")).string(), wxBITMAP_TYPE_PNG));
    }
    void showByHotkey() {
        SearchFrame* frame = SearchFrame::instance();
        xdotool({"key", "alt+shift+slash"});
        // Being shown is not enough: the keys that follow go to whichever window is active.
        ASSERT_TRUE(waitUntil([&] { return frame->IsShown() && activeWindow() == nativeWindowOf(frame); }));
        // Five rows are a full first page of the eight seeded clips; the focused box means that
        // typing will reach the search.
        ASSERT_TRUE(waitFor("document.querySelectorAll('#list .row').length === 5 && "
                            "document.activeElement.id === 'box'"))
            << js("location.href + ' rows ' + document.querySelectorAll('#list .row').length + ' active ' + "
                  "(document.activeElement && document.activeElement.id) + ' focus ' + document.hasFocus() + ' ' + "
                  "document.body.innerText.slice(0, 200)");
    }

    std::vector<clipobj> clips;
};

}  // namespace

TEST_F(SearchWindowPage, KeyboardAloneFindsAClipAndEnterPastesIt) {
    // The field is there before the hotkey opens the search window, ready to take the paste at the
    // end.
    wxTextCtrl* field = targetWindow();
    SearchFrame* frame = SearchFrame::instance();
    showByHotkey();

    // Tab goes to the favourites and back; typing searches; Down moves.
    keys({"Tab"});
    EXPECT_TRUE(showsRows({kTexts[4], kTexts[1]})) << json(rows()).dump();
    keys({"Tab"});
    EXPECT_TRUE(showsRows({"图片  684 B", kTexts[6], kTexts[5], kTexts[4], kTexts[3]})) << json(rows()).dump();
    xdotool({"type", "--delay", "40", "report"});
    // "repor" lists the same rows; the move must follow the last search.
    ASSERT_TRUE(waitFor("document.getElementById('box').value === 'report'"));
    ASSERT_TRUE(settled());
    // The search leaves the two texts holding "report", newer first; the first is selected, so one
    // Down reaches kTexts[0].
    ASSERT_TRUE(showsRows({kTexts[6], kTexts[0]}))
        << json(rows()).dump() << js("document.getElementById('box').value + ' focus ' + document.hasFocus()");
    keys({"Down"});
    // Dumping the text as JSON gives a quoted and escaped literal that can stand in the script as
    // it is.
    EXPECT_TRUE(waitFor("document.querySelector('#list .selected .text').textContent === " + json(kTexts[0]).dump()));
    keys({"Return"});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == wxString::FromUTF8(kTexts[0]); })) << field->GetValue();
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));

    // Shown again within the minute: the page was reset at the hide; Esc hides.
    showByHotkey();
    EXPECT_EQ(js("document.getElementById('box').value"), "");
    keys({"Escape"});
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
}

TEST_F(SearchWindowPage, ReloadCommandRefreshesTheLists) {
    showByHotkey();
    // Stored with the present time, it belongs at the top, where querySelector finds its first
    // match.
    const clipobj newer =
        storeClip("a clip stored while the window was open", static_cast<int64_t>(std::time(nullptr)));
    js("window.runCmd(\"eyJjbWQiOiJyZWxvYWQifQ==\")");
    EXPECT_TRUE(waitFor("document.querySelector('#list .row .text').textContent === " +
                        json("a clip stored while the window was open").dump()));
}

TEST_F(SearchWindowPage, Screenshots) {
    showByHotkey();
    // The newest clip, a picture, is selected with its preview.
    screenshot("history_picture");
    // Two steps down from the picture pass kTexts[6] and land on kTexts[5].
    keys({"Down", "Down"});
    ASSERT_TRUE(waitFor("document.querySelector('#list .selected .text').textContent === " + json(kTexts[5]).dump()));
    screenshot("chinese_text");
    keys({"Up", "Up"});
    xdotool({"type", "--delay", "40", "report"});
    // The marks tell the final list from that of a shorter prefix, which would mark less than
    // "report". The count is needed too, since every() holds for an empty list.
    ASSERT_TRUE(waitFor("document.getElementById('box').value === 'report' && "
                        "[...document.querySelectorAll('#list mark')].every(m => m.textContent === 'report') && "
                        "document.querySelectorAll('#list mark').length === 2"));
    screenshot("search");
    keys({"ctrl+a", "BackSpace"});
    ASSERT_TRUE(showsRows({"图片  684 B", kTexts[6], kTexts[5], kTexts[4], kTexts[3]})) << json(rows()).dump();
    keys({"Tab"});
    ASSERT_TRUE(showsRows({kTexts[4], kTexts[1]})) << json(rows()).dump();
    screenshot("favourites");
    keys({"Tab"});
    xdotool({"type", "--delay", "40", "zzzqqq"});
    EXPECT_TRUE(waitFor("!document.getElementById('empty').hidden && "
                        "document.getElementById('empty-title').textContent.includes('zzzqqq')"));
    screenshot("empty");
}
