// In-memory and on-disk zip packing of clip data files and packages. Entries
// with absolute names, ".." components or links are refused, and an entry
// whose data ends early ends the unpacking.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

// One entry named by the MD5 of the bytes; "" for no bytes or on failure.
std::shared_ptr<std::string> zipBuffer(const std::string& bytes);
// The first file entry of the archive; "" when there is none or it cannot be read.
std::shared_ptr<std::string> unzipBuffer(const std::string& bytes);
// A new archive holding the source file under its base name.
bool zipFile(const std::filesystem::path& source, const std::filesystem::path& archive);
// Writes each file entry under the target folder; false when the archive
// cannot be opened or an entry was refused or cut short.
bool unzipFile(const std::filesystem::path& archive, const std::filesystem::path& target);
// The text after the last "/" or "\", or the whole text.
std::string pathBaseName(const std::string& path);
// An entry name that stays inside the target: relative, no "." or ".."
// component, no backslash, no NUL.
bool safeEntryName(const std::string& name);
