// Any bytes as a local container (in memory and as a file), and containers of
// any bytes cut, altered, lengthened or with two chunks swapped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/local_container.h"
#include "local_fixture.h"

namespace {

constexpr size_t kPrefix = 26;
constexpr size_t kChunk = 1041;

std::filesystem::path containerFile() { return norvane::fuzz::homeRoot() / "container"; }

// Every reader gives the same result for the same bytes: the plaintext, or
// nothing ("" where the reader has no other word for failure).
std::optional<std::string> openEveryWay(const std::string& container) {
    std::optional<std::string> opened = localOpen(container);
    if (opened != localOpen(container.data(), container.size())) std::abort();
    const std::string expected = opened.value_or("");
    if (*localDecrypt(container) != expected) std::abort();
    fuzzfixture::writeFile(containerFile(), container);
    if (*localDecryptFile(containerFile()) != expected) std::abort();
    return opened;
}

// The sealed container changed as the control bytes say; the change always
// makes a different container.
std::string altered(std::string sealed, const uint8_t* control) {
    const size_t at = (static_cast<size_t>(control[1]) << 8 | control[2]) % sealed.size();
    switch (control[0] % 4) {
        case 0: sealed.resize(at); break;
        case 1: sealed[at] = static_cast<char>(sealed[at] ^ (control[3] | 1)); break;
        case 2:
            sealed.insert(sealed.begin() + static_cast<std::ptrdiff_t>(at == 0 ? sealed.size() : at),
                          static_cast<char>(control[3]));
            break;
        default: {
            const size_t chunks = (sealed.size() - kPrefix) / kChunk;  // full ones
            if (chunks < 2) {
                sealed.pop_back();
                break;
            }
            const size_t first = kPrefix + (at % (chunks - 1)) * kChunk;
            std::string a = sealed.substr(first, kChunk);
            std::string b = sealed.substr(first + kChunk, kChunk);
            sealed.replace(first, kChunk, b);
            sealed.replace(first + kChunk, kChunk, a);
            break;
        }
    }
    return sealed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    norvane::fuzz::makeHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as a container: a plaintext only when they are one.
    const std::optional<std::string> opened = openEveryWay(bytes);
    if (opened && size < kPrefix + 17) std::abort();

    // The bytes as a plaintext: its container opens to it, on any key.
    const std::string sealed = *localEncrypt(bytes);
    if (sealed.size() < kPrefix + 17 + size) std::abort();
    if (openEveryWay(sealed) != bytes) std::abort();
    const uint8_t s1 = size > 0 ? data[size - 1] : 0;
    const uint8_t s2 = size > 1 ? data[size - 2] : 0xFF;
    if (localOpen(localSeal(data, size, s1, s2)) != bytes) std::abort();

    // Any change of it is refused.
    if (size >= 4 && openEveryWay(altered(sealed, data)).has_value()) std::abort();
    return 0;
}
