// Plugin packages: a zip archive unpacked into a fresh work folder, and the
// plugin folder (a real directory whose name ends with ".vplugin") found in it.
// Nothing is written outside the work folder: a package with an entry whose
// name is absolute, climbs out (".."), is too long or too deep, a link entry,
// more entries or more bytes than a plugin needs (declared or written), a
// package file too large to read, or an entry that cannot be read whole or
// fails its CRC is refused. Too many entries are refused before the archive
// is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clip::plugin {

// What a package may hold at most.
inline constexpr int64_t kMaxPackageEntries = 4096;
inline constexpr int64_t kMaxUnpackedBytes = 64 * 1024 * 1024;
// A package file larger than this is not read at all.
inline constexpr int64_t kMaxPackageBytes = 64 * 1024 * 1024;
// Entry names: at most this long, with at most this many folders and file name.
inline constexpr size_t kMaxEntryNameBytes = 1024;
inline constexpr int kMaxEntryComponents = 32;

// Whether the name ends with ".vplugin" (case-sensitive).
bool has_plugin_suffix(const std::filesystem::path& path);
// A directory that is not a link; false when its status cannot be read.
bool is_real_directory(const std::filesystem::path& path);

// How many entries the archive library would list for a zip archive, read
// from the archive's end before the library opens it (opening reads every
// entry of the central directory). Every end record the library could take is
// looked at: one whose comment ends the archive, in its last 64 KiB, with its
// zip64 record when a locator precedes it. For a record without zip64 the
// central directory is counted too, since the library reads entries past the
// count declared there; counting stops once past `stop_after`. nullopt when
// there is no such record: not a zip archive, or a cut one.
std::optional<uint64_t> zip_entry_count(std::string_view archive, uint64_t stop_after);

// Unpacks the package file into `target`, an existing folder. Returns true
// when it FAILED: no such file, not a zip archive, or a refused package (see
// above). Entries use "/" or "\" between folders; a name ending with one is a
// folder, made with its parents; a file is written only where its folder was
// made by an earlier entry.
bool unzip(const std::filesystem::path& package, const std::filesystem::path& target);
// The same for a package already in memory.
bool unzipBytes(const std::string& bytes, const std::filesystem::path& target);

// The first real directory below `folder` (depth first, a directory before
// its contents, links not followed) whose name ends with ".vplugin"; an empty
// path when there is none.
std::filesystem::path find_plugin_folder(const std::filesystem::path& folder);

}  // namespace clip::plugin
