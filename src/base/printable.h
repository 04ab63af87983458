// The printable form of text from outside (a plugin's description, a package's
// entry names, a toolkit message) before it is shown or printed on a line.
#pragma once

#include <string>

// Removes control characters (C0, DEL, C1), the line and paragraph separators
// and the marks that reorder text; an incomplete UTF-8 sequence is kept as it is.
std::string withoutControls(const std::string& text);
