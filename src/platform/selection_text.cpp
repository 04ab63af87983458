/*
 * Turns the raw bytes of a selection answer into UTF-8, or into nothing when they break the type
 * they claim. The type decides the path: one type is converted unchecked, the rest are checked
 * first, and only bytes that fail are refused or read as Latin-1. No state is kept between calls.
 */
#include "platform/selection_text.h"

namespace {

std::string latin1ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // A Latin-1 code is its own code point, below 0x100, so two bytes are enough: 0xE9
            // becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned long point = 0;
        // 0xC0 and 0xC1 could begin only overlong forms, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The lead byte alone does not rule these out: 0xE0 0x80 0x80 gets this far with point 0.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

std::optional<std::string> selectionText(const std::string& type, const std::string& bytes) {
    if (type == "STRING") return latin1ToUtf8(bytes);
    if (validUtf8(bytes)) return bytes;
    if (type == "UTF8_STRING" || type == "text/plain;charset=utf-8") return std::nullopt;
    return latin1ToUtf8(bytes);
}
