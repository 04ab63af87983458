/*
 * Walks the list line by line and lets GLib decode each file URI, so a bad entry costs only
 * itself.
 */
#include "platform/uri_list.h"

#include <glib.h>

std::vector<std::filesystem::path> fileUrisToPaths(const std::string& uriList) {
    std::vector<std::filesystem::path> paths;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find('\n', start);
        // The last line may lack its newline; start then passes the end and the loop stops.
        if (end == std::string::npos) end = uriList.size();
        std::string line = uriList.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 7, "file://") != 0) continue;
        gchar* name = g_filename_from_uri(line.c_str(), nullptr, nullptr);
        if (name == nullptr) continue;
        paths.emplace_back(name);
        g_free(name);
    }
    return paths;
}
