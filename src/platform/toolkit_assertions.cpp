#include "platform/toolkit_assertions.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <glib.h>
#include <wx/debug.h>
#include <wx/string.h>

namespace {

// Control, format and line-breaking characters are dropped: the line stays
// one line, and the terminal shows it as it is.
wxString printable(const wxString& text) {
    wxString kept;
    for (const wxUniChar each : text) {
        switch (g_unichar_type(static_cast<gunichar>(each.GetValue()))) {
            case G_UNICODE_CONTROL:
            case G_UNICODE_FORMAT:
            case G_UNICODE_LINE_SEPARATOR:
            case G_UNICODE_PARAGRAPH_SEPARATOR: break;
            default: kept += each;
        }
    }
    return kept;
}

// Checks can fail on any thread.
std::mutex& placesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<std::string>& placesSeen() {
    static auto* seen = new std::set<std::string>;
    return *seen;
}

void reportCheck(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message) {
    const std::string place = printable(file).utf8_string() + ":" + std::to_string(line);
    {
        const std::lock_guard<std::mutex> guard(placesLock());
        if (!placesSeen().insert(place).second) return;
    }
    std::string text = "toolkit check failed at " + place;
    if (!function.empty()) text += " in " + printable(function).utf8_string();
    text += ": " + printable(condition).utf8_string();
    if (!message.empty()) text += ": " + printable(message).utf8_string();
    text += "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void reportToolkitChecksOnStderr() { wxSetAssertHandler(&reportCheck); }
