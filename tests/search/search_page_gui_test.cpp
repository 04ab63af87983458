// The program's own search page in a real WebKit view on a seeded store: the
// list, paging, tabs and searches driven by real key presses, the bridge
// messages it posts, the window's commands, clip text kept as text, the help
// pages, and screenshots of it under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/webview.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "search/api_web_view_handler.h"
#include "search/data_web_view_handler.h"
#include "search/page_script.h"
#include "search/search_services.h"
#include "search/static_web_view_handler.h"
#include "search/web_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"
#include "store/search_wrapper.h"
#include "support/event_loop.h"
#include "support/screen_image.h"
#include "support/subprocess.h"

// After the program's headers: X defines names they use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using nlohmann::json;
using norvane::test::clipDatabase;
using norvane::test::makeClip;
using norvane::test::runCommand;
using norvane::test::screenArea;
using norvane::test::stdoutOf;
using norvane::test::waitUntil;

namespace {

// Scales the gradient to the size asked for: at 320 by 200 red runs from 40 to 239 and blue from
// 220 down to 61. Equal sizes give equal pixels, which lets SetUp call it twice for the same
// picture.
std::string png(int width, int height) {
    // Saving as PNG fails without a registered handler; wxImage takes ownership of the one added.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, static_cast<unsigned char>(40 + 200 * x / width), 120,
                         static_cast<unsigned char>(220 - 160 * y / height));
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// The keys are real X events and go to the window holding the keyboard focus, so a test calls
// focused() before its first press.
void keys(const std::vector<std::string>& names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
    argv.insert(argv.end(), names.begin(), names.end());
    runCommand(argv);
}

// Characters arrive one by one, 40 ms apart, so the page can ask for the list of a prefix before
// the whole text is in the box.
void type(const std::string& text) { runCommand({"xdotool", "type", "--delay", "40", text}); }

// Chinese comes from an input method, which the virtual display lacks: the
// text goes into the box as a committed composition would leave it.
std::string composed(const std::string& text) {
    // Setting value from a script fires no input event, so one is dispatched by hand. The text is
    // added to what the box already holds, and the JSON dump quotes and escapes it for use as a
    // literal.
    return "(() => { const box = document.getElementById('box'); box.value += " + json(text).dump() +
           "; box.dispatchEvent(new InputEvent('input', {bubbles: true, data: " + json(text).dump() +
           ", inputType: 'insertText'})); })()";
}

// Seeded texts, oldest first; with the picture and the file after them the
// history holds 13 clips, three pages.
const std::vector<std::string> kTexts = {
    "Quarterly report: revenue up 12%",
    "你好，明天下午三点开会，记得带上电脑",
    "git commit -m \"fix clipboard paste on Linux\"",
    "北京大学计算机系 2024 年招生简章",
    "nihao means hello in Mandarin",
    "https://example.com/docs/release-notes?id=42",
    "晚上一起吃饭吗？我请客",
    "Invoice #20931 due on 2024-12-31",
    "朋友说：你好呀，好久不见！",
    "ssh deploy@server.example.com -p 2222",
    "<b>bold</b><i>it</i><img src=x>",
};
// Positions in kTexts, to be kept in step with it. SetUp makes kMeeting and kInvoice favourites
// and kSsh private.
constexpr size_t kMeeting = 1, kNihao = 4, kInvoice = 7, kFriend = 8, kSsh = 9, kMarkup = 10;

// The command host, holding back the list replies for one keyword until released.
class HoldingHost : public WebHandler {
public:
    explicit HoldingHost(std::shared_ptr<WebHandler> inner) : inner_(std::move(inner)) {}
    // Only a list request whose keyword header equals heldKeyword waits; anything else passes
    // straight on. A later request can therefore overtake a held one, and the "info" request of
    // settled() is still answered meanwhile. The header carries the keyword in base64, so
    // heldKeyword has to be encoded too.
    void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) override {
        if (!heldKeyword.empty() && request.header("command") == "line_clips" &&
            request.header("keyword") == heldKeyword) {
            held.emplace_back(request, std::move(reply));
            return;
        }
        inner_->StartRequest(request, std::move(reply));
    }
    void release() {
        // The waiting requests move to a local list and the keyword is cleared before any is
        // passed on, so nothing is held again and the loop's list cannot change under it. They go
        // on in the order they came.
        auto waiting = std::move(held);
        held.clear();
        heldKeyword.clear();
        for (auto& [request, reply] : waiting) inner_->StartRequest(request, reply);
    }
    // Empty means that nothing is held back.
    std::string heldKeyword;
    // Tests read its size to learn that the page's request has arrived and is waiting.
    std::vector<std::pair<WebRequest, std::shared_ptr<WebReply>>> held;

private:
    std::shared_ptr<WebHandler> inner_;
};

