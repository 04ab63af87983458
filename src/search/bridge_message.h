// A message the search page posts to the window's bridge, read from its JSON
// text into the members the window acts on. Members of the wrong type read as
// absent.
#pragma once

#include <optional>
#include <string>

struct BridgeMessage {
    // "" when the text is no JSON object with a string "cmd".
    std::string cmd;
    // "value" as a string, or as a boolean.
    std::optional<std::string> text;
    std::optional<bool> flag;
    // "type" as a string; "" otherwise.
    std::string type;
    // "clientX" and "clientY" cut toward zero, when numbers inside the int range.
    std::optional<int> x;
    std::optional<int> y;
};

// Never throws.
BridgeMessage readBridgeMessage(const std::string& json);
