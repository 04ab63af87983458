/*
 * Shows one stay-on-top window with a search box over a list of clips. Showing it loads the recent
 * clips and typing starts a search; both store their result in clips_ and call fillList, which
 * keeps row i and element i the same clip. Pasting, the row menu and deletion rely on that match.
 * The window to paste into is remembered before this one takes the focus and is brought back for
 * the keystroke. Searches finish elsewhere and return to the window through CallAfter.
 */
#include "search/old_search_frame.h"

#include <cstdio>
#include <mutex>

#include <wx/menu.h>
#include <wx/sizer.h>

#include "capture/clipboard_manager.h"
#include "capture/paste_helper.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/resource_loaders.h"
#include "menu/menu_services.h"
#include "platform/accent_colour.h"
#include "platform/hotkeys.h"
#include "platform/program_end.h"
#include "platform/shown_state.h"
#include "platform/window_drag.h"
#include "platform/x_windows.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"

namespace {

constexpr int kRecentCount = 30;
const wxSize kClientSize(700, 450);
constexpr int kSearchBoxHeight = 56;
constexpr int kBorder = 6;
constexpr int kIconSize = 64;

OldSearchFrame* theWindow = nullptr;

}  // namespace

OldSearchFrame* OldSearchFrame::instance() {
    // The window is made by the first call and kept from then on, also while hidden.
    static std::once_flag once;
    std::call_once(once, [] { theWindow = new OldSearchFrame(); });
    return theWindow;
}

// Lets a caller ask without creating the window, which instance() would do.
bool OldSearchFrame::exists() { return theWindow != nullptr; }

OldSearchFrame::OldSearchFrame()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Velisk搜索"), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR) {
    SetClientSize(FromDIP(kClientSize));
    // Losing the focus right after a show hides the window before it hears
    // of its own mapping.
    keepShownStateTrue(this);
    // The event is not skipped, so the default handling does not destroy the frame and the pointer
    // behind instance() stays valid.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Show(false); });
    Bind(wxEVT_ACTIVATE, &OldSearchFrame::onActivate, this);

    searchBox_ = new wxSearchCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(-1, FromDIP(kSearchBoxHeight)), 0);
    wxFont font = searchBox_->GetFont();
    font.SetPointSize(26);
    searchBox_->SetFont(font);
    searchBox_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    searchBox_->SetDescriptiveText(wxString::FromUTF8("搜索"));

    list_ = new wxListView(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
    // Keeps the keyboard in the search box, where typing, the arrows and Enter are handled.
    list_->SetCanFocus(false);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(searchBox_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(kBorder));
    sizer->Add(list_, 1, wxEXPAND | wxALL, FromDIP(kBorder));
    SetSizer(sizer);
    list_->AppendColumn("", wxLIST_FORMAT_LEFT, GetSize().GetWidth() - FromDIP(51));

    images_ = std::make_unique<wxImageList>(kIconSize, kIconSize, true, 1);
    // SetImageList leaves ownership with the caller, so images_ has to last as long as the list
    // uses it.
    list_->SetImageList(images_.get(), wxIMAGE_LIST_SMALL);
    textIcon_ = images_->Add(loadBitmap("text@2x.png"));
    fileIcon_ = images_->Add(loadBitmap("search_file_64.png"));

    searchBox_->Bind(wxEVT_TEXT, &OldSearchFrame::onSearchText, this);
    list_->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { pasteSelected(); });
    list_->Bind(wxEVT_SET_FOCUS, &OldSearchFrame::onListFocus, this);
    list_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &OldSearchFrame::onItemRightClick, this);
    // A press on the window's own surface, outside its controls, moves it.
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        const wxPoint at = ClientToScreen(event.GetPosition());
        beginWindowMove(this, at.x, at.y);
    });

    // Has to follow the creation of the controls: bindKeys reaches only the children that exist
    // when it runs.
    bindKeys(this);
    registerHotkey();

    auto& centre = NotificationCenter::instance();
    for (const char* name : {NotificationNames::hotkey_search_changed, NotificationNames::user_logined,
                             NotificationNames::user_logouted}) {
        // CallAfter defers the work to the window's event loop, whichever thread posts the
        // notification.
        centre.addObserver(this, name, [this](std::shared_ptr<void>) { CallAfter([this] { registerHotkey(); }); });
    }
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);
}

// Gives up the key of nativeSearchHotkeyId and registers none, both at construction and after each
// of the observed notifications.
void OldSearchFrame::registerHotkey() { unregisterHotkey(nativeSearchHotkeyId); }

// Key events do not travel up to the parent window, so the handler is bound to each window of the
// tree.
void OldSearchFrame::bindKeys(wxWindow* window) {
    window->Bind(wxEVT_KEY_DOWN, &OldSearchFrame::onKeyDown, this);
    for (wxWindow* child : window->GetChildren()) bindKeys(child);
}

