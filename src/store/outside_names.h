// Checks of the names that come from outside before they name a file: file
// hashes and plain file names.
#pragma once

#include <string>

// True for exactly 32 lower-case hex digits, the only file hash that may name a file.
bool isFileHash(const std::string& hash);
// One plain path component of a file name from outside: the text after the
// last "/" or "\" (cut at a NUL); "" when that is empty, "." or "..".
std::string plainFileName(const std::string& name);
