#include "ui/status/welcome_frames.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/platform_name.h"
#include "ui/desktop_hooks.h"

namespace {

constexpr const char* kBuiltInWelcomePage = "https://norvane.app/help/welcome/";
constexpr const char* kTitle = "欢迎使用Velisk";
constexpr const char* kChangeIndexScript = "\n       changeIndex(%d);\n";
// WebKitGTK aborts the whole program when a page opens a window by script;
// such a window becomes a link opened in a new window, which reaches the
// new-window handler like any other. An empty address opens nothing.
constexpr const char* kWindowOpenScript = R"(
window.open = function (url) {
    if (url === undefined || url === null || String(url) === '') return null;
    var link = document.createElement('a');
    link.href = String(url);
    link.target = '_blank';
    link.click();
    return null;
};
)";

// Centred on the screen before it is mapped; brought to the front once it
// is, since an unmapped window cannot be raised here.
bool showWelcome(wxFrame* frame, bool show, const std::function<bool(bool)>& frameShow) {
    if (!show) return frameShow(false);
    frame->CentreOnScreen(wxBOTH);
    const bool changed = frameShow(true);
    raiseWindow(frame);
    return changed;
}

}  // namespace

WelcomeSeams& welcomeSeams() {
    static auto* seams = new WelcomeSeams();
    return *seams;
}

std::string welcomePageAddress() {
    std::string base = SettingsStore::instance().getString(SettingKeys::init_help_home_url);
    if (base.empty()) base = kBuiltInWelcomePage;
    return base + "?device_type=" + platformName() + "&device_token=" + AppInfo::deviceId() +
           "&appversion=" + AppInfo::kVersion;
}

bool welcomeWebEngineAvailable() {
    const auto& available = welcomeSeams().webEngineAvailable;
    return available ? available() : wxWebView::IsBackendAvailable(wxWebViewBackendWebKit);
}

wxFrame* makeWelcomeWindow(int pageIndex) {
    if (welcomeWebEngineAvailable()) return new WelcomeWebFrame(pageIndex);
    return new WelcomeFrame();
}

WelcomeWebFrame::WelcomeWebFrame(int pageIndex)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(kTitle), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP),
      pageIndex_(pageIndex) {
    SetClientSize(FromDIP(wxSize(500, 530)));
    SetIcon(loadIcon("frame_welcome_icon.png"));
    SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    webView = wxWebView::New(wxWebViewBackendWebKit);
    webView->EnableHistory(false);
    webView->Create(this, wxID_ANY, wxString::FromUTF8(welcomePageAddress()), wxDefaultPosition,
                    wxSize(-1, FromDIP(420)), wxBORDER_NONE);
    webView->EnableContextMenu(false);
    webView->EnableAccessToDevTools(false);
    webView->AddUserScript(kWindowOpenScript);
    sizer->Add(webView, 0, wxEXPAND);

    progress = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 2), wxGA_HORIZONTAL);
    sizer->Add(progress, 0, wxEXPAND);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    titleText = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(kTitle));
    titleText->SetFont(titleText->GetFont().Scaled(3.0f));
    row->Add(titleText, 0, wxLEFT, FromDIP(30));
    row->AddStretchSpacer();
    closeButton_ = new wxButton(this, wxID_ANY, wxString::FromUTF8("关闭"));
    row->Add(closeButton_, 0, wxRIGHT, FromDIP(30));

    sizer->AddStretchSpacer();
    sizer->Add(row, 0, wxEXPAND);
    sizer->AddStretchSpacer();
    SetSizer(sizer);

    closeButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    webView->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) {
        progress->SetValue(90);
        event.Skip();
    });
    webView->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
        progress->SetValue(100);
        CallAfter([this] { onLoaded(); });
        event.Skip();
    });
    webView->Bind(wxEVT_WEBVIEW_NEWWINDOW, &WelcomeWebFrame::onNewWindow, this);
    // No handler is registered with the page, so it cannot talk to the
    // program; should a message come all the same, it is dropped.
    webView->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [](wxWebViewEvent&) {});
}

WelcomeWebFrame::~WelcomeWebFrame() {
    if (webView != nullptr) webView->Destroy();
    webView = nullptr;
    delete titleText;
    delete closeButton_;
    delete progress;
    titleText = nullptr;
    closeButton_ = nullptr;
    progress = nullptr;
    SetSizer(nullptr);
}

bool WelcomeWebFrame::Show(bool show) {
    return showWelcome(this, show, [this](bool on) { return wxFrame::Show(on); });
}

void WelcomeWebFrame::onLoaded() {
    if (pageIndex_ == 0 || webView == nullptr || IsBeingDeleted()) return;
    try {
        webView->RunScriptAsync(wxString::Format(kChangeIndexScript, pageIndex_));
    } catch (...) {
        // The section stays as the page chose it.
    }
}

void WelcomeWebFrame::onNewWindow(wxWebViewEvent& event) {
    // Only http and https addresses reach the browser.
    const std::string url = event.GetURL().utf8_string();
    if (!url.empty()) openInBrowser(url);
    event.Skip();
}

WelcomeFrame::WelcomeFrame()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(kTitle), wxDefaultPosition, wxDefaultSize,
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
    SetClientSize(std::max(client.x, needed.x), std::max(client.y, needed.y));
}

bool WelcomeFrame::Show(bool show) {
    return showWelcome(this, show, [this](bool on) { return wxFrame::Show(on); });
}
