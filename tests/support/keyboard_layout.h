// The test display's keyboard map as the keyboard tests set and read it:
// setxkbmap for a layout, and key codes by their XKB names (the place of a key
// on the keyboard, whatever it types).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/XKBlib.h>

namespace norvane::test {

// Sets the display's keyboard map with setxkbmap and these arguments.
inline void setLayout(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"setxkbmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(runCommand(argv).exit_code, 0) << "setxkbmap failed";
}

// The key code of an XKB key name in the server's map; 0 when none.
inline int keyNamed(const std::string& name) {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return 0;
    XkbDescPtr map = XkbGetMap(d, 0, XkbUseCoreKbd);
    int found = 0;
    if (map != nullptr && XkbGetNames(d, XkbKeyNamesMask, map) == Success && map->names != nullptr) {
        for (int code = map->min_key_code; code <= map->max_key_code && found == 0; ++code) {
            const char* key = map->names->keys[code].name;
            if (std::string(key, strnlen(key, XkbKeyNameLength)) == name) found = code;
        }
    }
    if (map != nullptr) XkbFreeKeyboard(map, XkbAllComponentsMask, True);
    return found;
}

}  // namespace norvane::test
