#include "capture/clipboard_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/mstream.h>
#include <wx/notifmsg.h>

#include "base/base64.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/image_utils.h"
#include "base/text.h"
#include "base/utils.h"
#include "capture/paste_helper.h"
#include "capture/private_hash.h"
#include "capture/sensitive_keyword_manager.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/clipboard_watch.h"
#include "platform/program_end.h"
#include "platform/uri_list.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/store_gate.h"
#include "sync/push_worker.h"

namespace {

const char* const kPrivateFormat = kPrivateHashFormat;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

wxString toWx(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// A copied file's content: only a regular file, and at most `limit` + 1 bytes,
// so that a pipe or an endless device file neither blocks nor fills memory.
// nullopt when the path is no regular file or cannot be read.
std::optional<std::string> readCopiedFile(const std::filesystem::path& path, int64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (static_cast<int64_t>(bytes.size()) <= limit) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(sizeof buffer), limit + 1 - static_cast<int64_t>(bytes.size())));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

ClipboardManager* ClipboardManager::instance() {
    static ClipboardManager* manager = new ClipboardManager();
    return manager;
}

ClipboardManager::ClipboardManager() : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("剪贴板监听")) {
    state_ = std::make_shared<State>();
    state_->queue = dispatch_queue_create("clipbaord queue", DISPATCH_QUEUE_SERIAL);
    const wxDataFormat privateFormat(kPrivateFormat);
    if (privateFormat.GetType() == wxDF_INVALID) {
        std::fputs("error to register clipboard format\n", stdout);
        std::fflush(stdout);
    }
    Hide();
    watchClipboardOwner([state = state_](NativeWindow owner) { state->ownerChanged(owner); });
    setEndStep([state = state_](std::function<void()> done) { state->finishKeeping(std::move(done)); });
    NotificationCenter::instance().addObserver(
        this, NotificationNames::data_incoming_ok, [this](std::shared_ptr<void> payload) {
            if (!SettingsStore::instance().getBool(SettingKeys::setting_generl_auto_set_clipboard, false)) return;
            auto hash = std::static_pointer_cast<std::string>(payload);
            CallAfter([this, hash] { applyIncomingClip(hash ? *hash : std::string()); });
        });
}

ClipboardManager::~ClipboardManager() {
    state_->windowAlive = false;
    NotificationCenter::instance().removeObserver(this, NotificationNames::data_incoming_ok);
}

void ClipboardManager::catchClipboard() { state_->catchClipboard(); }
std::string ClipboardManager::lastHash() { return state_->getLastHash(); }

void ClipboardManager::State::ownerChanged(NativeWindow owner) {
    // The content a read under way asks for is gone; the new owner's is read
    // by a capture of its own.
    supersedeReading();
    const bool own = ownChanges.isOwn(owner, ofClipboardManager);
    keepingSawOwner(owner, own);
    if (own) {
        ++ownChangesSkipped;
        return;
    }
    scheduleCapture(owner);
}

void ClipboardManager::State::catchClipboard() { scheduleCapture(clipboardOwner()); }

void ClipboardManager::State::scheduleCapture(NativeWindow owner) {
    // One capture waits at a time: a change during its wait only names the
    // owner it reads, so a burst of changes costs one read, made at most one
    // wait after the burst's first change however long the burst lasts.
    dueOwner = owner;
    if (captureDue) return;
    captureDue = true;
    // The wait runs on the GUI thread's own loop, which starts the read as it
    // ends; only the work after the read is handed to the capture queue.
    // Going through the capture queue and back for the read cost two more
    // hand-overs between threads, each a wake-up the scheduler may put off.
    callOnGuiThreadAfter(std::chrono::milliseconds(kCaptureDelayNs / 1000000), [self = shared_from_this()] {
        self->captureDue = false;
        self->readAndQueue();
    });
}

