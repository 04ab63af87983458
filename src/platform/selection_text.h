// The text of a selection owner's answer to a request for text, whose bytes
// come from another program as they are.
#pragma once

#include <optional>
#include <string>

// The UTF-8 text of `bytes` handed over as type `type`: STRING is Latin-1;
// UTF8_STRING and text/plain;charset=utf-8 are UTF-8, and bytes that are not
// cannot be read (nullopt), so that the text is asked for in another form;
// any other type is taken as UTF-8 when its bytes are, else as Latin-1. A
// text returned is always valid UTF-8.
std::optional<std::string> selectionText(const std::string& type, const std::string& bytes);
