// Local containers as a build with another master key writes them: valid in
// form, but no entry of this build's key table opens them.
#pragma once
#include <string>

namespace norvane::test {

std::string sealWithOtherMasterKey(const std::string& plain);

// Stores `plain` as a setting of that other build: a value that this build's
// settings store finds but cannot read.
void storeUnderOtherMasterKey(const std::string& key, const std::string& plain);

}  // namespace norvane::test
