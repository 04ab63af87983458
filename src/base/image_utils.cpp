/*
 * Encodes, scales and classifies images with wxWidgets. The thumbnail is scaled, saved as JPEG and
 * put into Base64 in turn; an empty image passes through as empty bytes.
 */
#include "base/image_utils.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <algorithm>

#include "base/base64.h"

namespace {

// Truncates rather than rounds, with 1 as the floor: 1280 by 16 in a box of 40 has factor 0.03125,
// giving 40 by 1.
int scaledSide(int side, float factor) {
    const float product = static_cast<float>(side) * factor;
    return product >= 1.0f ? static_cast<int>(product) : 1;
}

}  // namespace

std::string imageBytes(const wxImage& image, wxBitmapType type) {
    if (!image.IsOk()) return {};
    // Silences wxWidgets' log messages in this scope; a failed save shows only in the empty
    // result.
    wxLogNull quiet;
    wxMemoryOutputStream out;
    if (!image.SaveFile(out, type)) return {};
    std::string bytes(static_cast<size_t>(out.GetSize()), '\0');
    if (!bytes.empty()) out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

wxImage scaleToBox(const wxImage& image, float box) {
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return {};
    const int longer = std::max(image.GetWidth(), image.GetHeight());
    const float factor = box / static_cast<float>(longer);
    return image.Scale(scaledSide(image.GetWidth(), factor), scaledSide(image.GetHeight(), factor),
                       wxIMAGE_QUALITY_NORMAL);
}

std::string thumbnailBase64(const wxImage& image) {
    const std::string jpeg = imageBytes(scaleToBox(image, 40), wxBITMAP_TYPE_JPEG);
    return base64Encode(jpeg.data(), jpeg.size());
}

std::string imageTypeOf(const std::string& bytes) {
    if (bytes.empty()) return "unknow";
    // Without the cast a signed char of 0xFF would read as -1 and miss its case.
    switch (static_cast<unsigned char>(bytes[0])) {
        case 'G': return "gif";
        case 'I':
        case 'M': return "tiff";
        case 0xFF: return "jpg";
        default: return "png";
    }
}
