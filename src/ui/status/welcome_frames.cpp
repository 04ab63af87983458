/*
 * Chooses and shows the first-run window, and decides which addresses its web page may open.
 * makeWelcomeWindow prefers the web engine's window and falls back to WelcomeFrame, a picture with
 * a hint. welcomePageAddress builds the page's address, and welcomeNavigation sorts a navigation
 * into load, browser or refuse with the help of isWelcomePage. showWelcome holds the showing
 * steps, taking the base class's Show as a function.
 */
#include "ui/status/welcome_frames.h"

#include <algorithm>

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <glib.h>

#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/desktop_actions.h"
#include "platform/platform_name.h"
#include "platform/web_engine.h"
#include "ui/desktop_hooks.h"

namespace {

constexpr const char* kBuiltInWelcomePage = "https://norvane.app/help/welcome/";
}  // namespace

// Centred before it appears, so it does not jump, and raised afterwards, since a window must be
// mapped to come to the front.
bool showWelcome(wxFrame* frame, bool show, const std::function<bool(bool)>& frameShow) {
    if (!show) return frameShow(false);
    frame->CentreOnScreen(wxBOTH);
    const bool changed = frameShow(true);
    raiseWindow(frame);
    return changed;
}

WelcomeSeams& welcomeSeams() {
    // Allocated on first use and never deleted, so it stays valid even during static destruction
    // at exit.
    static auto* seams = new WelcomeSeams();
    return *seams;
}

std::string welcomePageAddress() {
    std::string base = SettingsStore::instance().getString(SettingKeys::init_help_home_url);
    // An empty or otherwise unusable setting falls back to the built-in page.
    if (!isBrowserUrl(base)) base = kBuiltInWelcomePage;
    return base + "?device_type=" + platformName() + "&device_token=" + AppInfo::deviceId() +
           "&appversion=" + AppInfo::kVersion;
}

// Compares scheme, host, port and path but not query or fragment, so the page matches with or
// without its device parameters. Under https, a spelled-out port 443 equals a missing one. Case is
// ignored in scheme and host but counts in the path.
bool isWelcomePage(const std::string& url, const std::string& page) {
    if (!isBrowserUrl(url)) return false;
    // The scheme's own normalisation gives a missing path as "/" and a
    // missing port as the scheme's default, as the web engine reports them.
    constexpr auto kFlags = static_cast<GUriFlags>(G_URI_FLAGS_SCHEME_NORMALIZE);
    GUri* asked = g_uri_parse(url.c_str(), kFlags, nullptr);
    GUri* own = g_uri_parse(page.c_str(), kFlags, nullptr);
    bool same = false;
    if (asked != nullptr && own != nullptr) {
        // GLib returns null for an absent part, and a std::string must not be built from null.
        const auto text = [](const char* part) { return std::string(part == nullptr ? "" : part); };
        const auto path = [&](GUri* uri) {
            const std::string found = text(g_uri_get_path(uri));
            return found.empty() ? std::string("/") : found;
        };
        same = g_ascii_strcasecmp(g_uri_get_scheme(asked), g_uri_get_scheme(own)) == 0 &&
               g_ascii_strcasecmp(text(g_uri_get_host(asked)).c_str(), text(g_uri_get_host(own)).c_str()) == 0 &&
               g_uri_get_port(asked) == g_uri_get_port(own) && path(asked) == path(own);
    }
    // Each parsed address holds its own reference, and g_uri_unref does not accept null, so a
    // failed parse is skipped.
    if (asked != nullptr) g_uri_unref(asked);
    if (own != nullptr) g_uri_unref(own);
    return same;
}

// Only a person's click on another page goes to the browser. A navigation the page makes itself,
// such as a redirect, loads in the window even when it leads elsewhere.
WelcomeNavigation welcomeNavigation(const std::string& url, const std::string& page, bool byUser) {
    if (!isBrowserUrl(url)) return WelcomeNavigation::refuse;
    if (byUser && !isWelcomePage(url, page)) return WelcomeNavigation::browser;
    return WelcomeNavigation::load;
}

bool welcomeWebEngineAvailable() {
    // An empty function in the seams means the real test is used.
    const auto& available = welcomeSeams().webEngineAvailable;
    return available ? available() : webEngineInstalled();
}

wxFrame* makeWelcomeWindow(int pageIndex) {
    // Both conditions are needed: an engine that counts as available may still yield null, and
    // then the plain window is made.
    if (welcomeWebEngineAvailable())
        if (WebEngine* engine = webEngine()) return engine->makeWelcomeWindow(pageIndex);
    return new WelcomeFrame();
}

WelcomeFrame::WelcomeFrame()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(kWelcomeTitle), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxSTAY_ON_TOP) {
    SetIcon(loadIcon("frame_welcome_icon.png"));
    SetBackgroundColour(wxColour(240, 240, 240));
    const wxIcon picture = loadIcon("welcome.png");
    SetMinSize(wxSize(FromDIP(40) + picture.GetWidth(), -1));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(FromDIP(20));
    auto* bitmap = new wxStaticBitmap(this, kPictureId, wxBitmapBundle(picture));
    sizer->Add(bitmap, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));
    sizer->AddSpacer(FromDIP(20));
    auto* hint = new wxStaticText(
        this, kHintId,
        wxString::FromUTF8("Velisk启动后会显示再系统任务栏, 关闭此窗口后可使用Shift + Alt + V快捷键呼出菜单"),
        wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    sizer->Add(hint, 0, wxEXPAND);
    sizer->AddSpacer(FromDIP(20));
    SetSizer(sizer);

    // The desktop's default frame size here is smaller than the picture and
    // the hint; the window opens large enough to show both whole.
    const wxSize needed = sizer->ComputeFittingClientSize(this);
    const wxSize client = GetClientSize();
    // Takes the larger value for each side, so the window only grows: a client of 400 by 250 with
    // 360 by 420 needed becomes 400 by 420.
    SetClientSize(std::max(client.x, needed.x), std::max(client.y, needed.y));
}

bool WelcomeFrame::Show(bool show) {
    // Names wxFrame::Show explicitly; a plain Show would call this override again without end.
    return showWelcome(this, show, [this](bool on) { return wxFrame::Show(on); });
}
