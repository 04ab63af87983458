// Work handed to the GUI thread by code that does not use the toolkit itself.
#pragma once

#include <functional>

// How work reaches the GUI thread; the application sets it once at start-up
// and switches it off (an empty function) before its object goes. Returns
// once no call is using the hand-off it replaces. The hand-off must not call
// runOnGuiThread itself.
void setGuiHandoff(std::function<void(std::function<void()>)> handoff);

// Runs `work` on the GUI thread later; in a process without the toolkit's
// application (a headless agent, a non-GUI test) on the "fake main queue".
void runOnGuiThread(std::function<void()> work);
