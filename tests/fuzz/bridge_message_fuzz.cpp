// Any bytes as a message the search page posts to the window's bridge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "search/bridge_message.h"

namespace {

bool same(const BridgeMessage& a, const BridgeMessage& b) {
    return a.cmd == b.cmd && a.text == b.text && a.flag == b.flag && a.type == b.type && a.x == b.x && a.y == b.y;
}

// The message written back as JSON with only the members it read.
std::string written(const BridgeMessage& message) {
    nlohmann::json json = {{"cmd", message.cmd}};
    if (message.text) json["value"] = *message.text;
    if (message.flag) json["value"] = *message.flag;
    if (!message.type.empty()) json["type"] = message.type;
    if (message.x) json["clientX"] = *message.x;
    if (message.y) json["clientY"] = *message.y;
    return json.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    BridgeMessage message;
    try {
        message = readBridgeMessage(text);
    } catch (...) {
        std::abort();
    }
    if (message.text && message.flag) std::abort();
    if (message.cmd.empty()) {
        // A message without a command carries nothing else.
        if (message.text || message.flag || !message.type.empty() || message.x || message.y) {
            const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
            const auto cmd = json.is_object() ? json.find("cmd") : json.end();
            if (!json.is_object() || cmd == json.end() || !cmd->is_string()) std::abort();
        }
        return 0;
    }
    // What was read reads back the same.
    if (!same(readBridgeMessage(written(message)), message)) std::abort();
    return 0;
}
