// Reading reply members the way every operation reads them: a member counts
// when present and neither null nor an empty object or array; a member of the
// wrong type throws and ends the reading of that reply.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace clip::response {

// A JSON number or boolean as an integer (fractions truncated toward zero);
// any other type throws nlohmann::json::type_error.
int64_t toInt64(const nlohmann::json& value);

// Each sets `out` only when the member counts; false when it does not.
bool readText(const nlohmann::json& doc, const char* name, std::string& out);
bool readInt64(const nlohmann::json& doc, const char* name, int64_t& out);
bool readInt32(const nlohmann::json& doc, const char* name, int32_t& out);

// A number as its decimal digits, a text unchanged, anything else "".
std::string idText(const nlohmann::json& value);

}  // namespace clip::response

namespace clip::request {

// Compact JSON text of a body: no spaces, members in ascending key order;
// throws on text that is not UTF-8.
std::string compactJson(const nlohmann::json& value);

}  // namespace clip::request
