// Plugin packages and plugin folders made for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace norvane::test
