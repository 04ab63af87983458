// The addresses plugins have the program open, recorded instead of handed to
// the desktop, for as long as the object lives.
#pragma once

#include <string>
#include <vector>

#include "plugins/plugin.h"
#include "ui/desktop_hooks.h"

namespace norvane::test {

class RecordedOpens {
public:
    RecordedOpens() {
        DesktopHooks hooks;
        hooks.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        previous_ = setDesktopHooks(hooks);
        clip::plugin::set_open_hook(clip::plugin::open_url);
    }
    ~RecordedOpens() {
        setDesktopHooks(previous_);
        clip::plugin::set_open_hook(nullptr);
    }
    RecordedOpens(const RecordedOpens&) = delete;
    RecordedOpens& operator=(const RecordedOpens&) = delete;

    std::vector<std::string> opened;

private:
    DesktopHooks previous_;
};

}  // namespace norvane::test
