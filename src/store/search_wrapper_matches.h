// What the searches on the read-only clip connection keep between calls: the
// standing of every index entry in the database's current state (the newest
// time among its clip's rows with a data file, and its hash's place in byte
// order), and the entries that the last few search texts matched. Counts and
// pages are then worked out in memory from one full-text match per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/sqlite/sqlite.h"

namespace clip::matches {

// An index entry whose clip has a row with a data file.
struct Standing {
    int64_t id = 0;               // row id in `search`
    int64_t newest = 0;           // newest time among the clip's rows with a data file
    int64_t newestFavourite = 0;  // the same among those marked favourite; valid when `favourite`
    uint32_t hashRank = 0;        // place of the entry's hash among all entries, in byte order
    bool favourite = false;
};

// A matching entry that counts, with the time and hash place that order a page.
struct Counted {
    int64_t id = 0;
    int64_t newest = 0;
    uint32_t hashRank = 0;
};

// The matches of one text in one state of the database.
class Matched {
public:
    Matched(std::shared_ptr<const std::vector<Standing>> standings, std::shared_ptr<const std::vector<int64_t>> ids)
        : standings_(std::move(standings)), ids_(std::move(ids)) {}

    // Matching entries with a data file (and a favourite row for `favourites_only`).
    int64_t count(bool favourites_only) const;
    // Those at places [offset, offset + n) in page order: newest first, then
    // the greater hash first.
    std::vector<Counted> page(int64_t offset, size_t n, bool favourites_only) const;

private:
    template <typename Visit>
    void eachCounted(bool favourites_only, Visit visit) const;

    std::shared_ptr<const std::vector<Standing>> standings_;
    std::shared_ptr<const std::vector<int64_t>> ids_;  // ascending
};

// The matches of `text` on this connection, in the read transaction the caller
// holds. Null when the connection cannot answer this way: it is not the
// read-only connection, or it holds values the searches' statements would
// read differently (a time that is not an integer). Throws on database errors.
std::unique_ptr<Matched> find(sqlite::database& d, const std::string& text);

// Drops the kept matches of every text, so that the next search of each text
// matches it anew (the standings stay). For measuring.
void forgetTexts();

}  // namespace clip::matches
