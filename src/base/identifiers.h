// Random identifiers: version 4 UUIDs from the system's cryptographic
// generator, and the 32-digit random id (MD5 of a UUID text) used as device id.
#pragma once

#include <string>

void randomUuid(unsigned char uuid[16]);
// 36 characters (8-4-4-4-12 lower-case hex digits) and a zero byte.
void uuidToString(const unsigned char uuid[16], char text[37]);
std::string randomUuidString();
std::string randomId();
