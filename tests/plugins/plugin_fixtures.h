// Plugin packages and plugin folders made for tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/plugin_state.h"

namespace norvane::test {

struct ZipEntry {
    std::string name;
    std::string data;  // unused for folders (a name ending with "/" or "\")
    bool link = false;
};

// A zip archive of the entries, in order, made with the archive library.
std::string makeZip(const std::vector<ZipEntry>& entries);

// Overwrites bytes inside the packed data of the archive's `nth` local entry
// (0 = the first), so that entry cannot be read whole.
void damageEntryData(std::string& zip, int nth);

// An entry of a zip archive written byte by byte, for archives the archive
// library would not make: sizes and CRCs that lie, zip64 sizes.
struct RawEntry {
    std::string name;
    std::string data;       // as stored: deflated when method is 8
    uint16_t method = 0;    // 0 stored, 8 deflated
    int64_t crc = -1;       // -1: the CRC-32 of data
    uint64_t size = ~0ull;  // the declared size; ~0: data's size
    bool zip64 = false;     // sizes in a zip64 extra field
    // Extra fields after the zip64 one, as written in each header.
    std::string centralExtra;
    std::string localExtra;
    std::string localName;  // the local header's name where it differs; "": name
};
std::string rawZip(const std::vector<RawEntry>& entries);
// The fields of a local header, by their offset in it.
enum class LocalField : size_t { version = 4, flags = 6, method = 8, time = 10, crc = 14, packed = 18, size = 22 };
// Sets a field of the local header of the archive's `nth` entry in its central
// directory (0 = the first), in an archive with no comment.
void setLocalField(std::string& zip, int nth, LocalField field, uint32_t value);
// `count` extra fields of id `id`, each with `length` bytes of data.
std::string extraFields(int count, uint16_t id, uint16_t length);
// An Info-ZIP Unicode Path extra field (0x7075, version 1) giving `path` as
// the name of an entry whose header names it `headerName` (the field holds
// that name's CRC-32).
std::string unicodePathField(const std::string& headerName, const std::string& path);
// The archive (with no comment) with its end in the zip64 form: a zip64 end
// record declaring `declared` entries (~0: as many as it has), its locator,
// and an end record whose counts and central directory fields say "see zip64".
std::string asZip64(const std::string& zip, uint64_t declared = ~0ull);
// The archive (with no comment) with `comment` after its end record.
std::string withComment(const std::string& zip, const std::string& comment);

// Ends that the archive library reads at great cost, written byte by byte
// after the entries and central directory of `zip` (an archive with no
// comment), every record pointing at that central directory:
// `count` end records, each with a comment that runs to the end of the file.
std::string withOverlappingEnds(const std::string& zip, int count);
// One zip64 record declaring `declared` entries, then `count` zip64 locators
// pointing at it, each followed by an end record without a comment (which
// does not reach the end of the file), then the archive's own end record.
std::string withZip64Locators(const std::string& zip, int count, uint64_t declared);
// `count` end records declaring `declared` entries, without comments, then
// the archive's own end record.
std::string withPlainEnds(const std::string& zip, int count, uint16_t declared);
// The end record's central directory size made `cut` bytes shorter, so that
// it ends inside an entry.
std::string withCentralDirectoryCut(const std::string& zip, uint32_t cut);
// A package for a table of cases: what it is, its bytes, and the line the
// package check refuses it with ("" when it lets it through).
struct PackageCase {
    std::string what;
    std::string bytes;
    std::string reason;
};
// Packages whose ends would hold the archive library for seconds or minutes,
// each refused from its bytes, made from `plugin`, a small package, and
// `wide`, one of 4,096 entries (both with no comment).
std::vector<PackageCase> costlyEnds(const std::string& plugin, const std::string& wide);
// Packages whose entries' headers the archive library reads and merges at
// great cost (long names, many extra fields), each refused from its bytes,
// made from `plugin`, the entries of a small package; and those just within
// the limits, which are unpacked.
std::vector<PackageCase> costlyHeaders(const std::vector<RawEntry>& plugin);
// `plain` deflated as the archive library stores it, with its CRC-32.
struct Deflated {
    std::string data;
    uint32_t crc = 0;
};
Deflated deflate(const std::string& plain);
uint32_t crc32Of(const std::string& bytes);

// The "info.lua" of a plugin with these globals (empty ones are left out).
std::string infoLua(const std::string& bundleId, const std::string& name = "Name", const std::string& version = "1.0",
                    const std::string& author = "Author", const std::string& desc = "");

// A package holding `folder` ("x.vplugin", or deeper such as "pkg/x/y.vplugin")
// with its folder entries first and then "info.lua" and "main.lua".
std::string pluginPackage(const std::string& folder, const std::string& info, const std::string& main);

// Writes a plugin folder with the two scripts (a script left empty is not written).
void writePluginFolder(const std::filesystem::path& folder, const std::string& info, const std::string& main);

void writeText(const std::filesystem::path& file, const std::string& text);
std::string readText(const std::filesystem::path& file);

// Programs a plugin's code starts in the background with a plain `&`, so in
// its helper's process group: each says "tick" on its output, counts its
// rounds in the file "ticks.<its pid>" of the folder, and waits a tenth of a
// second, forever. Each one's process id is added to the folder's file
// "started". The object kills those still running when it goes.
class StartedPrograms {
public:
    explicit StartedPrograms(std::filesystem::path folder);
    ~StartedPrograms();
    StartedPrograms(const StartedPrograms&) = delete;
    StartedPrograms& operator=(const StartedPrograms&) = delete;

    // The Lua line that starts one; `first`, shell commands without single
    // quotes, runs before its rounds.
    std::string lua(const std::string& first = "") const;
    // The process ids written down so far, in the order they started.
    std::vector<int> pids() const;
    // The rounds it has counted; -1 before the first.
    long rounds(int pid) const;
    // Waits, within a generous bound, until the program has counted two more
    // rounds than it had when this was called: it said "tick" after the call.
    bool goesOn(int pid) const;

private:
    std::filesystem::path folder_;
};

// Holds every removal of a folder the registry drops at its seam, from when
// it is made until it goes or lets go, noting where each folder was and where
// it is.
class HeldRemovals {
public:
    struct Dropped {
        std::filesystem::path was, is;
    };
    HeldRemovals();
    ~HeldRemovals();
    HeldRemovals(const HeldRemovals&) = delete;
    HeldRemovals& operator=(const HeldRemovals&) = delete;

    // The removals once `count` have reached the seam; fewer when a generous
    // bound passes first.
    std::vector<Dropped> reached(size_t count);
    void letGo();

private:
    // Shared with the removals' threads, which may outlive the object.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Dropped> dropped;
        bool released = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    clip::plugin::state::removal_seam previous_;
};

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
bool processEnded(int pid);
// The process group of a running process; -1 when it cannot be read.
int processGroupOf(int pid);

}  // namespace norvane::test
