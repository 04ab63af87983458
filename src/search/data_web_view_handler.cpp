/*
 * Turns a clip-data address into a stream of the clip's bytes. StartRequest checks the origin and
 * the hash, fetches the clip and finds its data file, then sends either that file or a JPEG made
 * from it. Thumbnails and TIFF copies both go through cachedJpeg, which decrypts, decodes, perhaps
 * scales, encodes and seals the result under a name built from the hash. All of this happens
 * within the call, so a first thumbnail takes longer than later ones.
 */
#include "search/data_web_view_handler.h"

#include <wx/image.h>
#include <wx/imagjpeg.h>
#include <wx/imagtiff.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "base/local_container.h"
#include "base/utils.h"
#include "search/page_requests.h"
#include "search/web_view_handlers.h"
#include "search/zero_input_stream.h"
#include "store/dbkeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThumbnailHeight = 260;

// The extension a file clip's type carries ("file_pdf+zip+enc" gives "pdf").
std::string fileExtension(const std::string& type) {
    const auto pieces = splitString(type, "+");
    // A type with no underscore in its first piece has no extension: "file+enc" gives "".
    if (pieces.empty()) return {};
    const auto parts = splitString(pieces.front(), "_");
    return parts.size() > 1 ? parts[1] : std::string();
}

std::string fileContentType(const std::string& extension) {
    for (const char* image : {"jpg", "jpeg", "gif", "png", "webp", "tiff"})
        if (extension == image) return "image/" + extension;
    if (extension == "pdf") return "application/pdf";
    if (extension == "mp4" || extension == "webm") return "video/" + extension;
    return "application/octet-stream";
}

// The clip's data as an image, scaled by `shape` (identity when null), as a
// sealed JPEG cache file named `name`; empty on any failure.
fs::path cachedJpeg(const clipobj& clip, const std::string& name, bool thumbnail) {
    const fs::path cache = previewsV1Path(name);
    if (cache.empty()) return {};
    // An existing file is taken as it is and not compared with the clip's data; the name, which
    // holds the hash, is what ties the two together.
    if (fileExists(cache)) return cache;
    const fs::path data = clip.file_path();
    if (data.empty() || !fileExists(data)) return {};
    const auto bytes = localDecryptFile(data);
    if (bytes->empty()) return {};
    wxMemoryInputStream in(bytes->data(), bytes->size());
    wxImage image;
    {
        // Silences the toolkit's log for this block, as data that is no readable image is an
        // expected case here.
        wxLogNull quiet;
        if (!image.LoadFile(in, wxBITMAP_TYPE_ANY)) return {};
    }
    if (thumbnail) {
        // Keeps the proportions: 4000 by 3000 gives 4000 * 260 / 3000 = 346. The product is taken
        // in 64 bits, since an int would overflow for widths above 8259552. An image 1 wide and
        // 1000 high comes to 0 and is refused below.
        const int width = static_cast<int>(int64_t{image.GetWidth()} * kThumbnailHeight / image.GetHeight());
        if (width <= 0) return {};
        image = image.Scale(width, kThumbnailHeight, wxIMAGE_QUALITY_NORMAL);
        if (!image.IsOk()) return {};
    }
    // Saving needs a registered JPEG handler. wxImage takes ownership of the one added.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    wxMemoryOutputStream out;
    if (!image.SaveFile(out, wxBITMAP_TYPE_JPEG)) return {};
    std::string jpeg(out.GetLength(), '\0');
    out.CopyTo(jpeg.data(), jpeg.size());
    const fs::path temporary = tmpPath(randomUuidString(), false);
    // The rename puts only a complete file under the cache name. Unlike a text preview, a failed
    // write fails the whole call, because callers serve the file itself.
    if (!localEncryptFile(jpeg.data(), jpeg.size(), temporary) || !renamePath(temporary, cache)) {
        removePath(temporary, false);
        return {};
    }
    return cache;
}

}  // namespace

// The hash becomes part of a file name, so anything else is turned away first.
fs::path DataWebViewHandler::thumbnailPath(const clipobj& clip) {
    if (!isFileHash(clip.file_hash)) return {};
    return cachedJpeg(clip, "thumbnail_" + std::to_string(kThumbnailHeight) + "_" + clip.file_hash, true);
}

// Decoding needs the TIFF reader, so call ensureTiffHandler before this, as StartRequest does.
fs::path tiffJpegPath(const clipobj& clip) {
    if (!isFileHash(clip.file_hash)) return {};
    return cachedJpeg(clip, "tiff_" + clip.file_hash, false);
}

void ensureTiffHandler() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_TIFF)) wxImage::AddHandler(new wxTIFFHandler);
}

void DataWebViewHandler::StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) {
    setCommonHeaders(*reply);
    if (!fromPageOrNoOrigin(request)) return refuse(*reply, 403);
    const ClipDataRequest wanted = readClipDataRequest(request.uri);
    if (wanted.name.empty()) return refuse(*reply, 403);
    const bool thumbnail = wanted.thumbnail;

    clipobj clip;
    clip.file_hash = wanted.name;
    // The hash test comes first and keeps other names away from the store.
    if (!isFileHash(wanted.name) || !dbkeeper::fetch(clip).present()) return refuse(*reply, 404);
    fs::path served = clip.file_path();
    if (served.empty() || !fileExists(served)) return refuse(*reply, 404);
    reply->setStatus(200);
    served = fs::absolute(served);

    // Decided before the clip's type is looked at: a clip whose data does not decode as an image
    // yields no thumbnail and gets 404.
    if (thumbnail) {
        served = thumbnailPath(clip);
        if (served.empty()) return refuse(*reply, 404);
        reply->setContentType("image/jpeg");
        return reply->finishData(std::make_unique<wxZeroInputStream>(served));
    }
    if (clip.type.rfind("text", 0) == 0) {
        reply->setContentType("text/plain; charset=utf-8");
    } else if (clip.type.rfind("image", 0) == 0) {
        // The format is taken from the data file, not from the clip's type.
        const std::string format = imageFileFormat(served);
        if (format == "tiff") {
            ensureTiffHandler();
            reply->setContentType("image/jpeg");
            const fs::path copy = tiffJpegPath(clip);
            // Without a copy the page gets an empty body here, not the 404 of a missing thumbnail.
            if (copy.empty()) return reply->finishText("");
            return reply->finishData(std::make_unique<wxZeroInputStream>(copy));
        }
        reply->setContentType("image/" + format);
    } else if (clip.type.rfind("file", 0) == 0) {
        reply->setContentType(fileContentType(fileExtension(clip.type)));
    } else {
        return reply->finishError();
    }
    reply->finishData(std::make_unique<wxZeroInputStream>(served));
}
