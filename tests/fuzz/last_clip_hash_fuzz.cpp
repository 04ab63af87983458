// Any bytes as the stored record of the clip captured last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "local_fixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    norvane::fuzz::makeHome();
    AppInfo::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    fuzzfixture::putSetting(SettingKeys::history_last_clip_hash, stored);
    const LastClipHash last = AppInfo::instance().lastClipHash();

    // A hash comes only from the "hash" string of a stored object.
    if (!last.hash.empty()) {
        const auto json = nlohmann::json::parse(stored, nullptr, false);
        if (!json.is_object() || !json.contains("hash") || json["hash"] != last.hash) std::abort();
    }

    // What was read is written back and reads the same.
    if (!last.hash.empty()) {
        AppInfo::instance().setLastClipHash(last.hash, last.ts);
        const LastClipHash again = AppInfo::instance().lastClipHash();
        if (again.hash != last.hash || again.ts != last.ts) std::abort();
    }
    return 0;
}
