// The plugin manager window: the installed plugins in bundle-id order, "+" to
// install one from a package file after the user has seen who made it, "-" to
// remove the selected one. One window for the life of the process, made hidden
// on first use; closing it hides it. GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "plugins/plugin.h"
#include "ui/settings/base_frame.h"

class PluginFrame : public BaseFrame {
public:
    static constexpr const char* kTitle = "Velisk插件";
    static constexpr const char* kConfirmCaption = "安装插件";

    // Made on the first call, hidden and filled; the same window ever after.
    static PluginFrame* instance();

    // Showing restores the 800x450 DIP client size and brings the window to the front.
    bool Show(bool show = true) override;
    // Hides the window; it stays for the next opening.
    void OnClose(wxCloseEvent& event) override;
    // White text in the dark appearance, black in the light one; the rows are made again.
    void OnSysColorChanged(wxSysColourChangedEvent& event) override;

    // The rows again from the registry, smallest bundle id at the top.
    void refreshList();
    // "+": a package chosen by the user, installed once the question about it
    // is answered yes; the list follows a successful installation.
    void onInstall(wxCommandEvent& event);
    // "-": the first selected row's plugin is removed with its folder.
    void onRemove(wxCommandEvent& event);

    // The question asked before a package's plugin is installed.
    static wxString confirmText(const clip::plugin::info& described);
    // "init::developer", or the home site's "developer/" page when it is empty.
    static std::string developerPage();

    wxListView* list() const { return list_; }
    wxButton* installButton() const { return installButton_; }
    wxButton* removeButton() const { return removeButton_; }
    wxHyperlinkCtrl* link() const { return link_; }
    wxStaticText* engineText() const { return engineText_; }
    // The bundle id of each row's item data.
    const std::vector<std::string>& rowIds() const { return bundleIds_; }

private:
    PluginFrame();
    ~PluginFrame() override = default;

    void onLinkClicked(wxHyperlinkEvent& event);

    wxListView* list_ = nullptr;
    std::unique_ptr<wxImageList> images_;
    int rowImage_ = -1;
    std::vector<std::string> bundleIds_;
    wxButton* installButton_ = nullptr;
    wxButton* removeButton_ = nullptr;
    wxHyperlinkCtrl* link_ = nullptr;
    wxStaticText* engineText_ = nullptr;
};