void OldSearchFrame::restoreSize() {
    const wxSize wanted = FromDIP(kClientSize);
    if (GetSize() == wanted) return;
    SetClientSize(wanted);
    list_->SetColumnWidth(0, GetSize().GetWidth() - FromDIP(50));
}

bool OldSearchFrame::Show(bool show) {
    if (show) {
        // Comes first: once this window is raised, the active window would be this one and not the
        // one to paste into.
        PasteHelper::instance().rememberTarget();
        restoreSize();
        SetBackgroundColour(systemAccentColour());
        loadRecent();
        const bool shown = wxFrame::Show(true);
        raiseAndActivate(this);
        searchBox_->SetFocus();
        return shown;
    }
    list_->DeleteAllItems();
    searchBox_->SetValue("");
    return wxFrame::Show(false);
}

void OldSearchFrame::loadRecent() {
    clips_ = dbkeeper::get_search_histories("history", kRecentCount);
    fillList();
}

void OldSearchFrame::fillList() {
    list_->DeleteAllItems();
    // Without a result the list simply stays empty.
    if (!clips_) return;
    // Row i shows element i: a clip of a kind without a row leaves the list.
    std::vector<clipobj> shown;
    std::vector<SearchRow> rows;
    for (const clipobj& clip : *clips_) {
        SearchRow row;
        if (!rowOf(clip, row)) continue;
        shown.push_back(clip);
        rows.push_back(std::move(row));
    }
    // A new vector replaces the list when clips were left out, and the old one is not edited, as
    // others may share it. With 30 clips of which 2 have no row, clips_ then holds 28.
    if (shown.size() != clips_->size()) clips_ = std::make_shared<std::vector<clipobj>>(std::move(shown));
    // Each insertion at 0 pushes the earlier ones down, so the rows go in backwards: C, B, A ends
    // up as A, B, C.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        list_->InsertItem(0, wxString::FromUTF8(row->label), row->icon == SearchRowIcon::file ? fileIcon_ : textIcon_);
    }
    // With the first row selected, Enter pastes the top clip without a step through the list.
    if (list_->GetItemCount() > 0) selectRow(0);
}

// Focus and selection have to move together: pasteSelected reads the focused row, while
// moveSelection starts from the selected one.
void OldSearchFrame::selectRow(long row) {
    list_->Focus(row);
    list_->EnsureVisible(row);
    list_->Select(row);
}

void OldSearchFrame::pasteSelected() {
    const long row = list_->GetFocusedItem();
    // Covers no focused row, no list, and a row beyond the end of the list.
    if (row < 0 || !clips_ || static_cast<size_t>(row) >= clips_->size()) return;
    const clipobj clip = (*clips_)[static_cast<size_t>(row)];
    // The clipboard is filled before the keystroke is sent, because the target reads it when the
    // keystroke arrives.
    ClipboardManager::instance()->setClipboard(clip);
    // With no window to bring back, nothing takes the focus from this window:
    // it hides before the keystroke.
    if (!PasteHelper::instance().activateTarget()) Show(false);
    PasteHelper::instance().sendPaste();
}

void OldSearchFrame::moveSelection(bool down) {
    const long row = movedSelection(list_->GetFirstSelected(), list_->GetItemCount(), down);
    // A negative row means there is nothing to move to, and the selection stays.
    if (row >= 0) selectRow(row);
}

void OldSearchFrame::onKeyDown(wxKeyEvent& event) {
    // The focus may sit on a child window inside the search control, which counts as the box as
    // well.
    const bool inBox = searchBox_->HasFocus() || FindFocus() == searchBox_ ||
                       (FindFocus() != nullptr && FindFocus()->GetParent() == searchBox_);
    switch (event.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER: pasteSelected(); return;
        case WXK_ESCAPE: Show(false); return;
        case WXK_UP:
        case WXK_DOWN:
            // Outside the box the arrows are left to the control that has the focus.
            if (!inBox) {
                event.Skip();
                return;
            }
            // Not skipped, so the box does not act on the arrow as well while the selection moves.
            moveSelection(event.GetKeyCode() == WXK_DOWN);
            return;
        default:
            if (inBox) {
                event.Skip();
                return;
            }
            // A key pressed outside the box moves the focus there, so typing can start from
            // anywhere in the window.
            searchBox_->SetFocus();
            searchBox_->GetEventHandler()->ProcessEvent(event);
            // The native entry does not take a key event handed to it: the
            // typed character goes in here.
            if (event.GetUnicodeKey() >= WXK_SPACE && !event.HasAnyModifiers()) {
                searchBox_->AppendText(wxString(event.GetUnicodeKey()));
            }
    }
}

