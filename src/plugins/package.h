// Plugin packages: a zip archive unpacked into a fresh work folder, and the
// plugin folder (a real directory whose name ends with ".vplugin") found in it.
// Nothing is written outside the work folder: a package with an entry whose
// name is absolute, climbs out (".."), is too long or too deep, a link entry,
// more entries, folders or bytes than a plugin needs (declared or written), a
// package file too large to read, or an entry that cannot be read whole or
// fails its CRC is refused. A package whose end and central directory are not
// those of one plain archive, whose entries' headers hold long names or many
// extra fields, or whose local headers disagree with its central directory
// (read_zip_layout), is refused before the archive library opens it. So is,
// before anything is written, a package in which the name an entry is
// written under (the one the library reports, which an Info-ZIP Unicode Path
// field replaces, with "\" made "/") is not its central header's name with
// "\" made "/", in which two entries are written under one name, or in which
// two files lead to one ("." and empty folder names leading nowhere). Entry
// names are printed without control characters, and of each kind of entry
// passed over only the first few, then how many more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clip::plugin {

// What a package may hold at most.
inline constexpr int64_t kMaxPackageEntries = 4096;
inline constexpr int64_t kMaxUnpackedBytes = 64 * 1024 * 1024;
// The folders the folder entries' names lead through, parents included, each
// counted once.
inline constexpr int64_t kMaxPackageFolders = 4096;
// A package file larger than this is not read at all.
inline constexpr int64_t kMaxPackageBytes = 64 * 1024 * 1024;
// Entry names: at most this long, with at most this many folders and file name.
inline constexpr size_t kMaxEntryNameBytes = 1024;
inline constexpr int kMaxEntryComponents = 32;
// The extra fields of one entry's central or local header, in bytes.
inline constexpr size_t kMaxEntryExtraBytes = 256;
// Of each kind of entry passed over (no folder for it, it cannot be written,
// its folder cannot be made), how many are named on standard error.
inline constexpr int kPassedOverNamed = 3;

// Whether the name ends with ".vplugin" (case-sensitive).
bool has_plugin_suffix(const std::filesystem::path& path);
// A directory that is not a link; false when its status cannot be read.
bool is_real_directory(const std::filesystem::path& path);

// What a zip archive's end and central directory hold, read before the
// archive library opens it: the library tries every end record it finds in
// the archive's last 64 KiB and reads the central directory each one names,
// so a package is handed to it only when it has one end. The library is not
// asked for its own consistency check, which refuses the packages of
// libarchive (GNOME Files' "Compress", bsdtar): they announce a data
// descriptor and still give the size in the local header. The check is made
// here instead. Refused (with why) unless, in the last
// kZipEndSearchBytes: the end-record signature occurs once, wherever and
// whatever the comment length, and that record's comment ends the archive;
// the zip64 locator's signature occurs at most once, directly before that
// record; the zip64 record, if any, ends where its locator begins; the
// central directory ends exactly where the end record (or the zip64 record)
// begins; its entries, walked one by one, fill its declared size and count
// exactly, at most `max_entries` of them, no two with one name; the entries'
// local headers with their data lie one after another before it, none
// overlapping another; no central or local header holds a name longer than
// kMaxEntryNameBytes or more than kMaxEntryExtraBytes of extra fields (the
// library reads every field); and each local header agrees with its central
// one: the same name, method and time, a version needed no higher, the same
// CRC, packed size and size (from the zip64 fields where the headers say so)
// or, when the local header announces a data descriptor, each of them 0 or
// the same; a local name flagged UTF-8 is UTF-8, and the local extra fields
// parse (zero padding of up to three bytes after them aside). The
// general-purpose flags may differ.
// A valid archive whose comment or tail happens to hold one of those
// signatures is refused too.
// The part of the archive's end the library reads: the longest comment, an
// end record and a zip64 locator.
inline constexpr size_t kZipEndSearchBytes = 0xffff + 22 + 20;
struct zip_layout {
    bool whole = false;
    uint64_t entries = 0;  // when whole
    std::string refused;   // why not, when not
    // When whole: each entry's name as its central header holds it, in the
    // central directory's order (the library's order of indices).
    std::vector<std::string> names;
};
zip_layout read_zip_layout(std::string_view archive, uint64_t max_entries);

// Unpacks the package file into `target`, an existing folder. Returns true
// when it FAILED: no such file, not a zip archive, or a refused package (see
// above). Entries use "/" or "\" between folders; a name ending with one is a
// folder, made with its parents once all entries are listed, their names
// compared and their folders counted; a file is written only where its folder
// was made by an earlier entry.
bool unzip(const std::filesystem::path& package, const std::filesystem::path& target);
// The same for a package already in memory; with `read`, how many bytes of it
// the archive library read.
bool unzipBytes(const std::string& bytes, const std::filesystem::path& target, uint64_t* read = nullptr);

// The first real directory below `folder` (depth first, a directory before
// its contents, links not followed) whose name ends with ".vplugin"; an empty
// path when there is none.
std::filesystem::path find_plugin_folder(const std::filesystem::path& folder);

}  // namespace clip::plugin
