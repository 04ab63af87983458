// Notice of every change of the CLIPBOARD selection's owner (a new copy in
// any program, our own writes, an owner that quits), delivered on the GUI thread.
#pragma once

#include <functional>

// Calls `onChange` once per owner change for the rest of the process's life.
// GUI thread; the toolkit must be initialised.
void watchClipboardOwner(std::function<void()> onChange);
