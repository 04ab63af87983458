// The real program's profile as end-to-end tests prepare and watch it: its
// settings through build/tools/norvane-settings, a sign-in to an account a
// sync agent opened, and clips copied with xclip until the program captured them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/dbconnection.h"
#include "support/subprocess.h"
#include "support/sync_agent.h"

namespace norvane::test {

// norvane-settings with `args` on the settings below `configHome`.
CommandResult programSettings(const std::filesystem::path& configHome, const std::vector<std::string>& args);

// Signs the program whose settings live below `configHome` in to the account
// `agent` opened (`account`: the agent's sign-in reply), with the data key
// pair the agent stores, then writes `more` (setting, value) as well.
::testing::AssertionResult signInLikeAgent(SyncAgent& agent, const std::filesystem::path& configHome,
                                           const nlohmann::json& account, const std::string& email,
                                           const std::vector<std::pair<std::string, std::string>>& more);

// Starts the built program with its output appended to `log` (by default
// program.log in this process's HOME) and returns once it holds its
// single-instance lock or has ended (at most `limit`).
Subprocess startLoggedProgram(const std::filesystem::path& log = {},
                              std::chrono::seconds limit = std::chrono::seconds(30));

// Marks the welcome window as seen under this version in this process's
// profile: the program then starts without greeting anyone (the greeting
// stays on top and takes the focus). True when both flags were stored.
bool skipWelcomeWindow();
// The profile most end-to-end tests start the program on: its cloud service
// is a closed port on this machine, so none is reached, and the welcome
// window is skipped. True when the welcome flags were stored.
bool quietProfile();

// Asks the program to quit (SIGTERM) and expects it to end with 0 within 30 s.
void quitProgram(Subprocess& program);
// The same for a program started and still running; nothing otherwise (a
// fixture's tear-down after a test that failed before, or after, its start).
void quitProgramIfRunning(Subprocess& program);

// Whether the program, whose settings are this process's, captured the text last.
bool programCaptured(const std::string& text);
// Copies the text with xclip until the program has captured it (a copy made
// before it listens is not seen, so it is made again); false after a minute.
bool copyUntilCaptured(const std::string& text);
// The same for `bytes` offered as the clipboard target `target` (such as
// "image/png"), until `captured` holds.
bool copyUntil(const std::string& bytes, const std::string& target, const std::function<bool()>& captured);

// A read-only look at the program's clip store, as a second connection beside
// the program's (or after it): no check, no repair, nothing written. Null,
// with a test failure added, when it cannot be opened.
std::unique_ptr<dbconnection> lookAtStore();
// Files and folders of this process's data folder that a move aside left.
std::vector<std::string> movedAside();

}  // namespace norvane::test
