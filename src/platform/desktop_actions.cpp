/*
 * Vets an address by its characters, scheme and host before handing it to the default browser, and
 * raises windows through raiseAndActivate.
 */
#include "platform/desktop_actions.h"

#include <wx/toplevel.h>
#include <wx/utils.h>

#include <glib.h>

#include "platform/x_windows.h"

bool isBrowserUrl(const std::string& url) {
    // GLib's parser lets spaces and control characters through.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool web =
        scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    // The host is null when no // follows the scheme, and empty when a path follows the //
    // directly.
    const bool hasHost = host != nullptr && host[0] != '\0';
    // scheme and host point into uri, so both tests must be done before this.
    g_uri_unref(uri);
    return web && hasHost;
}

bool openInDesktopBrowser(const std::string& url) {
    if (!isBrowserUrl(url)) return false;
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url));
}

void bringToFront(wxTopLevelWindow* window) {
    if (window == nullptr) return;
    raiseAndActivate(window);
}
