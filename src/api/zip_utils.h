// In-memory and on-disk zip packing of clip data files and packages. Entries
// with absolute names, ".." components or links are refused, and so is an
// entry larger than the unpack limit; an entry whose data ends early or goes
// on past its declared size ends the unpacking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "api/transfer_limits.h"

// One entry named by the MD5 of the bytes; "" for no bytes or on failure.
std::shared_ptr<std::string> zipBuffer(const std::string& bytes);
// The first file entry of the archive; "" when there is none, it cannot be
// read or it declares more than `limit` bytes (refused before any is read).
std::shared_ptr<std::string> unzipBuffer(const std::string& bytes, uint64_t limit = transfer_limits::kMaxDataFileBytes);
// A new archive holding the source file under its base name.
bool zipFile(const std::filesystem::path& source, const std::filesystem::path& archive);
// Writes each file entry under the target folder, all of them together at
// most `limit` bytes; false when the archive cannot be opened or an entry was
// refused, cut short or over what is left of the limit.
bool unzipFile(const std::filesystem::path& archive, const std::filesystem::path& target,
               uint64_t limit = transfer_limits::kMaxDataFileBytes);
// The text after the last "/" or "\", or the whole text.
std::string pathBaseName(const std::string& path);
// An entry name that stays inside the target: relative, no "." or ".."
// component, no backslash, no NUL.
bool safeEntryName(const std::string& name);