void ClipboardManager::State::readAndQueue() {
    supersedeReading();
    // An owner already replaced is not read as the next one's content: the
    // change to the next owner, reported or on its way, schedules its own read.
    if (clipboardOwner() != dueOwner) return;
    auto finished = std::make_shared<bool>(false);
    auto next = ClipboardReading::start(dueOwner, [self = shared_from_this(), finished](ClipboardRead read) {
        *finished = true;
        self->reading.reset();
        self->queueRead(std::move(read));
    });
    if (!*finished) reading = std::move(next);
}

void ClipboardManager::State::supersedeReading() {
    if (!reading) return;
    reading->cancel();
    reading.reset();
    queueRead(ClipboardRead{ClipboardRead::Kind::Unavailable});
}

void ClipboardManager::State::queueRead(ClipboardRead read) {
    auto held = std::make_shared<ClipboardRead>(std::move(read));
    dispatch_async(queue, [self = shared_from_this(), held] { self->processClipboard(std::move(*held)); });
}

std::string ClipboardManager::State::getLastHash() {
    std::lock_guard<std::mutex> guard(lastHashLock);
    return lastHash;
}

void ClipboardManager::State::setLastHash(const std::string& hash) {
    std::lock_guard<std::mutex> guard(lastHashLock);
    lastHash = hash;
}

void ClipboardManager::State::processClipboard(ClipboardRead read) {
    // While the store opens, what was read waits, in order, until it is open.
    if (!pending.empty() || storeGate::state() == storeGate::State::preparing) {
        pending.push_back(std::move(read));
        waiting = pending.size();
        if (pending.size() == 1)
            storeGate::whenSettled([self = shared_from_this()](storeGate::State) {
                dispatch_async(self->queue, [self] { self->storePending(); });
            });
        return;
    }
    storeOne(read);
}

void ClipboardManager::State::storePending() {
    std::vector<ClipboardRead> reads;
    reads.swap(pending);
    for (const ClipboardRead& read : reads) {
        storeOne(read);
        --waiting;
    }
}

void ClipboardManager::State::storeOne(const ClipboardRead& read) {
    // A store that cannot be opened gets nothing, data files included.
    if (storeGate::state() == storeGate::State::ready) {
        try {
            store(read);
        } catch (const std::exception&) {
        }
    }
    ++capturesRun;
}

