// The program's only configuration: a process-wide key/value store in the
// registry tree under "Software\Norvane\clipboard". Each value is named by the
// MD5 of its key text and kept in the local container. Getters never fail.
#pragma once

#include <cstdint>
#include <string>

class SettingsStore {
public:
    // What getInt and getInt64 return for a missing, undecryptable or
    // wrong-sized value (a stored sentinel reads the same).
    static constexpr int32_t kMissingInt = 0x7fffffff;
    static constexpr int64_t kMissingInt64 = 0x7fffffffffffffff;

    // Created on first use (making the registry key when missing); never destroyed.
    static SettingsStore& instance();

    // Does nothing when the key or the bytes are empty.
    void write(const std::string& key, const std::string& bytes);
    // The stored bytes, or "" when missing or unreadable.
    std::string read(const std::string& key);

    void setString(const std::string& key, const std::string& text);
    std::string getString(const std::string& key);
    // Integers are stored as their little-endian bytes.
    void setInt(const std::string& key, int32_t value);
    int32_t getInt(const std::string& key);
    void setInt64(const std::string& key, int64_t value);
    int64_t getInt64(const std::string& key);
    // Stored as the 32-bit integer 1 or 0; only a stored 1 reads true, and a
    // missing value reads as `fallback`.
    void setBool(const std::string& key, bool value);
    bool getBool(const std::string& key, bool fallback);

    void remove(const std::string& key);

private:
    SettingsStore();
};
