#include "support/clipboard_keeper.h"

#include <filesystem>

#include "support/program_lock.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xlib.h>

namespace norvane::test {

namespace {

unsigned long selectionOwner(const char* selection) {
    const DisplayConnection connection;
    if (!connection) return 0;
    return XGetSelectionOwner(connection.get(), XInternAtom(connection.get(), selection, False));
}

}  // namespace

ClipboardKeeper::ClipboardKeeper()
    : process_({(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "clipboard_keeper").string()}, false) {
    waitFor(
        [&] {
            window_ = selectionOwner("CLIPBOARD_MANAGER");
            return window_ != 0 || !process_.running();
        },
        std::chrono::seconds(60));
}

unsigned long ClipboardKeeper::clipboardOwner() { return selectionOwner("CLIPBOARD"); }

}  // namespace norvane::test
