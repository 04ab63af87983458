/*
 * Looks up compiled-in files by name in the generated table and hands out their bytes, opening
 * sealed ones on request.
 */
#include "core/embedded_resources.h"

#include "base/local_container.h"

std::optional<EmbeddedResource> findEmbeddedResource(std::string_view name) {
    // A linear search by exact name; the first match wins.
    for (const auto& entry : embeddedResourceTable()) {
        if (entry.name == name) return EmbeddedResource{*entry.bytes, entry.sealed};
    }
    return std::nullopt;
}

std::optional<std::string_view> plainResource(std::string_view name) {
    auto resource = findEmbeddedResource(name);
    // Sealed bytes are refused, so they cannot be mistaken for content.
    if (!resource || resource->sealed) return std::nullopt;
    return resource->bytes;
}

std::string openResource(std::string_view name) {
    auto resource = findEmbeddedResource(name);
    if (!resource) return {};
    if (!resource->sealed) return std::string(resource->bytes);
    return *localDecrypt(resource->bytes.data(), resource->bytes.size());
}
