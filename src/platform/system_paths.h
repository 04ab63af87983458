// The running executable's location, and where the files the program loads
// or starts beside itself are found.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::filesystem::path exePath();
// exePath without its file name, ending with "/".
std::filesystem::path exeFolder();

// The folders searched for a file of the program's own that it loads or
// starts (the web engine's module, a helper program), in order: the folder set
// with setHelperProgramFolder, the executable's own folder (the build tree)
// and the installed layout's private folder, found relative to the executable
// (<prefix>/bin/norvane: <prefix>/lib/<multiarch>/norvane/). Nothing absolute
// is built in, so an install under any prefix finds its own files.
std::vector<std::filesystem::path> programFileFolders();

enum class ProgramFileUse { load, run };
// The first file called `name` in programFileFolders that can be read
// (load) or run (run); empty when there is none or the name holds a "/".
std::filesystem::path programFilePath(const std::string& name, ProgramFileUse use);

// A helper program of ours (such as "norvane-plugin-host"): programFilePath
// for running it.
std::filesystem::path helperProgramPath(const std::string& name);
// Where programFilePath looks first; test programs, which live elsewhere in
// the build tree, point it at the program's folder. Empty: nowhere more.
void setHelperProgramFolder(const std::filesystem::path& folder);
