// simple_highlight, simple_highlight_pos and simple_snippet: like FTS5's own
// highlight() and snippet(), except that phrase instances that follow each
// other directly are marked as one piece (one token per Chinese character).
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "store/query_builder.h"
#include "store/sqlite_routines.h"

namespace {

// Walks the groups of one column of the current row: runs of phrase
// instances that overlap or follow each other directly.
struct InstanceGroups {
    const Fts5ExtensionApi* api = nullptr;
    Fts5Context* fts = nullptr;
    int column = 0;
    // Index of the first instance not yet put in a group; it runs over the instances of all
    // columns.
    int next = 0;
    int count = 0;
    // The current group's first and last token position; -1 after the last.
    int start = -1;
    int end = -1;

    // Already moves to the first group, so `start` can be compared with token positions as soon as
    // this returns SQLITE_OK.
    int init(const Fts5ExtensionApi* a, Fts5Context* f, int c) {
        api = a;
        fts = f;
        column = c;
        int rc = api->xInstCount(fts, &count);
        return rc == SQLITE_OK ? advance() : rc;
    }

    // Gathers instances as long as each begins no later than one past the end so far. With
    // one-token instances at 3, 4 and 7, the first call gives 3..4, the second 7..7, and the third
    // leaves -1, which no token position equals. This relies on FTS5 numbering the instances by
    // position.
    int advance() {
        start = end = -1;
        for (; next < count; ++next) {
            int phrase = 0, col = 0, offset = 0;
            int rc = api->xInst(fts, next, &phrase, &col, &offset);
            if (rc != SQLITE_OK) return rc;
            if (col != column) continue;
            const int last = offset + api->xPhraseSize(fts, phrase) - 1;
            if (start < 0) {
                start = offset;
                end = last;
            } else if (offset <= end + 1) {
                // An instance may lie inside a longer one: 2..6 followed by 3..3 must still end at
                // 6.
                end = std::max(end, last);
            } else {
                // `next` stays on this instance, so that the following call opens its group with
                // it.
                break;
            }
        }
        return SQLITE_OK;
    }
};

// Copies a column's text into `out`, marking each group.
struct Marker {
    InstanceGroups groups;
    std::string_view text;
    const char* open = nullptr;
    const char* close = nullptr;
    // The window [first, last] of a snippet; in force only when last > 0.
    int first = 0;
    int last = -1;
    // Position of the next token, counted as FTS5 counts instance offsets, so the two can be
    // compared.
    int position = 0;
    // Byte offset in `text` up to which the text has been dealt with, whether copied or skipped.
    size_t copied = 0;
    std::string out;

    // Copies the text not yet copied up to the byte `offset`, blanks and punctuation between
    // tokens included. An offset behind `copied` does nothing, so no text is output twice.
    void copyTo(size_t offset) {
        offset = std::min(offset, text.size());
        if (offset > copied) out.append(text.substr(copied, offset - copied));
        copied = std::max(copied, offset);
    }
    void add(const char* s) {
        if (s) out += s;
    }

    int token(int flags, int s, int e) {
        // A colocated token is another form of the token before it and shares its position;
        // counting it would shift every later marker.
        if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
        const int i = position++;
        const bool window = last > 0;
        if (window) {
            if (i < first || i > last) return SQLITE_OK;
            // Skips the text before the window. A window starting at 0 has nothing to skip and
            // keeps whatever stands before the first token.
            if (first > 0 && i == first) copied = static_cast<size_t>(s);
        }
        int rc = SQLITE_OK;
        if (i == groups.start) {
            copyTo(static_cast<size_t>(s));
            add(open);
            copied = static_cast<size_t>(s);
        }
        if (i == groups.end) {
            if (window && groups.start < first) add(open);
            copyTo(static_cast<size_t>(e));
            add(close);
            copied = static_cast<size_t>(e);
            // The next group starts at least two positions later, since a closer one would have
            // been merged, so comparing it from the next token on misses nothing.
            rc = groups.advance();
        }
        // Ends the copying at the window's last token and closes a group that runs past it: with a
        // group 8..12 and a window ending at 9, the closing mark follows token 9. This comes after
        // the check for a group's end, so a group that ends exactly here has been closed and left
        // already and gets no second mark.
        if (window && i == last) {
            copyTo(static_cast<size_t>(e));
            copied = static_cast<size_t>(e);
            if (i >= groups.start && i < groups.end) add(close);
        }
        return rc;
    }

