// The native search window on a private display: the newest clips as rows,
// Up and Down with real keys, Enter pasting into another window, searching,
// hiding, and the row menu's favourite and delete.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

#include "core/queues.h"
#include "menu/menu_test_support.h"
#include "platform/system_paths.h"
#include "search/old_search_frame.h"
#include "store/failing_reads.h"
#include "store/search_wrapper.h"
#include "support/event_loop.h"
#include "support/screen_image.h"
#include "support/semaphore.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/keysym.h>

#include "support/heard_keys.h"

namespace norvane::test {
namespace {

// The centre of a menu item on the screen, as xdotool arguments.
std::vector<std::string> screenCentre(wxMenuItem* item) {
    GtkWidget* widget = item->GetMenuItem();
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    return {std::to_string(x + at.x + at.width / 2), std::to_string(y + at.y + at.height / 2)};
}

// The window as it is on the screen, for people to look at.
void saveWindowPicture(wxWindow* window, const std::string& name) {
    wxYield();
    const wxRect rect = window->GetScreenRect();
    wxBitmap picture(rect.width, rect.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(picture);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    const auto folder = exeFolder() / "screenshots";
    std::filesystem::create_directories(folder);
    picture.SaveFile((folder / name).string(), wxBITMAP_TYPE_PNG);
}

class NativeSearch : public MenuTest {
protected:
    void TearDown() override {
        menuServices() = MenuServices();
        MenuTest::TearDown();
    }

    // Stored and indexed text clips, the first the newest.
    std::vector<clipobj> seedTexts(const std::vector<std::string>& texts) {
        std::vector<clipobj> out;
        int64_t timestamp = 2000;
        for (const std::string& text : texts) {
            out.push_back(storeClip(text, timestamp--));
            clip::Searchwrapper::index(out.back().file_hash, text);
        }
        return out;
    }

    static OldSearchFrame* window() { return OldSearchFrame::instance(); }

    // Shows the window and waits until it has the focus.
    void showWindow() {
        // The window manager may still be busy with the window just hidden:
        // the window is shown once the manager has let go of it, and the
        // activation request is repeated until taken. The focus the manager
        // still owed another window may come after the show and hide the
        // window again, as losing the focus does; it is shown again.
        ASSERT_TRUE(waitUntil([] {
            const NativeWindow mine = nativeWindowOf(window());
            if (!window()->IsShown()) {
                if (mine != 0 && managedByWindowManager(mine)) return false;
                window()->Show(true);
            }
            if (mine != 0 && activeWindow() != mine) requestActivation(mine);
            return mine != 0 && activeWindow() == mine && window()->searchBox()->HasFocus();
        }));
    }

    static std::vector<std::string> rowLabels() {
        std::vector<std::string> out;
        for (long i = 0; i < window()->list()->GetItemCount(); ++i)
            out.push_back(window()->list()->GetItemText(i).utf8_string());
        return out;
    }
    static long selected() { return window()->list()->GetFirstSelected(); }

    // The index step on the search queue has run: a search started now sees
    // every clip indexed before.
    static void searchQueueIdle() {
        syncOnQueue(clip::Searchwrapper::queue(), [] {});
    }
};

TEST_F(NativeSearch, ShowsTheNewestTextAndFileClipsAndMovesWithRealKeys) {
    storeClip("png bytes", 3000, "image_png+zip+enc");
    clipobj file = makeClip("pdf bytes", 2500, "file_pdf+zip+enc");
    file.file_name = "季度报告.pdf";
    ASSERT_TRUE(clipfile::save("pdf bytes", file));
    dbkeeper::save(file);
    seedTexts({"first text", "second text", "third text"});

    showWindow();
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"季度报告.pdf", "first text", "second text", "third text"}));
    EXPECT_EQ(selected(), 0);

    struct Step {
        const char* key;
        long expected;
    } steps[] = {{"Down", 1}, {"Down", 2}, {"Down", 3}, {"Down", 0}, {"Up", 0}, {"Down", 1}, {"Up", 0}};
    for (const Step& step : steps) {
        xdotool({"key", step.key});
        EXPECT_TRUE(waitUntil([&] { return selected() == step.expected; }))
            << step.key << " gave " << selected() << ", not " << step.expected;
    }
    saveWindowPicture(window(), "native_search_window.png");
}

TEST_F(NativeSearch, EnterPastesTheSelectedClipIntoTheWindowTheUserCameFrom) {
    seedTexts({"newest words", "the one to paste", "oldest words"});
    wxTextCtrl* field = targetWindow();
    showWindow();
    xdotool({"key", "Down"});
    ASSERT_TRUE(waitUntil([&] { return selected() == 1; }));
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue().utf8_string() == "the one to paste"; }))
        << field->GetValue().utf8_string();
    // The target came to the front, so the window hid itself.
    EXPECT_TRUE(waitUntil([] { return !window()->IsShown(); }));
}

