// The local container's key table: 65,536 keys of 32 bytes, entry i derived
// from the build's master key (NORVANE_LOCAL_MASTER_KEY) with crypto_kdf.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kLocalKeyTableEntries = 65536;
inline constexpr size_t kLocalKeyBytes = 32;

// Writes entry `index` (selector s1 * 256 + s2) of the table into `key`.
// The caller wipes `key` when done with it.
void localKeyTable(uint16_t index, unsigned char key[kLocalKeyBytes]);
