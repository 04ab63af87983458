// The search window: a stay-on-top frame that shows the search page in a web
// view, toggled by the search hotkey and hidden by Esc, by losing the focus,
// by the close box and by the popup-menu hotkey. One per process, made hidden
// at start-up. The web view (and with it the engine's processes) is made when
// the page is first needed; its page process is ended after a long absence. GUI thread only,
// except where a comment says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>
#include <nlohmann/json.hpp>

#include "core/queues.h"
#include "search/bridge_message.h"
#include "search/page_requests.h"
#include "search/static_web_view_handler.h"

class ClipMenu;
class KeyHold;
class KeyboardHold;
class wxActivityIndicator;
class wxBoxSizer;
class WebPage;

class SearchFrame : public wxFrame {
public:
    static constexpr int searchHotkeyId = 666;
    // Time spent hidden after which a show centres the window, and reloads the page.
    static constexpr int64_t kRecentreAfter = 300;
    static constexpr int64_t kReloadAfter = 601;
    // Plugin popup.
    static constexpr int kPluginManagerId = 100;
    // Sync popup.
    static constexpr int kQuickSyncId = 100;
    static constexpr int kFullSyncId = 101;
    static constexpr int kFullSyncFavouritesId = 102;

    // Made on the first call, hidden; kept for the life of the process.
    static SearchFrame* instance();

    // Showing records the paste target first, makes the web view when there
    // is none, and tells the page "show" (or reloads it after a long absence);
    // hiding tells the page "hide" and clears the web view's browsing data and
    // history. After `viewEndAfter` seconds hidden the page's process is ended.
    // While the window is shown and its page cannot take keys yet (it has not
    // said "ready" since its latest load began), the keys typed into the window
    // are kept, and handed to the page in order once it can; Escape then hides
    // the window and drops them.
    bool Show(bool show = true) override;
    void toggle();
    // On the search hotkey's press, before it toggles the window: a show by
    // it holds the whole keyboard until the window is active, so that the
    // keys typed at once come to the window (kept until the window is active
    // and its page can take them) and to no other; a hide or Escape gives the
    // keyboard back.
    void holdKeyboardForShow();
    // (Re-)registers the search hotkey from "member::hotkey::*".
    void registerHotkey();
    // Pastes the stored clip of the hash into the paste target; nothing for
    // a hash that names no valid clip.
    void paste(std::string fileHash);
    // Finishes the web view once it exists and loads the page.
    void onWebViewCreated();
    // Loads the search page on a later turn of the event loop.
    void loadSite();

    // Busy states of the page commands. `freeze`, `thaw` and `stopLoading`
    // may be called from any thread.
    void freeze();
    void thaw();
    void startLoading();
    void stopLoading();
    // Whether the page may drag the window; any thread.
    bool isDragSupported() const { return dragSupported; }

    // A message of the search page; acted on here, on the GUI thread.
    void onBridgeMessage(const wxString& text);
    // Hands a command to the page's `window.runCmd`.
    void sendCommand(nlohmann::json command);

    // The popups the page asks for. buildPluginMenu: kind 3 takes a clip's
    // file hash (false when no stored clip has it), kind 4 a text.
    bool buildPluginMenu(std::string value, int kind);
    void buildSyncMenu(bool favourites);
    void OnSubMenuClick(wxCommandEvent& event);
    void OnSyncMenuClick(wxCommandEvent& event);
    // Completions of the pulls: the quick pull on the "fake main queue", the
    // full pulls on the GUI thread. Neither touches a window.
    static void onQuickSyncDone(bool ok);
    static void onFullSyncDone();

    // The web view; null before it is first needed and in the fallback without
    // a web engine. After a long absence its page process is ended.
    WebPage* page() const { return webPage.get(); }
    // Makes the web view, which starts loading the page, unless it exists;
    // null in the fallback (also when the web engine cannot be loaded).
    WebPage* ensureWebView();
    // Web views made so far.
    uint64_t webViewsMade() const { return viewsMade; }
    wxMenu* pluginPopup() const;
    wxMenu* syncPopup() const;
    // True while a popup of the page is open.
    bool popupOpen() const { return popupShowing; }
    // Website-data clears that have finished.
    uint64_t browsingDataClears() const { return clearsDone; }

private:
    SearchFrame();
    ~SearchFrame() override;

    bool makeWebView();
    void makeFallback();
    void bindEscape();
    void showStep(int64_t elapsed, bool viewMadeNow);
    void hideSteps();
    // The view's end once the window has stayed hidden long enough.
    void armViewEnd(int64_t afterSeconds);
    void viewEndDue(uint64_t hide);
    void endWebView();
    // Loads the page afresh, or reloads it; the keys typed meanwhile are kept.
    void loadPage(bool afresh);
    // The page said it can take keys: the keys kept for it are handed on,
    // once the keyboard is no longer held for the window.
    void pageReady();
    // Hands the kept keys to the page, focused first.
    void handOnKeptKeys();
    void popUp(wxMenu* menu, const BridgeMessage& message);

    bool webEngine = false;
    std::unique_ptr<WebPage> webPage;
    uint64_t viewsMade = 0;
    // The page's process was ended after a long absence.
    bool pageEnded = false;
    // The page loaded last has said it can take keys.
    bool pageTakesKeys = false;
    std::unique_ptr<KeyHold> keyHold;
    std::unique_ptr<KeyboardHold> keyboardHold;
    int64_t hiddenSince = 0;
    // Counts the hides; a view-end timer acts only for the hide that armed it.
    uint64_t hides = 0;
    std::unique_ptr<DispatchTimer> viewEnd;
    ClipMenu* pluginMenu = nullptr;
    ClipMenu* syncMenu = nullptr;
    wxBoxSizer* sizer = nullptr;
    wxActivityIndicator* activityIndicator = nullptr;
    std::atomic<bool> dragSupported{true};
    int width = 0;
    int height = 0;
    bool popupShowing = false;
    bool hiding = false;
    // When the latest show began (focusMark): a loss of the focus hides the
    // window only once the focus has come after it.
    unsigned long shownMark = 0;
    uint64_t clearsDone = 0;
};

nlohmann::json hideCommand();
nlohmann::json showCommand();
nlohmann::json reloadCommand();
// The script that hands a command to the page: its compact JSON, Base64
// encoded, given to `window.runCmd` when the page has one.
std::string pageCommandScript(const nlohmann::json& command);

// What tests set before the window is first made.
struct SearchFrameSeams {
    // The sealed page files the page host serves.
    PageFileLookup pageFiles = embeddedPageFile;
    // The time in Unix seconds, for the rules on time spent hidden.
    std::function<int64_t()> now;
    // Whether the web engine can be used; by default whether it is installed.
    std::function<bool()> webEngineAvailable;
    // Seconds hidden after which the page's process is ended; NORVANE_VIEW_END_AFTER
    // (seconds) stands in for the benchmarks, which cannot wait that long.
    int64_t viewEndAfter = SearchFrame::kReloadAfter;
    // What the fallback's button does; by default the application's Exit.
    std::function<void()> quit;
};
SearchFrameSeams& searchFrameSeams();
