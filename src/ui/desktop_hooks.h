// The windows' ways to the person at the screen and to the desktop: message
// boxes, the browser, bringing a window to the front. Tests put their own
// hooks in place to drive the windows without anyone there. GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>

class wxFileDialog;
class wxTopLevelWindow;
class wxWindow;

// An empty member stands for the real desktop's way.
struct DesktopHooks {
    // As wxMessageBox (message, caption, style, parent); the button pressed.
    std::function<int(const wxString& message, const wxString& caption, long style, wxWindow* parent)> messageBox;
    // Receives only addresses isBrowserUrl accepts; false when none was opened.
    std::function<bool(const std::string& url)> openUrl;
    std::function<void(wxTopLevelWindow* window)> raise;
    // As a directory dialog over `parent` for an existing folder; "" when cancelled.
    std::function<wxString(wxWindow* parent, const wxString& message)> chooseFolder;
    // As an open dialog over `parent` for an existing file, starting in
    // `folder`; "" when cancelled.
    std::function<wxString(wxWindow* parent, const wxString& message, const wxString& folder, const wxString& wildcard)>
        chooseFile;
};

// Puts `hooks` in place; returns the ones they replace.
DesktopHooks setDesktopHooks(DesktopHooks hooks);

// The windows' message box: the toolkit's default caption, OK, centred, no
// parent. With OK and Cancel the buttons read "确定" and "取消"; the result is
// wxOK or wxCANCEL as wxMessageBox gives it. With Yes and No alone they read
// "是" and "否", and a box closed without either answers wxNO.
int showMessage(const wxString& message);
int showMessage(const wxString& message, const wxString& caption, long style, wxWindow* parent);
// Asks for an existing folder with the toolkit's directory dialog; "" when cancelled.
wxString chooseFolder(wxWindow* parent, const wxString& message);
// Asks for an existing file with the toolkit's open dialog (openFileDialog);
// "" when cancelled.
wxString chooseFile(wxWindow* parent, const wxString& message, const wxString& folder, const wxString& wildcard);
// The toolkit's open dialog for an existing file, centred over `parent`,
// starting in `folder` (the toolkit's choice when empty); `wildcard` as
// wxFileDialog takes it. Not shown yet.
std::unique_ptr<wxFileDialog> openFileDialog(wxWindow* parent, const wxString& message, const wxString& folder,
                                             const wxString& wildcard);
// Opens an http or https address in the browser. Any other address is refused
// (false) before it reaches the hook.
bool openInBrowser(const std::string& url);
// Brings a shown top-level window of ours to the front.
void raiseWindow(wxTopLevelWindow* window);
