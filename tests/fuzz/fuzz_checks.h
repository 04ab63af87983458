// Small checks the fuzz targets apply to what a reader hands back.
#pragma once

#include <string>

namespace norvane::fuzz {

// An optional "-" and at least one decimal digit, nothing else.
inline bool decimal(const std::string& text) {
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == start) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace norvane::fuzz
