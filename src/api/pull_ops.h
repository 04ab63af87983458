// The incremental pull: what changed on the service since the last pull,
// applied to the local clip store inside the reply's parse.
#pragma once

#include <memory>
#include <string>

#include "api/request_base.h"

namespace clip {

namespace response {

// Applies the reply in a fixed order: key check, items, deletions, the clear
// mark, the history limit, and the time stamp last. A service key record that
// differs from the loaded key applies nothing and sets code -100001.
class pull : public base {
public:
    static constexpr int32_t kKeyMismatch = -100001;

    bool parse(const std::string& text) override;
};

// Merges one service item into the store: content under a data key is
// decrypted with the loaded one (the item is skipped when that is not
// possible), and its data file is written when the content matches its hash.
// An item whose hash is not 32 lower-case hex digits is skipped. False when
// the item was skipped.
bool store_history_item(const nlohmann::json& value);
// The same for an item already read into a clip record.
bool store_history_item(clipobj item);

}  // namespace response

namespace request {

class pull : public base {
public:
    void build_body() override {}
    std::string path() override;
    std::string url() override;
    bool validate() override;
    std::shared_ptr<response::base> make_response() override;
};

}  // namespace request
}  // namespace clip
