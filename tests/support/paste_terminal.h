// A terminal that pastes the clipboard at Ctrl+V (xterm asked to) into a
// program that writes what it reads, unbuffered, to a file under HOME: the
// window a paste test's user works in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/subprocess.h"

namespace norvane::test {

class PasteTerminal {
public:
    static constexpr const char* kTitle = "paste-target";

    PasteTerminal()
        : file_(std::filesystem::path(std::getenv("HOME")) / "pasted.txt"),
          xterm_({"xterm", "-T", kTitle, "-geometry", "60x8+40+40", "-xrm",
                  "XTerm*VT100.translations: #override Ctrl<Key>v: insert-selection(CLIPBOARD)", "-e", "sh", "-c",
                  "stty -icanon -echo; exec cat > '" + file_.string() + "'"}) {}

    // Shown and active; the program's paste goes to the window active before its menu.
    bool ready() const {
        return waitFor([] {
            if (active(kTitle)) return true;
            runCommand({"xdotool", "search", "--name", kTitle, "windowactivate"});
            return false;
        });
    }
    std::string pasted() const {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path file_;
    Subprocess xterm_;
};

}  // namespace norvane::test
