// The first window of a GTK process parses the theme and the first text laid
// out loads the interface font; both take a good part of start-up. Done ahead,
// on the GUI thread and with nothing shown, they can overlap work that runs
// elsewhere meanwhile.
#pragma once

// Loads the theme of the default screen and the interface font for the
// current locale's language. Call on the GUI thread once the toolkit has
// started and the locale is set.
void warmUpToolkit();
