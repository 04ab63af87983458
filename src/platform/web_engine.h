// The web engine behind the windows that show web pages. Its code and
// libraries (WebKitGTK and the toolkit's web view) live in a module of their
// own, norvane-web.so beside the program, loaded the first time a window needs
// a web view: until then the program maps none of the engine's libraries.
// Test programs link the engine's code instead. GUI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class WebHandler;
class wxFrame;
class wxWindow;

// One web view showing pages of our own scheme.
class WebPage {
public:
    virtual ~WebPage() = default;
    // The view's widget, a child of the window it was made in, which owns it.
    virtual wxWindow* window() const = 0;
    virtual void load(const std::string& address) = 0;
    // Loads the page shown again, bypassing the cache.
    virtual void reload() = 0;
    // Runs the script in the page without waiting for its result.
    virtual void runScript(const std::string& script) = 0;
    virtual void clearHistory() = 0;
    // Starts removing every kind of website data of the view's context;
    // `done` runs later with whether it worked. False at once without `done`
    // when it cannot start.
    virtual bool clearWebsiteData(std::function<void(bool ok)> done) = 0;
    // Ends the process that runs the page; the next load starts another.
    virtual bool endPageProcess() = 0;
    // Gives the view the keyboard focus, down to the engine's own widget.
    virtual void focus() = 0;
};

// What the search window's view is made with.
struct SearchPageSetup {
    // Our scheme's hosts and their handlers.
    std::map<std::string, std::shared_ptr<WebHandler>> hosts;
    // The name pages post messages to (`window.<name>.postMessage`), and what
    // hears them: the message and the address of the page shown as it arrived.
    std::string messageName;
    std::function<void(const std::string& message, const std::string& pageAddress)> onMessage;
    // Run at the start of every document.
    std::string userScript;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    // The search window's view in `parent`: our scheme routed to the hosts,
    // navigation kept on it, no history, a small memory footprint, the page's
    // right-click menu, no printing and no downloads. Loads nothing yet.
    virtual std::unique_ptr<WebPage> makeSearchPage(wxWindow* parent, SearchPageSetup setup) = 0;
    // The first-run welcome window with the service's page, which prints
    // nothing, saves no file and keeps no website data; not shown yet.
    virtual wxFrame* makeWelcomeWindow(int pageIndex) = 0;
};

// Whether a web engine is there to load, without loading it: one linked into
// this program, or the module beside it.
bool webEngineInstalled();
// The web engine, its module loaded by the first call; null when it cannot
// be loaded (the reason is printed once). NORVANE_WEB_MODULE names another
// module file, for tests.
WebEngine* webEngine();

// Called by the engine's own code as it is linked in or loaded.
void installWebEngine(WebEngine* engine);
