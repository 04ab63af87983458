// Small shared utilities: the clock, splitting and looking up texts, comparing
// dotted versions, and the licence notices of the libraries in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whole seconds since 1970-01-01 UTC.
int64_t nowSeconds();
// Milliseconds since 1970-01-01 UTC.
int64_t nowMillis();

// |value| without overflow: INT64_MIN has no positive int64.
uint64_t magnitude(int64_t value);

// Overwrites the text's bytes with zeros, then empties it.
void wipeSecret(std::string& secret);

// The non-empty pieces of `text` between occurrences of `separator`.
std::vector<std::string> splitString(const std::string& text, const std::string& separator);
// True when some element equals `text`; always false for an empty text.
bool containsString(const std::vector<std::string>& list, const std::string& text);
// The newer of two dotted versions ("6.0.10" beats "6.0.9"), or "" when they
// are equally new or a part that decides is not a number.
std::string newerVersion(const std::string& a, const std::string& b);

// The open-source licence notices, as one plain text.
std::string licenceNotice();
