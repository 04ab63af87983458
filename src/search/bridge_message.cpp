/*
 * Parses a page message without exceptions and copies out the members that have the expected type.
 * A missing or mistyped "cmd" ends the reading early and leaves the rest unset; other members fail
 * one by one.
 */
#include "search/bridge_message.h"

#include <nlohmann/json.hpp>

namespace {

std::optional<std::string> stringOf(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<int> intOf(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    // Casting a double outside the int range is undefined, so it is refused first: 2147483647.5
    // passes and becomes 2147483647, while 2147483648 reads as absent.
    if (!(value > -2147483648.0 && value < 2147483648.0)) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

BridgeMessage readBridgeMessage(const std::string& json) {
    BridgeMessage read;
    // With exceptions off, malformed text gives a discarded value, which is no object and so fails
    // the next test.
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object()) return read;
    const std::optional<std::string> cmd = stringOf(message, "cmd");
    if (!cmd) return read;
    read.cmd = *cmd;
    read.text = stringOf(message, "value");
    if (const auto value = message.find("value"); value != message.end() && value->is_boolean())
        read.flag = value->get<bool>();
    read.type = stringOf(message, "type").value_or("");
    read.x = intOf(message, "clientX");
    read.y = intOf(message, "clientY");
    return read;
}
