// The program's entry: the single-instance guard, the process set-up the
// toolkit and the web views will see, and the toolkit's run.
#pragma once

// Runs the program; returns 0, also when another instance is running (then at
// once and silently), unless start-up stopped before touching any file or no
// X display could be opened (1, said on the standard error).
int runProgram(int argc, char** argv);

// The folder of the executable becomes the working directory, the toolkit's
// logging is switched off and the three WebView2 variables are removed.
void prepareProcess();
