// The program's orderly end while a popup menu, a modal dialog, a message box
// or the file chooser is open, or a GTK dialog that a library runs by itself
// (gtk_dialog_run). Each of those spins a loop of its own inside the
// toolkit's main loop, and the main loop can only end once they have
// returned; so the end closes them first, innermost first, as their close box
// or Escape would, and only then ends the main loop. GUI thread only.
#pragma once

#include <functional>

// Once at start, before any dialog: from now on every modal dialog the
// toolkit shows (its own message boxes and file choosers included) is
// followed while it is open, so that the end can dismiss it; once the end has
// begun, a new one is not shown at all and answers wxID_CANCEL at once (a
// question then reads as "no", a chooser as cancelled).
void followModalDialogs();

// Whether the end has begun: nothing new should open (a menu, a dialog, a
// question).
bool programEnding();

// Begins the end: every open popup menu is cancelled, the innermost open
// modal dialog dismissed as cancelled, and every shown modal GTK dialog the
// toolkit did not open given its delete response, again and again from a
// short timer, until none is left and the toolkit's main loop is the loop
// running; then the end step runs (setEndStep) and, once it is done, `quit`
// runs, once. Menus and dialogs that still open
// afterwards are closed the same way until the process ends. A later call
// adds nothing.
void endProgram(std::function<void()> quit);

// A step of the end that must run on the main loop after every menu and
// dialog has closed and before `quit`: it is called once, with `done`, which
// it calls (once, now or later) when it has finished; `quit` waits for that.
// Set at start; a later call replaces the step.
void setEndStep(std::function<void(std::function<void()> done)> step);

// The program's own quit, for every place that ends it (its quit commands,
// the session's end): endProgram with the application's Exit as the quit, so
// that a quit asked for while a menu, a dialog or a helper's wait runs its
// loop is not lost.
void quitProgram();
