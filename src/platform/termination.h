// A polite request to end the program: SIGTERM (session end, `kill`) or SIGINT
// (Ctrl+C in a terminal), turned into a call on the GUI thread.
#pragma once

#include <functional>

// From now on each such signal runs `handler` in the default GLib main
// context, which the toolkit's event loop serves.
void onTerminationRequest(std::function<void()> handler);
