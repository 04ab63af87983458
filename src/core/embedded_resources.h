// Files compiled into the program, found by their resource name
// ("contrib/pinyin.txt", "image/quit.png", "web/index.html"). The build lists
// them in cmake/Resources.cmake; "web/" and "help/" files are sealed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct EmbeddedResource {
    std::string_view bytes;
    // The bytes are sealed in the local container and must be opened before use.
    bool sealed = false;
};

// The resource of that name; nullopt when the program holds none.
std::optional<EmbeddedResource> findEmbeddedResource(std::string_view name);

// The bytes of the plain resource of that name; nullopt when there is no such
// resource or it is sealed.
std::optional<std::string_view> plainResource(std::string_view name);

// The content of the resource of that name, a sealed one opened from the local
// container; "" when there is no such resource or it does not open.
std::string openResource(std::string_view name);

// One row of the table the build generates.
struct EmbeddedResourceEntry {
    std::string_view name;
    const std::string_view* bytes;
    bool sealed;
};
std::span<const EmbeddedResourceEntry> embeddedResourceTable();
