/*
 * Routes the windows' questions and desktop actions through one replaceable set of hooks. Each
 * function looks for its hook first and falls back to the toolkit or the platform when that member
 * is empty. The set is unguarded shared state, so it is read and replaced on one thread.
 */
#include "ui/desktop_hooks.h"

#include <utility>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "platform/desktop_actions.h"

namespace {

// Built on first use, so it exists however early a caller comes.
DesktopHooks& hooks() {
    static DesktopHooks installed;
    return installed;
}

}  // namespace

// The caller can pass the returned set back in later to restore the previous hooks.
DesktopHooks setDesktopHooks(DesktopHooks replacement) { return std::exchange(hooks(), std::move(replacement)); }

int showMessage(const wxString& message) {
    return showMessage(message, wxASCII_STR(wxMessageBoxCaptionStr), wxOK | wxCENTRE, nullptr);
}

int showMessage(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    // The hook sees the plain style, before any choice of button labels.
    if (hooks().messageBox) return hooks().messageBox(message, caption, style, parent);
    // wxMessageBox takes no labels of its own, so these two cases build the dialog. Closing it
    // without OK counts as wxCANCEL.
    if ((style & wxOK) && (style & wxCANCEL)) {
        wxMessageDialog dialog(parent, message, caption, style);
        dialog.SetOKCancelLabels(wxString::FromUTF8("确定"), wxString::FromUTF8("取消"));
        return dialog.ShowModal() == wxID_OK ? wxOK : wxCANCEL;
    }
    // wxYES_NO is two bits, so the comparison demands both.
    if ((style & wxYES_NO) == wxYES_NO && !(style & wxCANCEL)) {
        wxMessageDialog dialog(parent, message, caption, style);
        dialog.SetYesNoLabels(wxString::FromUTF8("是"), wxString::FromUTF8("否"));
        return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
    }
    return wxMessageBox(message, caption, style, parent);
}

wxString chooseFolder(wxWindow* parent, const wxString& message) {
    if (hooks().chooseFolder) return hooks().chooseFolder(parent, message);
    wxDirDialog dialog(parent, message, wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

wxString chooseFile(wxWindow* parent, const wxString& message, const wxString& folder, const wxString& wildcard) {
    if (hooks().chooseFile) return hooks().chooseFile(parent, message, folder, wildcard);
    const auto dialog = openFileDialog(parent, message, folder, wildcard);
    return dialog->ShowModal() == wxID_OK ? dialog->GetPath() : wxString();
}

std::unique_ptr<wxFileDialog> openFileDialog(wxWindow* parent, const wxString& message, const wxString& folder,
                                             const wxString& wildcard) {
    auto dialog = std::make_unique<wxFileDialog>(parent, message, folder, wxEmptyString, wildcard,
                                                 wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog->Centre();
    return dialog;
}

bool openInBrowser(const std::string& url) {
    // Checked ahead of the hook, so a test meets the same refusals as the desktop.
    if (!isBrowserUrl(url)) return false;
    if (hooks().openUrl) return hooks().openUrl(url);
    return openInDesktopBrowser(url);
}

void raiseWindow(wxTopLevelWindow* window) {
    if (hooks().raise) {
        hooks().raise(window);
        return;
    }
    bringToFront(window);
}
