// The FTS5 tokenizer "simple": ASCII words and digit runs stay whole, every
// other character is a token of its own, and indexed documents also get the
// pinyin readings of each character as colocated tokens. The extension entry
// that installs it also installs the SQL function simple_query and the
// auxiliary functions of the query builder (store/query_builder.h).
#pragma once

#include <sqlite3.h>

#include <cstddef>

// The class of one byte, fixed by its value (never by the locale).
enum class ByteClass { space = 0, letters = 1, digits = 2, other = 3 };

constexpr ByteClass byteClassOf(unsigned char b) {
    if (b >= '0' && b <= '9') return ByteClass::digits;
    if (b <= 0x20 || b == 0x7F) return ByteClass::space;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return ByteClass::letters;
    return ByteClass::other;
}

// The byte length of a character from its lead byte; the bytes after it are
// not examined.
constexpr size_t utf8CharLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The length of the run or character that starts at text[p]: a whole run of
// letters, digits or space, or one character of class other, cut at `length`.
size_t tokenLengthAt(const char* text, size_t p, size_t length);

// A tokenizer instance of one full-text table.
struct SimpleTokenizer {
    // Add the readings of each character while documents are indexed.
    bool pinyin = true;

    int tokenize(void* context, int flags, const char* text, int length,
                 int (*token)(void*, int, const char*, int, int, int)) const;
};

// Installs initSimpleExtension for every connection opened from now on.
int registerSimpleExtension();

// The extension entry run for each new connection.
extern "C" int initSimpleExtension(sqlite3* db, char** errorMessage, const sqlite3_api_routines* routines);
