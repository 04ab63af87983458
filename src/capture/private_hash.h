// The "clip::hash" format that this program puts beside the images it copies,
// naming the stored clip they came from.
#pragma once

#include <optional>
#include <string>

// The name of the private clipboard format.
inline constexpr const char* kPrivateHashFormat = "clip::hash";

// The clip's file hash when the format's bytes are exactly one file hash;
// nullopt for anything else, so a foreign or damaged value names no clip.
std::optional<std::string> ownClipHash(const std::string& bytes);
