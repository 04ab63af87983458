// The replies that carry history items, as build/tools/localcloud gives them
// with and without its fault that removes the items' end-to-end marks.
#include <gtest/gtest.h>

#include <functional>

#include "api/signed_in_cloud.h"
#include "protos/sync_api.pb.h"

using norvane::test::SignedInCloud;

namespace {

// A request whose reply is only read as JSON, so that the wire shows as it came.
class Raw : public clip::request::base {
public:
    Raw(HttpMethod verb, std::string where, std::string query, std::string payload = {})
        : where(std::move(where)), query(std::move(query)), payload(std::move(payload)) {
        method = verb;
    }
    void build_body() override { body = payload; }
    std::string path() override { return base_url() + where; }
    // The extra query is appended to the common one as it stands, so it must be empty or begin
    // with an ampersand.
    std::string url() override { return base::url() + query; }
    // The plain base reply keeps the parsed JSON without treating it as a clip, which leaves the
    // marks as the service sent them.
    std::shared_ptr<clip::response::base> make_response() override { return std::make_shared<clip::response::base>(); }

private:
    std::string where, query, payload;
};

// Type and key hash of each item a reply carries.
using Marks = std::vector<std::pair<std::string, std::string>>;

class StrippedItems : public SignedInCloud {
protected:
    nlohmann::json rawReply(HttpMethod verb, const std::string& where, const std::string& query,
                            const std::string& payload = {}) {
        const auto reply = ApiClient::instance().perform(std::make_shared<Raw>(verb, where, query, payload));
        // A nonfatal check, since GoogleTest's fatal ones need a function that returns void. The
        // null case is therefore handled again in the return.
        EXPECT_TRUE(reply && reply->status == 200 && reply->code == 0) << where;
        return reply ? reply->json : nlohmann::json();
    }
    static Marks marksOf(const nlohmann::json& items) {
        Marks marks;
        // A missing member reads as an empty string, so a key hash that was removed and one that
        // was blanked look the same here.
        for (const auto& item : items) marks.emplace_back(item.value("type", ""), item.value("key_hash", ""));
        return marks;
    }
    Marks syncPull(const std::string& hash) {
        SyncPullRequest request;
        // The message takes ownership of the pointer and frees it, so it must not be deleted here.
        request.set_allocated_common(ApiClient::makeCommonParams());
        request.add_hash_list(hash);
        const auto reply = ApiClient::instance().post<SyncPullRequest, SyncPullResponse>(request, nullptr);
        Marks marks;
        // Without a reply the marks stay empty, which fails the caller's comparison instead of
        // dereferencing null.
        if (reply)
            for (const ClipSyncObj& clip : reply->list()) marks.emplace_back(clip.type(), clip.key_hash());
        return marks;
    }
};

}  // namespace

TEST_F(StrippedItems, EveryReplyWithItemsLosesTheirEncPiecesAndKeyHash) {
    const std::string hash(32, 'a');
    const std::string keyHash = E2EEManager::instance().keyHash();
    // The type has two enc pieces with another piece between them, so that removing just the first
    // or the last would show.
    const nlohmann::json history = {{"file_hash", hash},
                                    {"type", "text_txt+enc+zip+enc"},
                                    {"key_hash", keyHash},
                                    {"content", "sealed"},
                                    {"timestamp", 1700000000}};
    const std::string push = nlohmann::json{{"history", history}}.dump();
    // The id is needed by the push-get case below, so the item is pushed once before the table is
    // built.
    const std::string id = rawReply(HttpMethod::post, "push/", "", push)["history"]["history_id"];

    struct Case {
        const char* what;
        const char* path;
        std::function<Marks()> read;
    } cases[] = {
        {"push reply", "/push/",
         [&] { return marksOf(nlohmann::json::array({rawReply(HttpMethod::post, "push/", "", push)["history"]})); }},
        {"push-get reply", "/push/",
         [&] {
             auto reply = rawReply(HttpMethod::get, "push/", "&history_id=" + id + "&file_hash=" + hash);
             return marksOf(nlohmann::json::array({reply["history"]}));
         }},
        {"incremental pull", "/pull/",
         [&] { return marksOf(rawReply(HttpMethod::get, "pull/", "&last_request_timestamp=0")["histories"]); }},
        {"protocol-buffer pull", "/sync/pull/", [&] { return syncPull(hash); }},
    };
    // Each reply is read twice. The first read proves that the marks are there to lose; the
    // second, with the fault set, must turn text_txt+enc+zip+enc into text_txt+zip and empty the
    // key hash.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(), (Marks{{"text_txt+enc+zip+enc", keyHash}}));
        // The fault is tied to one path and has to be used up by the single read after it: the
        // push-get case shares /push/ with the push case and starts by expecting whole marks.
        ASSERT_TRUE(cloud.fault({{"strip_enc", true}, {"path", c.path}}));
        EXPECT_EQ(c.read(), (Marks{{"text_txt+zip", ""}}));
        // The log entry confirms that the changed reply came from the fault.
        EXPECT_EQ(cloud.log().back()["fault"], true);
    }
    // The service still holds the item as it was pushed.
    EXPECT_EQ(account()["items"][0]["type"], "text_txt+enc+zip+enc");
}

TEST_F(StrippedItems, AFaultWithAMemberTheServiceDoesNotKnowIsRefused) {
    // A misspelt name must fail loudly, or a test would go on without the fault it believes it has
    // set.
    EXPECT_FALSE(cloud.fault({{"stripEnc", true}}));
    EXPECT_FALSE(cloud.fault({{"oversized_bytes", 3}}));
    EXPECT_FALSE(cloud.fault({{"trickle_ms", -1}}));
    // The correctly spelt member is accepted, which shows that the refusals above are not the
    // answer to every fault.
    EXPECT_TRUE(cloud.fault({{"strip_enc", true}, {"count", 2}}));
}
