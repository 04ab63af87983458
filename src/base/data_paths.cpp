/*
 * Builds the paths of the data folder and its Library tree one level at a time, making each parent
 * just before its child. The per-folder functions are thin wrappers around libraryMember, or
 * around libraryMemberToRead where nothing may be created. In the Library functions a name is
 * checked before a folder is touched. Names for dropped folders are also kept in a set for the
 * life of the process, which lets droppedBy tell this run's folders from older ones.
 */
#include "base/data_paths.h"

#include <sys/stat.h>

#include <mutex>
#include <set>

#include "base/identifiers.h"
#include "base/text.h"
#include "base/user_folders.h"

namespace fs = std::filesystem;

namespace {

// One level; an existing folder is the normal case.
void makeFolder(const fs::path& folder) { ::mkdir(folder.c_str(), 0700); }

// The empty name is handled first because isPlainComponent refuses it, while here it means the
// folder itself.
fs::path join(const fs::path& folder, const std::string& name) {
    if (name.empty()) return folder;
    if (!isPlainComponent(name)) return {};
    return folder / name;
}

// The relative fallback is resolved against the working directory at the time of use.
fs::path dataFolder(bool create) {
    const fs::path profile = profilePath();
    fs::path folder = profile.empty() ? fs::path("Ustrava") : profile / "Ustrava";
    if (create) makeFolder(folder);
    return folder;
}

// join would refuse a bad name as well, but only after libraryPath had made the folder. Checking
// first means that "a/b" creates nothing.
fs::path libraryMember(const char* folder, const std::string& name) {
    if (!name.empty() && !isPlainComponent(name)) return {};
    return join(libraryPath(folder, true), name);
}

// The data folder's "Library", made with the data folder when `create`.
fs::path libraryFolder(bool create) {
    // The data folder has to come first, as mkdir cannot make Library inside a missing parent.
    fs::path library = dataFolder(create) / "Library";
    if (create) makeFolder(library);
    return library;
}

// Starts from libraryFolder(false), since libraryPath makes Library even when its own `create` is
// false.
fs::path libraryMemberToRead(const char* folder, const std::string& name) {
    if (!name.empty() && !isPlainComponent(name)) return {};
    return join(libraryFolder(false) / folder, name);
}

// The conversion serves only as a validity check; the path is built from the original UTF-8 bytes.
// The empty name skips it, because an empty result is taken as a refusal.
fs::path previewMember(const char* folder, const std::string& name) {
    if (!name.empty() && utf8ToWide(name).empty()) return {};
    return libraryMember(folder, name);
}

}  // namespace

// "." and ".." would lead to the folder itself or its parent, and a NUL would cut the path short
// in system calls that take C strings.
bool isPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

fs::path dataFolderPath() { return dataFolder(true); }

fs::path dataPath(const std::string& name) { return join(dataFolderPath(), name); }

fs::path libraryPath(const std::string& name, bool create) {
    if (!name.empty() && !isPlainComponent(name)) return {};
    const fs::path library = libraryFolder(true);
    if (name.empty()) return library;
    fs::path folder = library / name;
    if (create) makeFolder(folder);
    return folder;
}

fs::path filesPath(const std::string& name) { return libraryMember("files", name); }
fs::path filesV1Path(const std::string& name) { return libraryMember("files_v1", name); }
fs::path zipsPath(const std::string& name) { return libraryMember("zips", name); }
fs::path encsPath(const std::string& name) { return libraryMember("encs", name); }
fs::path previewsPath(const std::string& name) { return previewMember("previews", name); }
fs::path previewsV1Path(const std::string& name) { return previewMember("previews_v1", name); }
fs::path databasePath(const std::string& name) { return libraryMember("database", name); }
fs::path pluginsPath() { return libraryPath("plugins", true); }
fs::path favouritePath(const std::string& name) { return libraryMember("favourite", name); }
fs::path filesV1PathToRead(const std::string& name) { return libraryMemberToRead("files_v1", name); }
fs::path favouritePathToRead(const std::string& name) { return libraryMemberToRead("favourite", name); }

fs::path tmpPath(const std::string& name, bool create) {
    fs::path path = libraryMember("tmp", name);
    // For "" libraryMember has already made the folder, and a refused name leaves no path to make.
    if (create && !name.empty() && !path.empty()) makeFolder(path);
    return path;
}

namespace {

const std::string kDroppedPrefix = "dropped-";

// The names droppedFolderName gave in this process.
struct GivenNames {
    std::mutex lock;
    std::set<std::string> names;
};
GivenNames& givenNames() {
    // Allocated once and never deleted, so no exit-time destructor takes the set or its mutex from
    // a late caller.
    static auto* given = new GivenNames;
    return *given;
}

// Accepts the 8-4-4-4-12 layout, with dashes at indexes 8, 13, 18 and 23. Upper-case digits are
// refused; the version and variant digits are not looked at.
bool uuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string droppedFolderName() {
    const std::string name = kDroppedPrefix + randomUuidString();
    GivenNames& given = givenNames();
    std::lock_guard<std::mutex> guard(given.lock);
    // Recorded before the name is handed out, so droppedBy already answers this_process when the
    // caller creates the folder.
    given.names.insert(name);
    return name;
}

DroppedBy droppedBy(const std::string& name) {
    // A name shorter than the prefix fails the comparison, so substr runs only where its start
    // lies within the name.
    if (name.compare(0, kDroppedPrefix.size(), kDroppedPrefix) != 0 || !uuidText(name.substr(kDroppedPrefix.size())))
        return DroppedBy::none;
    GivenNames& given = givenNames();
    std::lock_guard<std::mutex> guard(given.lock);
    return given.names.count(name) != 0 ? DroppedBy::this_process : DroppedBy::earlier_run;
}

std::string extensionOf(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // "a.tar.gz" gives "gz", while ".profile" has its only dot at index 0 and gives "". For
    // "name." the substr below starts at the end and is empty.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}
