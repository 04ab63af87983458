// Hex digits for byte strings, both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Two lower-case hex digits per byte.
std::string hexEncode(std::string_view bytes);
// The bytes of an even number of hex digits of either case; nothing for any
// other text. "" decodes to "".
std::optional<std::string> hexDecode(std::string_view text);
