// The borderless busy square with a looping animation that a window puts over
// itself while its request to the cloud service runs; the window is disabled
// until the dialog is stopped. Made with new, used once. GUI thread only.
#pragma once

#include <wx/animate.h>
#include <wx/dialog.h>

class LoadingDialog : public wxDialog {
public:
    // `parent` is the window that asks; it must not be null.
    explicit LoadingDialog(wxWindow* parent);
    ~LoadingDialog() override;

    // Disables the parent and shows the dialog centred on it; returns at once.
    void start();
    // Enables the parent again and destroys the dialog; do not use it afterwards.
    void stop();

private:
    wxAnimationCtrl* animation_ = nullptr;
};
