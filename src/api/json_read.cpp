/*
 * Reads typed values out of JSON replies and writes JSON compactly for request bodies. The readers
 * share one rule: an absent member returns false and leaves the output alone, while a member of
 * the wrong type throws.
 */
#include "api/json_read.h"

#include <cmath>

#include "api/request_base.h"

namespace clip::response {

// Fractions are cut towards zero: 12.9 gives 12 and -12.9 gives -12. Booleans count as 1 and 0;
// text, null, arrays and objects throw.
int64_t toInt64(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // The limit is 2^63, the first double too large for int64_t, while -2^63 still fits.
        // Casting a value outside this range, or NaN, would be undefined.
        if (!std::isfinite(number) || number >= 9.2233720368547758e18 || number < -9.2233720368547758e18)
            throw nlohmann::json::type_error::create(302, "number out of range", &value);
        return static_cast<int64_t>(number);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
}

// Callers can set a default beforehand, since `out` is assigned only when the member is present.
bool readText(const nlohmann::json& doc, const char* name, std::string& out) {
    const nlohmann::json* value = presentMember(doc, name);
    if (!value) return false;
    out = value->get<std::string>();
    return true;
}

bool readInt64(const nlohmann::json& doc, const char* name, int64_t& out) {
    const nlohmann::json* value = presentMember(doc, name);
    if (!value) return false;
    out = toInt64(*value);
    return true;
}

bool readInt32(const nlohmann::json& doc, const char* name, int32_t& out) {
    int64_t wide = 0;
    if (!readInt64(doc, name, wide)) return false;
    out = static_cast<int32_t>(wide);
    return true;
}

// Ids may come as numbers or text: 42, 42.0 and "42" all give "42". Other types give an empty
// string instead of throwing.
std::string idText(const nlohmann::json& value) {
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_number_float()) return std::to_string(toInt64(value));
    if (value.is_string()) return value.get<std::string>();
    return {};
}

}  // namespace clip::response

namespace clip::request {

// dump() without an indent adds no whitespace, and it throws on text that is not valid UTF-8.
std::string compactJson(const nlohmann::json& value) { return value.dump(); }

}  // namespace clip::request