// No window to bring back (an empty desktop): Enter hides the window before
// the keystroke, which then lands in no window of ours.
TEST_F(NativeSearch, EnterWithNoWindowToBringBackHidesTheWindowFirst) {
    seedTexts({"the one to paste"});
    showWindow();
    ASSERT_FALSE(isUsableWindow(PasteHelper::instance().target()) &&
                 PasteHelper::instance().target() != desktopWindow());
    HeardKeys heard;
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([] { return !window()->IsShown(); }));
    EXPECT_EQ(paste("UTF8_STRING"), "the one to paste");
    EXPECT_EQ(heard.pasteKeyPresses(), 0) << "the paste keystroke landed in the window";
}

TEST_F(NativeSearch, EscAndLosingTheFocusHide) {
    seedTexts({"something"});
    targetWindow("Other window");
    showWindow();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([] { return !window()->IsShown(); }));

    showWindow();
    const NativeWindow other = nativeWindowOf(frames.front());
    EXPECT_TRUE(waitUntil([&] {
        if (activeWindow() != other) requestActivation(other);
        return !window()->IsShown();
    }));
    EXPECT_EQ(window()->searchBox()->GetValue(), "");
}

// Hidden and shown again, three times: each time the X window maps at
// 700 x 450 DIP and asks the window manager for no other size. (The same
// size set again on the hidden frame once the window manager has taken its
// frame away would map it one pixel wide.) Each step waits until the toolkit
// has heard of the frame put around the window at a show and taken away at a
// hide.
TEST_F(NativeSearch, HiddenAndShownAgainItMapsAtItsSize) {
    seedTexts({"something"});
    const wxSize dip = window()->FromDIP(wxSize(700, 450));
    const std::string wanted = std::to_string(dip.x) + "x" + std::to_string(dip.y);
    for (int showing = 1; showing <= 3; ++showing) {
        SCOPED_TRACE("showing " + std::to_string(showing));
        showWindow();
        const NativeWindow mine = nativeWindowOf(window());
        ASSERT_TRUE(waitUntil([] { return window()->GetSize() != window()->GetClientSize(); })) << "no frame around it";
        const WindowSizes sizes = windowSizesOf(mine);
        EXPECT_EQ(sizes.window, wanted);
        EXPECT_EQ(sizes.smallest, wanted);
        EXPECT_EQ(sizes.largest, wanted);
        xdotool({"key", "Escape"});
        ASSERT_TRUE(waitUntil([&] {
            return !window()->IsShown() && !managedByWindowManager(mine) &&
                   window()->GetSize() == window()->GetClientSize();
        })) << "not hidden";
    }
}

TEST_F(NativeSearch, TypedWordsSearchAndAnEmptyBoxShowsTheNewestAgain) {
    seedTexts({"你好世界", "good morning", "再见朋友"});
    showWindow();
    xdotool({"type", "morning"});
    EXPECT_TRUE(waitUntil([] { return rowLabels() == std::vector<std::string>{"good morning"}; }));
    window()->searchBox()->SetValue(wxString::FromUTF8("你好"));
    EXPECT_TRUE(waitUntil([] { return rowLabels() == std::vector<std::string>{"你好世界"}; }))
        << testing::PrintToString(rowLabels());
    window()->searchBox()->SetValue("");
    EXPECT_EQ(rowLabels().size(), 3u);
}

TEST_F(NativeSearch, SearchResultForWordsNoLongerInTheBoxIsDropped) {
    seedTexts({"alpha one", "beta two"});
    showWindow();
    Semaphore started, release;
    dispatch_async(clip::Searchwrapper::queue(), [&] {
        started.signal();
        release.wait();
    });
    started.wait();
    window()->searchBox()->SetValue("beta");  // its search waits behind the held queue
    window()->searchBox()->SetValue("");      // the newest clips, at once
    release.signal();
    searchQueueIdle();
    syncOnQueue(fakeMainQueue(), [] {});
    wxTheApp->ProcessPendingEvents();
    wxYield();
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"alpha one", "beta two"}));
}

