// What start-up checks before it touches any file: a stored device id that
// cannot be read (a profile of a build with another master key, a damaged or
// unopenable value) stops the program, since a new id would change the clip
// database's key.
#pragma once

#include <functional>
#include <string>

// True when start-up may go on. Otherwise prints the reason, shows it through
// the notice and sets the exit status; nothing is made, moved or written.
bool deviceIdAllowsStartUp();

// Shows why start-up stopped; a message box unless replaced (tests do).
void setStartupNotice(std::function<void(const std::string& message)> notice);

// 0, or the non-zero status of a start-up that stopped.
int startupExitStatus();