    // FTS5 is C code and no exception may pass through it. A result other than SQLITE_OK stops the
    // tokenizing and comes back as the result of xTokenize.
    static int callback(void* context, int flags, const char*, int, int s, int e) {
        try {
            return static_cast<Marker*>(context)->token(flags, s, e);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
    }
};

// The positions that begin a sentence: 0, and every token preceded, across
// at least one blank, by "." or ":".
struct SentenceStarts {
    std::string_view text;
    int position = 0;
    std::vector<int> starts;

    static int callback(void* context, int flags, const char*, int, int s, int) {
        if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
        auto* self = static_cast<SentenceStarts*>(context);
        try {
            if (self->position == 0) {
                self->starts.push_back(0);
            } else {
                // Steps back over the blanks before the token. In "Hi. You" the token at byte 4
                // crosses one blank and meets ".", so it begins a sentence; in "3.14" a token
                // right after the "." crosses none and does not.
                int i = s - 1;
                char c = 0;
                for (; i >= 0; --i) {
                    c = self->text[static_cast<size_t>(i)];
                    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
                }
                if (i != s - 1 && (c == '.' || c == ':')) self->starts.push_back(self->position);
            }
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
        ++self->position;
        return SQLITE_OK;
    }
};

// The text belongs to the SQL value and must not be freed; SQL NULL gives a null pointer.
const char* textOf(sqlite3_value* value) { return reinterpret_cast<const char*>(sqlite3_value_text(value)); }

// Scores the window of `tokens` positions from `from` in column `column`: 1000
// for each phrase met first, 1 for each repeat. With `adjusted`, it also gives
// the window start that centres the matches.
int scoreWindow(const Fts5ExtensionApi* api, Fts5Context* fts, int columnSize, std::vector<unsigned char>& seen,
                int column, int from, int tokens, int& score, int* adjusted) {
    // `seen` is the caller's buffer, one element per phrase of the query, reused for each window;
    // what the previous window left would turn first meetings into repeats.
    std::fill(seen.begin(), seen.end(), 0);
    score = 0;
    int count = 0;
    int rc = api->xInstCount(fts, &count);
    int firstMatch = -1;
    int lastEnd = 0;
    // Computed in 64 bits because `tokens` comes from an SQL argument and the sum could overflow
    // an int.
    const int64_t windowEnd = static_cast<int64_t>(from) + tokens;
    for (int i = 0; i < count && rc == SQLITE_OK; ++i) {
        int phrase = 0, col = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &col, &offset);
        // An instance counts when it begins inside the window, even if it ends beyond it.
        if (rc == SQLITE_OK && col == column && offset >= from && offset < windowEnd) {
            // Two phrases of which one occurs twice score 1000 + 1000 + 1 = 2001, so a further
            // phrase outweighs hundreds of repeats.
            score += seen[static_cast<size_t>(phrase)] ? 1 : 1000;
            seen[static_cast<size_t>(phrase)] = 1;
            if (firstMatch < 0) firstMatch = offset;
            lastEnd = offset + api->xPhraseSize(fts, phrase);
        }
    }
    if (adjusted) {
        // Shares the room left by the matches between both sides: with 10 tokens and matches
        // covering 20 and 21, the span is 2, the room 8, and the window starts at 20 - 4 = 16.
        int64_t start = firstMatch - (static_cast<int64_t>(tokens) - (lastEnd - firstMatch)) / 2;
        // The shift back from the column's end comes first, as it can go below 0 when the column
        // is shorter than the window; the next line then settles on 0.
        if (start + tokens > columnSize) start = static_cast<int64_t>(columnSize) - tokens;
        if (start < 0) start = 0;
        *adjusted = static_cast<int>(start);
    }
    return rc;
}

// SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the callers pass
// strings that end with the call.
void resultText(sqlite3_context* context, const std::string& text) {
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void highlight(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
               sqlite3_value** argv) {
    if (argc != 3) {
        sqlite3_result_error(context, "wrong number of arguments to function highlight()", -1);
        return;
    }
    const int column = sqlite3_value_int(argv[0]);
    Marker marker;
    marker.open = textOf(argv[1]);
    marker.close = textOf(argv[2]);
    const char* text = nullptr;
    int length = 0;
    int rc = api->xColumnText(fts, column, &text, &length);
    // Without text no result is set, and the SQL function returns NULL.
    if (rc == SQLITE_OK && text) {
        marker.text = std::string_view(text, static_cast<size_t>(length));
        rc = marker.groups.init(api, fts, column);
        if (rc == SQLITE_OK) rc = api->xTokenize(fts, text, length, &marker, Marker::callback);
        if (rc == SQLITE_OK) {
            // The callback copies only up to the end of the last group, so the rest of the text,
            // or all of it when nothing matched, is added here.
            marker.copyTo(marker.text.size());
            resultText(context, marker.out);
        }
    }
    if (rc != SQLITE_OK) sqlite3_result_error_code(context, rc);
}

void highlightPos(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                  sqlite3_value** argv) {
    if (argc != 1) {
        sqlite3_result_error(context, "wrong number of arguments to function highlight_pos()", -1);
        return;
    }
    const int column = sqlite3_value_int(argv[0]);
    const char* text = nullptr;
    int length = 0;
    int rc = api->xColumnText(fts, column, &text, &length);
    if (rc == SQLITE_OK && text) {
        InstanceGroups groups;
        std::string out;
        // Writes token positions, not bytes, with the end exclusive: the groups 3..4 and 7..7 give
        // "3,5;7,8;".
        for (rc = groups.init(api, fts, column); rc == SQLITE_OK && groups.start >= 0; rc = groups.advance()) {
            out += std::to_string(groups.start) + "," + std::to_string(groups.end + 1) + ";";
        }
        // A column without a match leaves the result NULL instead of an empty string.
        if (rc == SQLITE_OK && !out.empty()) resultText(context, out);
    }
    if (rc != SQLITE_OK) sqlite3_result_error_code(context, rc);
}

// Works in two passes: first each instance proposes up to two windows, one centred on the matches
// and one from the start of its sentence, and the best score wins; then the winning column is
// tokenized again to write the marked text.
void snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 5) {
        sqlite3_result_error(context, "wrong number of arguments to function snippet()", -1);
        return;
    }
    auto orEmpty = [](const char* s) { return s ? s : ""; };
    const int columnArgument = sqlite3_value_int(argv[0]);
    Marker marker;
    marker.open = orEmpty(textOf(argv[1]));
    marker.close = orEmpty(textOf(argv[2]));
    const char* ellipsis = orEmpty(textOf(argv[3]));
    const int tokens = sqlite3_value_int(argv[4]);

