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

#include "support/screen_image.h"
#include "support/event_loop.h"

namespace fs = std::filesystem;
using norvane::test::screenArea;

namespace {

// Mapped files of this process whose path holds `part`.
std::vector<std::string> mappedFiles(const std::string& part) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(part, slash) != std::string::npos) found.push_back(line.substr(slash));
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

// Processes whose parent is this one and whose name starts with `prefix`.
std::vector<pid_t> childrenNamed(const std::string& prefix) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::string state;
        pid_t parent = 0;
        std::istringstream(line.substr(close + 2)) >> state >> parent;
        if (parent == ::getpid() && name.rfind(prefix, 0) == 0) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
}

bool shows(const wxPoint& at, const wxColour& colour) {
    const wxImage pixel = screenArea(wxRect(at, wxSize(1, 1)));
    return pixel.IsOk() && std::abs(pixel.GetRed(0, 0) - colour.Red()) < 8 &&
           std::abs(pixel.GetGreen(0, 0) - colour.Green()) < 8 && std::abs(pixel.GetBlue(0, 0) - colour.Blue()) < 8;
}

}  // namespace

TEST(ToolkitGl, TheDisplayOpensWithoutTheGlDriverAndTheEnvironmentIsHandedOnAsItWas) {
    EXPECT_EQ(mappedFiles("_dri.so"), std::vector<std::string>{});
    EXPECT_EQ(mappedFiles("libLLVM"), std::vector<std::string>{});
    EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
}

TEST(ToolkitGl, AWebViewPageLoadsAndDraws) {
    ASSERT_TRUE(wxWebView::IsBackendAvailable(wxWebViewBackendWebKit));
    const wxColour fill(20, 180, 60);
    const wxColour band(200, 30, 120);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "web view", wxPoint(40, 40), wxSize(420, 320));
    wxWebView* view = wxWebView::New(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit);
    ASSERT_NE(view, nullptr);
    bool loaded = false;
    view->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent&) { loaded = true; });
    view->SetPage("<html><body style='margin:0;background:rgb(20,180,60)'>"
                  "<div style='height:60px;background:rgb(200,30,120)'></div></body></html>",
                  "");
    frame->Show();
    ASSERT_TRUE(norvane::test::waitUntil([&] { return loaded; }));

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
        .SaveFile((folder / "web_view_page.png").string(), wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(drawn) << "see " << (folder / "web_view_page.png");

    // The web process got the environment as it was before the toolkit started.
    const std::vector<pid_t> webProcesses = childrenNamed("WebKitWebProces");
    ASSERT_FALSE(webProcesses.empty());
    for (const std::string& entry : environmentOf(webProcesses.front()))
        EXPECT_NE(entry.rfind("GDK_GL=", 0), 0u) << entry;
    frame->Destroy();
}
