// The program's only configuration: a process-wide key/value store in the
// registry tree under "Software\Norvane\clipboard". Each value is named by the
// MD5 of its key text and kept in the local container. The getters fall back
// to a sentinel or a default; readValue tells a missing value from one that
// cannot be read, for callers that must not act on the difference blindly.
#pragma once

#include <cstdint>
#include <string>

#include "base/read_result.h"

class SettingsStore {
public:
    // What getInt and getInt64 return for a missing, undecryptable or
    // wrong-sized value (a stored sentinel reads the same).
    static constexpr int32_t kMissingInt = 0x7fffffff;
    static constexpr int64_t kMissingInt64 = 0x7fffffffffffffff;

    // Created on first use (making the registry key when missing); never destroyed.
    static SettingsStore& instance();

    // The setters and remove return false when the store was not changed as
    // asked. Empty bytes leave the stored value as it is (true); an empty key
    // stores nothing (false).
    bool write(const std::string& key, const std::string& bytes);
    // Unreadable covers a value that cannot be opened or read and a container
    // that does not open under this build's key table.
    ReadResult readValue(const std::string& key);
    // The stored bytes, or "" when missing or unreadable.
    std::string read(const std::string& key);

    bool setString(const std::string& key, const std::string& text);
    std::string getString(const std::string& key);
    // Integers are stored as their little-endian bytes.
    bool setInt(const std::string& key, int32_t value);
    int32_t getInt(const std::string& key);
    bool setInt64(const std::string& key, int64_t value);
    int64_t getInt64(const std::string& key);
    // The integer of exactly 4 or 8 stored bytes, else the sentinel.
    static int32_t int32From(const std::string& bytes);
    static int64_t int64From(const std::string& bytes);
    // Stored as the 32-bit integer 1 or 0; only a stored 1 reads true, and a
    // missing value reads as `fallback`.
    bool setBool(const std::string& key, bool value);
    bool getBool(const std::string& key, bool fallback);

    // True when no value is stored under the key afterwards.
    bool remove(const std::string& key);

private:
    SettingsStore();
};
