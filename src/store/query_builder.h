// Turns typed search text into an FTS5 query for the tokenizer "simple", and
// the auxiliary functions that mark matches in a row: simple_highlight,
// simple_highlight_pos and simple_snippet. Installed with the tokenizer
// (store/simple_tokenizer.h).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "store/simple_tokenizer.h"

// The query for text[0, length): one term per run or character, joined by
// " AND ". With `pinyin` non-zero a letter word of two or more letters also
// matches its pinyin divisions.
std::string buildQuery(const char* text, size_t length, int pinyin);

// Appends the term of one run or character of class `cls`.
void appendQueryTerm(std::string& query, std::string_view token, ByteClass cls, int pinyin);

// SQL function simple_query(text [, pinyin]).
void simpleQueryFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

// FTS5 auxiliary functions.
void simpleHighlight(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                     sqlite3_value** argv);
void simpleHighlightPos(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv);
void simpleSnippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                   sqlite3_value** argv);
