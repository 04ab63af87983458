// Any bytes as a notice on the push channel. A notice is only a hint: what it
// asks must name another device, a protocol the program knows, a well-formed
// file hash and, for a fetch, the id the notice carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_checks.h"
#include "sync/mqtt_client.h"

namespace {

const std::string kOwnDevice = "own-device-0001";

bool lowerHex32(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

NoticeAction read(const std::string& payload, const std::string& own) {
    try {
        return readNotice(payload, own);
    } catch (...) {
        std::abort();  // it promises never to throw
    }
}

// What the notice's own members say, checked against an action that is not none.
void checkAction(const std::string& payload, const NoticeAction& action) {
    const nlohmann::json root = nlohmann::json::parse(payload, nullptr, false);
    if (!root.is_object() || !root.contains("data") || !root["protocol"].is_string()) std::abort();
    const nlohmann::json& data = root["data"];
    if (!data.is_object() || !data.contains("device_token") || !data["device_token"].is_string()) std::abort();
    const std::string device = data["device_token"].get<std::string>();
    if (device == kOwnDevice) std::abort();
    // The same notice read on the device that sent it asks nothing.
    if (read(payload, device).kind != NoticeAction::Kind::none) std::abort();

    const std::string protocol = root["protocol"].get<std::string>();
    const bool update = protocol == "history_push_put" || protocol == "history_upload_file";
    if (protocol != "history_clear" && protocol != "history_delete" && !update) std::abort();
    if (protocol != "history_clear") {
        if (!data.contains("file_hash") || !data["file_hash"].is_string()) std::abort();
        if (!lowerHex32(data["file_hash"].get<std::string>())) std::abort();
    }
    if (action.kind == NoticeAction::Kind::pull) {
        if (update) std::abort();
        if (!action.historyId.empty() || !action.fileHash.empty()) std::abort();
        return;
    }
    // A fetch: only for an update, with the notice's own hash and id.
    if (!update) std::abort();
    if (action.fileHash != data["file_hash"].get<std::string>() || !lowerHex32(action.fileHash)) std::abort();
    if (action.historyId.empty() || !data.contains("history_id")) std::abort();
    const nlohmann::json& id = data["history_id"];
    if (id.is_string()) {
        if (action.historyId != id.get<std::string>()) std::abort();
    } else if (!id.is_number() || !norvane::fuzz::decimal(action.historyId)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string payload(reinterpret_cast<const char*>(data), size);
    const NoticeAction action = read(payload, kOwnDevice);
    if (action.kind == NoticeAction::Kind::none) {
        if (!action.historyId.empty() || !action.fileHash.empty()) std::abort();
        return 0;
    }
    checkAction(payload, action);
    return 0;
}
