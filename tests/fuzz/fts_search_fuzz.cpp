// Any bytes as a clip's text written into the full-text index, and as the
// text typed into a search, through the real full-text table and simple_query.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

bool hasTerms(const std::string& text) {
    for (char c : text) {
        if (byteClassOf(static_cast<unsigned char>(c)) != ByteClass::space) return true;
    }
    return false;
}

// The rows a statement gives with `text` bound to its first parameter; -1
// when it fails.
int64_t rowsOf(sqlite3* db, const char* sql, const std::string& text) {
    Statement s(db, sql);
    s.bind(1, text);
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) ++rows;
    return rc == SQLITE_DONE ? rows : -1;
}

// A search of any text either runs or, when the text has no terms at all, is
// rejected as FTS5 rejects an empty query; it never changes anything.
void search(sqlite3* db, const std::string& text) {
    const int64_t rows = fuzzdb::count(db, "select count(*) from search;");
    const int changes = sqlite3_total_changes(db);
    // The text ends at its first NUL, as simple_query reads it.
    const std::string typed = text.substr(0, text.find('\0'));
    const char* const queries[] = {
        "select hash from search_fts where txt match simple_query(?) order by rank limit 100;",
        "select rowid from search_fts where txt match simple_query(?, 0);",
        "select count(*) from search s where s.id in (select rowid from search_fts where txt match simple_query(?));",
    };
    for (const char* sql : queries) {
        const int64_t found = rowsOf(db, sql, text);
        if (found < 0) {
            require(!hasTerms(typed));
            require(std::strstr(sqlite3_errmsg(db), "syntax error") != nullptr);
        }
    }
    require(fuzzdb::count(db, "select count(*) from search;") == rows);
    require(sqlite3_total_changes(db) == changes);
}

// The query builder's own entry on the exact bytes: a query exactly when
// there is a term, and a query without NUL bytes is valid match text.
void build(sqlite3* db, const uint8_t* data, size_t size) {
    auto copy = std::make_unique<char[]>(size);
    if (size > 0) std::memcpy(copy.get(), data, size);
    const std::string text(copy.get(), size);
    for (const int pinyin : {0, 1}) {
        const std::string query = buildQuery(copy.get(), size, pinyin);
        require(query.empty() == !hasTerms(text));
        if (query.empty() || query.find('\0') != std::string::npos) continue;
        require(rowsOf(db, "select rowid from search_fts where search_fts match ?;", query) >= 0);
    }
}

// A text written into the index is found by searching for it, and taking it
// out leaves the index exactly as it was.
void indexAndRemove(sqlite3* db, const std::string& text) {
    static uint64_t serial = 1000;
    const int64_t before = fuzzdb::count(db, "select count(*) from search;");
    const int64_t id = fuzzdb::indexText(fuzzdb::hashFor(++serial), text);
    if (id == 0) return;
    Statement stored(db, "select txt from search where id = ?;");
    sqlite3_bind_int64(stored.handle, 1, id);
    require(sqlite3_step(stored.handle) == SQLITE_ROW);
    const std::string line = stored.text(0);
    if (line.find('\0') == std::string::npos && hasTerms(line)) {
        Statement found(db, "select 1 from search_fts where txt match simple_query(?) and rowid = ?;");
        found.bind(1, line);
        sqlite3_bind_int64(found.handle, 2, id);
        require(sqlite3_step(found.handle) == SQLITE_ROW);
    }
    search(db, text);

    Statement remove(db, "delete from search where id = ?;");
    sqlite3_bind_int64(remove.handle, 1, id);
    require(sqlite3_step(remove.handle) == SQLITE_DONE);
    require(fuzzdb::count(db, "select count(*) from search;") == before);
    fuzzdb::run(db, "insert into search_fts(search_fts, rank) values('integrity-check', 1);");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzdb::open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sqlite3* db = fuzzdb::open();
    const std::string text(reinterpret_cast<const char*>(data), size);
    search(db, text);
    build(db, data, size);
    indexAndRemove(db, text);
    return 0;
}
