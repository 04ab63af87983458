#include "ui/status/welcome_web_frame.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "core/resource_loaders.h"
#include "platform/web_ephemeral_view.h"
#include "platform/web_navigation_origin.h"
#include "platform/web_page_script.h"
#include "platform/web_print_downloads.h"
#include "platform/web_script_windows.h"
#include "ui/desktop_hooks.h"
#include "ui/status/welcome_frames.h"

namespace {

constexpr const char* kChangeIndexScript = "\n       changeIndex(%d);\n";

}  // namespace

WelcomeWebFrame::WelcomeWebFrame(int pageIndex)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(kWelcomeTitle), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP),
      pageIndex_(pageIndex),
      pageAddress_(welcomePageAddress()) {
    SetClientSize(FromDIP(wxSize(500, 530)));
    SetIcon(loadIcon("frame_welcome_icon.png"));
    SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    // The page's cookies, storage and cache go with the window.
    webView = newEphemeralWebView(this, wxID_ANY, wxString::FromUTF8(pageAddress_), wxDefaultPosition,
                                  wxSize(-1, FromDIP(420)), wxBORDER_NONE);
    if (webView != nullptr) {
        webView->EnableHistory(false);
        // A window the page opens by script reaches the new-window handler
        // like a link's, and none is made.
        answerScriptWindows(webView);
        // The page prints nothing and saves no file.
        refusePrintingAndDownloads(webView);
        webView->EnableContextMenu(false);
        webView->EnableAccessToDevTools(false);
        origin_ = std::make_unique<NavigationOrigin>(webView);
        sizer->Add(webView, 0, wxEXPAND);
    } else {
        // Where the engine made no view, its place stays empty.
        sizer->AddSpacer(FromDIP(420));
    }

    progress = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 2), wxGA_HORIZONTAL);
    sizer->Add(progress, 0, wxEXPAND);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    titleText = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(kWelcomeTitle));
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
    // Whatever the page is doing, closing ends its loading and the window.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (webView != nullptr) webView->Stop();
        Destroy();
    });
    if (webView == nullptr) return;
    // The view asks about every navigation, its frames' included. A page the
    // user leaves for goes to the browser; the page's own loads stay here.
    webView->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) {
        const std::string url = event.GetURL().utf8_string();
        const WelcomeNavigation fate = welcomeNavigation(url, pageAddress_, origin_ && origin_->startedByUser(event));
        if (fate != WelcomeNavigation::load) {
            event.Veto();
            if (fate == WelcomeNavigation::browser) handToBrowser(url);
            return;
        }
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
    origin_.reset();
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
    // The section stays as the page chose it when the script cannot run.
    runScriptWithoutResult(webView, wxString::Format(kChangeIndexScript, pageIndex_).utf8_string());
}

void WelcomeWebFrame::onNewWindow(wxWebViewEvent& event) {
    // Only a window the user asked for, with an http or https address, reaches
    // the browser.
    const std::string url = event.GetURL().utf8_string();
    if (!url.empty() && origin_ && origin_->windowByUser(event)) handToBrowser(url);
    event.Skip();
}

void WelcomeWebFrame::handToBrowser(const std::string& url) {
    // Not while the engine waits for its decision: the browser starts once
    // the decision has returned, whether or not the window is still there.
    wxTheApp->CallAfter([url] { openInBrowser(url); });
}
