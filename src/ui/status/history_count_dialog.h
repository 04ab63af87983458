// The dialog of the two history limits: how many non-favourite entries the
// cloud keeps for the account (read from and set at the cloud service, which
// also offers the values) and how many this device keeps (from a fixed list,
// stored at once). Made for one showing and destroyed when it closes; replies
// that come after that are dropped. GUI thread only.
#pragma once

#include <wx/activityindicator.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/window_life.h"

class MBHistoryCount : public wxDialog {
public:
    // Builds the dialog and starts reading the cloud limit.
    explicit MBHistoryCount(wxWindow* parent);

    // Reads the cloud limit and the values offered for it.
    void requestOnlineCount();
    // Asks the service to keep `limit` non-favourite entries.
    void setOnlineCount(long long limit);
    // The cloud row waits (running indicator) or shows its choice.
    void showLoading();
    void showOnlineCount();
    void onOnlineChoice(wxCommandEvent& event);
    void onLocalChoice(wxCommandEvent& event);

    wxChoice* localChoice() const { return localChoice_; }
    wxChoice* cloudChoice() const { return cloudChoice_; }
    wxActivityIndicator* indicator() const { return indicator_; }
    wxStaticText* cloudLabel() const { return cloudLabel_; }
    const wxString& pendingCloudValue() const { return pendingCloudValue_; }

private:
    // A reply for this dialog may still change it: it is neither on its way
    // out nor closed.
    bool takesReplies() const;

    wxChoice* localChoice_ = nullptr;
    wxChoice* cloudChoice_ = nullptr;
    wxActivityIndicator* indicator_ = nullptr;
    wxStaticText* cloudLabel_ = nullptr;
    wxString pendingCloudValue_;
    wxBoxSizer* sizer_ = nullptr;
    WindowLife life_;
};
