// The running executable's location.
#pragma once

#include <filesystem>
#include <string>

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::filesystem::path exePath();
// exePath without its file name, ending with "/".
std::filesystem::path exeFolder();

// A helper program of ours (such as "norvane-plugin-host"): beside the running
// executable, or in the folder set with setHelperProgramFolder. Empty when it
// is in neither place.
std::filesystem::path helperProgramPath(const std::string& name);
// Where helperProgramPath looks first; test programs, which live elsewhere in
// the build tree, point it at the program's folder. Empty: beside the executable.
void setHelperProgramFolder(const std::filesystem::path& folder);
