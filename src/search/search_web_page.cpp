/*
 * Builds the search window's web view and hands it out behind the WebPage interface. The
 * constructor does the whole setup once, from the choice of engine to the context menu. After that
 * the methods pass their calls on to that one view.
 */
#include "search/search_web_page.h"

#include <wx/webview.h>

#include "platform/web_page_script.h"
#include "platform/web_print_downloads.h"
#include "platform/web_scheme.h"
#include "platform/web_script_windows.h"
#include "platform/web_view_tuning.h"
#include "search/navigation_guard.h"
#include "search/search_context_menu.h"

namespace {

class SearchWebPage : public WebPage {
public:
    SearchWebPage(wxWindow* parent, SearchPageSetup setup) {
        view = wxWebView::New(wxWebViewBackendWebKit);
        view->EnableHistory(false);
        view->Create(parent, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                     wxWebViewNameStr);
        answerScriptWindows(view);
        refusePrintingAndDownloads(view);
        registerWebScheme(view, std::move(setup.hosts));
        view->EnableContextMenu(false);
        view->EnableAccessToDevTools(false);
        view->SetThemeEnabled(true);
        guardNavigation(view);
        // Without a message callback no handler is added, and the message name goes unused.
        if (setup.onMessage) addScriptMessageHandler(view, setup.messageName, std::move(setup.onMessage));
        tuneForLowMemory(view);
        // Injected at document start, the script runs before the page's own scripts.
        if (!setup.userScript.empty())
            view->AddUserScript(wxString::FromUTF8(setup.userScript), wxWEBVIEW_INJECT_AT_DOCUMENT_START);
        installSearchContextMenu(view);
    }

    wxWindow* window() const override { return view; }
    void load(const std::string& address) override { view->LoadURL(wxString::FromUTF8(address)); }
    void reload() override { view->Reload(wxWEBVIEW_RELOAD_NO_CACHE); }
    void runScript(const std::string& script) override { runScriptWithoutResult(view, script); }
    void clearHistory() override { view->ClearHistory(); }
    bool clearWebsiteData(std::function<void(bool ok)> done) override {
        // The leading :: reaches the free function, which the member of the same name hides here.
        return ::clearWebsiteData(view, std::move(done));
    }
    bool endPageProcess() override { return ::endPageProcess(view); }
    void focus() override {
        view->SetFocus();
        focusWebView(view);
    }

private:
    // Owned by the parent window, which deletes its children, so this object must not be used once
    // the parent is gone.
    wxWebView* view = nullptr;
};

}  // namespace

std::unique_ptr<WebPage> makeSearchWebPage(wxWindow* parent, SearchPageSetup setup) {
    return std::make_unique<SearchWebPage>(parent, std::move(setup));
}
