// The pull by scope stores each fetched chunk in one transaction: the rows,
// data files and index entries it leaves are those of storing the same items
// one at a time, and a failure inside a chunk keeps every item that storing
// them one at a time would have kept. Against build/tools/localcloud.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "api/signed_in_cloud.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "core/app_info.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/index_manager.h"
#include "store/index_test_support.h"
#include "support/semaphore.h"
#include "sync/worker_fixture.h"
#include "sync/sync_manager.h"

using clip::sync::SyncManager;
using clip::sync::SyncTask;
using norvane::test::Semaphore;
using norvane::test::WorkerCloud;

namespace {

std::vector<std::string> rowsOf(const std::string& sql) {
    std::vector<std::string> rows;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << sql >> [&](std::optional<std::string> value) { rows.push_back(value ? *value : "<null>"); };
    });
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What the store holds: every row, each data file's plain content, the index
// entries and the terms of each. Row ids and times of listing are left out.
struct StoreState {
    std::vector<std::string> rows, files, entries, terms;
};

StoreState storeState() {
    StoreState state;
    state.rows = rowsOf(
        "select printf('%s|%s|%s|%s|%s|%s|%d|%s|%s|%d|%d|%d|%d|%d|%s|%d', content, timestamp, device_name, "
        "file_hash, type, history_id, file_id, file_name, key_hash, file_ready, change_timestamp, local_file_ok, "
        "file_size, secert, category, favourite) from history;");
    state.entries = rowsOf("select hash || '=' || ifnull(txt, '<null>') from search;");
    dbfetcher::instance().exec([](sqlite::database& d) {
        d << "create virtual table if not exists temp.pulled_terms using fts5vocab(main, search_fts, instance);";
    });
    state.terms = rowsOf(
        "select s.hash || ' ' || v.col || ' ' || v.offset || ' ' || v.term from temp.pulled_terms v join search s "
        "on s.id = v.doc;");
    dbfetcher::instance().exec([](sqlite::database& d) { d << "drop table temp.pulled_terms;"; });
    for (const char* folder : {"files_v1", "favourite"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(libraryPath(folder, false), ec)) {
            clipobj clip;
            clip.file_hash = entry.path().filename().string();
            clip.favourite = std::string(folder) == "favourite" ? 1 : 0;
            state.files.push_back(std::string(folder) + "/" + clip.file_hash + "=" + *clipfile::read(clip));
        }
    }
    std::sort(state.files.begin(), state.files.end());
    return state;
}

// Back to an empty store: no rows, entries, files or listed work.
void emptyStore() {
    ASSERT_TRUE(norvane::test::drained());
    dbkeeper::del_all();
    dbfetcher::instance().exec([](sqlite::database& d) { d << "delete from search;"; });
    for (const char* folder : {"files_v1", "favourite"}) removePath(libraryPath(folder, false), true);
}

class PulledChunks : public WorkerCloud {
protected:
    void SetUp() override {
        WorkerCloud::SetUp();
        if (HasFatalFailure()) return;
        AppInfo::instance().setHistoryCount(1000);
    }

    // The service holds none of the pulled clips' data files: it sends them
    // with file_ready 0, and the file worker the pull starts uploads each
    // file the device has, newest first, setting file_ready 1 once it has
    // landed. The store is read once that worker has gone idle.
    bool pull() {
        auto done = std::make_shared<Semaphore>();
        if (!SyncManager::instance().sync(SyncTask::All, [done] { done->signal(); })) return false;
        return done->wait(120) && filesUntilIdle() && norvane::test::drained();
    }

    nlohmann::json sealedItem(const std::string& content, int64_t timestamp, const std::string& type = "text_txt+enc",
                              const std::string& fileName = "", int64_t favourite = 0) {
        auto& keys = E2EEManager::instance();
        return {{"content", keys.encryptText(content)},
                {"key_hash", keys.keyHash()},
                {"file_hash", md5Hex(content)},
                {"timestamp", timestamp},
                {"history_id", std::to_string(500 + timestamp)},
                {"type", type},
                {"file_name", fileName},
                {"favourite", favourite},
                {"device_name", "device A"},
                {"file_ready", 1}};
    }

    // The items, fetched as the pull fetches them and stored one at a time.
    bool storeOneByOne(const nlohmann::json& items) {
        SyncPullRequest fetch;
        fetch.set_allocated_common(ApiClient::makeCommonParams());
        for (const auto& item : items) fetch.add_hash_list(item["file_hash"].get<std::string>());
        int status = -1;
        const auto reply = ApiClient::instance().post<SyncPullRequest, SyncPullResponse>(fetch, &status);
        if (!reply || status != 200 || reply->code() != 0) return false;
        for (const ClipSyncObj& item : reply->list()) SyncTask::storeItem(item);
        return norvane::test::drained();
    }
};

