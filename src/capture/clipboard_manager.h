// The clipboard listener: turns every change of the clipboard into a stored
// clip on the "clipbaord queue", and puts stored clips and composed texts back
// on the clipboard without capturing those writes again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/dataobj.h>
#include <wx/frame.h>

#include "capture/clipboard_read.h"
#include "capture/own_clipboard_changes.h"
#include "compat/dispatch/dispatch.h"
#include "platform/primary_selection.h"
#include "store/clipobj.h"

class ClipboardManager : public wxFrame {
public:
    // Texts and files above this many bytes are not captured; images have no limit.
    static constexpr int64_t kMaxClipSize = kTextReadLimit;
    // Waiting of a capture before it reads the clipboard.
    static constexpr int64_t kCaptureDelayNs = 300000000;

    // The first call constructs the object and must be made on the GUI thread.
    static ClipboardManager* instance();

    // GUI thread: schedules a capture of the clipboard's current owner, as is
    // done for the content at start-up and for each change of the clipboard's
    // owner that the program's own writes did not make; changes that come
    // while a capture waits share it. The clipboard is read from the GUI
    // thread's main loop once the wait is over, without waiting for its owner,
    // and what was read is typed and stored on the capture queue.
    void catchClipboard();

    // GUI thread, for a paste. Puts a stored clip on the clipboard; a clip
    // that was not the newest row becomes the newest. With the paste key
    // Shift+Insert it goes on PRIMARY too (offerForPaste).
    void setClipboard(const clipobj& clip);
    // GUI thread, for a paste. Puts composed text on the clipboard, and with
    // the paste key Shift+Insert on PRIMARY too; stores nothing.
    void setText(std::string text);
    // GUI thread. Puts `content` on the clipboard through the program's own
    // selection owner, to stay after the program ends, as our own write: the
    // change of the clipboard's owner it makes is not captured. False when
    // nothing was written (no content, or the display refused).
    bool writeData(SelectionContent content);
    // A copy of the file hash of the clip captured last, or "".
    std::string lastHash();
    // GUI thread: a clip whose data arrived from another device, by file hash.
    // Only the newest row is put on the clipboard, and it keeps its place.
    void applyIncomingClip(const std::string& fileHash);
    // Test seam: runs on the GUI thread each time a stored clip has just been
    // put on the clipboard, before anything else happens to it.
    static void setWrittenSeam(std::function<void()> seam);

    dispatch_queue_t captureQueue() const { return state_->queue; }
    // Captures that have finished, whatever their outcome; one read while
    // the store opens finishes once it is open.
    uint64_t capturesRun() const { return state_->capturesRun; }
    // Changes of the clipboard's owner that were the program's own writes and
    // so were not captured.
    uint64_t ownChangesSkipped() const { return state_->ownChangesSkipped; }
    // Reads taken while the store opens that wait for it.
    size_t capturesWaiting() const { return state_->waiting; }

    // What captures share with the window. Scheduled captures and the owner
    // watch hold it, so they outlive the window when the toolkit deletes it
    // at exit.
    struct State : std::enable_shared_from_this<State> {
        dispatch_queue_t queue = nullptr;
        std::atomic<bool> windowAlive{true};
        OwnClipboardChanges ownChanges;  // GUI thread only
        std::atomic<uint64_t> ownChangesSkipped{0};
        std::atomic<uint64_t> capturesRun{0};
        std::mutex lastHashLock;
        std::string lastHash;

        std::string getLastHash();
        void setLastHash(const std::string& hash);
        // Reads taken while the store opens, oldest first; capture queue only.
        std::vector<ClipboardRead> pending;
        std::atomic<size_t> waiting{0};

        // The requests asking the desktop's clipboard manager to keep the
        // program's writes (kept_writes.cpp); GUI thread only. One request
        // is out at a time: the writes made while it waits are asked about
        // together, by the last of them, once it is answered or given up.
        struct Keeping {
            uint64_t written = 0;    // the program's writes so far: the number of the last one
            uint64_t asked = 0;      // the write the manager was asked about last
            uint64_t sent = 0;       // the requests sent so far: the number of the last one
            bool waiting = false;    // the last request is neither answered nor given up
            uint64_t rewritten = 0;  // the request during which the last write was made again
            // The last write's content while it may have to be written again.
            std::shared_ptr<const SelectionContent> latest;
            // The window of GTK's own clipboard, once a copy in the program's
            // own fields or pages has been seen; 0 before.
            NativeWindow toolkitWindow = 0;
            // What waits for no request to be out (the end).
            std::vector<std::function<void()>> whenSettled;
        } keeping;
        // After each write of the program, with its content; a private
        // content is never asked about.
        void keepWrite(std::shared_ptr<const SelectionContent> content);
        void askToKeep();
        void keepAnswered(uint64_t request);
        void keepingSawOwner(NativeWindow owner, bool own);
        void writeLatestAgain();
        void settleKeeping();
        // At the end: waits for the manager's answer a short while at most.
        void finishKeeping(std::function<void()> done);

        void catchClipboard();
        // GUI thread: one change of the clipboard's owner.
        void ownerChanged(NativeWindow owner);
        // GUI thread: a capture of what `owner` offers, after the capture's
        // wait; a capture already waiting reads `owner` instead.
        void scheduleCapture(NativeWindow owner);
        bool captureDue = false;    // GUI thread: a capture is waiting
        NativeWindow dueOwner = 0;  // GUI thread: the owner it reads
        // GUI thread: the read at the end of a capture's wait.
        void readAndQueue();
        // GUI thread: the read under way, which a later owner change ends.
        std::shared_ptr<ClipboardReading> reading;
        // GUI thread: the read under way, if any, is ended and counts as a
        // capture whose content could not be read.
        void supersedeReading();
        void queueRead(ClipboardRead read);
        // Capture queue: the capture step after the read.
        void processClipboard(ClipboardRead read);
        void storePending();
        void storeOne(const ClipboardRead& read);
        void store(const ClipboardRead& read);
    };

private:
    ClipboardManager();
    ~ClipboardManager() override;

    // Puts a stored clip on the clipboard; true when it was written. When
    // `content` is given, what was written is moved into it.
    bool putOnClipboard(const clipobj& clip, SelectionContent* content = nullptr);
    // A paste's content just put on the clipboard goes on PRIMARY too when
    // the paste key is Shift+Insert, which terminals answer with PRIMARY.
    // CLIPBOARD, its owner notices and the capture's reads are not touched.
    static void offerForPaste(SelectionContent content);
    void moveToTop(const clipobj& clip);

    std::shared_ptr<State> state_;
};

// The notification title for a clip set from another device.
std::string clipToastTitle(const clipobj& clip);
void showClipboardSetToast(const clipobj& clip);
