// Image helpers shared by capture and the menus: encoded bytes, the Base64
// JPEG thumbnail, scaling into a square box, and the type of image bytes.
#pragma once

#include <wx/image.h>
#include <string>

// The image saved in `type` (e.g. wxBITMAP_TYPE_PNG); "" when it cannot be saved.
std::string imageBytes(const wxImage& image, wxBitmapType type);
// A copy scaled so that its longer side is `box` pixels (small images grow
// too); no side drops below 1. An empty image gives an empty image.
wxImage scaleToBox(const wxImage& image, float box);
// Base64 of the JPEG of the image scaled into 40 pixels; "" for an empty image.
std::string thumbnailBase64(const wxImage& image);
// "gif", "tiff", "jpg" or "png" from the first byte; "unknow" for no bytes.
std::string imageTypeOf(const std::string& bytes);
