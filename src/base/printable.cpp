#include "base/printable.h"

std::string withoutControls(const std::string& text) {
    // How many bytes at `i` make a character that is left out: C1 (U+0080 to
    // U+009F), the Arabic letter mark U+061C, the marks U+200E and U+200F, the
    // line and paragraph separators U+2028 and U+2029, the embeddings and
    // overrides U+202A to U+202E and the isolates U+2066 to U+2069.
    const auto dropped = [&text](size_t i) -> size_t {
        const auto at = [&text](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
        const unsigned char c = at(i), next = at(i + 1), third = at(i + 2);
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return 2;
        if (c == 0xd8 && next == 0x9c) return 2;
        if (c == 0xe2 && next == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae))) return 3;
        if (c == 0xe2 && next == 0x81 && third >= 0xa6 && third <= 0xa9) return 3;
        return 0;
    };
    std::string kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        if (const size_t n = dropped(i)) {
            i += n - 1;
            continue;
        }
        kept.push_back(static_cast<char>(c));
    }
    return kept;
}
