// Start-up's clip store steps, run on a thread of their own so that the tray
// icon, the hotkeys and the menu come up meanwhile: open and check the store,
// the one-time data upgrade, emptying the temporary folders, indexing. The
// store gate (store/store_gate.h) opens when they have run; what the
// temporary folder held is moved aside by then and removed afterwards, in
// the background.
#pragma once

#include <chrono>
#include <string>

// Starts the steps; returns at once. Once per process.
void openStoreInBackground();

// Why the store cannot be used; "" while it opens and once it is open.
std::string storeOpenError();

// Waits at most `bound` for the steps to end; true when they have. The
// process's end waits here, so that no step is cut off by it.
bool waitForStoreSteps(std::chrono::milliseconds bound);
