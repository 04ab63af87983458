// The user's sensitive keywords as the settings store keeps them: a JSON array
// of texts.
#pragma once

#include <string>
#include <vector>

// The leading strings of a stored JSON array; nothing for anything else.
std::vector<std::string> userKeywordsFrom(const std::string& stored);
