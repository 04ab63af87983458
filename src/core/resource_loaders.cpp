/*
 * Looks up embedded bytes under the "image/" or "key/" prefix and turns them into toolkit objects
 * or text. Icons and bundles are built on loadBitmap, so a missing or undecodable picture reaches
 * them as an invalid bitmap.
 */
#include "core/resource_loaders.h"

#include <wx/image.h>
#include <wx/log.h>

#include "core/embedded_resources.h"

namespace {

std::optional<std::string_view> picture(const std::string& name) { return plainResource("image/" + name); }

}  // namespace

wxBitmap loadBitmap(const std::string& name) {
    const auto bytes = picture(name);
    if (!bytes || bytes->empty()) return wxBitmap();
    wxMemoryInputStream stream(bytes->data(), bytes->size());
    wxImage image;
    // Suppresses wxWidgets' log messages about undecodable data until the function returns; it has
    // to be a named object, as a temporary would end at once.
    const wxLogNull quiet;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY, -1) || !image.IsOk()) return wxBitmap();
    return wxBitmap(image, -1, 1.0);
}

wxIcon loadIcon(const std::string& name) {
    wxIcon icon;
    const wxBitmap bitmap = loadBitmap(name);
    // Without a valid bitmap the icon stays in its default, invalid state.
    if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
    return icon;
}

wxBitmapBundle loadBitmapBundle(const std::string& name) {
    return wxBitmapBundle::FromBitmaps(loadBitmap(name + ".png"), loadBitmap(name + "2x.png"));
}

std::unique_ptr<wxMemoryInputStream> loadResourceStream(const std::string& name) {
    const auto bytes = picture(name);
    if (!bytes || bytes->empty()) return std::make_unique<wxMemoryInputStream>(nullptr, 0);
    // The stream keeps its own copy of the bytes.
    wxMemoryOutputStream copy;
    copy.Write(bytes->data(), bytes->size());
    return std::make_unique<wxMemoryInputStream>(copy);
}

std::string loadKeyResource(const std::string& name) {
    const auto bytes = plainResource("key/" + name);
    return bytes ? std::string(*bytes) : std::string();
}
