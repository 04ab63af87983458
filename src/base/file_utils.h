// File-system helpers that never raise: every failure becomes a value (false,
// 0, an empty text) or is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// True when a file or folder exists at the path; errors count as missing.
bool fileExists(const std::filesystem::path& path);
// Deletes a file, an empty folder, or (recursive) a whole tree. A missing path
// counts as done; false on any error.
bool removePath(const std::filesystem::path& path, bool recursive);
// Deletes the regular files directly in `folder` whose names contain `text`
// ("" matches all); stops quietly at the first error.
void removeFilesContaining(const std::filesystem::path& folder, const std::string& text);
// The whole file; "" when it is missing, not a regular file or unreadable.
std::shared_ptr<std::string> readFile(const std::filesystem::path& path);
// Creates or truncates the file and writes all bytes; false when the file
// cannot be opened, written or closed.
bool writeFile(const std::string& bytes, const std::filesystem::path& path);
// Size in bytes; 0 when missing or not a file.
int64_t fileSize(const std::filesystem::path& path);
// Makes `destination` a hard link to `source` (replacing it), or a copy where
// no link can be made. Does nothing when the source is missing.
void linkOrCopyFile(const std::filesystem::path& source, const std::filesystem::path& destination);
// Copies the file unless the destination exists; errors are ignored.
void copyFileQuietly(const std::filesystem::path& source, const std::filesystem::path& destination);
// Moves a file or folder, replacing an existing destination file; across
// file systems a file is copied and the source deleted.
bool renamePath(const std::filesystem::path& source, const std::filesystem::path& destination);
// Renames a file or folder within one file system where nothing is at
// `destination`, never replacing what is there (not even an empty folder);
// false when something is or the rename fails.
bool renameWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);
