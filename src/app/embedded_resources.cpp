/*
 * Finds embedded resources by exact name, taking the first match in the table; the plain lookup
 * builds on this and withholds sealed entries.
 */
#include "app/embedded_resources.h"

std::optional<EmbeddedResource> findEmbeddedResource(std::string_view name) {
    for (const auto& entry : embeddedResourceTable()) {
        if (entry.name == name) return EmbeddedResource{*entry.bytes, entry.sealed};
    }
    return std::nullopt;
}

std::optional<std::string_view> plainResource(std::string_view name) {
    auto resource = findEmbeddedResource(name);
    if (!resource || resource->sealed) return std::nullopt;
    return resource->bytes;
}
