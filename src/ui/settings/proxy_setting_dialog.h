// The dialog in which the user picks the proxy of the cloud client: none, an
// HTTP proxy or a SOCKS proxy, with host and port. It has no OK button: the
// values are stored when it closes, and the proxy manager then reads them again.
#pragma once

#include <wx/dialog.h>

class wxChoice;
class wxCloseEvent;
class wxTextCtrl;

class ProxySettingDialog : public wxDialog {
public:
    explicit ProxySettingDialog(wxWindow* parent);

    // Stores the choice, host and port and reloads the proxy; the event is
    // always passed on, so the dialog closes whatever was typed.
    void onClose(wxCloseEvent& event);

    wxChoice* typeChoice() const { return type_; }
    wxTextCtrl* hostBox() const { return host_; }
    wxTextCtrl* portBox() const { return port_; }

private:
    wxChoice* type_ = nullptr;
    wxTextCtrl* host_ = nullptr;
    wxTextCtrl* port_ = nullptr;
};