void ClipboardManager::State::store(const ClipboardRead& read) {
    if (read.kind == ClipboardRead::Kind::Unavailable) return;
    clipobj clip;
    std::string data;

    switch (read.kind) {
        case ClipboardRead::Kind::Text:
            data = read.text;
            clip.type = textType(data);
            if (static_cast<int64_t>(data.size()) > kMaxClipSize) return;
            clip.secert = SensitiveKeywordManager::instance().isSensitive(data);
            break;
        case ClipboardRead::Kind::OwnImage: dbkeeper::set_timestamp(read.ownHash, nowSeconds()); break;
        case ClipboardRead::Kind::Image:
            clip.type = "image_png";
            data = read.imagePng;
            clip.content = read.imageThumbnail;
            clip.secert = SensitiveKeywordManager::instance().isSensitiveKind(1);
            break;
        case ClipboardRead::Kind::Files: {
            const std::filesystem::path& first = read.files.front();
            if (fileSize(first) > kMaxClipSize) return;
            const std::string extension = extensionOf(first);
            clip.file_name = first.filename().string();
            clip.type = extension.empty() ? "file_unknow" : "file_" + extension;
            const auto bytes = readCopiedFile(first, kMaxClipSize);
            if (bytes && static_cast<int64_t>(bytes->size()) > kMaxClipSize) return;
            if (bytes) data = *bytes;
            clip.secert = SensitiveKeywordManager::instance().isSensitiveKind(0);
            break;
        }
        default: break;
    }
    // A password manager's copy, marked for clipboard managers to leave alone.
    if (read.markedSecret && SensitiveKeywordManager::instance().isOn()) clip.secert = true;

    if (data.empty()) {
        setLastHash({});
        AppInfo::instance().clearLastClipHash();
        return;
    }
    clip.file_hash = md5Hex(data);
    if (clip.file_hash == getLastHash()) return;
    setLastHash(clip.file_hash);
    if (dbkeeper::is_latest(clip.file_hash)) return;
    if (AppInfo::instance().lastClipHash().hash == clip.file_hash) return;

    clip.file_size = static_cast<int64_t>(data.size());
    if (startsWith(clip.type, "text")) {
        clip.type += "+enc";
        clip.content = previewText(data, 256);
    } else if (startsWith(clip.type, "image")) {
        clip.type += "+zip+enc";
    } else if (startsWith(clip.type, "file")) {
        clip.type += "+zip+enc";
        clip.content = clip.file_name;
    }

    if (!clip.file_exist() && !clipfile::save(data, clip)) {
        // Copying the same content again tries once more.
        setLastHash({});
        std::printf("clip %s not stored: its data file could not be saved\n", clip.file_hash.c_str());
        std::fflush(stdout);
        return;
    }
    // The stored row is read and written back as one unit, so that a change
    // made to it meanwhile (a favourite mark) is not overwritten. A row that
    // could not be read is not written over with the copy's bare fields.
    bool readable = true;
    dbfetcher::instance().exec_unit([&](sqlite::database&) {
        if (dbkeeper::fetch(clip).unreadable()) {
            readable = false;
            return;
        }
        clip.timestamp = nowSeconds();
        dbkeeper::save(clip);
        dbkeeper::set_timestamp(clip.file_hash, clip.timestamp);
    });
    if (!readable) {
        setLastHash({});
        std::printf("clip %s not stored: its row could not be read\n", clip.file_hash.c_str());
        std::fflush(stdout);
        return;
    }
    // A full disk can refuse the row after the data file fitted: the store
    // prints its error and goes on. The clip then counts as not stored, so
    // that copying it again stores it; so does a row that could not be read back.
    if (!dbkeeper::exists(clip).present()) {
        setLastHash({});
        std::printf("clip %s not stored: its row could not be saved\n", clip.file_hash.c_str());
        std::fflush(stdout);
        return;
    }
    clip.set_local_file_ok(true);
    NotificationCenter::instance().post(NotificationNames::data_history_changed);
    dbkeeper::mark_changed(clip);
    AppInfo::instance().setLastClipHash(clip.file_hash, clip.timestamp);
    clipfile::remove_orphans(*dbkeeper::cleanup("history"));
    PushWorker::instance().run();
}

bool ClipboardManager::writeData(SelectionContent content) {
    auto kept = std::make_shared<const SelectionContent>(std::move(content));
    if (!takeSelection(Selection::Clipboard, *kept)) return false;
    state_->ownChanges.wrote(selectionOwnerWindow());
    // The desktop's clipboard manager is asked to keep the content after the
    // program ends; nothing waits for its answer.
    state_->keepWrite(std::move(kept));
    return true;
}

// While the store's check at start runs, the move waits behind it on the
// store's queue instead of holding up the window that pasted.
void ClipboardManager::moveToTop(const clipobj& clip) {
    dbfetcher::instance().exec_after_check([clip](sqlite::database&) {
        if (dbkeeper::is_latest(clip.file_hash)) return;
        dbkeeper::set_timestamp(clip.file_hash, nowSeconds());
        dbkeeper::mark_changed(clip);
        dispatch_async(fakeMainQueue(), [] { PushWorker::instance().run(); });
    });
}

namespace {
std::function<void()>& writtenSeam() {
    static std::function<void()> seam;
    return seam;
}
}  // namespace

void ClipboardManager::setWrittenSeam(std::function<void()> seam) { writtenSeam() = std::move(seam); }

