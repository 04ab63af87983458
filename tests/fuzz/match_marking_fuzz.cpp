// Any clip text and any search text through simple_highlight,
// simple_highlight_pos and simple_snippet on the real full-text table.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fulltext_database.h"
#include "store/query_builder.h"

namespace {

using fuzzdb::Statement;

// Stops the run at a broken promise, naming the line that found it.
#define require(condition) ((condition) ? void() : fail(__LINE__, #condition))
[[noreturn]] void fail(int line, const char* condition) {
    std::fprintf(stderr, "broken at line %d: %s\n", line, condition);
    std::abort();
}

// Byte spans of the tokens of a text, by position (readings take none).
std::vector<std::pair<size_t, size_t>> tokenSpans(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t p = 0; p < text.size();) {
        const size_t n = tokenLengthAt(text.data(), p, text.size());
        if (byteClassOf(static_cast<unsigned char>(text[p])) != ByteClass::space) spans.emplace_back(p, p + n);
        p += n;
    }
    return spans;
}

// "s,e;" groups: each within the column's tokens, apart from the one before
// by at least one position (touching groups are one).
std::vector<std::pair<size_t, size_t>> parseGroups(const std::string& positions, size_t tokens) {
    std::vector<std::pair<size_t, size_t>> groups;
    size_t at = 0;
    auto number = [&](char end) {
        size_t value = 0;
        const size_t from = at;
        while (at < positions.size() && positions[at] >= '0' && positions[at] <= '9') {
            value = value * 10 + static_cast<size_t>(positions[at++] - '0');
            require(value <= tokens);
        }
        require(at > from && at < positions.size() && positions[at] == end);
        ++at;
        return value;
    };
    while (at < positions.size()) {
        const size_t start = number(',');
        const size_t end = number(';');
        require(start < end && end <= tokens);
        require(groups.empty() || start > groups.back().second);
        groups.emplace_back(start, end);
    }
    return groups;
}

// A byte that the texts do not hold, to stand as a mark; 0 when every byte is taken.
char freeByte(const std::vector<const std::string*>& texts, const std::string& taken) {
    bool used[256] = {};
    for (const std::string* text : texts) {
        for (char c : *text) used[static_cast<unsigned char>(c)] = true;
    }
    for (char c : taken) used[static_cast<unsigned char>(c)] = true;
    for (int b = 1; b < 256; ++b) {
        if (!used[b]) return static_cast<char>(b);
    }
    return 0;
}

// The text without the marks, and whether the marks open and close in turn.
std::pair<std::string, bool> unmarked(const std::string& marked, char open, char close, char ellipsis) {
    std::string plain;
    bool inside = false;
    bool paired = true;
    for (size_t i = 0; i < marked.size(); ++i) {
        const char c = marked[i];
        if (c == open || c == close) {
            paired = paired && inside == (c == close);
            inside = c == open;
        } else if (c == ellipsis) {
            paired = paired && (i == 0 || i + 1 == marked.size()) && !inside;
        } else {
            plain += c;
        }
    }
    return {plain, paired && !inside};
}

void checkRow(Statement& s, const std::string& hash, const std::string& doc, char open, char close, char ellipsis,
              int column) {
    // Empty marks give back the column's text.
    require(s.text(1) == doc);
    // Marks in place: the text apart from them, balanced, and exactly at the
    // groups simple_highlight_pos gives.
    const std::string highlighted = s.text(2);
    const auto spans = tokenSpans(doc);
    const auto groups = s.isNull(3) ? std::vector<std::pair<size_t, size_t>>{} : parseGroups(s.text(3), spans.size());
    if (open != 0 && close != 0) {
        std::string expected;
        size_t copied = 0;
        for (const auto& [first, end] : groups) {
            const size_t from = spans[first].first;
            const size_t to = spans[end - 1].second;
            expected.append(doc, copied, from - copied).append(1, open).append(doc, from, to - from).append(1, close);
            copied = to;
        }
        expected.append(doc, copied, std::string::npos);
        require(highlighted == expected);
    }
    // A snippet is one stretch of a column, marked in turn.
    const std::string snippet = s.text(4);
    if (open != 0 && close != 0 && ellipsis != 0) {
        const auto [plain, paired] = unmarked(snippet, open, close, ellipsis);
        require(paired);
        const bool inDoc = column != 0 && doc.find(plain) != std::string::npos;
        const bool inHash = column != 1 && hash.find(plain) != std::string::npos;
        require(inDoc || inHash);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzdb::open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const uint8_t options = input.ConsumeIntegral<uint8_t>();
    const int tokens = 1 + options % 64;
    const int column = static_cast<int>((options >> 6) % 3) - 1;
    // The text as the program binds it, up to a NUL byte.
    std::string doc = input.ConsumeRandomLengthString();
    doc.resize(std::min(doc.size(), doc.find('\0')));
    const std::string searchText = input.ConsumeRemainingBytesAsString();

    sqlite3* db = fuzzdb::open();
    static uint64_t serial = 5000;
    const std::string hash = fuzzdb::hashFor(++serial);
    Statement insert(db, "insert into search(hash, txt) values (?, ?);");
    insert.bind(1, hash);
    insert.bind(2, doc);
    require(sqlite3_step(insert.handle) == SQLITE_DONE);
    const int64_t id = sqlite3_last_insert_rowid(db);

    const char open = freeByte({&doc, &hash}, "");
    const char close = open != 0 ? freeByte({&doc, &hash}, std::string(1, open)) : 0;
    const char ellipsis = close != 0 ? freeByte({&doc, &hash}, std::string{open, close}) : 0;
    const std::string marks[] = {std::string(open != 0, open), std::string(close != 0, close),
                                 std::string(ellipsis != 0, ellipsis)};

    // The search on the text column, as the program searches, and on both.
    const char* const queries[] = {
        "select txt, simple_highlight(search_fts, 1, '', ''), simple_highlight(search_fts, 1, ?2, ?3),"
        " simple_highlight_pos(search_fts, 1), simple_snippet(search_fts, ?5, ?2, ?3, ?4, ?6)"
        " from search_fts where txt match simple_query(?1) and rowid = ?7;",
        "select txt, simple_highlight(search_fts, 1, '', ''), simple_highlight(search_fts, 1, ?2, ?3),"
        " simple_highlight_pos(search_fts, 1), simple_snippet(search_fts, ?5, ?2, ?3, ?4, ?6)"
        " from search_fts where search_fts match simple_query(?1) and rowid = ?7;",
    };
    for (const char* sql : queries) {
        Statement s(db, sql);
        s.bind(1, searchText);
        for (int i = 0; i < 3; ++i) s.bind(2 + i, marks[i]);
        sqlite3_bind_int(s.handle, 5, column);
        sqlite3_bind_int(s.handle, 6, tokens);
        sqlite3_bind_int64(s.handle, 7, id);
        int rc;
        while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) {
            require(s.text(0) == doc);
            checkRow(s, hash, doc, open, close, ellipsis, column);
        }
        // Only a search without any term is refused.
        if (rc != SQLITE_DONE) {
            const std::string typed = searchText.substr(0, searchText.find('\0'));
            require(buildQuery(typed.data(), typed.size(), 1).empty());
        }
    }

    Statement remove(db, "delete from search where id = ?;");
    sqlite3_bind_int64(remove.handle, 1, id);
    require(sqlite3_step(remove.handle) == SQLITE_DONE);
    return 0;
}
