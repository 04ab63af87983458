// The web engine as the program sees it: compiled into the module
// norvane-web.so, and linked straight into the test programs. Either way it
// installs itself as its code is loaded.
#include "platform/web_engine.h"
#include "platform/web_view_tuning.h"
#include "search/search_web_page.h"
#include "ui/status/welcome_web_frame.h"

namespace {

class WebKitEngine : public WebEngine {
public:
    // The network process's limits are set before the first view makes it.
    std::unique_ptr<WebPage> makeSearchPage(wxWindow* parent, SearchPageSetup setup) override {
        prepareWebEngine();
        return makeSearchWebPage(parent, std::move(setup));
    }
    wxFrame* makeWelcomeWindow(int pageIndex) override {
        prepareWebEngine();
        return new WelcomeWebFrame(pageIndex);
    }
};

[[maybe_unused]] const bool installed = [] {
    static WebKitEngine engine;
    installWebEngine(&engine);
    return true;
}();

}  // namespace
