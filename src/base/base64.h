// Standard Base64 (RFC 4648 section 4) for every byte string kept or sent as text.
#pragma once

#include <cstddef>
#include <string>

// 4 symbols per started group of 3 bytes, "=" filling the last group.
std::string base64Encode(const void* data, size_t length);
// Decodes up to the first "=" or foreign byte; an incomplete last group gives
// the bytes it holds. Malformed input is not reported.
std::string base64Decode(const std::string& text);
// base64Decode, or "" when decoding raises (e.g. exhausted memory).
std::string base64DecodeOrEmpty(const std::string& text);
