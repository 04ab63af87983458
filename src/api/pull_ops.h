// The incremental pull: what changed on the service since the last pull,
// applied to the local clip store inside the reply's parse.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "api/request_base.h"

namespace clip {

namespace response {

// Applies the reply in a fixed order: key check, items, deletions, the clear
// mark, the history limit, and the time stamp last. A service key record that
// differs from the loaded key applies nothing and sets code -100001. The time
// stamp stays where it was when an item had to be passed over, for want of a
// data key or because the row it changes could not be read, so that the next
// pull asks for it again.
class pull : public base {
public:
    static constexpr int32_t kKeyMismatch = -100001;

    bool parse(const std::string& text) override;

    // The file hashes of the items whose rows this reply added or made newer.
    std::set<std::string> madeNewer;
};

// How one service item fared: stored, refused for good, or passed over
// because no data key was loaded to read it (it must come again).
enum class ItemTaken { stored, refused, awaitsKey };

// Merges one service item into the store: content under a data key is
// decrypted with the loaded one (the item is skipped when that is not
// possible), and its data file is written when the content matches its hash.
// An item whose hash is not 32 lower-case hex digits is refused.
ItemTaken store_history_item(const nlohmann::json& value);
// The same for an item already read into a clip record.
ItemTaken store_history_item(clipobj item);

// How storing a readable item went: merged without making the row newer,
// made the row newer (dbkeeper::merge), or passed over because the row held
// here could not be read (nothing written for it; it must come again).
enum class ItemStored { kept, madeNewer, unreadable };

// The two halves of store_history_item(clipobj), for callers that read items
// apart from storing them. readable_history_item checks the item and makes its
// content the plain text (stored when the item may be stored); store_readable_item
// merges such an item into the store and writes its data file.
ItemTaken readable_history_item(clipobj& item);
ItemStored store_readable_item(clipobj item);

}  // namespace response

namespace request {

// Sent only while the data key is loaded: items under it could not be read.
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
