#include "ui/account/loading_dialog.h"

#include <memory>

#include <wx/sizer.h>

#include "core/resource_loaders.h"

// Made borderless from the start: on GTK the frame and caption are fixed when
// the window is created, so changing the style afterwards would keep them.
LoadingDialog::LoadingDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Loading", wxDefaultPosition, wxSize(100, 100), wxBORDER_NONE | wxPOPUP_WINDOW) {
    wxASSERT_MSG(parent != nullptr, "LoadingDialog needs the window it covers");
    animation_ = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    std::unique_ptr<wxMemoryInputStream> stream = loadResourceStream("throbber.gif");
    if (stream != nullptr && stream->GetLength() > 0) {
        wxAnimation animation;
        if (animation.Load(*stream, wxANIMATION_TYPE_ANY)) animation_->SetAnimation(animation);
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer(1);
    sizer->Add(animation_, 0, 0, 0);
    sizer->AddStretchSpacer(1);
    SetSizer(sizer);
    animation_->Play();
}

LoadingDialog::~LoadingDialog() {
    delete animation_;
    animation_ = nullptr;
}

void LoadingDialog::start() {
    if (GetParent() != nullptr) GetParent()->Enable(false);
    Centre(wxBOTH);
    Show(true);
}

void LoadingDialog::stop() {
    if (GetParent() != nullptr) GetParent()->Enable(true);
    Destroy();
}
