// The work list of clips still to enter the full-text index, kept in the plain
// database "index.db" so that it survives a restart, and drained newest first
// on the serial queue "search index", in batches of about 50 ms: a hash leaves
// the list only once its batch of index entries has been committed. While one
// batch is written into the index, the data files of the next are read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/dispatch/dispatch.h"
#include "store/dbconnection.h"

namespace clip {

class IndexManager {
public:
    // Created on first use; never destroyed.
    static IndexManager& instance();

    IndexManager(const IndexManager&) = delete;
    IndexManager& operator=(const IndexManager&) = delete;

    // Lists the hash (again, as the newest) and starts draining the list.
    // Empty hashes are skipped. Both return at once.
    void add(const std::string& file_hash);
    void addAll(const std::vector<std::string>& file_hashes);
    // Start-up: rebuilds the index when the pinyin table changed, then lists
    // every text and file clip that has its data file but no index entry.
    // Index segments are merged less often until that list is drained, and
    // the merging put off is then done in bounded steps.
    // Waits only for the query of the clip store.
    void start();
    // Dispatches one indexing step (one batch); each step that finds a hash
    // dispatches the next.
    void indexNext();

    // A batch that could not be committed or taken off the list is tried again
    // after this pause, doubled at each failure in a row up to a minute.
    // Two seconds unless changed (tests make it short).
    void setRetryDelay(std::chrono::milliseconds first);

    // The queue "search index": a block dispatched onto it runs between two steps.
    dispatch_queue_t queue() const { return work_queue; }

    // While one lives on a thread, add() called on that thread lists nothing:
    // the hashes are kept here, in call order, for the owner to list with
    // addAll() once the rows they name are committed. Scopes nest.
    class Gathering {
    public:
        Gathering();
        ~Gathering();
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;

        std::vector<std::string> hashes;

    private:
        Gathering* outer;
    };

private:
    struct ReadAhead;

    IndexManager();

    // Up to `limit` listed hashes, newest first; nothing when the list could not be read.
    std::optional<std::vector<std::string>> newest(int limit);
    void step();
    // Looks up the next batch's rows now and starts reading its data files
    // on other threads; `skipped` are the hashes of the batch being written.
    // Nothing starts when no other hash is listed or the list could not be read.
    void readAhead(const std::vector<std::string>& skipped);
    // Drops the batch read ahead, once its reading has ended.
    void dropReadAhead();
    // Schedules one later step unless one is scheduled already.
    void retryLater();
    // Ends the start-up pass: usual merging again, then the merge work it
    // put off, one bounded piece per dispatch.
    void finishBulk();
    void mergeNext();
    // Runs the block on the list's connection; false when it failed.
    bool exec(const dbconnection::block_t& block);

    dispatch_queue_t work_queue = nullptr;
    // The start-up pass is running, with relaxed merging; touched on work_queue only.
    bool bulk = false;
    // Retries of a failed batch; touched on work_queue only.
    bool retry_pending = false;
    // The next batch, being read; touched on work_queue only.
    std::unique_ptr<ReadAhead> ahead;
    std::chrono::milliseconds first_retry_delay{2000};
    std::chrono::milliseconds retry_delay{2000};
    std::unique_ptr<dbconnection> connection;
};

}  // namespace clip
