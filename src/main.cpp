// Process entry.
#include "app/my_app.h"
#include "app/process_entry.h"

// Registers MyApp without the toolkit's own main, as one follows.
wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) { return runProgram(argc, argv); }
