// Stateless helpers over UTF-8 text: lower-casing, the one-line form of clip
// text, short forms for menus and previews, the type of a captured text,
// regular-expression tests and conversions. They never throw.
// Lengths are UTF-16 code units unless a comment says bytes.
#pragma once

#include <string>

// ICU full lower-case mapping (default locale).
std::string toLowerUtf8(const std::string& text);
// LF, CR LF and TAB become spaces, runs of spaces collapse, leading and
// trailing spaces go, "&" becomes U+FF06. "" on failure.
std::string normalizeSpaces(const std::string& text);
// The text when at most `max` units, else its first 25 and last 6 units around
// "  ...  " with CR and LF shown as spaces. "..." on failure.
std::string previewText(const std::string& text, int max);
// "text_large" (more than 4096 bytes), "text_url_http" or "text_txt".
std::string textType(const std::string& text);
// The text when at most head + tail units, else the normalised first `head`
// and last `tail` + 1 units joined by " ... ". "" on failure.
std::string abbreviate(const std::string& text, int head, int tail);
// Normalised one-line form shortened around n units, for menus and lists.
std::string shortText(const std::string& text, int n);
// Whether the whole text is an e-mail address.
bool isEmail(const std::string& text);
// Whether the ICU pattern matches anywhere in the text; false for an empty or
// invalid pattern.
bool regexFind(const std::string& text, const std::string& pattern);
// Strict UTF-8 to wide; empty for malformed input.
std::wstring utf8ToWide(const std::string& text);
// Wide to the C library's locale encoding; empty when a character cannot be expressed.
std::string wideToLocal(const std::wstring& text);
