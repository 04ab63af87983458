// Turns typed search text into an FTS5 query for the tokenizer "simple", and
// the auxiliary functions that mark matches in a row: simple_highlight,
// simple_highlight_pos and simple_snippet. Installed with the tokenizer
// (store/simple_tokenizer.h).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "store/simple_tokenizer.h"

// Whether the phrase of terms joined by "+" occurs in the index.
using PhraseOccurs = std::function<bool(const std::string& phrase)>;

// The query for text[0, length): one term per run or character, joined by
// " AND ". With `pinyin` non-zero a letter word of two or more letters also
// matches its pinyin divisions. Given `occurs`, a division of a word of
// kPrunedFrom letters or more is left out when the terms before its last one
// occur nowhere as a phrase: it could match nothing, and its last term, a
// short prefix, is the costly part of a match. What the query matches is the same.
std::string buildQuery(const char* text, size_t length, int pinyin, const PhraseOccurs& occurs = {});
inline constexpr size_t kPrunedFrom = 8;

// Appends the term of one run or character of class `cls`.
void appendQueryTerm(std::string& query, std::string_view token, ByteClass cls, int pinyin,
                     const PhraseOccurs& occurs = {});

// SQL function simple_query(text [, pinyin]).
void simpleQueryFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

// FTS5 auxiliary functions.
void simpleHighlight(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                     sqlite3_value** argv);
void simpleHighlightPos(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv);
void simpleSnippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                   sqlite3_value** argv);
