// The rows of the native search window: how a clip reads as a row, how the
// selection moves, and what a row menu acts on. No toolkit objects here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/clipobj.h"

enum class SearchRowIcon { text, file };

struct SearchRow {
    std::string label;
    SearchRowIcon icon = SearchRowIcon::text;
};

// Text clips show the start of their text (empty when the data file cannot be
// read), file clips their file name; other kinds have no row (false).
bool rowOf(const clipobj& clip, SearchRow& row);

// The row selected after Down (`down`) or Up from `selected` (-1 for none) in
// a list of `rows`: Down past the last row and Up from the first go to row 0.
// -1 when the list is empty.
long movedSelection(long selected, long rows, bool down);

// What a row's context menu acts on: its own reference to the list the menu
// was opened on, so that a search result replacing the window's list cannot
// free the clip under it, and the row index, checked before each use.
class RowMenuTarget {
public:
    RowMenuTarget(clipobj_list list, long row) : list_(std::move(list)), row_(row) {}

    long row() const { return row_; }
    // The clip of the row; null when the index is not in the list.
    clipobj* clip() const;
    // The row of that clip in `current`, the window's list now: the same index
    // while the list is the one the menu was opened on, else the row with the
    // same file hash; -1 when it is not shown any more.
    long rowIn(const clipobj_list& current) const;

private:
    clipobj_list list_;
    long row_;
};
