// The file hash that names a clip's data file.
#pragma once

#include <string>

// True for exactly 32 lower-case hex digits, the only file hash that may name a file.
bool isFileHash(const std::string& hash);
