// What becomes of a failed check inside the toolkit (a call it refuses, a
// state it did not expect): in the program, one line on standard error, never
// a dialog and never a debugger trap.
#pragma once

// Once at the start of the process, before the toolkit starts: from now on a
// failed check of the toolkit prints one line on standard error (the place in
// the code, the condition and the message, without control characters), at
// most once for each place, and the call that failed goes on as the toolkit
// does after a check (most return at once).
void reportToolkitChecksOnStderr();