TEST_F(NativeSearch, RowMenuFavouritesAndDeletesAndPrintsTheRow) {
    std::vector<clipobj> clips = seedTexts({"keep me", "mark me", "sent before"});
    dbkeeper::set_history_id("h-77", clips[2].file_hash);
    std::vector<clipobj> cloudDeletes;
    std::function<void(bool)> confirm;
    menuServices().cloudDelete = [&](const clipobj& clip, std::function<void(bool)> done) {
        cloudDeletes.push_back(clip);
        confirm = std::move(done);
    };
    showWindow();

    // The row's menu opens; a real click chooses an entry.
    auto chooseFromMenu = [&](long row, const std::vector<std::string>& expectedLabels, int entry) {
        testing::internal::CaptureStdout();
        Steps steps;
        steps.then([] { return window()->openRowMenu() != nullptr && isMenuShown(window()->openRowMenu()); },
                   [&] {
                       wxMenu* menu = window()->openRowMenu();
                       EXPECT_EQ(labels(menu), expectedLabels);
                       std::vector<std::string> click{"mousemove"};
                       for (const std::string& c : screenCentre(menu->FindItemByPosition(entry))) click.push_back(c);
                       click.insert(click.end(), {"click", "1"});
                       xdotool(click);
                   });
        steps.start();
        // What a right click on the row does.
        window()->CallAfter([row] { window()->showRowMenu(row); });
        EXPECT_TRUE(waitUntil([&] { return steps.done() && window()->openRowMenu() == nullptr; }));
        return testing::internal::GetCapturedStdout();
    };

    EXPECT_EQ(chooseFromMenu(1, {"删除", "收藏"}, 1), "1\n");
    EXPECT_GT(scalar("SELECT favourite FROM history WHERE file_hash = '" + clips[1].file_hash + "'"), 0);
    EXPECT_EQ(chooseFromMenu(1, {"删除", "取消收藏"}, 1), "1\n");
    EXPECT_LT(scalar("SELECT favourite FROM history WHERE file_hash = '" + clips[1].file_hash + "'"), 0);

    // A clip the service holds goes only once the service confirms; its row goes at once.
    EXPECT_EQ(chooseFromMenu(2, {"删除", "收藏"}, 0), "2\n");
    ASSERT_EQ(cloudDeletes.size(), 1u);
    EXPECT_EQ(cloudDeletes[0].file_hash, clips[2].file_hash);
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"keep me", "mark me"}));
    EXPECT_EQ(selected(), 1);
    EXPECT_TRUE(dbkeeper::exists(clips[2]).present());
    syncOnQueue(fakeMainQueue(), [&] { confirm(true); });
    EXPECT_TRUE(dbkeeper::exists(clips[2]).absent());

    // A local clip goes at once; deleting row 0 selects the new row 0.
    EXPECT_EQ(chooseFromMenu(0, {"删除", "收藏"}, 0), "0\n");
    EXPECT_TRUE(dbkeeper::exists(clips[0]).absent());
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"mark me"}));
    EXPECT_EQ(selected(), 0);
}

// The store's reads can fail on purpose.
class UnreadableNativeSearch : public WithFailingReads<NativeSearch> {};

// A row's delete whose clip row cannot be read deletes nothing, here or at
// the service (the row may hold a service id the list's copy lacks), and the
// row stays listed; once the rows read, the delete goes.
TEST_F(UnreadableNativeSearch, DeleteOfARowThatCannotBeReadDeletesNothing) {
    std::vector<clipobj> clips = seedTexts({"on the service", "never synced"});
    dbkeeper::set_history_id("h-9", clips[0].file_hash);
    int cloudAsked = 0;
    menuServices().cloudDelete = [&](const clipobj&, std::function<void(bool)> done) {
        ++cloudAsked;
        done(true);
    };
    window()->loadRecent();
    ASSERT_EQ(rowLabels(), (std::vector<std::string>{"on the service", "never synced"}));
    for (long row : {0L, 1L}) {
        failClipReads({"history"});
        const std::string out =
            stdoutOf([&] { window()->onRowMenu(RowMenuTarget(window()->clips(), row), OldSearchFrame::kDeleteId); });
        FailingReads::disarm();
        EXPECT_NE(out.find(std::to_string(row) + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(cloudAsked, 0);
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"on the service", "never synced"}));
    EXPECT_EQ(field("history_id", clips[0].file_hash), "h-9");
    EXPECT_EQ(field("file_hash", clips[1].file_hash), clips[1].file_hash);
    EXPECT_TRUE(std::filesystem::exists(filesV1Path(clips[1].file_hash)));

    stdoutOf([&] { window()->onRowMenu(RowMenuTarget(window()->clips(), 1), OldSearchFrame::kDeleteId); });
    EXPECT_EQ(field("file_hash", clips[1].file_hash), "<none>");
    EXPECT_EQ(rowLabels(), std::vector<std::string>{"on the service"});
}

}  // namespace
}  // namespace norvane::test
