// The local container: data encrypted at rest with crypto_secretstream under a
// key picked from the built-in key table by two stored selector bytes.
// Layout: 24-byte stream header, selector s1, selector s2, then chunks of at
// most 1024 plaintext bytes (1041 bytes each), the last one tagged FINAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// A container of the bytes under table entry s1 * 256 + s2. Needs only
// libsodium and the key table, so build tools can seal files with it.
std::string localSeal(const void* data, size_t length, uint8_t s1, uint8_t s2);

// A new container of `plaintext`; never fails.
std::shared_ptr<std::string> localEncrypt(const std::string& plaintext);

// The plaintext of a container, or nullopt on any failure (too short, wrong
// key, altered, reordered or cut chunks, bytes after the FINAL chunk).
std::optional<std::string> localOpen(const void* data, size_t length);
std::optional<std::string> localOpen(const std::string& container);

// The plaintext of a container, or "" on any failure (too short, wrong key,
// altered, reordered or cut chunks, bytes after the FINAL chunk).
std::shared_ptr<std::string> localDecrypt(const void* data, size_t length);
std::shared_ptr<std::string> localDecrypt(const std::string& container);

// Writes a container of the bytes to `path`, creating or truncating it.
// False when the file cannot be opened, written or closed.
bool localEncryptFile(const void* data, size_t length, const std::filesystem::path& path);
bool localEncryptToFile(const std::string& data, const std::filesystem::path& path);

// The plaintext of a container file, or "" when unreadable or on any failure.
std::shared_ptr<std::string> localDecryptFile(const std::filesystem::path& path);
