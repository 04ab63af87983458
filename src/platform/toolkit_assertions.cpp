/*
 * Replaces the toolkit's reaction to a failed check with a line on standard error. The handler
 * builds a key from file and line, drops the report if that key was seen before, and otherwise
 * prints it.
 */
#include "platform/toolkit_assertions.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <wx/debug.h>
#include <wx/string.h>

#include "base/printable.h"

namespace {

// The line stays one line, and the terminal shows it as it is.
std::string printable(const wxString& text) { return withoutControls(text.utf8_string()); }

// Checks can fail on any thread.
std::mutex& placesLock() {
    // Never deleted, so a check that fails while static objects are being destroyed still finds
    // the lock.
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<std::string>& placesSeen() {
    static auto* seen = new std::set<std::string>;
    return *seen;
}

void reportCheck(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message) {
    const std::string place = printable(file) + ":" + std::to_string(line);
    {
        const std::lock_guard<std::mutex> guard(placesLock());
        if (!placesSeen().insert(place).second) return;
    }
    std::string text = "toolkit check failed at " + place;
    if (!function.empty()) text += " in " + printable(function);
    text += ": " + printable(condition);
    if (!message.empty()) text += ": " + printable(message);
    text += "\n";
    // Written in one call, so that reports from two threads do not mix within a line.
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void reportToolkitChecksOnStderr() { wxSetAssertHandler(&reportCheck); }
