// Whether the clip store may be used yet. Start-up opens, checks and upgrades
// the store off the GUI thread while the tray icon, the hotkeys and the menu
// come up; capture and the menus ask here before they touch it. A process
// that never prepares the store this way (a tool, a test) finds it ready.
#pragma once

#include <chrono>
#include <functional>

namespace storeGate {

enum class State {
    preparing,  // being opened, checked and upgraded
    ready,
    failed,  // cannot be opened; nothing may be written
};

// Start-up: the store is being prepared from now on.
void begin();
// The preparation has ended; runs the waiting callbacks on this thread.
void finish(bool usable);

// Never waits.
State state();
// Waits at most `bound` for the preparation to end; the state then.
State waitFor(std::chrono::milliseconds bound);
// Runs `then` with the final state: at once on this thread when the
// preparation has ended, else on the thread that ends it.
void whenSettled(std::function<void(State)> then);

}  // namespace storeGate