TEST_F(PulledChunks, AChunkLeavesWhatStoringItsItemsOneByOneLeaves) {
    auto& keys = E2EEManager::instance();
    nlohmann::json items = nlohmann::json::array({
        sealedItem("你好世界 nihao 2024", 100),
        sealedItem("line one\nline  two & three", 101, "text_link"),
        sealedItem("the file's bytes", 102, "file_pdf", "年度报告 2024.pdf"),
        sealedItem("a favourite 收藏", 103, "text_txt+enc", "", 4),
        sealedItem("a picture", 104, "image_png"),
        {{"content", "plain, not sealed"},
         {"key_hash", ""},
         {"file_hash", md5Hex("plain, not sealed")},
         {"timestamp", 105},
         {"history_id", "605"},
         {"type", "text_txt"}},
        // Content that is not the text its hash names: a row without a data file.
        {{"content", "not the hashed text"},
         {"key_hash", ""},
         {"file_hash", md5Hex("another text")},
         {"timestamp", 106},
         {"history_id", "606"},
         {"type", "text_txt"},
         {"file_ready", 1}},
        {{"content", keys.encryptText("under another key")},
         {"key_hash", std::string(64, 'f')},
         {"file_hash", md5Hex("under another key")},
         {"timestamp", 107},
         {"history_id", "607"}},
        {{"content", "broken"},
         {"key_hash", keys.keyHash()},
         {"file_hash", md5Hex("broken")},
         {"timestamp", 108},
         {"history_id", "608"}},
    });
    for (int i = 0; i < 130; ++i)
        items.push_back(sealedItem("第" + std::to_string(i) + "条 clip " + std::to_string(i), 200 + i));
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));

    ASSERT_TRUE(pull());
    const StoreState chunked = storeState();
    EXPECT_EQ(chunked.rows.size(), 137u);
    EXPECT_EQ(chunked.entries.size(), 135u) << "every clip with its data file but the picture";

    emptyStore();
    ASSERT_TRUE(storeState().rows.empty());
    ASSERT_TRUE(storeOneByOne(items));
    const StoreState single = storeState();
    EXPECT_EQ(chunked.rows, single.rows);
    EXPECT_EQ(chunked.files, single.files);
    EXPECT_EQ(chunked.entries, single.entries);
    EXPECT_EQ(chunked.terms, single.terms);
}

// A statement that fails inside a chunk costs its own item only; one that
// makes SQLite roll the whole transaction back (as a full disk or an I/O
// error does) would take the items before it along, so the chunk is then
// stored item by item.
TEST_F(PulledChunks, AFailureInsideAChunkKeepsEveryOtherItem) {
    for (const char* failure : {"ABORT", "ROLLBACK"}) {
        SCOPED_TRACE(failure);
        nlohmann::json items = nlohmann::json::array();
        std::vector<std::string> hashes;
        for (int i = 0; i < 30; ++i) {
            const std::string content = std::string(failure) + " item " + std::to_string(i);
            items.push_back(sealedItem(content, 300 + i));
            hashes.push_back(md5Hex(content));
        }
        ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));
        const std::string failing = hashes[12];
        dbfetcher::instance().exec([&](sqlite::database& d) {
            d << "create trigger fail_one before insert on history when new.file_hash = '" + failing +
                     "' begin select raise(" + failure + ", 'injected failure'); end;";
        });

        ASSERT_TRUE(pull());
        dbfetcher::instance().exec([](sqlite::database& d) { d << "drop trigger fail_one;"; });

        const StoreState state = storeState();
        for (const std::string& hash : hashes) {
            clipobj clip;
            clip.file_hash = hash;
            const bool kept = hash != failing;
            EXPECT_EQ(dbkeeper::fetch(clip).present(), kept) << hash;
            if (!kept) continue;
            EXPECT_TRUE(clip.local_file_ok) << hash;
            EXPECT_EQ(*clipfile::read(clip), clip.content);
            EXPECT_EQ(std::count(state.entries.begin(), state.entries.end(), hash + "=" + clip.content), 1) << hash;
        }
        emptyStore();
    }
}

// Each chunk is stored while the next is fetched: whatever the number of
// chunks, the pull ends only once every chunk is stored, with each clip's
// row and data file, and a hash that two chunks both hold is stored once.
TEST_F(PulledChunks, EveryChunkIsStoredBeforeThePullEnds) {
    for (const int n : {1, 100, 101, 350}) {
        SCOPED_TRACE(n);
        nlohmann::json items = nlohmann::json::array();
        for (int i = 0; i < n; ++i)
            items.push_back(sealedItem("chunked " + std::to_string(n) + " clip " + std::to_string(i), 1000 + i));
        // The first clip again at the end: in the last chunk as well as the first.
        if (n > 100) items.push_back(items[0]);
        ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));

        auto done = std::make_shared<Semaphore>();
        ASSERT_TRUE(SyncManager::instance().sync(SyncTask::All, [done] { done->signal(); }));
        ASSERT_TRUE(done->wait(120));
        EXPECT_EQ(dbkeeper::count(), n);
        for (int i = 0; i < n; ++i) {
            clipobj clip;
            clip.file_hash = md5Hex("chunked " + std::to_string(n) + " clip " + std::to_string(i));
            ASSERT_TRUE(dbkeeper::fetch(clip).present()) << i;
            EXPECT_TRUE(clip.local_file_ok) << i;
            EXPECT_EQ(*clipfile::read(clip), clip.content) << i;
        }
        ASSERT_TRUE(norvane::test::drained());
        EXPECT_EQ(rowsOf("select hash from search;").size(), static_cast<size_t>(n));
        emptyStore();
    }
}

}  // namespace