    // A negative column argument searches all columns. If nothing matches, the snippet is taken
    // from the start of this column.
    int bestColumn = columnArgument >= 0 ? columnArgument : 0;
    int bestStart = 0;
    int bestScore = 0;
    int columnSize = 0;
    std::vector<unsigned char> seen(static_cast<size_t>(std::max(0, api->xPhraseCount(fts))));
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);

    const int columns = api->xColumnCount(fts);
    for (int c = 0; c < columns && rc == SQLITE_OK; ++c) {
        if (columnArgument >= 0 && columnArgument != c) continue;
        SentenceStarts sentences;
        sentences.starts.reserve(64);
        const char* doc = nullptr;
        int docLength = 0;
        rc = api->xColumnText(fts, c, &doc, &docLength);
        if (rc != SQLITE_OK) break;
        sentences.text = std::string_view(doc ? doc : "", doc ? static_cast<size_t>(docLength) : 0);
        rc = api->xTokenize(fts, doc, docLength, &sentences, SentenceStarts::callback);
        if (rc != SQLITE_OK) break;
        int docSize = 0;
        rc = api->xColumnSize(fts, c, &docSize);
        if (rc != SQLITE_OK) break;

        for (int ii = 0; ii < instances && rc == SQLITE_OK; ++ii) {
            int phrase = 0, col = 0, offset = 0;
            rc = api->xInst(fts, ii, &phrase, &col, &offset);
            if (rc != SQLITE_OK || col != c) continue;
            // The index places a match beyond the number of tokens in the column, so index and
            // content disagree.
            if (offset > docSize) {
                rc = SQLITE_CORRUPT_VTAB;
                break;
            }
            int score = 0;
            int adjusted = 0;
            rc = scoreWindow(api, fts, docSize, seen, c, offset, tokens, score, &adjusted);
            // Only a strictly better score replaces the choice, so on a tie the earlier window
            // stays.
            if (rc == SQLITE_OK && score > bestScore) {
                bestScore = score;
                bestColumn = c;
                bestStart = adjusted;
                columnSize = docSize;
            }
            const auto& starts = sentences.starts;
            // A column that fits into the window is shown from 0 anyway, so looking for a sentence
            // start would change nothing.
            if (rc == SQLITE_OK && !starts.empty() && docSize > tokens) {
                // Finds the last sentence start not after the instance: with starts 0, 12 and 40
                // and an instance at 30, it stops at 12.
                size_t jj = 0;
                while (jj + 1 < starts.size() && starts[jj + 1] <= offset) ++jj;
                if (starts[jj] < offset) {
                    rc = scoreWindow(api, fts, docSize, seen, c, starts[jj], tokens, score, nullptr);
                    // The bonus lies between a repeat and a new phrase: a sentence start with 2001
                    // + 100 beats a centred window with 2003, but a window that misses the match
                    // cannot win on the bonus alone.
                    score += starts[jj] == 0 ? 120 : 100;
                    if (rc == SQLITE_OK && score > bestScore) {
                        bestScore = score;
                        bestColumn = c;
                        bestStart = starts[jj];
                        columnSize = docSize;
                    }
                }
            }
        }
    }

