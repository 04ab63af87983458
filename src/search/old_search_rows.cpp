/*
 * Gives a clip its label and icon, steps the selection by index, and finds a menu's clip again in
 * a newer list through its file hash.
 */
#include "search/old_search_rows.h"

#include "base/text.h"
#include "store/clipfile.h"

namespace {
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

bool rowOf(const clipobj& clip, SearchRow& row) {
    if (startsWith(clip.type, "text")) {
        const std::shared_ptr<std::string> text = clipfile::read(clip);
        row.label = text ? shortText(*text, 50) : std::string();
        row.icon = SearchRowIcon::text;
        return true;
    }
    if (startsWith(clip.type, "file")) {
        row.label = clip.file_name;
        row.icon = SearchRowIcon::file;
        return true;
    }
    return false;
}

long movedSelection(long selected, long rows, bool down) {
    if (rows <= 0) return -1;
    // With three rows, Down from -1 gives 0, from 1 gives 2, and from 2 wraps to 0.
    if (down) return selected + 1 < rows ? selected + 1 : 0;
    // Up from -1, or from an index past the end of a list that has shrunk, lands on row 0.
    return selected >= 1 && selected < rows ? selected - 1 : 0;
}

clipobj* RowMenuTarget::clip() const {
    if (!list_ || row_ < 0 || static_cast<size_t>(row_) >= list_->size()) return nullptr;
    return &(*list_)[static_cast<size_t>(row_)];
}

long RowMenuTarget::rowIn(const clipobj_list& current) const {
    const clipobj* mine = clip();
    if (mine == nullptr || !current) return -1;
    if (current == list_) return row_;
    for (size_t i = 0; i < current->size(); ++i) {
        // If two clips share a hash, the first one in the list is taken.
        if ((*current)[i].file_hash == mine->file_hash) return static_cast<long>(i);
    }
    return -1;
}
