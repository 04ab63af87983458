// The full-text tables of the clip database in a connection of the fuzz
// target's own (in memory, extension installed as at start-up), with a few
// indexed texts, and plain statement helpers that report failures as codes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compat/sqlite/sqlite.h"
#include "store/search_wrapper.h"
#include "store/simple_tokenizer.h"

namespace fuzzdb {

// A prepared statement, finalized at the end of the scope.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) std::abort();
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int i, const std::string& text) {
        sqlite3_bind_text64(handle, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    std::string text(int i) const {
        const auto* s = reinterpret_cast<const char*>(sqlite3_column_text(handle, i));
        return s ? std::string(s, static_cast<size_t>(sqlite3_column_bytes(handle, i))) : std::string();
    }
    bool isNull(int i) const { return sqlite3_column_type(handle, i) == SQLITE_NULL; }
};

// Runs SQL that must succeed.
inline void run(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

inline int64_t count(sqlite3* db, const char* sql) {
    Statement s(db, sql);
    if (sqlite3_step(s.handle) != SQLITE_ROW) std::abort();
    return sqlite3_column_int64(s.handle, 0);
}

// A hash of 32 hex digits for the n-th text.
inline std::string hashFor(uint64_t n) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%016llx%016llx", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15ULL));
    return hash;
}

// The connection, opened once; the table `search` as the clip database has it,
// and the full-text table with its triggers as the program makes them.
inline sqlite::database& database() {
    static sqlite::database* database = [] {
        if (registerSimpleExtension() != SQLITE_OK) std::abort();
        auto* d = new sqlite::database(std::string(":memory:"));
        *d << "CREATE TABLE IF NOT EXISTS search (id INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE, txt TEXT);";
        clip::Searchwrapper::createFullTextTable(*d);
        *d << "CREATE INDEX IF NOT EXISTS search_id_hash ON search(id, hash);";
        const char* const texts[] = {
            "你好世界",
            "中国银行 2023 年报",
            "苹果很好吃. 香蕉也好吃: 一二三",
            "Hello, World! e-mail me@example.org",
            "say \"hi\" & (bye) * ^ - + :",
            "ni hao zhongguo xian",
            "數據庫 データ 😀 émoji",
            "x",
        };
        uint64_t n = 1;
        for (const char* text : texts) {
            *d << "insert or IGNORE into search(hash, txt) values (?, ?);" << hashFor(n++) << std::string(text);
        }
        return d;
    }();
    return *database;
}

inline sqlite3* open() { return database().connection().get(); }

// Stores a text under the hash with the statement and binding of the search
// index (a text binds up to a NUL byte; the one-line form the index stores is
// left out, as it reads no differently here). The new row id, or 0 when
// nothing was stored.
inline int64_t indexText(const std::string& hash, const std::string& text) {
    if (text.empty()) return 0;
    sqlite::database& d = database();
    d << "insert or IGNORE into search(hash, txt) values (?, ?);" << hash << text;
    return d.rows_modified() == 1 ? d.last_insert_rowid() : 0;
}

}  // namespace fuzzdb
