// A private X display for one test process: Xvfb on a free display number with
// openbox as window manager, both stopped by PID when the object goes away.
#pragma once
#include <string>

#include "support/subprocess.h"

namespace norvane::test {

class XDisplay {
public:
    // Starts the server and the window manager and sets DISPLAY; throws on failure.
    explicit XDisplay(bool window_manager = true);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    Subprocess server_;
    Subprocess wm_;
    std::string name_;
};

}  // namespace norvane::test
