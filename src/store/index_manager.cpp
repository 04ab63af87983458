#include "store/index_manager.h"

#include <cstdio>

#include "base/data_paths.h"
#include "base/utils.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"

namespace clip {

IndexManager& IndexManager::instance() {
    static dispatch_once_t once;
    static IndexManager* shared = nullptr;
    dispatch_once(&once, [] { shared = new IndexManager(); });
    return *shared;
}

IndexManager::IndexManager() {
    work_queue = dispatch_queue_create("search index", DISPATCH_QUEUE_SERIAL);
    try {
        connection = std::make_unique<dbconnection>(databasePath("index.db"), "");
    } catch (const dbopen_error& e) {
        std::printf("!! db error !! -> %s\n", e.what());
        std::fflush(stdout);
        return;
    }
    exec([](sqlite::database& d) {
        d << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
        d << "delete from queue where hash is NULL;";
    });
}

bool IndexManager::exec(const dbconnection::block_t& block) {
    if (!connection) return false;
    bool done = false;
    connection->exec([&](sqlite::database& d) {
        block(d);
        done = true;
    });
    return done;
}

void IndexManager::add(const std::string& file_hash) {
    if (file_hash.empty()) return;
    dispatch_async(work_queue, [this, file_hash] {
        exec([&](sqlite::database& d) {
            d << "replace into queue(hash, TS) values(?, ?);" << file_hash << nowSeconds();
        });
        indexNext();
    });
}

void IndexManager::addAll(const std::vector<std::string>& file_hashes) {
    if (file_hashes.empty()) return;
    dispatch_async(work_queue, [this, file_hashes] {
        for (const std::string& hash : file_hashes) {
            // An empty hash would list a NULL row that reads as an empty list.
            if (hash.empty()) continue;
            exec([&](sqlite::database& d) { d << "replace into queue(hash, TS) values(?, ?);" << hash << nowSeconds(); });
        }
        indexNext();
    });
}

void IndexManager::start() {
    dispatch_async(work_queue, [] { Searchwrapper::ensureIndexVersion(Searchwrapper::pinyinVersion()); });
    addAll(dbkeeper::get_all_unsearched_hash());
}

void IndexManager::indexNext() {
    dispatch_async(work_queue, [this] { step(); });
}

std::string IndexManager::lastIndex() {
    std::string hash;
    exec([&](sqlite::database& d) {
        d << "select hash from queue order by TS desc limit 1;" >> [&](std::string value) { hash = std::move(value); };
    });
    return hash;
}

void IndexManager::step() {
    const std::string hash = lastIndex();
    if (hash.empty()) return;

    const std::string type = dbkeeper::get_type(hash);
    if (type.compare(0, 4, "file") == 0) {
        const std::string name = dbkeeper::get_file_name(hash);
        if (!name.empty()) Searchwrapper::index(hash, name);
    } else if (type.compare(0, 4, "text") == 0) {
        clipobj clip;
        clip.file_hash = hash;
        dbkeeper::fetch(clip);
        const auto content = clipfile::read(clip);
        if (content && !content->empty()) Searchwrapper::index(hash, *content);
    }

    // A delete that fails would hand the same hash to every later step.
    if (!exec([&](sqlite::database& d) { d << "delete from queue where hash = ?;" << hash; })) return;
    indexNext();
}

}  // namespace clip
