/*
 * Stateless helpers for time, strings, versions, integers and secrets. The version comparison
 * builds on the splitter, so empty parts vanish before numbers are compared: "6..1" counts as
 * "6.1".
 */
#include "base/utils.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>

#include <sodium.h>

namespace {

// std::stoi's reading of one version part; nothing when it raises.
std::optional<int> versionPart(const std::string& part) {
    try {
        // Reads leading digits only, so "10-beta" gives 10; it throws when no number starts the
        // part or the value exceeds int.
        return std::stoi(part);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> splitString(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    // An empty separator would match at `start` without advancing it, and the loop below would
    // never end.
    if (separator.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            return pieces;
        }
        if (at > start) pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool containsString(const std::vector<std::string>& list, const std::string& text) {
    if (text.empty()) return false;
    for (const auto& element : list)
        if (element == text) return true;
    return false;
}

std::string newerVersion(const std::string& a, const std::string& b) {
    const auto partsA = splitString(a, ".");
    const auto partsB = splitString(b, ".");
    const size_t common = std::min(partsA.size(), partsB.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = versionPart(partsA[i]);
        const auto y = versionPart(partsB[i]);
        // Reached only while all earlier parts are equal; a difference found sooner decides before
        // later parts are read.
        if (!x || !y) return {};
        if (*x != *y) return *x > *y ? a : b;
    }
    const auto& longer = partsA.size() > partsB.size() ? partsA : partsB;
    // Extra parts count only if their sum is positive: "6.0.0" ties with "6.0", "6.0.1" beats it.
    // The 64-bit sum leaves room for several large int parts.
    int64_t rest = 0;
    for (size_t i = common; i < longer.size(); ++i) {
        const auto x = versionPart(longer[i]);
        if (!x) return {};
        rest += *x;
    }
    if (rest > 0) return partsA.size() > partsB.size() ? a : b;
    return {};
}

uint64_t magnitude(int64_t value) {
    // Unsigned subtraction wraps modulo 2^64, so INT64_MIN gives 2^63, where negating the signed
    // value would overflow.
    return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

void wipeSecret(std::string& secret) {
    // Must precede clear(), which sets the size to 0 and would leave nothing to wipe.
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}
