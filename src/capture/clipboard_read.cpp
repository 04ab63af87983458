#include "capture/clipboard_read.h"

#include <algorithm>

#include <wx/image.h>
#include <wx/mstream.h>

#include "base/image_utils.h"
#include "capture/private_hash.h"
#include "platform/selection_text.h"
#include "platform/uri_list.h"

namespace {

const char* const kSelection = "CLIPBOARD";
const char* const kFileList = "text/uri-list";
const char* const kPng = "image/png";
const char* const kPasswordManagerHint = "x-kde-passwordManagerHint";

// Text targets, best first: the ones whose bytes are UTF-8 by definition,
// then Latin-1, then those that name no encoding.
const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};

}  // namespace

std::shared_ptr<ClipboardReading> ClipboardReading::start(NativeWindow owner, std::function<void(ClipboardRead)> done) {
    std::shared_ptr<ClipboardReading> reading(new ClipboardReading());
    reading->done_ = std::move(done);
    reading->owner_ = owner;
    reading->readTargets();
    return reading;
}

void ClipboardReading::cancel() {
    ended_ = true;
    cancelSelectionRequest(request_);
    done_ = nullptr;
}

void ClipboardReading::end(ClipboardRead::Kind kind) {
    if (ended_) return;
    ended_ = true;
    read_.kind = kind;
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(read_));
}

bool ClipboardReading::offers(const std::string& target) const {
    return std::find(offered_.begin(), offered_.end(), target) != offered_.end();
}

void ClipboardReading::ask(const std::string& target, size_t limit, std::function<void(SelectionReply)> then) {
    if (ended_) return;
    // Another owner's content is never read as this one's: its own change
    // is read by a capture of its own.
    if (selectionOwner(kSelection) != owner_) return end(ClipboardRead::Kind::Unavailable);
    request_ = requestSelection(
        kSelection, target,
        [self = shared_from_this(), then](SelectionReply reply) {
            if (!self->ended_) then(std::move(reply));
        },
        kSelectionDeadline, limit);
}

void ClipboardReading::readTargets() {
    ask("TARGETS", kTextReadLimit, [this](SelectionReply reply) {
        if (reply.outcome == SelectionReply::Outcome::NoOwner) return end(ClipboardRead::Kind::Nothing);
        if (reply.outcome != SelectionReply::Outcome::Read || reply.format != 32)
            return end(ClipboardRead::Kind::Unavailable);
        offered_ = atomNames(reply.items);
        for (const char* target : kTextTargets)
            if (offers(target)) textTargets_.emplace_back(target);
        readMark();
    });
}

void ClipboardReading::readMark() {
    if (!offers(kPasswordManagerHint)) return readContent();
    ask(kPasswordManagerHint, kTextReadLimit, [this](SelectionReply reply) {
        // Offered but not handed over, the mark counts as set: a password kept
        // private by mistake stays on this device, where one let through by
        // mistake would be synced.
        read_.markedSecret = reply.outcome != SelectionReply::Outcome::Read || reply.bytes == "secret";
        readContent();
    });
}

void ClipboardReading::readContent() {
    if (offers(kFileList)) return readFiles();
    readText(0);
}

void ClipboardReading::readFiles() {
    ask(kFileList, kTextReadLimit, [this](SelectionReply reply) {
        // A file list that cannot be read is never stored as the text of its paths.
        if (reply.outcome != SelectionReply::Outcome::Read) return end(ClipboardRead::Kind::Unavailable);
        read_.files = fileUrisToPaths(reply.bytes);
        if (!read_.files.empty()) return end(ClipboardRead::Kind::Files);
        readText(0);
    });
}

void ClipboardReading::readText(size_t next) {
    if (next >= textTargets_.size()) return readImage();
    ask(textTargets_[next], kTextReadLimit, [this, next](SelectionReply reply) {
        // A text larger than any clip kept is not stored, in whatever form.
        if (reply.outcome == SelectionReply::Outcome::TooLarge) return end(ClipboardRead::Kind::Unavailable);
        bool refused = reply.outcome == SelectionReply::Outcome::Refused;
        if (reply.outcome == SelectionReply::Outcome::Read) {
            if (auto text = selectionText(reply.type, reply.bytes)) {
                read_.text = std::move(*text);
                if (!read_.text.empty()) return end(ClipboardRead::Kind::Text);
                return readImage();
            }
            // Bytes that are not the text their type names count as refused.
            refused = true;
        }
        // The owner may hand the text over in another of its forms.
        if (refused && next + 1 < textTargets_.size()) return readText(next + 1);
        // Text that could not be read leaves the content unknown, unless the
        // owner offers an image too, which is read instead.
        textUnread_ = true;
        readImage();
    });
}

void ClipboardReading::readImage() {
    std::string target;
    if (offers(kPng)) {
        target = kPng;
    } else {
        for (const std::string& offered : offered_)
            if (offered.rfind("image/", 0) == 0 && toolkitReadsImageType(offered)) {
                target = offered;
                break;
            }
    }
    if (target.empty()) return end(textUnread_ ? ClipboardRead::Kind::Unavailable : ClipboardRead::Kind::Nothing);
    imageTarget_ = target;
    if (!offers(kPrivateHashFormat)) return readImageData();
    ask(kPrivateHashFormat, kTextReadLimit, [this](SelectionReply reply) {
        if (reply.outcome == SelectionReply::Outcome::Read) {
            if (auto hash = ownClipHash(reply.bytes)) {
                read_.ownHash = std::move(*hash);
                return end(ClipboardRead::Kind::OwnImage);
            }
        }
        readImageData();
    });
}

void ClipboardReading::readImageData() {
    ask(imageTarget_, kImageReadLimit, [this](SelectionReply reply) {
        if (reply.outcome != SelectionReply::Outcome::Read) return end(ClipboardRead::Kind::Unavailable);
        if (reply.bytes.empty())
            return end(textUnread_ ? ClipboardRead::Kind::Unavailable : ClipboardRead::Kind::Nothing);
        // Its size is read before it is decoded: a small file may hold an
        // image that would fill the memory once decoded.
        const auto size = imageDimensions(reply.bytes, imageTarget_);
        if (!size || static_cast<int64_t>(size->first) * size->second > kImagePixelLimit)
            return end(ClipboardRead::Kind::Unavailable);
        std::optional<std::string> png;
        if (imageTarget_ == kPng)
            png = std::move(reply.bytes);
        else
            png = imageAsPng(reply.bytes, imageTarget_);
        wxImage image;
        if (png) {
            wxMemoryInputStream stream(png->data(), png->size());
            if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) image = wxImage();
        }
        if (!image.IsOk()) return end(ClipboardRead::Kind::Unavailable);
        read_.text.clear();
        read_.imagePng = imageBytes(image, wxBITMAP_TYPE_PNG);
        read_.imageThumbnail = thumbnailBase64(image);
        end(ClipboardRead::Kind::Image);
    });
}
