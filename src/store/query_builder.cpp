/*
 * Search text is cut into tokens, and each token appends its term to one growing FTS5 query
 * string. That string is the only shared state: while it is empty no " AND " is written. Letter
 * runs become bare prefix terms or a group of pinyin alternatives, other tokens quoted phrases.
 * The SQL function passes no `occurs`, so its queries are not pruned.
 */
#include "store/query_builder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "store/pinyin_table.h"
#include "store/sqlite_routines.h"

std::string buildQuery(const char* text, size_t length, int pinyin, const PhraseOccurs& occurs) {
    std::string query;
    // Text of spaces alone leaves the query empty.
    for (size_t p = 0; p < length;) {
        const size_t n = tokenLengthAt(text, p, length);
        appendQueryTerm(query, std::string_view(text + p, n), byteClassOf(static_cast<unsigned char>(text[p])), pinyin,
                        occurs);
        p += n;
    }
    return query;
}

void appendQueryTerm(std::string& query, std::string_view token, ByteClass cls, int pinyin,
                     const PhraseOccurs& occurs) {
    if (cls == ByteClass::space) return;
    if (cls == ByteClass::letters) {
        std::string word(token);
        // FTS5 knows its operators only in upper case, so a typed OR becomes the ordinary term
        // or*.
        for (auto& c : word) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (word.size() >= 2 && pinyin != 0) {
            // AND binds tighter than OR in FTS5, so the alternatives need the parentheses.
            query += query.empty() ? "( " : " AND ( ";
            bool first = true;
            const bool prune = occurs && word.size() >= kPrunedFrom;
            for (const auto& alternative : PinyinTable::instance().alternatives(word)) {
                // The word itself, a single term, always stays.
                const size_t last = alternative.rfind('+');
                // For "zhong+guo" the phrase asked about is "zhong". `first` changes only after an
                // append, so a skipped alternative leaves no stray " OR ".
                if (prune && last != std::string::npos && !occurs(alternative.substr(0, last))) continue;
                if (!first) query += " OR ";
                query += alternative;
                query += '*';
                first = false;
            }
            query += " )";
            return;
        }
        if (!query.empty()) query += " AND ";
        query += word;
        query += '*';
        return;
    }
    if (!query.empty()) query += " AND ";
    // Quoting keeps FTS5 syntax characters literal: a lone quote becomes """".
    query += '"';
    for (char c : token) {
        // A quote inside quotes is written twice, also as a byte of a longer
        // (malformed) character.
        if (c == '"') query += '"';
        query += c;
    }
    query += '"';
    // The star stands outside the quotes, where it makes a prefix: "12"*.
    if (cls == ByteClass::digits) query += '*';
}

void simpleQueryFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const char* text = argc > 0 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : nullptr;
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    int pinyin = 1;
    if (argc >= 2) {
        // Read like atoi; a NULL flag reads as the empty text, that is 0.
        const auto* flag = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        pinyin = flag && std::strtol(flag, nullptr, 10) != 0 ? 1 : 0;
    }
    try {
        const std::string query = buildQuery(text, std::strlen(text), pinyin);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as `query` dies with this block.
        sqlite3_result_text64(context, query.data(), query.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}
