/*
 * Keeps each setting as one encrypted registry value. Writes pass through write(), which seals the
 * bytes and stores them under the hashed key; reads pass through readValue(), which opens them
 * again. The typed accessors only convert to and from bytes, so no type is recorded and the
 * integer getters can check nothing but the length.
 */
#include "core/settings_store.h"

#include <type_traits>

#include "base/digests.h"
#include "base/local_container.h"
#include "platform/registry_tree.h"

namespace {

constexpr const char* kStoreKey = "Software\\Norvane\\clipboard";

// The key text itself is stored nowhere.
std::string valueName(const std::string& key) { return md5Hex(key); }

// Works on the unsigned type, so negative values shift predictably: 258 becomes 02 01 00 00 and -2
// becomes FE FF FF FF as 32-bit integers.
template <typename Int>
std::string littleEndianBytes(Int value) {
    std::string bytes(sizeof(Int), '\0');
    auto bits = static_cast<std::make_unsigned_t<Int>>(value);
    for (size_t i = 0; i < sizeof(Int); ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

template <typename Int>
Int fromLittleEndian(const std::string& bytes) {
    std::make_unsigned_t<Int> bits = 0;
    // Needs at least sizeof(Int) bytes, which the callers check. The cast to unsigned char stops a
    // byte such as FE from being sign-extended over the higher bits.
    for (size_t i = 0; i < sizeof(Int); ++i)
        bits |= static_cast<std::make_unsigned_t<Int>>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<Int>(bits);
}

}  // namespace

SettingsStore::SettingsStore() { RegistryKey(kStoreKey).create(); }

SettingsStore& SettingsStore::instance() {
    static SettingsStore* const store = new SettingsStore;
    return *store;
}

bool SettingsStore::write(const std::string& key, const std::string& bytes) {
    if (key.empty()) return false;
    // Setting an empty text therefore does not clear a setting; that takes remove().
    if (bytes.empty()) return true;
    const auto sealed = localEncrypt(bytes);
    if (!sealed || sealed->empty()) return false;
    return RegistryKey(kStoreKey).setValue(valueName(key), *sealed);
}

ReadResult SettingsStore::readValue(const std::string& key) {
    ReadResult stored = RegistryKey(kStoreKey).readValue(valueName(key));
    // Missing and failed reads pass through unchanged, so callers can still tell them apart.
    if (!stored.present()) return stored;
    auto plain = localOpen(stored.bytes);
    if (!plain) return ReadResult::failed("does not decrypt: sealed under another key, or damaged");
    return ReadResult::found(std::move(*plain));
}

std::string SettingsStore::read(const std::string& key) { return readValue(key).bytes; }

bool SettingsStore::setString(const std::string& key, const std::string& text) { return write(key, text); }

std::string SettingsStore::getString(const std::string& key) { return read(key); }

bool SettingsStore::setInt(const std::string& key, int32_t value) { return write(key, littleEndianBytes(value)); }

int32_t SettingsStore::getInt(const std::string& key) { return int32From(read(key)); }

int32_t SettingsStore::int32From(const std::string& bytes) {
    // The exact length is required, so a stored 8-byte integer reads as missing instead of being
    // cut in half.
    return bytes.size() == sizeof(int32_t) ? fromLittleEndian<int32_t>(bytes) : kMissingInt;
}

bool SettingsStore::setInt64(const std::string& key, int64_t value) { return write(key, littleEndianBytes(value)); }

int64_t SettingsStore::getInt64(const std::string& key) { return int64From(read(key)); }

int64_t SettingsStore::int64From(const std::string& bytes) {
    return bytes.size() == sizeof(int64_t) ? fromLittleEndian<int64_t>(bytes) : kMissingInt64;
}

bool SettingsStore::setBool(const std::string& key, bool value) { return setInt(key, value ? 1 : 0); }

bool SettingsStore::getBool(const std::string& key, bool fallback) {
    const int32_t value = getInt(key);
    // The fallback covers only the sentinel; a stored 2 reads as false whatever the fallback is.
    return value == kMissingInt ? fallback : value == 1;
}

bool SettingsStore::remove(const std::string& key) { return RegistryKey(kStoreKey).deleteValue(valueName(key)); }
