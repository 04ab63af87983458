// The full-text index of the clip database: writing clip texts into it and
// the searches of the search windows, always through simple_query.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compat/dispatch/dispatch.h"
#include "compat/sqlite/sqlite.h"
#include "store/clipobj.h"

namespace clip {

class Searchwrapper {
public:
    // Stores the one-line form of the text under the hash; a hash that already
    // has an entry keeps its first text. Empty hash or text: nothing.
    static void index(const std::string& file_hash, const std::string& text);
    // index() of every (hash, text) in one transaction. An entry that fails
    // is reported and left out; false when the transaction did not commit,
    // and then no entry is stored.
    static bool indexAll(const std::vector<std::pair<std::string, std::string>>& entries);

    // Up to 100 best-ranked matching clips, newest first; the data file need
    // not be here.
    static clipobj_list search(const std::string& text);
    // Matching clips (distinct hashes) whose data file is here.
    static int64_t count(const std::string& text, bool favourites_only);
    // Pages of 5 for count().
    static int64_t pageCount(const std::string& text, bool favourites_only);
    // Page `page` (from 0) of 5 matching clips with a data file, newest first.
    // count() and searchLine() on the read-only connection match a text once
    // while the database stays unchanged, and work out counts and pages from
    // what each index entry's clip rows hold, read once per change of the
    // database; elsewhere they run one statement each, as searchLineGrouped().
    static clipobj_list searchLine(const std::string& text, int64_t page, bool favourites_only);
    // The same page from one query over every matching row.
    static clipobj_list searchLineGrouped(const std::string& text, int64_t page, bool favourites_only);

    // The queue "search wrapper" of searchAsync.
    static dispatch_queue_t queue();
    // search() on `queue`; the completion runs on the fake main queue.
    static void searchAsync(dispatch_queue_t queue, const std::string& text,
                            const std::function<void(clipobj_list)>& completion);

    // Makes the full-text table search_fts over `search` (with a prefix index
    // of one letter, so that a prefix of one letter reads one list) and the
    // triggers that keep it in step with `search`.
    static void createFullTextTable(sqlite::database& d);
    // The definition of that table, as the version table records it.
    static const std::string& fullTextDefinition();

    // Merging of index segments: relaxed while many texts are written at once
    // (fewer, larger merges), or the usual one; false when not set. The index
    // reads the same either way.
    static bool setBulkMerging(bool bulk);
    // One bounded piece of merge work on segments left by bulk writing;
    // false once there is none left (or it failed).
    static bool mergeStep();

    // The version of the pinyin readings the index is built with: the digest
    // of the embedded pinyin table.
    static std::string pinyinVersion();
    // Brings the index up to date in one transaction, from the texts in
    // `search`: made anew when the definition recorded beside it differs from
    // fullTextDefinition(), rebuilt when the recorded pinyin version is not
    // `version`; then records both. True when it rebuilt.
    static bool ensureIndexVersion(const std::string& version);
};

}  // namespace clip
