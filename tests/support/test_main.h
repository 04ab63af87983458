// The shared main of the test programs.
#pragma once

namespace norvane::test {
// Runs the tests of this process inside a temporary HOME; with `display`, on
// a private X display with the toolkit initialised.
int runTests(int argc, char** argv, bool display);
}
