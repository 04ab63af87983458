// The printable form of text from outside (a plugin's description and printed
// lines, a package's entry names, a toolkit message) before it is shown or
// printed on a line.
#pragma once

#include <string>
#include <string_view>

// Removes control characters (C0, DEL, C1), the line and paragraph separators
// and the marks that reorder text, and every byte that is not part of
// well-formed UTF-8 (a lone 0x9b, which some terminals take for an escape, a
// cut or overlong sequence, a surrogate).
std::string withoutControls(const std::string& text);

// The text between double quotes, a quote or backslash in it after a
// backslash, for a line that names something by an outside claim (a plugin's
// id): whatever the text holds, the line's own words stay outside the quotes.
// Filter the text first (withoutControls).
std::string quoted(const std::string& text);

// Whether the text is well-formed UTF-8 throughout.
bool isUtf8(std::string_view text);
