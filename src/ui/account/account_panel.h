// The base of the two account pages the settings window swaps at one place:
// the sign-in page while signed out, the account page while signed in.
#pragma once

#include "ui/settings/base_panel.h"

class AccountPanel : public BasePanel {
public:
    explicit AccountPanel(wxWindow* parent);

    // Gives the keyboard focus to the page's first field; the base has none.
    virtual void focusFirstField() {}
};
