// One read of the clipboard for a capture: the kinds its owner offers are
// asked for one after the other without waiting for the owner, and what was
// found is handed over as plain values.
#pragma once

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
    // "secret", as password managers mark their copies.
    bool markedSecret = false;
};

// The read of CLIPBOARD under way. Its owner's list of targets comes first,
// then a password manager's mark when offered, then the kinds in this order:
// a file list (file managers offer the paths as text too), text, an image. A
// kind offered but not handed over makes the read Unavailable, except a text
// refused beside an offered image, which is read instead. Each request waits for its owner a few seconds at most.
class ClipboardReading : public std::enable_shared_from_this<ClipboardReading> {
public:
    // GUI thread: starts a read; `done` runs once on the GUI thread's main
    // loop with what was found, unless the read is cancelled first.
    static std::shared_ptr<ClipboardReading> start(std::function<void(ClipboardRead)> done);
    // GUI thread: ends the read; `done` never runs and later answers are ignored.
    void cancel();

private:
    void ask(const std::string& target, std::function<void(SelectionReply)> then);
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
