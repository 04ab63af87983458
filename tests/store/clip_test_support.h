// Helpers of the clip store tests: clips with proper hashes, the full-text
// extension installed before the clip database opens, raw looks at rows, and
// standard output captured around a call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/digests.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"
#include "store/simple_tokenizer.h"

namespace norvane::test {

// A valid history clip whose hash is the MD5 of its content.
inline clipobj makeClip(const std::string& content, int64_t timestamp, const std::string& type = "text_txt") {
    clipobj clip;
    clip.content = content;
    clip.timestamp = timestamp;
    clip.file_hash = md5Hex(content);
    clip.type = type;
    return clip;
}

// The contents of a listed page, in its order.
inline std::vector<std::string> contents(const clipobj_list& list) {
    std::vector<std::string> out;
    for (const clipobj& clip : *list) out.push_back(clip.content);
    return out;
}

// Runs `call` and returns what it wrote on standard output.
inline std::string stdoutOf(const std::function<void()>& call) {
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in `folder` that start with `prefix`.
inline std::vector<std::string> namesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The clip database with the tokenizer installed, as start-up opens it.
inline dbfetcher& clipDatabase() {
    static const int registered = registerSimpleExtension();
    (void)registered;
    return dbfetcher::instance();
}

// Column 0 of every row as text ("<null>" for NULL), run on the clip database.
inline std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> rows;
    clipDatabase().exec([&](sqlite::database& d) {
        d << sql >> [&](std::optional<std::string> value) { rows.push_back(value ? *value : "<null>"); };
    });
    return rows;
}

inline int64_t scalar(const std::string& sql) {
    int64_t value = -1;
    clipDatabase().exec([&](sqlite::database& d) { d << sql >> value; });
    return value;
}

}  // namespace norvane::test
