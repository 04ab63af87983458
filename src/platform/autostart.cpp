#include "platform/autostart.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "base/user_folders.h"
#include "platform/atomic_file.h"

namespace {

constexpr mode_t kEntryMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::filesystem::path executablePath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The raw values of Exec and Hidden in the [Desktop Entry] group.
struct EntryFields {
    std::optional<std::string> exec;
    std::string hidden;
};

EntryFields readEntry(const std::string& text) {
    EntryFields fields;
    bool inMainGroup = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "Exec" && !fields.exec) fields.exec = value;
        if (key == "Hidden") fields.hidden = value;
    }
    return fields;
}

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path autoStartEntryPath() { return xdgConfigHome() / "autostart" / "tessaly.desktop"; }

std::string desktopExecValue(const std::filesystem::path& executable) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const std::string path = executable.string();
    std::string argument;
    if (path.find_first_of(kReserved) == std::string::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    // Field codes, then the escapes of the file format itself.
    std::string value;
    for (char c : argument) {
        switch (c) {
            case '%': value += "%%"; break;
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

bool isAutoStartEnabled() {
    const auto executable = executablePath();
    if (executable.empty()) return false;
    const auto text = readText(autoStartEntryPath());
    if (!text) return false;
    const EntryFields fields = readEntry(*text);
    return fields.exec && *fields.exec == desktopExecValue(executable) && fields.hidden != "true";
}

void setAutoStart(bool enabled) {
    const auto entry = autoStartEntryPath();
    if (!enabled) {
        std::error_code ec;
        std::filesystem::remove(entry, ec);
        return;
    }
    const auto executable = executablePath();
    if (executable.empty() || !makeFolders(entry.parent_path(), kFolderMode)) return;
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Norvane\n"
        "Exec=" + desktopExecValue(executable) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    replaceFile(entry, text, kEntryMode);
}