void OldSearchFrame::onActivate(wxActivateEvent& event) {
    // An open row menu holds the keyboard, which takes the activation from
    // the window without the user leaving it.
    if (!event.GetActive() && IsShown() && openRowMenu_ == nullptr) Show(false);
}

void OldSearchFrame::onSearchText(wxCommandEvent&) {
    const std::string text = searchBox_->GetValue().utf8_string();
    // An emptied box stands for the recent clips, not for a search that matches everything.
    if (text.empty()) {
        loadRecent();
        return;
    }
    clip::Searchwrapper::searchAsync(clip::Searchwrapper::queue(), text, [this, text](clipobj_list result) {
        // The result may arrive on the search queue, so the list is touched only after CallAfter
        // has brought it to the GUI thread.
        CallAfter([this, text, result] { onSearchDone(text, result); });
    });
}

// With "a" typed and then "ab", the result for "a" arrives while the box reads "ab" and is
// dropped, in whichever order the two searches end.
void OldSearchFrame::onSearchDone(const std::string& text, clipobj_list result) {
    // A result for words no longer in the box would replace the list the box
    // now stands for.
    if (searchBox_->GetValue().utf8_string() != text) return;
    clips_ = std::move(result);
    fillList();
}

void OldSearchFrame::onListFocus(wxFocusEvent& event) {
    // An empty list has no row to act on, so the focus goes back to the box.
    if (list_->GetItemCount() == 0 && !searchBox_->HasFocus()) {
        searchBox_->SetFocus();
        return;
    }
    event.Skip();
}

void OldSearchFrame::onItemRightClick(wxListEvent& event) { showRowMenu(event.GetIndex()); }

void OldSearchFrame::showRowMenu(long row) {
    // Holds on to the list and row as they are now. Events are still served while the menu is
    // open, and a search that ends meanwhile may replace clips_.
    const RowMenuTarget target(clips_, row);
    const clipobj* clip = target.clip();
    if (clip == nullptr || programEnding()) return;
    wxMenu menu;
    menu.Append(kDeleteId, wxString::FromUTF8("删除"));
    // Zero and negative values both mean not marked, so the entry offers to mark the clip; above
    // zero it offers to clear the mark.
    menu.Append(kFavouriteId, wxString::FromUTF8(clip->favourite <= 0 ? "收藏" : "取消收藏"));
    menu.Bind(wxEVT_MENU, [this, target](wxCommandEvent& event) { onRowMenu(target, event.GetId()); });
    menu.Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
        searchBox_->SetFocus();
        event.Skip();
    });
    // PopupMenu returns only when the menu has closed, so the pointer to this local menu is valid
    // exactly while it is set. onActivate reads it to keep the window open meanwhile.
    openRowMenu_ = &menu;
    list_->PopupMenu(&menu);
    openRowMenu_ = nullptr;
}

void OldSearchFrame::onRowMenu(const RowMenuTarget& target, int id) {
    clipobj* clip = target.clip();
    if (clip != nullptr && id == kFavouriteId) {
        markFavourite(*clip, clip->favourite <= 0);
    } else if (clip != nullptr && id == kDeleteId) {
        // A row that could not be read may hold a service id the list's copy
        // lacks: then nothing is deleted, and the row stays listed.
        if (!dbkeeper::fetch(*clip).unreadable()) {
            // A clip without a service id is removed at once. Otherwise the service is asked first
            // and onDeleteDone removes the stored clip, while the row leaves the list without
            // waiting for the answer.
            if (clip->history_id.empty()) {
                clip->remove();
            } else if (const auto& cloudDelete = menuServices().cloudDelete) {
                const clipobj copy = *clip;
                // The callback holds its own copy of the clip and no pointer to the window, so it
                // does not depend on the list, which may have changed by then.
                cloudDelete(copy, [copy](bool ok) { onDeleteDone(copy, ok); });
            }
            // Looks the clip up in the present list, which may differ from the one the menu was
            // opened on; a negative row means it is not listed there.
            const long row = target.rowIn(clips_);
            if (row >= 0) {
                list_->DeleteItem(row);
                // Row and element go together, or every later row would stand for the wrong clip.
                clips_->erase(clips_->begin() + row);
                // The row above takes the selection: deleting row 3 selects row 2, and deleting
                // row 0 selects the new row 0.
                if (list_->GetItemCount() > 0) selectRow(std::max(row - 1, 0L));
            }
        }
    }
    std::printf("%ld\n", target.row());
    std::fflush(stdout);
}

// When the service refuses, the clip stays stored although its row has left the list.
void OldSearchFrame::onDeleteDone(const clipobj& clip, bool ok) {
    if (ok) clip.remove();
}
