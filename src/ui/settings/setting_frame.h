// The settings window: one frame with a notebook of four pages (general,
// account, privacy, about). Made hidden on first use, hidden again when
// closed; its account page follows the sign-in state. GUI thread.
#pragma once

#include "ui/account/account_panel.h"
#include "ui/settings/base_frame.h"
#include "ui/window_life.h"

class GeneralPanel;
class wxBookCtrlEvent;
class wxNotebook;
class wxWindow;

class SettingFrame : public BaseFrame {
public:
    static SettingFrame* instance();

    // Showing also brings the window to the front, when it was shown already too.
    bool Show(bool show = true) override;
    void selectPage(int index);
    // The general page's clear-history flow.
    void clearHistory();
    // Puts the account page for the current sign-in state at index 1.
    void reloadAccountPage();

    void OnClose(wxCloseEvent& event) override;
    void OnSysColorChanged(wxSysColourChangedEvent& event) override;

    wxNotebook* notebook() const { return notebook_; }
    AccountPanel* accountPage() const { return accountPage_; }
    GeneralPanel* generalPage() const { return generalPage_; }

private:
    SettingFrame();
    ~SettingFrame() override;

    void onPageChanged(wxBookCtrlEvent& event);
    // Sizes the page to the notebook's page area and lays it out.
    void layOutPage(wxWindow* page);

    wxNotebook* notebook_ = nullptr;
    AccountPanel* accountPage_ = nullptr;
    GeneralPanel* generalPage_ = nullptr;
    WindowLife life_;
};
