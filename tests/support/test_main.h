// The shared main of the test programs.
#pragma once

#include <functional>

namespace norvane::test {
// Runs `runAll` on a private X display with the toolkit initialised and
// returns its result (support/gui_main.cpp).
using DisplayRun = int (*)(int argc, char** argv, const std::function<int()>& runAll);

// Runs the tests of this process inside a temporary HOME; with `display`, on
// the display it brings up.
int runTests(int argc, char** argv, DisplayRun display);
}  // namespace norvane::test
