/*
 * Turns the outcome of an interactive update check into a single message box. installUpdatePrompt
 * registers the callback with UpdateHelper, and showUpdateResult picks the text, opening the
 * download page if the person agrees.
 */
#include "ui/status/update_prompt.h"

#include <wx/msgdlg.h>

#include "base/utils.h"
#include "core/app_info.h"
#include "core/gui_handoff.h"
#include "ui/desktop_hooks.h"

void installUpdatePrompt() {
    UpdateHelper::instance().setResultDisplay([](bool read, std::optional<UpdateOffer> newest) {
        // The offer is moved into the closure, so it stays valid until the GUI thread gets to it.
        runOnGuiThread([read, newest = std::move(newest)] { showUpdateResult(read, newest); });
    });
}

void showUpdateResult(bool read, const std::optional<UpdateOffer>& newest) {
    const wxString caption = wxString::FromUTF8("更新");
    // Tested first: after a failed read, newest says nothing about being up to date.
    if (!read) {
        showMessage(wxString::FromUTF8("无法检查更新, 请稍后再试"), caption, wxOK | wxICON_WARNING, nullptr);
        return;
    }
    // No offer at all, or one whose version newerVersion does not return, both count as up to
    // date.
    if (!newest || newerVersion(AppInfo::kVersion, newest->version) != newest->version) {
        showMessage(wxString::FromUTF8("您的版本为最新版"), caption, wxOK | wxICON_INFORMATION, nullptr);
        return;
    }
    wxString text = wxString::FromUTF8("有更新 :" + newest->version);
    if (!newest->notes.empty()) text += "\n" + wxString::FromUTF8(newest->notes);
    // Without a link there is nothing to open, so the box just informs and asks no question.
    if (newest->link.empty()) {
        showMessage(text, caption, wxOK | wxICON_INFORMATION, nullptr);
        return;
    }
    text += wxString::FromUTF8("\n\n打开下载页面?");
    // Only OK opens the page; any other answer leaves things as they are.
    if (showMessage(text, caption, wxOK | wxCANCEL | wxICON_INFORMATION, nullptr) == wxOK) openInBrowser(newest->link);
}
