/*
 * Seals text as a libsodium secretstream under a key derived from a fixed master key, and stores
 * the result in the registry tree under the MD5 of the setting's name. A sealed value is the
 * stream header, two selector bytes and then the encrypted pieces in order. A store that fails
 * throws, so a test does not go on without its entry.
 */
#include "support/foreign_container.h"

#include <sodium.h>
#include <algorithm>
#include <stdexcept>

#include "base/digests.h"
#include "platform/registry_tree.h"

namespace norvane::test {

std::string sealWithOtherMasterKey(const std::string& plain) {
    if (sodium_init() < 0) return {};
    unsigned char master[crypto_kdf_KEYBYTES];
    for (unsigned char& b : master) b = 0x5a;
    const unsigned char selectors[2] = {0x12, 0x34};
    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    crypto_kdf_derive_from_key(key, sizeof key, selectors[0] * 256 + selectors[1], "NvLocKey", master);

    crypto_secretstream_xchacha20poly1305_state state;
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(&state, header, key);
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    // The selectors stay unencrypted because they pick the subkey: 0x12 * 256 + 0x34 gives id
    // 0x1234.
    out.append(reinterpret_cast<const char*>(selectors), sizeof selectors);
    constexpr size_t kPiece = 1024;
    size_t pos = 0;
    // Empty text still yields one piece, tagged final. 2500 bytes go as 1024, 1024 and 452, each
    // 17 bytes longer once sealed; 2048 bytes end on a full final piece.
    do {
        const size_t piece = std::min(kPiece, plain.size() - pos);
        const bool last = pos + piece == plain.size();
        unsigned char chunk[kPiece + crypto_secretstream_xchacha20poly1305_ABYTES];
        unsigned long long written = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &state, chunk, &written, reinterpret_cast<const unsigned char*>(plain.data()) + pos, piece, nullptr, 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        out.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(written));
        pos += piece;
    } while (pos < plain.size());
    return out;
}

void storeUnderOtherMasterKey(const std::string& key, const std::string& plain) {
    if (!RegistryKey("Software\\Norvane\\clipboard").setValue(md5Hex(key), sealWithOtherMasterKey(plain)))
        throw std::runtime_error("cannot store " + key);
}

}  // namespace norvane::test