void ClipboardManager::setClipboard(const clipobj& clip) {
    SelectionContent written;
    if (!putOnClipboard(clip, &written)) return;
    offerForPaste(std::move(written));
    moveToTop(clip);
}

void ClipboardManager::offerForPaste(SelectionContent content) {
    if (PasteHelper::instance().usesShiftInsert()) offerOnPrimary(std::move(content));
}

bool ClipboardManager::putOnClipboard(const clipobj& clip, SelectionContent* content) {
    if (clip.type.size() < 4) return false;
    SelectionContent offered;
    if (startsWith(clip.type, "text")) {
        auto bytes = clipfile::read(clip);
        if (!bytes || bytes->empty()) return false;
        offered = {SelectionContent::Kind::Text, std::move(*bytes), {}, {}};
    } else if (startsWith(clip.type, "image")) {
        auto bytes = clipfile::read(clip);
        if (!bytes || bytes->empty()) return false;
        // Only an image that can be read is offered.
        wxImage image;
        wxMemoryInputStream stream(bytes->data(), bytes->size());
        if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return false;
        // Marked with its clip's hash, so that the capture knows it again.
        offered = {SelectionContent::Kind::Image, std::move(*bytes), {}, clip.file_hash};
    } else if (startsWith(clip.type, "file")) {
        const std::filesystem::path path = clipfile::export_file(clip);
        if (path.empty() || !fileExists(path)) return false;
        offered = {SelectionContent::Kind::Files, {}, {path}, {}};
    } else {
        return false;
    }
    offered.secret = clip.secert;
    std::optional<SelectionContent> forPaste;
    if (content != nullptr) {
        forPaste = offered;
        forPaste->clipHash.clear();
    }
    if (!writeData(std::move(offered))) return false;
    if (forPaste) *content = std::move(*forPaste);
    if (writtenSeam()) writtenSeam()();
    return true;
}

void ClipboardManager::setText(std::string text) {
    if (text.empty()) return;
    if (writeData({SelectionContent::Kind::Text, text, {}, {}}))
        offerForPaste({SelectionContent::Kind::Text, std::move(text), {}, {}});
}

void ClipboardManager::applyIncomingClip(const std::string& fileHash) {
    if (fileHash.empty()) return;
    if (!dbkeeper::is_latest(fileHash)) return;
    clipobj clip;
    clip.file_hash = fileHash;
    if (dbkeeper::fetch(clip).unreadable()) return;
    // It is the newest row: it goes on the clipboard where it is. The move to
    // the top would look again after the write, and a newer arrival stored
    // meanwhile would have this older one jump above it with the time of now.
    putOnClipboard(clip);
    showClipboardSetToast(clip);
}

std::string clipToastTitle(const clipobj& clip) {
    if (clip.type.size() < 4) return {};
    if (startsWith(clip.type, "file")) return shortText(clip.file_name, 12);
    if (startsWith(clip.type, "image")) return "[图片]";
    if (startsWith(clip.type, "text")) {
        const auto bytes = clipfile::read(clip);
        return shortText(bytes ? *bytes : std::string(), 12);
    }
    return {};
}

void showClipboardSetToast(const clipobj& clip) {
    wxNotificationMessage toast(toWx(clipToastTitle(clip)), wxString::FromUTF8("已设置剪贴板内容"), nullptr,
                                wxICON_INFORMATION);
    if (startsWith(clip.type, "image")) {
        const std::string bytes = base64DecodeOrEmpty(clip.content);
        if (!bytes.empty()) {
            wxMemoryInputStream stream(bytes.data(), bytes.size());
            wxImage image;
            if (image.LoadFile(stream, wxBITMAP_TYPE_ANY) && image.IsOk()) {
                wxIcon icon;
                icon.CopyFromBitmap(wxBitmap(image));
                toast.SetIcon(icon);
            }
        }
    }
    toast.Show(wxNotificationMessage::Timeout_Auto);
}
