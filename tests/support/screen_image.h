// Pictures of what the X server shows, for tests that look at the screen.
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>

namespace norvane::test {

// What the X server shows in `wanted` (cut to the screen), read on a
// connection of its own, so that the toolkit's drawing state is left alone;
// an invalid image when nothing of it is on the screen.
wxImage screenArea(const wxRect& wanted);

}  // namespace norvane::test
