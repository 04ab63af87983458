/*
 * Takes the theme's highlight colour, else its caption text colour, else black, and drops any
 * transparency the theme gave.
 */
#include "platform/accent_colour.h"

#include <wx/settings.h>

wxColour systemAccentColour() {
    wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    if (!colour.IsOk()) colour = wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT);
    if (!colour.IsOk()) return wxColour(0, 0, 0);
    return wxColour(colour.Red(), colour.Green(), colour.Blue(), wxALPHA_OPAQUE);
}
