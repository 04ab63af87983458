#include "plugins/plugin_fixtures.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "platform/system_paths.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace norvane::test {

namespace {

// The plugins' helper program is built beside the program, in the build
// tree's src/; the test programs live in its tests/.
const bool kHelperFolderSet = [] {
    setHelperProgramFolder(exePath().parent_path().parent_path() / "src");
    return true;
}();

}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries) {
    const fs::path file = TempHome::current()->root() / "made.zip";
    fs::remove(file);
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    std::vector<std::string> kept;
    kept.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        const char last = entry.name.empty() ? 0 : entry.name.back();
        zip_int64_t index;
        if ((last == '/' || last == '\\') && !entry.link) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            kept.push_back(entry.data);
            zip_source_t* source = zip_source_buffer(archive, kept.back().data(), kept.back().size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        EXPECT_GE(index, 0) << entry.name;
        if (entry.link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return readText(file);
}

void damageEntryData(std::string& zip, int nth) {
    const std::string magic("PK\x03\x04", 4);
    size_t header = zip.find(magic);
    for (int i = 0; i < nth && header != std::string::npos; ++i) header = zip.find(magic, header + 4);
    ASSERT_NE(header, std::string::npos);
    const auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    // The data follows the fixed 30 bytes, the name and the extra field.
    const size_t start = header + 30 + u16(header + 26) + u16(header + 28);
    ASSERT_LT(start + 400, zip.size());
    for (size_t i = start + 100; i < start + 400; ++i) zip[i] = static_cast<char>(0xff);
}

std::string infoLua(const std::string& bundleId, const std::string& name, const std::string& version,
                    const std::string& author, const std::string& desc) {
    std::string text;
    const auto add = [&text](const char* global, const std::string& value) {
        if (!value.empty()) text += std::string(global) + " = [[" + value + "]]\n";
    };
    add("plugin_name", name);
    add("plugin_desc", desc);
    add("plugin_version", version);
    add("plugin_author", author);
    add("plugin_bundle_id", bundleId);
    return text;
}

std::string pluginPackage(const std::string& folder, const std::string& info, const std::string& main) {
    std::vector<ZipEntry> entries;
    for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
        entries.push_back({folder.substr(0, slash + 1), ""});
    entries.push_back({folder + "/", ""});
    entries.push_back({folder + "/info.lua", info});
    entries.push_back({folder + "/main.lua", main});
    return makeZip(entries);
}

void writePluginFolder(const fs::path& folder, const std::string& info, const std::string& main) {
    fs::create_directories(folder);
    if (!info.empty()) writeText(folder / "info.lua", info);
    if (!main.empty()) writeText(folder / "main.lua", main);
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace norvane::test
