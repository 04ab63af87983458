/*
 * Edits UTF-8 text by converting it to ICU's UTF-16 strings and back. normalize() is the shared
 * core of normalizeSpaces, abbreviate and shortText, and shortText leaves the final cut to
 * abbreviate. Cuts therefore count UTF-16 units, while the 4096 limits count bytes. ICU errors and
 * exceptions caught here turn into a fallback value, such as an empty string or false.
 */
#include "base/text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>

using icu::RegexMatcher;
using icu::UnicodeString;

namespace {

// Characters up to the first NUL byte, malformed UTF-8 as U+FFFD.
UnicodeString fromUtf8(const std::string& text) { return UnicodeString::fromUTF8(text.c_str()); }

std::string toUtf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isLineEnd(UChar32 c) {
    return c == 0x0a || c == 0x0b || c == 0x0c || c == 0x0d || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// One line: every "\n", "\r\n" and tab becomes a space, runs of spaces become
// one, spaces at either end go (at the end also those before one last line
// end, as a regular expression's "$" reads it), and "&" becomes "＆".
std::string normalize(const UnicodeString& input) {
    UnicodeString text;
    const int32_t length = input.length();
    bool lastWasSpace = false;
    for (int32_t i = 0; i < length; ++i) {
        UChar c = input.charAt(i);
        if (c == u'\n' || c == u'\t') {
            c = u' ';
        } else if (c == u'\r' && i + 1 < length && input.charAt(i + 1) == u'\n') {
            // CR LF counts as one line end, so its LF is skipped; a CR without LF stays in the
            // text.
            c = u' ';
            ++i;
        }
        if (c == u' ') {
            // Skipping spaces while the output is empty trims the start. Runs collapse here too,
            // so at most one space is left for the trimming at the end.
            if (lastWasSpace || text.isEmpty()) continue;
            lastWasSpace = true;
        } else {
            lastWasSpace = false;
        }
        text.append(c == u'&' ? UChar(0xFF06) : c);
    }
    int32_t end = text.length();
    if (end > 0 && text.charAt(end - 1) == u' ') {
        text.truncate(end - 1);
    } else if (end > 1 && isLineEnd(text.charAt(end - 1)) && text.charAt(end - 2) == u' ') {
        // A last line end that the loop kept stays, but the space before it goes: "a \r" becomes
        // "a\r".
        text.remove(end - 2, 1);
    }
    return toUtf8(text);
}

}  // namespace

std::string toLowerUtf8(const std::string& text) {
    UnicodeString u = fromUtf8(text);
    u.toLower();
    return toUtf8(u);
}

std::string normalizeSpaces(const std::string& text) {
    try {
        return normalize(fromUtf8(text));
    } catch (const std::exception&) {
        return {};
    }
}

std::string previewText(const std::string& text, int max) {
    try {
        const UnicodeString u = fromUtf8(text);
        if (u.length() <= max) return text;
        // `max` only decides whether to cut, not where: with max 40, a text of 41 units comes back
        // as 25 + 7 + 6 = 38.
        UnicodeString head = u.tempSubString(0, 25);
        UnicodeString tail = u.tempSubString(u.length() - 6);
        for (UnicodeString* part : {&head, &tail}) {
            part->findAndReplace(u"\r", u" ");
            part->findAndReplace(u"\n", u" ");
        }
        return toUtf8(head) + "  ...  " + toUtf8(tail);
    } catch (const std::exception&) {
        return "...";
    }
}

std::string textType(const std::string& text) {
    // Tested first, so a URL of more than 4096 bytes is "text_large" and lower-casing runs on
    // short text only.
    if (text.size() > 4096) return "text_large";
    const std::string lower = toLowerUtf8(text);
    if (lower.starts_with("http://") || lower.starts_with("https://")) return "text_url_http";
    return "text_txt";
}

std::string abbreviate(const std::string& text, int head, int tail) {
    try {
        const UnicodeString u = fromUtf8(text);
        const int32_t length = u.length();
        // Added in 64 bits, since head + tail could overflow an int.
        if (length <= static_cast<int64_t>(head) + tail) return text;
        // With head 30, tail 10 and 100 units this joins units 0 to 29 and 89 to 99, each part
        // normalised by itself.
        return normalize(u.tempSubString(0, head)) + " ... " + normalize(u.tempSubString(length - tail - 1));
    } catch (const std::exception&) {
        return {};
    }
}

std::string shortText(const std::string& text, int n) {
    try {
        if (text.empty()) return {};
        // n = 40 gives head 60 and tail 20, so a text over 40 bytes but within 80 units still
        // comes back whole from abbreviate.
        const int head = n + n / 2, tail = n / 2;
        if (text.size() <= 4096) {
            std::string s = normalizeSpaces(text);
            return static_cast<int64_t>(s.size()) > n ? abbreviate(s, head, tail) : s;
        }
        const UnicodeString u = fromUtf8(text);
        const int32_t length = u.length();
        // More than 4096 bytes can still be fewer than 2048 units, as with 1500 three-byte
        // characters; the last part is then the whole text.
        const UnicodeString last = length < 2048 ? u : u.tempSubString(length - 2048);
        return abbreviate(normalize(u.tempSubString(0, 2047)) + normalize(last), head, tail);
    } catch (const std::exception&) {
        return {};
    }
}

bool isEmail(const std::string& text) {
    try {
        UErrorCode status = U_ZERO_ERROR;
        RegexMatcher matcher(u"^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z0-9-.]{2,5}$", 0, status);
        if (status != U_ZERO_ERROR) return false;
        const UnicodeString u = fromUtf8(text);
        // The matcher keeps a reference to its input instead of a copy, so `u` has to be a named
        // variable that lives through the match.
        matcher.reset(u);
        return matcher.matches(status) && U_SUCCESS(status);
    } catch (const std::exception&) {
        return false;
    }
}

bool regexFind(const std::string& text, const std::string& pattern) {
    try {
        if (pattern.empty()) return false;
        UErrorCode status = U_ZERO_ERROR;
        RegexMatcher matcher(fromUtf8(pattern), 0, status);
        if (status != U_ZERO_ERROR) return false;
        const UnicodeString u = fromUtf8(text);
        matcher.reset(u);
        return matcher.find();
    } catch (const std::exception&) {
        return false;
    }
}

std::wstring utf8ToWide(const std::string& text) {
    // ICU writes UTF-32 straight into the wide string's buffer below, which needs a 32-bit
    // wchar_t.
    static_assert(sizeof(wchar_t) == sizeof(UChar32));
    if (text.empty() || text.size() > INT32_MAX) return {};
    try {
        // ICU refuses ill-formed input (overlong forms, surrogates, stray bytes).
        std::u16string units(text.size(), u'\0');
        int32_t unitCount = 0;
        UErrorCode status = U_ZERO_ERROR;
        // One unit per byte is always enough room: "é" takes 2 bytes and 1 unit, an emoji 4 bytes
        // and 2 units.
        u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &unitCount, text.data(),
                      static_cast<int32_t>(text.size()), &status);
        // An exactly filled buffer, as plain ASCII gives, sets a not-terminated warning. U_FAILURE
        // lets it pass; a comparison with U_ZERO_ERROR would not.
        if (U_FAILURE(status)) return {};
        std::wstring wide(static_cast<size_t>(unitCount), L'\0');
        int32_t wideCount = 0;
        u_strToUTF32(reinterpret_cast<UChar32*>(wide.data()), static_cast<int32_t>(wide.size()), &wideCount,
                     units.data(), unitCount, &status);
        if (U_FAILURE(status)) return {};
        // A surrogate pair becomes one wide character, so the unit count was only an upper bound.
        wide.resize(static_cast<size_t>(wideCount));
        return wide;
    } catch (const std::exception&) {
        return {};
    }
}

std::string wideToLocal(const std::wstring& text) {
    try {
        // wcstombs stops at a NUL: each piece between NULs is converted alone.
        std::string out;
        for (size_t start = 0;;) {
            const size_t end = std::min(text.find(L'\0', start), text.size());
            const std::wstring piece = text.substr(start, end - start);
            // With a null target wcstombs only measures. One character that the locale lacks gives
            // up the whole text, not just this piece.
            const size_t length = std::wcstombs(nullptr, piece.c_str(), 0);
            if (length == static_cast<size_t>(-1)) return {};
            std::string bytes(length, '\0');
            std::wcstombs(bytes.data(), piece.c_str(), length);
            out += bytes;
            // Tested before the NUL is put back, so NULs appear only where the text had them;
            // after a NUL at the very end one more, empty piece follows.
            if (end == text.size()) return out;
            out += '\0';
            start = end + 1;
        }
    } catch (const std::exception&) {
        return {};
    }
}
