// Starting the program at log-on through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/tessaly.desktop, whose Exec is the running
// executable's full path.
#pragma once

#include <filesystem>
#include <string>

// True when the entry exists, its Exec names this executable exactly
// (case-sensitive) and it is not hidden (Hidden=true).
bool isAutoStartEnabled();
// Enabled: (re)writes the entry for this executable. Not enabled: removes it.
// Failures are not reported; nothing is done when the entry's place is unknown.
void setAutoStart(bool enabled);

// Empty when the config folder is unknown.
std::filesystem::path autoStartEntryPath();
// The entry's text for `executable`: its name, the Exec line, a TryExec with
// the plain path (so that the entry is passed over once the program is gone)
// and the program's icon.
std::string autoStartEntryText(const std::filesystem::path& executable);
// The Exec value that starts `executable` with no arguments, quoted and
// escaped as desktop entries require.
std::string desktopExecValue(const std::filesystem::path& executable);
