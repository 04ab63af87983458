// The process-wide pinyin data of the full-text search: the toneless readings
// of each Chinese character and the syllable sets the query builder splits by.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class PinyinTable {
public:
    using ReadingList = std::vector<std::string>;
    using Readings = std::map<int32_t, ReadingList>;

    // The readings of the table as held: code points in ascending order, each
    // with the index of its list in `lists`. The 41,000 characters share
    // about 4,500 distinct lists, so a list is held once.
    struct Entry {
        int32_t codePoint;
        uint32_t list;
    };

    // The one table, built from the embedded "contrib/pinyin.txt" on first use.
    static PinyinTable& instance();

    // A table built from the given file content instead. A content that cannot
    // be loaded is reported once on standard output and leaves no readings.
    explicit PinyinTable(std::string_view content);

    PinyinTable(const PinyinTable&) = delete;
    PinyinTable& operator=(const PinyinTable&) = delete;

    // The readings of the token's first character; empty when it has none.
    const ReadingList& readingsOf(std::string_view token) const;

    // The pinyin forms a lower-case letter word may stand for (query builder).
    std::set<std::string> alternatives(const std::string& word) const;
    // The divisions of word[from, to) into syllables, the last piece possibly
    // an incomplete syllable or a single letter.
    std::vector<std::string> split(const std::string& word, size_t from, size_t to) const;

    // Parses the table's file content. Throws std::out_of_range or
    // std::invalid_argument on a malformed code point field.
    Readings load(std::string_view content) const;
    // The same parse into the held form: `readings` and `lists`.
    void loadShared(std::string_view content);
    // The toneless readings of one readings field and their first letters.
    std::set<std::string> parseReadings(std::string_view field) const;

    std::vector<Entry> readings;
    std::vector<ReadingList> lists;
    std::map<std::string, char, std::less<>> toneMap;
    std::set<std::string, std::less<>> prefixes;
    std::set<std::string, std::less<>> syllables;

private:
    PinyinTable();
    void init();
    void loadInto(const std::function<std::string_view()>& content);
    // Calls `line` with the code point and the readings field of each data line.
    static void forEachLine(std::string_view content, const std::function<void(int32_t, std::string_view)>& line);
};

// The code point of the first character of s (continuation bytes are not
// checked); -1 for an empty or cut character.
int32_t codePointOf(std::string_view s);
