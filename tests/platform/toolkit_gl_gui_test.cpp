// The toolkit started as the program starts it: no GL driver in the process,
// the environment handed on as it was, and web views that still draw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/webview.h>

#include <gtk/gtk.h>
#include <clocale>

#include "app/my_app.h"

#include "support/event_loop.h"
#include "support/screen_image.h"
#include "support/subprocess.h"

namespace fs = std::filesystem;
using norvane::test::screenArea;

namespace {

// Mapped files of this process whose path holds `part`.
std::vector<std::string> mappedFiles(const std::string& part) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(part, slash) != std::string::npos)
            found.push_back(line.substr(slash));
    }
    return found;
}

// The environment of a process, one "NAME=value" per entry.
std::vector<std::string> environmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
    return entries;
}

bool shows(const wxPoint& at, const wxColour& colour) {
    const wxImage pixel = screenArea(wxRect(at, wxSize(1, 1)));
    return pixel.IsOk() && std::abs(pixel.GetRed(0, 0) - colour.Red()) < 8 &&
           std::abs(pixel.GetGreen(0, 0) - colour.Green()) < 8 && std::abs(pixel.GetBlue(0, 0) - colour.Blue()) < 8;
}

// Shows a page with a focused text field, the program's search box alike, in
// a web view that has the keyboard, and waits for its colours on the screen;
// a picture of the window goes under the build folder.
bool webViewDraws(const std::string& pictureName, wxWebView** made = nullptr) {
    const wxColour fill(20, 180, 60);
    const wxColour band(200, 30, 120);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "web view", wxPoint(40, 40), wxSize(420, 320));
    wxWebView* view = wxWebView::New(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit);
    if (view == nullptr) return false;
    bool loaded = false;
    view->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent&) { loaded = true; });
    view->SetPage("<html><body style='margin:0;background:rgb(20,180,60)'>"
                  "<div style='height:60px;background:rgb(200,30,120)'></div>"
                  "<input autofocus style='margin:8px;border:0;background:rgb(20,180,60)'></body></html>",
                  "");
    frame->Show();
    view->SetFocus();
    EXPECT_TRUE(norvane::test::waitUntil([&] { return loaded; }));

    // Loaded is not yet drawn: wait for the page's colours on the screen. The
    // screen is read only while the toolkit has nothing else to do, so that
    // the reads never hold off the drawing they wait for.
    const bool drawn = norvane::test::waitUntil([&] {
        if (wxTheApp->Pending() || !view->IsShownOnScreen()) return false;
        const wxRect area(view->GetScreenPosition(), view->GetSize());
        return area.height > 100 && shows(area.GetTopLeft() + wxPoint(area.width / 2, 20), band) &&
               shows(area.GetTopLeft() + wxPoint(area.width / 2, area.height - 20), fill);
    });
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
    fs::create_directories(folder);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    screenArea(wxRect(frame->GetScreenPosition(), frame->GetSize()))
        .SaveFile((folder / pictureName).string(), wxBITMAP_TYPE_PNG);
    if (made != nullptr)
        *made = view;
    else
        frame->Destroy();
    return drawn;
}

}  // namespace

TEST(ToolkitGl, TheDisplayOpensWithoutTheGlDriverAndTheEnvironmentIsHandedOnAsItWas) {
    EXPECT_EQ(mappedFiles("_dri.so"), std::vector<std::string>{});
    EXPECT_EQ(mappedFiles("libLLVM"), std::vector<std::string>{});
    EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
}

TEST(ToolkitGl, AWebViewPageLoadsAndDraws) {
    ASSERT_TRUE(wxWebView::IsBackendAvailable(wxWebViewBackendWebKit));
    wxWebView* view = nullptr;
    EXPECT_TRUE(webViewDraws("web_view_page.png", &view)) << "see screenshots/web_view_page.png";
    ASSERT_NE(view, nullptr);

    // The web process got the environment as it was before the toolkit started.
    const std::vector<pid_t> webProcesses = norvane::test::childProcessesNamed(::getpid(), "WebKitWebProces");
    ASSERT_FALSE(webProcesses.empty());
    for (const std::string& entry : environmentOf(webProcesses.front()))
        EXPECT_NE(entry.rfind("GDK_GL=", 0), 0u) << entry;
    view->GetParent()->Destroy();
}

// The program's interface locale is Chinese, for which GTK would route the
// keys of a text field through its X input method module when the user set
// no input method; a web view drawn in software then shows nothing.
TEST(ToolkitGl, AWebViewDrawsUnderTheProgramsInterfaceLocale) {
    setupLocale();
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "zh_CN.UTF-8");
    gchar* module = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-im-module", &module, nullptr);
    EXPECT_STREQ(module, "gtk-im-context-simple");
    g_free(module);
    EXPECT_TRUE(webViewDraws("web_view_page_zh_CN.png")) << "see screenshots/web_view_page_zh_CN.png";
}
