// A script sent to a page without asking for its result: the page runs it,
// and a view destroyed while the page still runs it is not reached afterwards.
#include <gtest/gtest.h>

#include <string>

#include <webkit2/webkit2.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include "platform/web_page_script.h"
#include "search/page_script.h"
#include "support/event_loop.h"

namespace {

using namespace std::chrono_literals;
using norvane::test::PageScript;
using norvane::test::waitUntil;

// A script that holds the page's thread for a while before it ends.
const std::string kBusyScript =
    "for (const end = Date.now() + 300; Date.now() < end;) {} 'done';";

class PageScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Script", wxPoint(0, 0), wxSize(300, 200));
        view = wxWebView::New(frame, wxID_ANY);
        frame->Show();
        view->SetPage("<html><body>page</body></html>", "");
        ASSERT_TRUE(waitUntil([&] { return !view->IsBusy(); }, 30s));
    }
    void TearDown() override {
        if (frame != nullptr) frame->Destroy();
    }

    wxFrame* frame = nullptr;
    wxWebView* view = nullptr;
};

TEST_F(PageScriptTest, ThePageRunsTheScript) {
    ASSERT_TRUE(runScriptWithoutResult(view, "document.body.dataset.ran = 'yes';"));
    PageScript script(view);
    EXPECT_TRUE(waitUntil([&] { return script.text("document.body.dataset.ran") == "yes"; }, 30s));
}

TEST_F(PageScriptTest, AViewDestroyedWhileThePageRunsTheScriptIsNotReachedAfterwards) {
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    ASSERT_NE(native, nullptr);
    // The engine keeps its view until the script's run has ended and been
    // reported; the weak pointer says when that has happened.
    gpointer engineView = native;
    g_object_add_weak_pointer(G_OBJECT(native), &engineView);
    ASSERT_TRUE(runScriptWithoutResult(view, kBusyScript));
    frame->Destroy();
    frame = nullptr;
    // A result handed to the destroyed toolkit view would crash the process here.
    EXPECT_TRUE(waitUntil([&] { return engineView == nullptr; }, 30s));
    if (engineView != nullptr) g_object_remove_weak_pointer(G_OBJECT(engineView), &engineView);
}

TEST(PageScriptWithoutEngine, ANullViewIsRefused) { EXPECT_FALSE(runScriptWithoutResult(nullptr, "1")); }

}  // namespace