    const char* text = nullptr;
    int length = 0;
    if (rc == SQLITE_OK) rc = api->xColumnText(fts, bestColumn, &text, &length);
    // Still 0 when no window was chosen; the size is needed below to tell whether the snippet
    // reaches the column's end.
    if (rc == SQLITE_OK && columnSize == 0) rc = api->xColumnSize(fts, bestColumn, &columnSize);
    if (rc == SQLITE_OK && text) {
        marker.text = std::string_view(text, static_cast<size_t>(length));
        rc = marker.groups.init(api, fts, bestColumn);
        marker.first = bestStart;
        marker.last = bestStart + tokens - 1;
        if (bestStart > 0) marker.add(ellipsis);
        // Tokens before the window never reach the group checks, so a group starting there would
        // stay current and keep the later ones from being marked.
        while (rc == SQLITE_OK && marker.groups.start >= 0 && marker.groups.start < bestStart) {
            rc = marker.groups.advance();
        }
        if (rc == SQLITE_OK) rc = api->xTokenize(fts, text, length, &marker, Marker::callback);
        if (rc == SQLITE_OK) {
            // A window that includes the last token also takes the text after it, such as a final
            // full stop. From 16 with 10 tokens, the last is 25: a column of 26 tokens is copied
            // to its end, one of 27 gets the ellipsis.
            if (marker.last >= columnSize - 1) {
                marker.copyTo(marker.text.size());
            } else {
                marker.add(ellipsis);
            }
            resultText(context, marker.out);
        }
    }
    if (rc != SQLITE_OK) sqlite3_result_error_code(context, rc);
}

// Out of memory while building a result fails the call with SQLITE_NOMEM.
template <auto function>
void guarded(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv) {
    // FTS5 calls these functions from C, so the exception has to end here.
    try {
        function(api, fts, context, argc, argv);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

}  // namespace

void simpleHighlight(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                     sqlite3_value** argv) {
    guarded<highlight>(api, fts, context, argc, argv);
}

void simpleHighlightPos(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv) {
    guarded<highlightPos>(api, fts, context, argc, argv);
}

void simpleSnippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                   sqlite3_value** argv) {
    guarded<snippet>(api, fts, context, argc, argv);
}
