#include "core/settings_store.h"

#include <type_traits>

#include "base/digests.h"
#include "base/local_container.h"
#include "platform/registry_tree.h"

namespace {

constexpr const char* kStoreKey = "Software\\Norvane\\clipboard";

// The key text itself is stored nowhere.
std::string valueName(const std::string& key) { return md5Hex(key); }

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

void SettingsStore::write(const std::string& key, const std::string& bytes) {
    if (key.empty() || bytes.empty()) return;
    const auto sealed = localEncrypt(bytes);
    if (!sealed || sealed->empty()) return;
    RegistryKey(kStoreKey).setValue(valueName(key), *sealed);
}

std::string SettingsStore::read(const std::string& key) {
    const RegistryKey registry(kStoreKey);
    const std::string name = valueName(key);
    if (!registry.hasValue(name)) return {};
    const auto sealed = registry.queryValue(name);
    if (!sealed) return {};
    const auto plain = localDecrypt(*sealed);
    return plain ? *plain : std::string();
}

void SettingsStore::setString(const std::string& key, const std::string& text) { write(key, text); }

std::string SettingsStore::getString(const std::string& key) { return read(key); }

void SettingsStore::setInt(const std::string& key, int32_t value) { write(key, littleEndianBytes(value)); }

int32_t SettingsStore::getInt(const std::string& key) {
    const std::string bytes = read(key);
    return bytes.size() == sizeof(int32_t) ? fromLittleEndian<int32_t>(bytes) : kMissingInt;
}

void SettingsStore::setInt64(const std::string& key, int64_t value) { write(key, littleEndianBytes(value)); }

int64_t SettingsStore::getInt64(const std::string& key) {
    const std::string bytes = read(key);
    return bytes.size() == sizeof(int64_t) ? fromLittleEndian<int64_t>(bytes) : kMissingInt64;
}

void SettingsStore::setBool(const std::string& key, bool value) { setInt(key, value ? 1 : 0); }

bool SettingsStore::getBool(const std::string& key, bool fallback) {
    const int32_t value = getInt(key);
    return value == kMissingInt ? fallback : value == 1;
}

void SettingsStore::remove(const std::string& key) { RegistryKey(kStoreKey).deleteValue(valueName(key)); }
