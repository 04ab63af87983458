// Any bytes as a settings value file, and a sealed value of any bytes, read
// back through the registry tree and every typed getter of the settings store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings_store.h"
#include "local_fixture.h"

namespace {

const char* const kKey = "fuzz::value";

// The typed getters agree with the bytes that readValue found.
void checkTypedReads(const ReadResult& found) {
    SettingsStore& store = SettingsStore::instance();
    const std::string& bytes = found.bytes;
    if (store.read(kKey) != bytes || store.getString(kKey) != bytes) std::abort();

    int32_t expected32 = SettingsStore::kMissingInt;
    if (bytes.size() == 4) std::memcpy(&expected32, bytes.data(), 4);  // little-endian host
    const int32_t value32 = store.getInt(kKey);
    if (value32 != expected32 || value32 != SettingsStore::int32From(bytes)) std::abort();

    int64_t expected64 = SettingsStore::kMissingInt64;
    if (bytes.size() == 8) std::memcpy(&expected64, bytes.data(), 8);
    if (store.getInt64(kKey) != expected64 || SettingsStore::int64From(bytes) != expected64) std::abort();

    const bool missing = value32 == SettingsStore::kMissingInt;
    if (store.getBool(kKey, false) != (!missing && value32 == 1)) std::abort();
    if (store.getBool(kKey, true) != (missing || value32 == 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    norvane::fuzz::makeHome();
    SettingsStore::instance();  // makes the settings folder
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SettingsStore& store = SettingsStore::instance();
    const std::filesystem::path file = fuzzfixture::settingFile(kKey);

    // The bytes as the file: the tree hands them over whole, and the store
    // opens them or calls them unreadable, never absent.
    fuzzfixture::writeFile(file, bytes);
    const ReadResult raw = RegistryKey("Software\\Norvane\\clipboard").readValue(file.filename().string());
    if (!raw.present() || raw.bytes != bytes) std::abort();
    const ReadResult stored = store.readValue(kKey);
    const std::optional<std::string> opened = localOpen(bytes);
    if (opened) {
        if (!stored.present() || stored.bytes != *opened) std::abort();
    } else if (!stored.unreadable() || !stored.bytes.empty() || stored.reason.empty()) {
        std::abort();
    }
    checkTypedReads(stored);

    // The bytes as a stored value: they read back as they are.
    fuzzfixture::putSetting(kKey, bytes);
    const ReadResult sealed = store.readValue(kKey);
    if (!sealed.present() || sealed.bytes != bytes) std::abort();
    checkTypedReads(sealed);

    // Removed, the value is absent and every getter falls back.
    if (!store.remove(kKey)) std::abort();
    const ReadResult gone = store.readValue(kKey);
    if (!gone.absent() || !gone.bytes.empty()) std::abort();
    checkTypedReads(gone);
    return 0;
}
