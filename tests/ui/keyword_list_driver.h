// Drives the privacy page's editable keyword list as a person does: clicks on
// its entries and buttons through the X server, and keys typed into the
// list's in-place editor. Every wait is bounded; each step returns false when
// the list did not get where it should.
#pragma once

#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/editlbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/subprocess.h"

namespace norvane::test {

// A real click at `point` (client coordinates of `window`), through the X server.
// The move and the click reach the server in this order on one connection; no
// waiting for the move, which never ends when the pointer is there already.
inline void clickAt(wxWindow* window, const wxPoint& point) {
    wxWindow* top = wxGetTopLevelParent(window);
    const wxPoint offset = window->ClientToScreen(point) - top->ClientToScreen(wxPoint(0, 0));
    runCommand({"xdotool", "mousemove", "--window", std::to_string(nativeWindowOf(top)), std::to_string(offset.x),
                std::to_string(offset.y), "click", "1"});
}

inline void clickMiddle(wxWindow* window) {
    const wxSize size = window->GetClientSize();
    clickAt(window, wxPoint(size.x / 2, size.y / 2));
}

class KeywordListDriver {
public:
    explicit KeywordListDriver(wxEditableListBox* list) : list_(list) {}

    wxListCtrl* control() const { return list_->GetListCtrl(); }
    wxTextCtrl* editor() const { return control()->GetEditControl(); }

    // What the list shows, without its blank line for new entries.
    std::vector<std::string> entries() const {
        wxArrayString shown;
        list_->GetStrings(shown);
        std::vector<std::string> out;
        for (const wxString& entry : shown) out.push_back(entry.utf8_string());
        return out;
    }

    // A click on the entry, unless it is the selected one already (a second
    // click on the same entry would start the list's own delayed editing).
    bool select(long index) {
        if (!selected(index)) {
            wxRect area;
            if (!control()->GetItemRect(index, area)) return false;
            clickAt(control(), wxPoint(area.x + 10, area.y + area.height / 2));
        }
        return waitUntil([&] { return selected(index); });
    }

    // "New" clicked; returns once the editor holds the keyboard.
    bool startNew() {
        clickMiddle(list_->GetNewButton());
        return editorFocused();
    }
    bool startEdit(long index) {
        if (!select(index)) return false;
        clickMiddle(list_->GetEditButton());
        return editorFocused();
    }
    // Replaces the editor's text by typing; "" empties it.
    bool type(const std::string& text) {
        runCommand({"xdotool", "key", "ctrl+a"});
        if (text.empty())
            runCommand({"xdotool", "key", "BackSpace"});
        else
            runCommand({"xdotool", "type", "--delay", "0", text});
        return waitUntil([&] { return editor() != nullptr && editor()->GetValue().utf8_string() == text; });
    }
    bool confirm() { return endWith("Return"); }
    bool cancel() { return endWith("Escape"); }

    bool add(const std::string& text) { return startNew() && type(text) && confirm(); }
    bool edit(long index, const std::string& text) { return startEdit(index) && type(text) && confirm(); }
    bool remove(long index) {
        if (!select(index)) return false;
        const int before = control()->GetItemCount();
        clickMiddle(list_->GetDelButton());
        return waitUntil([&] { return control()->GetItemCount() == before - 1; });
    }

private:
    bool selected(long index) const {
        return control()->GetItemState(index, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED;
    }
    bool editorFocused() {
        return waitUntil([&] { return editor() != nullptr && editor()->HasFocus(); });
    }
    bool endWith(const char* key) {
        runCommand({"xdotool", "key", key});
        return waitUntil([&] { return editor() == nullptr; });
    }

    wxEditableListBox* list_;
};

}  // namespace norvane::test
