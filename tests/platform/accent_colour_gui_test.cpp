// The accent colour from the GTK theme.
#include <gtest/gtest.h>

#include <wx/settings.h>

#include "platform/accent_colour.h"

// Checks that the accent colour is valid and fully opaque, and that its red, green and blue match
// the toolkit's highlight colour whenever the toolkit reports one.
TEST(AccentColour, IsTheThemeHighlightColourAndOpaque) {
    const wxColour accent = systemAccentColour();
    ASSERT_TRUE(accent.IsOk());
    EXPECT_EQ(accent.Alpha(), wxALPHA_OPAQUE);
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    if (highlight.IsOk()) {
        EXPECT_EQ(accent.Red(), highlight.Red());
        EXPECT_EQ(accent.Green(), highlight.Green());
        EXPECT_EQ(accent.Blue(), highlight.Blue());
    }
}
