/*
 * Cuts text into tokens for SQLite's FTS5 and installs that tokenizer, with its companion SQL
 * functions, on a new connection. The extension entry stores the routines table, fetches the FTS5
 * interface and hands it three callbacks. FTS5 then makes a tokenizer from the arguments in a
 * table's definition, passes it texts and deletes it at the end. Tokenizing reports byte offsets
 * into the text and, for documents, adds readings from a lookup shared by the whole process.
 */
#include "store/simple_tokenizer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "store/pinyin_table.h"
#include "store/query_builder.h"
#include "store/sqlite_routines.h"

std::atomic<const sqlite3_api_routines*> simpleExtensionRoutines{nullptr};

namespace {

// The readings of the characters most texts hold (U+3400 to U+9FFF), by code
// point, as indexes into the table's lists (0: none), made from the pinyin
// table on first use so that indexing a document looks each one up directly.
constexpr int32_t kDirectFirst = 0x3400, kDirectLast = 0x9FFF;

// The lookup is built once; concurrent first calls wait for it, as C++ guarantees for a local
// static. A slot holds the list's index plus one: list 0 is stored as 1 and read back as lists[0],
// which leaves 0 for characters without readings.
const PinyinTable::ReadingList& readingsOfToken(const std::string& token) {
    static const std::vector<uint16_t> direct = [] {
        const PinyinTable& table = PinyinTable::instance();
        std::vector<uint16_t> byCodePoint;
        // Keeps index + 1 within 16 bits; the empty vector returned here sends each lookup to the
        // table's own search.
        if (table.lists.size() >= 0xFFFF) return byCodePoint;
        byCodePoint.assign(kDirectLast - kDirectFirst + 1, 0);
        for (const PinyinTable::Entry& entry : table.readings)
            if (entry.codePoint >= kDirectFirst && entry.codePoint <= kDirectLast) {
                // The first entry of a code point, as the table's own search finds it.
                uint16_t& slot = byCodePoint[static_cast<size_t>(entry.codePoint - kDirectFirst)];
                if (slot == 0) slot = static_cast<uint16_t>(entry.list + 1);
            }
        return byCodePoint;
    }();
    const PinyinTable& table = PinyinTable::instance();
    const int32_t codePoint = codePointOf(token);
    if (direct.empty() || codePoint < kDirectFirst || codePoint > kDirectLast) return table.readingsOf(token);
    static const PinyinTable::ReadingList none;
    const uint16_t list = direct[static_cast<size_t>(codePoint - kDirectFirst)];
    return list == 0 ? none : table.lists[list - 1];
}

}  // namespace

// Needs p < length, since text[p] is read at once. The result is then at least 1, so a loop over
// the text moves on: in "ab12" place 0 gives 2, and a stray byte 0x80 gives 1.
size_t tokenLengthAt(const char* text, size_t p, size_t length) {
    const auto lead = static_cast<unsigned char>(text[p]);
    const ByteClass cls = byteClassOf(lead);
    if (cls == ByteClass::other) {
        // A lead byte near the end never takes bytes past the text.
        return std::min(utf8CharLength(lead), length - p);
    }
    size_t q = p + 1;
    while (q < length && byteClassOf(static_cast<unsigned char>(text[q])) == cls) ++q;
    return q - p;
}

int SimpleTokenizer::tokenize(void* context, int flags, const char* text, int length,
                              int (*token)(void*, int, const char*, int, int, int)) const {
    if (length <= 0) return SQLITE_OK;
    const auto size = static_cast<size_t>(length);
    // Queries get no readings here; a typed reading can match because indexing the document put it
    // there.
    const bool readings = pinyin && (flags & FTS5_TOKENIZE_DOCUMENT);
    try {
        std::string buffer;
        for (size_t p = 0; p < size;) {
            const size_t n = tokenLengthAt(text, p, size);
            const auto cls = byteClassOf(static_cast<unsigned char>(text[p]));
            const int start = static_cast<int>(p);
            const int end = static_cast<int>(p + n);
            if (cls != ByteClass::space) {
                buffer.assign(text + p, n);
                if (cls == ByteClass::letters) {
                    for (auto& c : buffer) {
                        // Lowering ASCII letters keeps the byte count, so n and the offsets into
                        // the original text stay right.
                        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                    }
                }
                int rc = token(context, 0, buffer.data(), static_cast<int>(n), start, end);
                if (rc != SQLITE_OK) return rc;
                if (readings && cls == ByteClass::other) {
                    for (const auto& reading : readingsOfToken(buffer)) {
                        // A colocated token takes the position of the one before it, so a phrase
                        // can match the character or its reading at the same place.
                        rc = token(context, FTS5_TOKEN_COLOCATED, reading.data(), static_cast<int>(reading.size()),
                                   start, end);
                        if (rc != SQLITE_OK) return rc;
                    }
                }
            }
            p += n;
        }
    } catch (const std::bad_alloc&) {
        // A C++ exception must not pass through SQLite's C frames, so running out of memory
        // becomes an error code.
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

namespace {

int createTokenizer(void*, const char** arguments, int count, Fts5Tokenizer** out) {
    auto* tokenizer = new (std::nothrow) SimpleTokenizer;
    if (!tokenizer) return SQLITE_NOMEM;
    // Without an argument, as in tokenize = 'simple', readings stay on; 'simple 0' turns them off,
    // and so does text that strtol cannot read as a number.
    if (count > 0) tokenizer->pinyin = std::strtol(arguments[0], nullptr, 10) != 0;
    *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<SimpleTokenizer*>(tokenizer); }

int tokenizeText(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                 int (*token)(void*, int, const char*, int, int, int)) {
    return reinterpret_cast<const SimpleTokenizer*>(tokenizer)->tokenize(context, flags, text, length, token);
}

}  // namespace

extern "C" int initSimpleExtension(sqlite3* db, char**, const sqlite3_api_routines* routines) {
    // Comes first: the sqlite3_ calls below are macros that read this table.
    simpleExtensionRoutines.store(routines, std::memory_order_release);

    sqlite3_create_function(db, "simple_query", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, simpleQueryFunction,
                            nullptr, nullptr);

    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare(db, "SELECT fts5(?1)", -1, &statement, nullptr);
    if (rc != SQLITE_OK) return rc;
    fts5_api* api = nullptr;
    // fts5(?1) writes the address of its interface through the pointer bound here, so api is set
    // once the statement has been stepped.
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    rc = sqlite3_finalize(statement);
    if (rc != SQLITE_OK) return rc;
    if (!api || api->iVersion < 2) return SQLITE_ERROR;

    fts5_tokenizer tokenizer{createTokenizer, deleteTokenizer, tokenizeText};
    api->xCreateTokenizer(api, "simple", api, &tokenizer, nullptr);
    api->xCreateFunction(api, "simple_highlight", api, simpleHighlight, nullptr);
    api->xCreateFunction(api, "simple_highlight_pos", api, simpleHighlightPos, nullptr);
    return api->xCreateFunction(api, "simple_snippet", api, simpleSnippet, nullptr);
}

// Registration happens before any connection exists, so it calls SQLite directly.
#undef sqlite3_auto_extension
int registerSimpleExtension() { return sqlite3_auto_extension(reinterpret_cast<void (*)()>(initSimpleExtension)); }
