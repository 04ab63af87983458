// Takes over, once, the plain settings of the program's earlier generation
// (registry key "Software\torvemish\vorra-lind") and then deletes
// "Software\torvemish". Runs at start-up before any setting is read.
#pragma once

// Stops silently at the first legacy value that cannot be read and at the
// first setting that cannot be stored; the legacy key then stays and the next
// start tries again.
void migrateLegacySettings();
