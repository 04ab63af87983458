// One read of the clipboard for a capture: the kinds its owner offers are
// asked for one after the other without waiting for the owner, and what was
// found is handed over as plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/selection_reader.h"

// What one read of the clipboard found, taken on the GUI thread and typed and
// stored on the capture queue. It crosses threads, so it holds only plain
// values: an image arrives already encoded.
struct ClipboardRead {
    enum class Kind {
        Unavailable,  // the clipboard could not be read, or a kind it offers could not be
        Nothing,      // no readable kind, or an empty one
        Text,
        Image,
        OwnImage,  // an image this program wrote; `ownHash` names its clip
        Files,
    };
    Kind kind = Kind::Nothing;
    std::string text;
    std::string imagePng;        // the image encoded as PNG
    std::string imageThumbnail;  // Base64 of its JPEG thumbnail
    std::string ownHash;
    std::vector<std::filesystem::path> files;
    // The owner offered the x-kde-passwordManagerHint target holding
    // "secret", as password managers mark their copies, or offered it and
    // did not hand it over.
    bool markedSecret = false;
};

// The largest text or file list a read takes in: the largest such clip kept.
inline constexpr size_t kTextReadLimit = 15728640;
// The largest image a read takes in, far above any real one: images of any
// size are kept.
inline constexpr size_t kImageReadLimit = size_t{256} << 20;
// An image that would decode to more pixels than this (three 4K screens make
// 25 million) is neither decoded nor kept.
inline constexpr int64_t kImagePixelLimit = 100000000;

// The read of CLIPBOARD under way. Its owner's list of targets comes first,
// then a password manager's mark when offered, then the kinds in this order:
// a file list (file managers offer the paths as text too), text, an image. A
// kind offered but not handed over makes the read Unavailable, except a text
// refused beside an offered image, which is read instead; a text form that is
// refused or cannot be decoded gives way to the next form offered. Each
// request waits for its owner a few seconds at most, and takes in no more
// than the limits above: a larger reply, or an image of more pixels, makes
// the read Unavailable.
class ClipboardReading : public std::enable_shared_from_this<ClipboardReading> {
public:
    // GUI thread: starts a read of what `owner` (the window that owns
    // CLIPBOARD, 0 for none) offers; `done` runs once on the GUI thread's main
    // loop with what was found, unless the read is cancelled first. Once
    // another window owns the clipboard the read ends as Unavailable.
    static std::shared_ptr<ClipboardReading> start(NativeWindow owner, std::function<void(ClipboardRead)> done);
    // GUI thread: ends the read; `done` never runs and later answers are ignored.
    void cancel();

private:
    void ask(const std::string& target, size_t limit, std::function<void(SelectionReply)> then);
    void end(ClipboardRead::Kind kind);
    bool offers(const std::string& target) const;
    void readTargets();
    void readMark();
    void readContent();
    void readFiles();
    void readText(size_t next);
    void readImage();
    void readImageData();

    std::function<void(ClipboardRead)> done_;
    NativeWindow owner_ = 0;
    std::vector<std::string> offered_;
    std::vector<std::string> textTargets_;
    SelectionRequestId request_ = 0;
    std::string imageTarget_;
    bool textUnread_ = false;  // text was offered and could not be read
    bool ended_ = false;
    ClipboardRead read_;
};
