/*
 * Runs the tests without a display, hence the null DisplayRun.
 */
#include "support/test_main.h"

int main(int argc, char** argv) { return norvane::test::runTests(argc, argv, nullptr); }
