// The queries over the clip history, one static method per query. Each runs
// all its statements as one unit of work on the clip database's queue, may be
// called from any thread and returns when they are done. A failed statement is
// printed and the method returns what its result held at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/read_result.h"
#include "store/clipobj.h"

class dbkeeper {
public:
    // Clip rows.
    // Updates the row of (file_hash, category), keeping its change_timestamp
    // and secert, or inserts it; refuses a file hash that is not 32 lower-case
    // hex digits.
    static void save(const clipobj& clip);
    // Fills the clip from its row of (file_hash, category); a non-zero
    // change_timestamp of the clip stays. Present: filled; absent: no such
    // row; unreadable: the count or the row could not be read. Only a
    // present result changes the clip. Reads through the searches' read-only
    // connection (dbfetcher::read).
    static ReadResult fetch(clipobj& clip);
    // Whether the row of (file_hash, category) is there: present, absent, or
    // unreadable when its count could not be read.
    static ReadResult exists(const clipobj& clip);
    static void del_clip(const clipobj& clip);
    static void del_hash(const std::string& file_hash);
    static void set_secret(const clipobj& clip, bool secret);
    static void set_timestamp(const std::string& file_hash, int64_t timestamp);
    static void set_local_file_ok(const std::string& file_hash, int ok);
    // The newest clips of a category; the limit is capped at 30.
    static clipobj_list gethistories(const std::string& category, int limit);
    // As gethistories, text and file clips only.
    static clipobj_list get_search_histories(const std::string& category, int limit);

    // History limit and bulk removal; each returns the rows it deleted.
    static clipobj_list cleanup(const std::string& category);
    static clipobj_list clear_history_less_than(int64_t timestamp);
    static clipobj_list del_hid(const std::string& history_id);

    // Sync work.
    static void mark_changed(const clipobj& clip);
    // Clears the change mark only while it still holds the clip's change_timestamp.
    static void mark_pushed(const clipobj& clip);
    // The newest entry to push, or to transfer the data file of; file hashes
    // in `skipped` are passed over.
    static clipobj_ptr unprocess_history(const std::unordered_set<std::string>& skipped = {});
    static clipobj_ptr unprocess_file_history(const std::unordered_set<std::string>& skipped = {});
    static void set_history_id(const std::string& history_id, const std::string& file_hash);
    static void set_file_ready(const clipobj& clip);
    static void clear_remote(const std::string& file_hash);

    // Favourites, merge and key reset.
    static void del_fileless();
    static void del_all();
    static void del_non_favourites();
    static std::vector<clipobj> getSyncFavourites();
    static clipobj clip_with_hid(const std::string& history_id);
    // The newest favourites; the limit is capped at 200.
    static clipobj_list get_favourites(int limit);
    // Brings a clip from the cloud service into its row: the service's fields
    // but the type (a held clip keeps its own processing tags), the later
    // timestamp and the later favourite decision win. True when it made the
    // row newer: a new row, or a later timestamp. A row held here that could
    // not be read is left as it is, which `rowUnreadable` reports.
    static bool merge(const clipobj& incoming, bool* rowUnreadable = nullptr);
    static void reset_for_key(const std::string& key_hash);

    // Listing, paging and counts.
    static std::string get_type(const std::string& file_hash);
    static std::string get_file_name(const std::string& file_hash);
    static std::vector<std::string> get_all_unsearched_hash();
    static std::vector<clipobj> getTextClipsGreaterThan(int64_t timestamp);
    // Every clip of the history, one per file hash, newest first, into
    // `clips`: present when the whole history was read (no clips for an empty
    // one), unreadable when it could not be, `clips` then left empty. Never
    // absent.
    static ReadResult get_all_history(std::vector<clipobj>& clips);
    static int64_t count();
    static int64_t count_favourites();
    static bool is_latest(const std::string& file_hash);
    static clipobj latest_clip();
    // ceil(rows / 5), 0 for none.
    static int64_t page_count(bool favourites_only);
    // Five clips, newest first, at page × 5.
    static clipobj_list get_clips(int64_t page, bool favourites_only);
    static std::shared_ptr<std::unordered_set<std::string>> local_hashs_set(bool favourites_only);
};