// Builds a fresh store and a fresh view for each test. Scripts go in through js(), real keys
// through xdotool, and what the page posts collects in messages, so most checks poll until the
// page has caught up.
class SearchPage : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // Thirty hours back, with half an hour between texts: the last text lies at now minus
        // 88200 seconds, the picture and the document 600 and 1200 seconds after it. Clips that
        // tests store at the present time therefore head the list.
        int64_t at = now - 3600 * 30;
        for (size_t i = 0; i < kTexts.size(); ++i) {
            clipobj clip = makeClip(kTexts[i], at += 1800, i == 5 ? "text_url_http" : "text_txt");
            clip.secert = i == kSsh;
            clip.device_name = i % 3 ? "书房电脑" : "laptop";
            seed(clip, kTexts[i]);
            // Only the texts are indexed for searching; the picture and the document are not.
            clip::Searchwrapper::index(clip.file_hash, kTexts[i]);
            if (i == kMeeting || i == kInvoice) FavouriteManager::setFavourite(clip.file_hash, at);
            texts.push_back(clip);
        }
        clipobj picture = makeClip(png(320, 200), at += 600, "image_png");
        picture.content = "picture";
        seed(picture, png(320, 200));
        image = picture;
        clipobj document = makeClip("%PDF-1.4 seeded document", at += 600, "file_pdf");
        document.file_name = "report.final.pdf";
        document.content = document.file_name;
        seed(document, "%PDF-1.4 seeded document");
        file = document;

        frame = new wxFrame(nullptr, wxID_ANY, "search page", wxPoint(0, 0), wxDefaultSize);
        frame->SetClientSize(882, 580);
        view = wxWebView::New(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit);
        ASSERT_NE(view, nullptr);
        // Handler, binding and schemes are in place before LoadURL, since the page posts its first
        // message as it starts and fetches its files and lists through these hosts.
        ASSERT_TRUE(view->AddScriptMessageHandler("bridge_msg"));
        view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
                   [this](wxWebViewEvent& event) { messages.push_back(json::parse(event.GetString().utf8_string())); });
        // The command host is the holding one, so that a test can delay chosen list replies.
        ASSERT_TRUE(registerWebScheme(view, {{kPageHost, std::make_shared<StaticWebViewHandler>()},
                                             {kApiHost, api},
                                             {kDataHost, std::make_shared<DataWebViewHandler>()}}));
        scripts = std::make_unique<norvane::test::PageScript>(view);
        frame->Show();
        frame->Raise();
        view->LoadURL(webAddress(kPageHost, "/web/index.html"));
        ASSERT_TRUE(waitFor("document.querySelectorAll('#list .row').length === 5"));
        // A fatal failure inside a helper only leaves the helper; this macro makes it end SetUp
        // too.
        ASSERT_NO_FATAL_FAILURE(expectReady());
    }

    // The page's first message at its start says it can take keys.
    void expectReady() {
        ASSERT_TRUE(posted(1));
        EXPECT_EQ(messages.at(0), (json{{"cmd", "ready"}}));
        messages.erase(messages.begin());
    }

    // Runs even when SetUp stopped early, hence the check on frame. Destroying the frame takes its
    // child view with it, and the shared services go back to their defaults so that nothing
    // reaches the next test.
    void TearDown() override {
        searchServices() = SearchServices();
        if (frame) frame->Destroy();
    }

    // The data file is written first; if that fails, the ASSERT returns before a database row is
    // made for a clip without data.
    void seed(clipobj& clip, const std::string& data) {
        ASSERT_TRUE(clipfile::save(data, clip));
        dbkeeper::save(clip);
        dbkeeper::set_local_file_ok(clip.file_hash, 1);
    }

    std::string js(const std::string& script) { return scripts->text(script); }
    // The answer is turned into the words yes and no, so a script that fails counts as not yet
    // true and is tried again.
    bool waitFor(const std::string& condition) {
        return waitUntil([&] { return js("(" + condition + ") ? 'yes' : 'no'") == "yes"; }, std::chrono::seconds(20));
    }

    // A list of texts the page gives as JSON; {"<error>"} when it cannot be had.
    std::vector<std::string> textList(const std::string& script) {
        // The marker keeps an unreadable page apart from an empty list, which some tests expect as
        // the right answer.
        const auto list = json::parse(js("JSON.stringify(" + script + ")"), nullptr, false);
        return list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{"<error>"};
    }
    // The rows' texts, in order.
    std::vector<std::string> rows() {
        return textList("[...document.querySelectorAll('#list .row .text')].map(t => t.textContent)");
    }
    // The highlighted pieces of the rows, in order.
    std::vector<std::string> marks() {
        return textList("[...document.querySelectorAll('#list mark')].map(m => m.textContent)");
    }
    std::string selectedText() { return js("document.querySelector('#list .selected .text').textContent"); }
    std::string pageLabel() { return js("document.getElementById('page-label').textContent"); }
    ::testing::AssertionResult showsRows(const std::vector<std::string>& expected) {
        // Compares the whole list in order, since a page may still show the previous list. After a
        // timeout the rows are read again for the message.
        if (waitUntil([&] { return rows() == expected; }, std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "rows " << json(rows()).dump() << ", box " << boxText();
    }
    ::testing::AssertionResult showsMarks(const std::vector<std::string>& expected) {
        if (waitUntil([&] { return marks() == expected; }, std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "marks " << json(marks()).dump() << ", box " << boxText();
    }
    ::testing::AssertionResult showsPage(const std::string& label, const std::string& selected) {
        // Label and selection must match in the same poll, as either may change before the other.
        if (waitUntil([&] { return pageLabel() == label && selectedText() == selected; }, std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << pageLabel() << ", selected " << selectedText();
    }
    // Every list asked for so far is drawn: the command host answers in
    // order, so a later command's reply comes after theirs.
    bool settled() {
        // Clearing the flag before the fetch keeps a true from an earlier call from ending the
        // wait.
        js("window.settled = false; fetch('norvane://api/', {headers: {command: 'info'}}).then(r => r.text())"
           ".then(() => requestAnimationFrame(() => { window.settled = true; }))");
        return waitFor("window.settled");
    }
    std::string boxText() { return js("document.getElementById('box').value"); }
    // A click in the search box gives the view the keyboard focus, as the
    // search window does when it shows; the page must keep it in the box.
    bool focused() {
        const auto box = json::parse(js("JSON.stringify(document.getElementById('box').getBoundingClientRect())"));
        const wxPoint at = view->GetScreenPosition();
        // Adds the box's place in the page to the view's place on the screen, which takes one page
        // pixel for one screen pixel. With the view at 0,0 and a box whose right edge is 500 and
        // top 12, the click lands at 480,22.
        runCommand({"xdotool", "mousemove", std::to_string(at.x + box["right"].get<int>() - 20),
                    std::to_string(at.y + box["top"].get<int>() + 10), "click", "1"});
        return waitFor("document.hasFocus() && document.activeElement.id === 'box'");
    }
    // Waits for `count` bridge messages.
    bool posted(size_t count) {
        // More messages than asked for also pass, so tests that allow no extras check the size
        // themselves.
        return waitUntil([&] { return messages.size() >= count; }, std::chrono::seconds(20));
    }
    // Base64 has no quotes or backslashes, so the encoded command fits between single quotes
    // without escaping.
    void runCmd(const std::string& commandJson) {
        js("window.runCmd('" + base64Encode(commandJson.data(), commandJson.size()) + "')");
    }
    void screenshot(const std::string& name) {
        // The inner callback runs a frame after the outer one, by which time the first frame has
        // been handled.
        js("window.painted = false; requestAnimationFrame(() => requestAnimationFrame(() => window.painted = true))");
        EXPECT_TRUE(waitFor("window.painted"));
        const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
        fs::create_directories(folder);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        // Only the view's area is taken, without the window frame around it.
        const wxRect area(view->GetScreenPosition(), view->GetSize());
        EXPECT_TRUE(screenArea(area).SaveFile((folder / ("search_page_" + name + ".png")).string(), wxBITMAP_TYPE_PNG));
    }

    // Same indexes as kTexts, which lets tests look up the hash of an expected row.
    std::vector<clipobj> texts;
    clipobj image, file;
    std::shared_ptr<HoldingHost> api = std::make_shared<HoldingHost>(std::make_shared<ApiWebViewHandler>());
    wxFrame* frame = nullptr;
    wxWebView* view = nullptr;
    std::unique_ptr<norvane::test::PageScript> scripts;
    std::vector<json> messages;
};

// The page's rows for texts and the two newest clips, newest first.
std::string rowOf(size_t i) { return kTexts.at(i); }

}  // namespace

TEST_F(SearchPage, IsDrivenByTheKeyboardAlone) {
    ASSERT_TRUE(focused());
    const std::vector<std::string> firstPage = rows();
    ASSERT_EQ(firstPage.size(), 5u);
    EXPECT_EQ(firstPage.at(0), "report.final.pdf");
    // Document and picture come first, then the texts from the last one down: index 2 is kMarkup,
    // index 4 kFriend.
    EXPECT_EQ(firstPage.at(2), rowOf(kMarkup));
    EXPECT_EQ(firstPage.at(4), rowOf(kFriend));
    // Thirteen clips at five to a page make pages of five, five and three.
    EXPECT_TRUE(showsPage("第 1 / 3 页", "report.final.pdf"));

    // Down walks the rows and on into the next page; Up comes back.
    keys({"Down", "Down", "Down", "Down"});
    // Four steps from row 0 reach row 4, the last of the page, so the next Down has to turn it.
    EXPECT_TRUE(showsPage("第 1 / 3 页", rowOf(kFriend)));
    keys({"Down"});
    EXPECT_TRUE(showsPage("第 2 / 3 页", rowOf(kInvoice)));
    keys({"Up"});
    EXPECT_TRUE(showsPage("第 1 / 3 页", rowOf(kFriend)));
    keys({"Next"});
    // Next selects the first row of the page it opens.
    EXPECT_TRUE(showsPage("第 2 / 3 页", rowOf(kInvoice)));
    keys({"Next"});
    EXPECT_TRUE(showsPage("第 3 / 3 页", rowOf(2)));
    EXPECT_EQ(rows(), (std::vector<std::string>{rowOf(2), rowOf(1), rowOf(0)}));
    // Next has no further page to open, and the third Down has no further row, so the selection
    // stops at the oldest clip.
    keys({"Next", "Down", "Down", "Down"});
    EXPECT_TRUE(showsPage("第 3 / 3 页", rowOf(0)));
    keys({"Prior"});
    // Going back lands on the last row of page 2, which holds the texts 7 down to 3.
    EXPECT_TRUE(showsPage("第 2 / 3 页", rowOf(3)));

    // Tab switches to the favourites and back.
    keys({"Tab"});
    EXPECT_TRUE(showsRows({rowOf(kInvoice), rowOf(kMeeting)}));
    EXPECT_TRUE(showsPage("第 1 / 1 页", rowOf(kInvoice)));
    EXPECT_EQ(js("document.querySelector('.tab.active').textContent"), "收藏");
    keys({"Tab"});
    EXPECT_TRUE(showsPage("第 1 / 3 页", "report.final.pdf"));

    // Searches in Chinese, in pinyin and by initials, typed.
    js(composed("你好"));
    EXPECT_TRUE(showsRows({rowOf(kFriend), rowOf(kMeeting)}));
    EXPECT_TRUE(showsMarks({"你好", "你好"}));
    keys({"ctrl+a", "BackSpace"});
    type("nihao");
    EXPECT_TRUE(showsRows({rowOf(kFriend), rowOf(kNihao), rowOf(kMeeting)}));
    // Three rows match, but only one holds the typed letters; the two found by pinyin show no
    // highlight.
    EXPECT_TRUE(showsMarks({"nihao"}));
    keys({"ctrl+a", "BackSpace"});
    type("nh");
    ASSERT_TRUE(waitFor("document.getElementById('box').value === 'nh'"));
    // The exact rows for "nh" are not fixed here, so the test waits for the last list instead of
    // comparing with an expected one.
    ASSERT_TRUE(settled());
    const auto initials = rows();
    EXPECT_NE(std::find(initials.begin(), initials.end(), rowOf(kFriend)), initials.end());
    EXPECT_NE(std::find(initials.begin(), initials.end(), rowOf(kMeeting)), initials.end());

    // Enter pastes the selected clip, Esc hides.
    keys({"Down"});
    ASSERT_TRUE(waitUntil([&] { return selectedText() == rows().at(1); }));
    const std::string chosen = selectedText();
    keys({"Return"});
    ASSERT_TRUE(posted(1));
    // Looks the clip up by its text, so the chosen row has to be one of kTexts, not the picture or
    // the document.
    const auto pasted = std::find_if(texts.begin(), texts.end(), [&](const clipobj& c) { return c.content == chosen; });
    ASSERT_NE(pasted, texts.end());
    EXPECT_EQ(messages.at(0), (json{{"cmd", "paste"}, {"value", pasted->file_hash}}));
    keys({"Escape"});
    ASSERT_TRUE(posted(2));
    EXPECT_EQ(messages.at(1), (json{{"cmd", "hide"}}));
    // Exactly two: moving, paging, switching tabs and searching have posted nothing.
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(SearchPage, KeysAndButtonsChangeClipsAndPostTheirBridgeMessages) {
    const fs::path downloads = fs::path(std::getenv("HOME")) / "下载";
    fs::create_directories(downloads);
    SettingsStore::instance().setString(SettingKeys::setting_generl_download_path, downloads.string());
    // The mark lives in the old document only. Without it the wait could pass on the old page,
    // which also shows five rows.
    js("window.stale = true; location.reload()");
    ASSERT_TRUE(waitFor("!window.stale && document.querySelectorAll('#list .row').length === 5"));
    ASSERT_NO_FATAL_FAILURE(expectReady());
    ASSERT_TRUE(waitFor("!document.querySelector('[data-act=save]').disabled"));
    ASSERT_TRUE(focused());

    // Ctrl+D marks the selected clip a favourite.
    keys({"ctrl+d"});
    // The first row, the document, was no favourite, so the seeded two become three.
    ASSERT_TRUE(waitFor("document.querySelector('#list .selected .star') !== null"));
    EXPECT_GT(dbkeeper::count_favourites(), 2);

    // Deleting takes a second press; the first changes nothing.
    keys({"Down", "ctrl+Delete"});
    ASSERT_TRUE(waitFor("document.querySelector('[data-act=delete]').textContent === '确认删除'"));
    EXPECT_EQ(dbkeeper::count(), 13);
    keys({"ctrl+Delete"});
    // With the picture gone the rows move up and kInvoice fills the fifth place; twelve clips
    // still need three pages.
    EXPECT_TRUE(showsRows({"report.final.pdf", rowOf(kMarkup), rowOf(kSsh), rowOf(kFriend), rowOf(kInvoice)}));
    EXPECT_EQ(dbkeeper::count(), 12);
    EXPECT_TRUE(waitUntil([&] { return pageLabel() == "第 1 / 3 页"; })) << pageLabel();

    // The private clip can be made plain.
    keys({"Down"});
    ASSERT_TRUE(waitUntil([&] { return selectedText() == rowOf(kSsh); }));
    ASSERT_TRUE(waitFor("!document.querySelector('[data-act=unsecret]').hidden"));
    js("document.querySelector('[data-act=unsecret]').click()");
    ASSERT_TRUE(waitFor("!document.querySelector('#list .selected').classList.contains('secret')"));

    // Bridge messages of the buttons and keys.
    js("document.querySelector('[data-act=save]').click()");
    js("document.querySelector('[data-act=plugin]').click()");
    js("document.getElementById('sync').click()");
    keys({"Tab"});
    // The tab must have changed before the second click, because the sync message's value tells
    // the tabs apart: false for the history, true for the favourites.
    ASSERT_TRUE(waitFor("document.querySelector('.tab.active').textContent === '收藏'"));
    js("document.getElementById('sync').click()");
    js("document.getElementById('settings').click()");
    ASSERT_TRUE(posted(5));
    EXPECT_EQ(messages.at(0), (json{{"cmd", "save"}, {"value", texts[kSsh].file_hash}}));
    EXPECT_EQ(messages.at(1).at("cmd"), "menu_plugin");
    EXPECT_EQ(messages.at(1).at("type"), "hash");
    EXPECT_EQ(messages.at(1).at("value"), texts[kSsh].file_hash);
    EXPECT_TRUE(messages.at(1).at("clientX").is_number());
    EXPECT_TRUE(messages.at(1).at("clientY").is_number());
    EXPECT_EQ(messages.at(2).at("cmd"), "menu_sync");
    EXPECT_EQ(messages.at(2).at("value"), false);
    // The position sent along lies right of 400 and above 80 in a page 882 wide, where the button
    // stands.
    EXPECT_GT(messages.at(2).at("clientX").get<int>(), 400);
    EXPECT_LT(messages.at(2).at("clientY").get<int>(), 80);
    EXPECT_EQ(messages.at(3).at("value"), true);
    EXPECT_EQ(messages.at(4), (json{{"cmd", "show_setting"}}));
}

TEST_F(SearchPage, FollowsTheWindowsCommands) {
    ASSERT_TRUE(focused());
    keys({"Tab"});
    js(composed("好"));
    ASSERT_TRUE(waitFor("document.getElementById('box').value === '好'"));

    // "reload" lists a clip stored meanwhile, keeping the search.
    clipobj fresh = makeClip("你好，新来的剪贴", static_cast<int64_t>(std::time(nullptr)));
    // Three conditions bring the clip into this list: it is stored, its text is indexed for the
    // search, and it is a favourite, as that tab is open.
    seed(fresh, fresh.content);
    clip::Searchwrapper::index(fresh.file_hash, fresh.content);
    FavouriteManager::setFavourite(fresh.file_hash, fresh.timestamp);
    js("window.runCmd('eyJjbWQiOiJyZWxvYWQifQ==')");
    EXPECT_TRUE(showsRows({fresh.content, rowOf(kMeeting)}));

    // "hide" resets the search and the tab; "show" lists afresh with the box focused.
    runCmd(R"({"cmd":"hide"})");
    ASSERT_TRUE(waitFor("document.getElementById('box').value === ''"));
    EXPECT_EQ(js("document.querySelector('.tab.active').textContent"), "历史");
    // Takes the focus away first, so that finding it in the box afterwards is the work of "show".
    js("document.getElementById('box').blur()");
    runCmd(R"({"cmd":"show"})");
    EXPECT_TRUE(waitUntil([&] { return rows().size() == 5 && rows().at(0) == fresh.content; }));
    // The new clip makes fourteen, which is still three pages.
    EXPECT_TRUE(waitUntil([&] { return pageLabel() == "第 1 / 3 页"; })) << pageLabel();
    EXPECT_TRUE(waitFor("document.activeElement.id === 'box'"));

    // Anything else is ignored.
    runCmd(R"({"cmd":"navigate","value":"https://example.com"})");
    js("window.runCmd('not base64!')");
    EXPECT_EQ(js("location.href"), "norvane://page/web/index.html");
    // SetUp has already removed the ready message, so an empty list means that no command made the
    // page post anything.
    EXPECT_TRUE(messages.empty());
}

TEST_F(SearchPage, ShowsClipTextOnlyAsText) {
    EXPECT_EQ(rows().at(2), rowOf(kMarkup));
    // Thumbnails are left out of the count because the picture's row has a real image of its own.
    // Tags from the clip's text would show up here as elements.
    EXPECT_EQ(
        js("document.querySelectorAll('#list b, #list img:not(.thumb), #preview-body b, #preview-body img').length"),
        "0");
    ASSERT_TRUE(focused());
    type("bold");
    ASSERT_TRUE(showsRows({rowOf(kMarkup)}));
    EXPECT_TRUE(showsMarks({"bold"}));
    // Highlighting splits the text into elements, but textContent joins them again, so the full
    // text still compares equal.
    ASSERT_TRUE(waitFor("document.querySelector('#preview-body pre').textContent === " + json(rowOf(kMarkup)).dump()));
}

TEST_F(SearchPage, ShowsPicturesFileNamesAndTheEmptyState) {
    // The picture's row shows its thumbnail from the data host.
    ASSERT_TRUE(waitFor("document.querySelector('#list .row.kind-image img.thumb')?.naturalHeight === 260"));
    EXPECT_EQ(js("document.querySelector('#list .row.kind-image img.thumb').getAttribute('src')"),
              "norvane://data/" + image.file_hash + "?size=thumbnail");
    // Only the part after the last dot of "report.final.pdf" counts.
    EXPECT_EQ(js("document.querySelector('#list .row.kind-file .ext').textContent"), "pdf");
    ASSERT_TRUE(waitFor("document.querySelector('#preview-body .file-name')?.textContent === 'report.final.pdf'"));
    EXPECT_TRUE(waitUntil([&] { return pageLabel() == "第 1 / 3 页"; })) << pageLabel();
    screenshot("history");

    ASSERT_TRUE(focused());
    keys({"Down"});
    // The preview loads the picture in full size, 320 wide.
    ASSERT_TRUE(waitFor("document.querySelector('#preview-body img')?.naturalWidth === 320"));
    screenshot("picture");

    js(composed("你好"));
    ASSERT_TRUE(showsRows({rowOf(kFriend), rowOf(kMeeting)}));
    ASSERT_TRUE(waitFor("document.querySelectorAll('#preview-body mark').length === 1"));
    EXPECT_TRUE(waitUntil([&] { return pageLabel() == "第 1 / 1 页"; })) << pageLabel();
    screenshot("search");

    keys({"Tab"});
    // The search stays when the tab changes, and of the two favourites only kMeeting matches it.
    ASSERT_TRUE(showsRows({rowOf(kMeeting)}));
    keys({"ctrl+a", "BackSpace"});
    ASSERT_TRUE(showsRows({rowOf(kInvoice), rowOf(kMeeting)}));
    EXPECT_TRUE(waitUntil([&] { return pageLabel() == "第 1 / 1 页"; })) << pageLabel();
    screenshot("favourites");

    type("zzqx");
    ASSERT_TRUE(waitFor("!document.getElementById('empty').hidden && "
                        "document.getElementById('empty-title').textContent === '没有找到“zzqx”'"));
    EXPECT_TRUE(rows().empty());
    screenshot("empty");
}

TEST_F(SearchPage, HelpPagesShowTheirPictures) {
    for (const char* page : {"preview.html", "shortcut.html"}) {
        view->LoadURL(webAddress(kPageHost, std::string("/help/") + page));
        // The path is checked because the page before may still be the one answering. At least one
        // image is required, since every() is true for none.
        EXPECT_TRUE(waitFor("location.pathname === '/help/" + std::string(page) +
                            "' && document.readyState === 'complete' && document.images.length > 0 && "
                            "[...document.images].every(i => i.complete && i.naturalWidth > 0)"))
            << page;
        EXPECT_EQ(js("document.querySelector('a[href=\"../web/index.html\"]') !== null"), "true") << page;
    }
    screenshot("help");
    // The loop ends on shortcut.html, so the screenshot and this click belong to that page.
    js("document.querySelector('a[href=\"../web/index.html\"]').click()");
    EXPECT_TRUE(waitFor("document.querySelectorAll('#list .row').length === 5"));
}

TEST_F(SearchPage, AnOlderListNeverReplacesANewerOne) {
    ASSERT_TRUE(focused());
    // Set before typing and encoded as the page sends it. The request for "n" passes, the one for
    // "ni" waits, and the one for "nih" passes again.
    api->heldKeyword = base64Encode("ni", 2);
    type("ni");
    ASSERT_TRUE(waitUntil([&] { return api->held.size() == 1; }));
    type("h");
    ASSERT_TRUE(waitFor("document.getElementById('box').value === 'nih'"));
    ASSERT_TRUE(settled());
    const std::vector<std::string> newer = rows();
    ASSERT_FALSE(newer.empty());

    // The reply for "ni" comes last and is dropped.
    api->release();
    // The request sent by settled() follows the released one, so the late reply has come by the
    // time the rows are compared.
    ASSERT_TRUE(settled());
    EXPECT_EQ(rows(), newer);
    EXPECT_EQ(boxText(), "nih");

    // Drawn, it would have changed the list.
    keys({"BackSpace"});
    ASSERT_TRUE(waitFor("document.getElementById('box').value === 'ni'"));
    ASSERT_TRUE(settled());
    // Nothing is held any more, so "ni" now gets its list. That it differs from the one for "nih"
    // shows that the earlier comparison could have failed.
    EXPECT_NE(rows(), newer);
}

// Return typed before the list of the query has come pastes what the query
// finds once it comes, not the row selected before.
TEST_F(SearchPage, ReturnTypedBeforeTheQuerysListPastesWhatTheQueryFinds) {
    ASSERT_TRUE(focused());
    // The row that a Return acting too early would paste.
    ASSERT_EQ(selectedText(), "report.final.pdf");
    api->heldKeyword = base64Encode("g", 1);
    type("g");
    ASSERT_TRUE(waitUntil([&] { return api->held.size() == 1; }));
    keys({"Return"});
    ASSERT_TRUE(settled());
    // The wait before this gives a premature paste time to arrive. While the list for "g" is held,
    // Return must post nothing.
    EXPECT_TRUE(messages.empty()) << messages.front().dump();

    api->release();
    EXPECT_TRUE(showsRows({rowOf(2)}));
    ASSERT_TRUE(posted(1));
    EXPECT_EQ(messages.at(0), (json{{"cmd", "paste"}, {"value", texts[2].file_hash}}));
    // One Return gives one paste, even though it was carried out later than it was typed.
    EXPECT_EQ(messages.size(), 1u);
}
