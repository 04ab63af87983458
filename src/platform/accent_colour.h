// The desktop's accent colour: the GTK theme's highlight colour, opaque.
#pragma once

#include <wx/colour.h>

// Needs the toolkit initialised. Falls back to the caption text colour when the
// theme gives no usable highlight colour.
wxColour systemAccentColour();
