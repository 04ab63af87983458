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
    };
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

private:
    int lines(const std::string& word) const;

    std::filesystem::path log_;
    Subprocess process_;
    unsigned long window_ = 0;
};

const char* nameOf(ClipboardKeeper::Answers answers);
inline void PrintTo(ClipboardKeeper::Answers answers, std::ostream* os) { *os << nameOf(answers); }

}  // namespace norvane::test
