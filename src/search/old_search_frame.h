// The native search window: a search box over a list of the newest text and
// file clips or of the matches of the typed words; Enter or a double click
// pastes the chosen clip into the window the user came from. A stay-on-top
// tool window, made hidden at start-up and only ever hidden again. GUI thread.
#pragma once

#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/srchctrl.h>

#include "search/old_search_rows.h"

class OldSearchFrame : public wxFrame {
public:
    static constexpr int nativeSearchHotkeyId = 555;
    static constexpr int kDeleteId = 0;
    static constexpr int kFavouriteId = 1;

    // Made on the first call, hidden; kept for the life of the process.
    static OldSearchFrame* instance();
    // Whether the window has been made, without making it.
    static bool exists();

    bool Show(bool show = true) override;

    // Releases the window's own hotkey; it registers none.
    void registerHotkey();
    // The 30 newest text and file clips.
    void loadRecent();
    void fillList();
    void pasteSelected();

    // The menu of a row and its commands.
    void showRowMenu(long row);
    void onRowMenu(const RowMenuTarget& target, int id);

    wxSearchCtrl* searchBox() const { return searchBox_; }
    wxListView* list() const { return list_; }
    const clipobj_list& clips() const { return clips_; }
    // The row menu while it is open, else null.
    wxMenu* openRowMenu() const { return openRowMenu_; }

private:
    OldSearchFrame();

    void bindKeys(wxWindow* window);
    void onKeyDown(wxKeyEvent& event);
    void onActivate(wxActivateEvent& event);
    void onSearchText(wxCommandEvent& event);
    void onSearchDone(const std::string& text, clipobj_list result);
    void onListFocus(wxFocusEvent& event);
    void onItemRightClick(wxListEvent& event);
    void moveSelection(bool down);
    void selectRow(long row);
    void restoreSize();
    static void onDeleteDone(const clipobj& clip, bool ok);

    wxSearchCtrl* searchBox_ = nullptr;
    wxListView* list_ = nullptr;
    std::unique_ptr<wxImageList> images_;
    clipobj_list clips_;
    int textIcon_ = -1;
    int fileIcon_ = -1;
    wxMenu* openRowMenu_ = nullptr;
};
