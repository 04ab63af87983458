// Zip archives made in memory for tests, with entry names and link marks that
// the program itself never writes.
#pragma once

#include <string>
#include <vector>

namespace norvane::test {

struct Member {
    std::string name;  // ending in "/" for a folder
    std::string bytes;
    bool link = false;  // marked as a Unix symbolic link
};

// The archive's bytes, entries stored uncompressed in order.
std::string archiveOf(const std::vector<Member>& members);

}  // namespace norvane::test
