// A clipboard manager on the test display: the clipboard_keeper program built
// beside the test programs, which saves the clipboard when a program asks it
// to (SAVE_TARGETS) and then takes the clipboard itself, at once, late or
// never, as desktops' managers do.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/subprocess.h"

namespace norvane::test {

class ClipboardKeeper {
public:
    enum class Answers {
        atOnce,
        // Reads the content at once, but takes the clipboard over and answers
        // kLateBy after each request.
        late,
        // Never reads, takes over or answers.
        never,
        // Never answers, and takes the clipboard back, with a text of its
        // own (kOwnText), each time a window of a program that asked it to
        // save takes the clipboard.
        retakesWrites,
    };
    static constexpr const char* kOwnText = "the manager's own text";
    static constexpr std::chrono::seconds kLateBy{4};

    // Starts the keeper and returns once it owns CLIPBOARD_MANAGER, or a
    // minute later (window() is then 0).
    explicit ClipboardKeeper(Answers answers = Answers::atOnce);
    ~ClipboardKeeper();
    ClipboardKeeper(const ClipboardKeeper&) = delete;
    ClipboardKeeper& operator=(const ClipboardKeeper&) = delete;

    // The keeper's X window, which owns the clipboard after each save; 0 when
    // it did not start.
    unsigned long window() const { return window_; }
    // The X window owning the clipboard now; 0 when none does.
    static unsigned long clipboardOwner();
    // How many saves were asked of the keeper, and how many it answered, so far.
    int requests() const { return lines("asked"); }
    int answers() const { return lines("answered"); }
    // How many times the keeper took the clipboard back (retakesWrites).
    int retakes() const { return lines("retook"); }

private:
    int lines(const std::string& word) const;

    std::filesystem::path log_;
    Subprocess process_;
    unsigned long window_ = 0;
};

const char* nameOf(ClipboardKeeper::Answers answers);

// Xfce's clipboard manager as its panel starts it: the xfce4-clipman daemon on
// the test display and its session bus, which owns CLIPBOARD_MANAGER, keeps
// what programs ask it to save and puts its saved text back whenever the
// clipboard has no owner.
class XfceClipboardManager {
public:
    // Starts the daemon and returns once it owns CLIPBOARD_MANAGER, or a
    // minute later (window() is then 0).
    XfceClipboardManager();
    ~XfceClipboardManager();
    XfceClipboardManager(const XfceClipboardManager&) = delete;
    XfceClipboardManager& operator=(const XfceClipboardManager&) = delete;

    // The daemon's CLIPBOARD_MANAGER window; 0 when it did not start.
    unsigned long window() const { return window_; }

private:
    Subprocess process_;
    unsigned long window_ = 0;
};
inline void PrintTo(ClipboardKeeper::Answers answers, std::ostream* os) { *os << nameOf(answers); }

}  // namespace norvane::test
