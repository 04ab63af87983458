#include "platform/clipboard_watch.h"

#include <gtk/gtk.h>

namespace {

void onOwnerChange(GtkClipboard*, GdkEvent*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

void watchClipboardOwner(std::function<void()> onChange) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return;
    auto* handler = new std::function<void()>(std::move(onChange));
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(onOwnerChange), handler);
    // The request for owner-change events must reach the server now: a change
    // made before it arrives is never reported.
    gdk_display_sync(gdk_display_get_default());
}

std::vector<std::filesystem::path> fileUrisToPaths(const std::string& uriList) {
    std::vector<std::filesystem::path> paths;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find('\n', start);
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
