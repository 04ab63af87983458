// Holds that end-to-end tests place between the program's steps, so that they
// can act (or kill it) at a known moment: a step named by an environment
// variable waits while the file the variable names exists. Without the
// variable nothing waits.
#pragma once

#include <string>

// The file `variable` names; "" when it is not set.
std::string testHoldFile(const char* variable);

// Waits while `file` exists, two minutes at most.
void holdWhileExists(const std::string& file);

// With `variable` naming a file that exists: prints "held: <variable>" on
// standard output and waits while the file exists.
void testHold(const char* variable);
