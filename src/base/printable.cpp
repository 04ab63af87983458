#include "base/printable.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace {

// Characters left out: C0, DEL and C1, the Arabic letter mark U+061C, the
// marks U+200E and U+200F, the line and paragraph separators U+2028 and
// U+2029, the embeddings and overrides U+202A to U+202E and the isolates
// U+2066 to U+2069.
bool leftOut(UChar32 c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x61c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string withoutControls(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    const size_t length = text.size();
    for (size_t i = 0; i < length;) {
        const size_t start = i;
        UChar32 c = 0;
        // An ill-formed sequence comes back as a negative value, past its bytes.
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
        if (c < 0 || leftOut(c)) continue;
        kept.append(text, start, i - start);
    }
    return kept;
}

bool isUtf8(std::string_view text) {
    const size_t length = text.size();
    for (size_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string quoted(const std::string& text) {
    std::string line = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    return line + '"';
}
