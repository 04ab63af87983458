/*
 * Converts between bytes and padded Base64. Encoding packs three bytes into four characters;
 * decoding looks each character up in a reverse table built at compile time from the same
 * alphabet, so the two agree. Decoding reports no error: it returns what it read before the first
 * foreign byte.
 */
#include "base/base64.h"

#include <array>
#include <exception>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, 0xFF for every other byte.
constexpr std::array<unsigned char, 256> makeReverse() {
    std::array<unsigned char, 256> table{};
    for (auto& v : table) v = 0xFF;
    for (unsigned i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return table;
}
constexpr auto kReverse = makeReverse();

}  // namespace

std::string base64Encode(const void* data, size_t length) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        out += kAlphabet[in[i] >> 2];
        out += kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        out += kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
        out += kAlphabet[in[i + 2] & 63];
    }
    if (length - i == 1) {
        out += kAlphabet[in[i] >> 2];
        out += kAlphabet[(in[i] & 3) << 4];
        out += "==";
    } else if (length - i == 2) {
        out += kAlphabet[in[i] >> 2];
        out += kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        out += kAlphabet[(in[i + 1] & 15) << 2];
        out += '=';
    }
    return out;
}

std::string base64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned char group[4];
    size_t filled = 0;
    for (unsigned char c : text) {
        unsigned char v = kReverse[c];
        // Padding ends the loop here, and so does a blank or line break.
        if (v == 0xFF) break;
        group[filled++] = v;
        if (filled == 4) {
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
            out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
            filled = 0;
        }
    }
    // Two leftover characters carry one byte, three carry two; a single one has just 6 bits and is
    // dropped. "TWE=" leaves 19, 22, 4 and gives "Ma".
    if (filled >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (filled == 3) out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
    return out;
}

// Empty stands for a thrown exception, such as a failed allocation; malformed text still yields
// its decoded prefix.
std::string base64DecodeOrEmpty(const std::string& text) {
    try {
        return base64Decode(text);
    } catch (const std::exception&) {
        return {};
    }
}
