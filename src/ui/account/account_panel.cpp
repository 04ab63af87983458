/*
 * Passes wxTAB_TRAVERSAL so that Tab moves between a page's controls.
 */
#include "ui/account/account_panel.h"

AccountPanel::AccountPanel(wxWindow* parent)
    : BasePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL) {}
