/*
 * Runs a clipboard manager as a child process for a test, either the configurable helper
 * clipboard_keeper or xfce4-clipman. Both constructors poll until the CLIPBOARD_MANAGER selection
 * has an owner, the sign that the manager is ready, and keep that window. The helper writes a log,
 * which lines() searches for events after the fact. The destructors stop the process.
 */
#include "support/clipboard_keeper.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "support/program_lock.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xlib.h>

namespace norvane::test {

namespace {

// Opens a connection of its own for the query; 0 means no owner or no display.
unsigned long selectionOwner(const char* selection) {
    const DisplayConnection connection;
    if (!connection) return 0;
    return XGetSelectionOwner(connection.get(), XInternAtom(connection.get(), selection, False));
}

std::filesystem::path newLog() {
    // The process id separates parallel test programs, the counter several keepers within one.
    static std::atomic<int> count{0};
    return std::filesystem::temp_directory_path() /
           ("clipboard_keeper_" + std::to_string(::getpid()) + "_" + std::to_string(count++) + ".log");
}

std::vector<std::string> keeperArguments(ClipboardKeeper::Answers answers, const std::filesystem::path& log) {
    std::vector<std::string> argv{
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "clipboard_keeper").string(), "--log",
        log.string()};
    if (answers == ClipboardKeeper::Answers::late) {
        argv.push_back("--answer-after");
        argv.push_back(
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ClipboardKeeper::kLateBy).count()));
    } else if (answers == ClipboardKeeper::Answers::never) {
        argv.push_back("--never-answer");
    } else if (answers == ClipboardKeeper::Answers::retakesWrites) {
        argv.push_back("--retake-writes");
    }
    return argv;
}

}  // namespace

// The arguments read log_, so the class must declare log_ before process_.
ClipboardKeeper::ClipboardKeeper(Answers answers) : log_(newLog()), process_(keeperArguments(answers, log_), false) {
    waitFor(
        [&] {
            window_ = selectionOwner("CLIPBOARD_MANAGER");
            // Also stops when the program has ended, to avoid waiting out the full minute.
            return window_ != 0 || !process_.running();
        },
        std::chrono::seconds(60));
}

ClipboardKeeper::~ClipboardKeeper() {
    // The process stops first, so it cannot write to the log after its removal.
    process_.stop();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
}

unsigned long ClipboardKeeper::clipboardOwner() { return selectionOwner("CLIPBOARD"); }

int ClipboardKeeper::lines(const std::string& word) const {
    std::ifstream in(log_);
    int n = 0;
    // Counts whole-line matches; a missing log gives 0.
    for (std::string line; std::getline(in, line);) n += line == word ? 1 : 0;
    return n;
}

XfceClipboardManager::XfceClipboardManager() : process_({"xfce4-clipman"}, false) {
    waitFor(
        [&] {
            window_ = selectionOwner("CLIPBOARD_MANAGER");
            return window_ != 0 || !process_.running();
        },
        std::chrono::seconds(60));
}

XfceClipboardManager::~XfceClipboardManager() { process_.stop(); }

const char* nameOf(ClipboardKeeper::Answers answers) {
    switch (answers) {
        case ClipboardKeeper::Answers::atOnce: return "AnswersAtOnce";
        case ClipboardKeeper::Answers::late: return "AnswersLate";
        case ClipboardKeeper::Answers::never: return "NeverAnswers";
        case ClipboardKeeper::Answers::retakesWrites: return "RetakesWrites";
    }
    return "";
}

}  // namespace norvane::test
