/*
 * Locates the running executable and, from there, the files that belong to it. The path comes from
 * the kernel, its folder feeds an ordered search list, and a lookup returns the first usable
 * match. The list is rebuilt at each lookup, so a changed override counts from the next one.
 */
#include "platform/system_paths.h"

#include "platform/install_layout.h"

#include <unistd.h>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

fs::path exePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path silently, so a completely filled buffer may hold only part of
        // it; the loop doubles the buffer until there is room to spare.
        if (static_cast<size_t>(n) < buffer.size()) return fs::path(std::string(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

fs::path exeFolder() {
    const fs::path exe = exePath();
    if (exe.empty()) return {};
    // Joining an empty name adds the final slash: /usr/bin/norvane gives /usr/bin/.
    return exe.parent_path() / "";
}

namespace {

fs::path& helperFolderOverride() {
    static fs::path folder;
    return folder;
}

bool usable(const fs::path& file, ProgramFileUse use) {
    std::error_code error;
    return fs::is_regular_file(file, error) && ::access(file.c_str(), use == ProgramFileUse::run ? X_OK : R_OK) == 0;
}

}  // namespace

void setHelperProgramFolder(const fs::path& folder) { helperFolderOverride() = folder; }

std::vector<fs::path> programFileFolders() {
    std::vector<fs::path> folders;
    if (!helperFolderOverride().empty()) folders.push_back(helperFolderOverride());
    const fs::path exe = exeFolder();
    if (!exe.empty()) {
        folders.push_back(exe);
        folders.push_back((exe / kPrivateFolderFromExecutable).lexically_normal());
    }
    return folders;
}

fs::path programFilePath(const std::string& name, ProgramFileUse use) {
    // A name with a slash could lead out of the folders searched.
    if (name.empty() || name.find('/') != std::string::npos) return {};
    for (const fs::path& folder : programFileFolders()) {
        const fs::path file = folder / name;
        if (usable(file, use)) return file;
    }
    return {};
}

fs::path helperProgramPath(const std::string& name) { return programFilePath(name, ProgramFileUse::run); }
