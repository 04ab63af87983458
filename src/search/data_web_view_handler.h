// Serves a stored clip's data on the clip-data host: the last path segment is
// the clip's file hash; "?size=thumbnail" asks for a JPEG 260 pixels high.
// Data files stream through wxZeroInputStream; thumbnails and JPEG copies of
// TIFF images are made once and cached, sealed, in "previews_v1".
#pragma once

#include <filesystem>
#include <string>

#include "platform/web_scheme.h"
#include "store/clipobj.h"

class DataWebViewHandler : public WebHandler {
public:
    void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) override;

    // The clip's cached thumbnail, made when missing; empty when none can be made.
    static std::filesystem::path thumbnailPath(const clipobj& clip);
};

// The cached full-size JPEG copy of a TIFF clip image, made when missing;
// empty when none can be made.
std::filesystem::path tiffJpegPath(const clipobj& clip);
// Registers the toolkit's TIFF reader unless one is registered.
void ensureTiffHandler();
