/*
 * Answers the page's commands with short JSON replies. StartRequest screens the origin, settles
 * OPTIONS requests, looks the command up in a table and calls its start function, which copies the
 * headers it needs and queues a body that reads or changes the store. The bodies for favourite and
 * unsecret run between freeze and thaw, the one for delete between startLoading and stopLoading.
 * The first half of each pair is called before queueing, so every way out of such a body has to
 * call the second half and finish the reply.
 */
#include "search/api_web_view_handler.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include <wx/string.h>
#include <nlohmann/json.hpp>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "base/local_container.h"
#include "base/text.h"
#include "base/utils.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "search/page_requests.h"
#include "search/search_services.h"
#include "search/web_view_handlers.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"
#include "store/search_wrapper.h"

namespace {

using Reply = std::shared_ptr<WebReply>;

constexpr char kListType[] = "application/octet-stream; charset=utf-8";
// Codes of the change commands: done, no such stored clip, the service refused.
constexpr int kDone = 0;
constexpr int kNoClip = 1;
constexpr int kCloudFailed = 2;

// Clip text may hold bytes that are not valid UTF-8. The replace handler writes a replacement
// character for them, where the default handler would throw on the queue.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void finishCode(const Reply& reply, int code) { reply->finishText("{\"code\": " + std::to_string(code) + "}"); }

// A service may be unset, and calling an empty std::function throws, so an unset step is skipped.
void call(const std::function<void()>& step) {
    if (step) step();
}

// The stored clip of a hash from the page; absent for any other hash.
ReadResult storedClip(const std::string& file_hash, clipobj& clip) {
    clip.file_hash = file_hash;
    // Checked before the fetch, so header text that is no file hash never reaches the store.
    if (!isFileHash(file_hash)) return ReadResult::missing();
    return dbkeeper::fetch(clip);
}

// A change command whose clip could not be read changes nothing and fails as
// a request: the page says the operation failed and keeps what it shows.
void finishUnread(const Reply& reply) { reply->finishError(); }

// Takes the clip by value, because the content is overwritten with a preview meant for the row
// alone. Types starting with neither "text" nor "file" keep the content they came with.
nlohmann::json listEntry(clipobj clip) {
    if (clip.type.rfind("text", 0) == 0)
        clip.content = textPreview(clip, 24);
    else if (clip.type.rfind("file", 0) == 0)
        clip.content = shortText(clip.file_name, 24);
    return clip.to_json();
}

struct Command {
    // Runs on the GUI thread; queues the body.
    void (*start)(const WebRequest& request, const Reply& reply, dispatch_queue_t queue);
};

// An empty keyword pages through the stored clips, any other one through the search results.
// Without a list the page gets an empty array.
void lineClips(const WebRequest& request, const Reply& reply, dispatch_queue_t queue) {
    const auto page = headerNumber<int64_t>(request.header("line"));
    const std::string keyword = decodeKeyword(request.header("keyword"));
    const bool favourites = headerNumber<int32_t>(request.header("isFav")) == 1;
    // The body runs after this function has returned, so it captures values and the shared reply,
    // never the request itself.
    dispatch_async(queue, [reply, page, keyword, favourites] {
        const clipobj_list clips = keyword.empty() ? dbkeeper::get_clips(page, favourites)
                                                   : clip::Searchwrapper::searchLine(keyword, page, favourites);
        nlohmann::json list = nlohmann::json::array();
        if (clips)
            for (const clipobj& clip : *clips) list.push_back(listEntry(clip));
        reply->setContentType(kListType);
        reply->finishText(compact(list));
    });
}

// Picks the store or the search by the same keyword test as lineClips, so that the total belongs
// to the list being paged.
void totalLine(const WebRequest& request, const Reply& reply, dispatch_queue_t queue) {
    const std::string keyword = decodeKeyword(request.header("keyword"));
    const bool favourites = headerNumber<int32_t>(request.header("isFav")) == 1;
    dispatch_async(queue, [reply, keyword, favourites] {
        const int64_t pages =
            keyword.empty() ? dbkeeper::page_count(favourites) : clip::Searchwrapper::pageCount(keyword, favourites);
        reply->setContentType(kListType);
        reply->finishText("{\"total\": " + std::to_string(pages) + "}");
    });
}

void favourite(const WebRequest& request, const Reply& reply, dispatch_queue_t queue) {
    call(searchServices().freeze);
    const bool mark = headerNumber<int64_t>(request.header("favourite")) > 0;
    const std::string file_hash = request.header("file_hash");
    dispatch_async(queue, [reply, mark, file_hash] {
        clipobj clip;
        const ReadResult stored = storedClip(file_hash, clip);
        int code = kNoClip;
        if (stored.present()) {
            const int64_t now = nowSeconds();
            // The sign carries the mark and the size carries the time of the change: at second
            // 1700000000, marking stores 1700000000 and clearing stores -1700000000. Readers
            // therefore test for greater than zero, not for non-zero.
            clip.favourite = mark ? now : -now;
            FavouriteManager::setFavourite(clip.file_hash, clip.favourite);
            const auto& changed = searchServices().favouriteChanged;
            // A secret clip without a history_id is changed in the store but not announced.
            if (changed && !(clip.secert && clip.history_id.empty())) changed(clip);
            code = kDone;
        }
        // Thaws on all outcomes, also when the clip was absent or unreadable, to match the freeze
        // made before queueing.
        call(searchServices().thaw);
        if (stored.unreadable()) return finishUnread(reply);
        finishCode(reply, code);
    });
}

void unsecret(const WebRequest& request, const Reply& reply, dispatch_queue_t queue) {
    call(searchServices().freeze);
    const std::string file_hash = request.header("file_hash");
    dispatch_async(queue, [reply, file_hash] {
        clipobj clip;
        const ReadResult stored = storedClip(file_hash, clip);
        int code = kNoClip;
        if (stored.present()) {
            // The mark is cleared before runPushWorker is called, so that the call comes after the
            // change it may have to act on.
            dbkeeper::set_secret(clip, false);
            call(searchServices().runPushWorker);
            code = kDone;
        }
        call(searchServices().thaw);
        if (stored.unreadable()) return finishUnread(reply);
        finishCode(reply, code);
    });
}

// A clip without a history_id is removed at once. One that has it goes through cloudDelete first
// and is removed here only when that succeeds, so a refused delete leaves the stored clip in
// place.
void deleteClip(const WebRequest& request, const Reply& reply, dispatch_queue_t queue) {
    call(searchServices().startLoading);
    const std::string file_hash = request.header("file_hash");
    dispatch_async(queue, [reply, file_hash] {
        // The indicator stops before the page has its answer: a delete the
        // page sends next is not cut short by this one's stop.
        const auto done = [reply](int code) {
            call(searchServices().stopLoading);
            finishCode(reply, code);
        };
        clipobj clip;
        const ReadResult stored = storedClip(file_hash, clip);
        // Must come before the history_id test: a clip whose row could not be read may show an
        // empty history_id and would be taken for one that exists only here.
        if (stored.unreadable()) {
            call(searchServices().stopLoading);
            return finishUnread(reply);
        }
        if (stored.absent()) return done(kNoClip);
        if (clip.history_id.empty()) {
            clip.remove();
            return done(kDone);
        }
        const auto& cloudDelete = searchServices().cloudDelete;
        if (!cloudDelete) return done(kCloudFailed);
        // The completion may run after this body has returned, so it holds copies of the clip and
        // of done, and done keeps the reply alive until it is finished.
        cloudDelete(clip, [clip, done](bool ok) {
            if (ok) clip.remove();
            done(ok ? kDone : kCloudFailed);
        });
    });
}

void info(const WebRequest&, const Reply& reply, dispatch_queue_t queue) {
    dispatch_async(queue, [reply] {
        std::string folder = SettingsStore::instance().getString(SettingKeys::setting_generl_download_path);
        std::error_code error;
        // The error_code overload does not throw. A folder that is missing or cannot be examined
        // is reported to the page as "".
        if (!folder.empty() && !std::filesystem::is_directory(std::filesystem::path(folder), error)) folder.clear();
        const auto& drag = searchServices().dragSupported;
        reply->finishText(compact({{"download_path", folder}, {"support_drag", drag ? drag() : false}}));
    });
}

const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"line_clips", {lineClips}}, {"total_line", {totalLine}}, {"favourite", {favourite}},
        {"unsecret", {unsecret}},    {"delete", {deleteClip}},    {"info", {info}},
    };
    return table;
}

}  // namespace

// The cache name holds both n and the hash, as in "text_short_24_" followed by the hash, so
// previews of different lengths do not mix.
std::string textPreview(const clipobj& clip, int n) {
    if (clip.type.size() < 4 || clip.type.rfind("text", 0) != 0 || !isFileHash(clip.file_hash)) return {};
    const auto cache = previewsV1Path("text_short_" + std::to_string(n) + "_" + clip.file_hash);
    if (cache.empty()) return {};
    if (fileExists(cache)) return *localDecryptFile(cache);
    const std::string preview = shortText(*clipfile::read(clip), n);
    // An empty preview is not cached, so the next call tries the clip's data again.
    if (preview.empty()) return preview;
    const auto temporary = tmpPath(randomUuidString(), false);
    // Written under a temporary name and then renamed, so that no reader finds a half-written
    // cache file. A failure here costs only the cache: the preview is still returned.
    if (!localEncryptToFile(preview, temporary) || !renamePath(temporary, cache)) removePath(temporary, false);
    return preview;
}

// Serial, so bodies run one at a time in the order of their requests: a list asked for after a
// local delete is read when that delete is done.
ApiWebViewHandler::ApiWebViewHandler() : queue_(dispatch_queue_create("web_api_queue", DISPATCH_QUEUE_SERIAL)) {}

// Bodies still queued do not refer to this handler, since they captured only values and the reply.
ApiWebViewHandler::~ApiWebViewHandler() { dispatch_release(queue_); }

void ApiWebViewHandler::StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) {
    setCommonHeaders(*reply);
    if (!fromPageOrigin(request)) return refuse(*reply, 403);
    // A browser's preflight request does not carry the command header's value, so it is answered
    // before the lookup, with the common headers already set.
    if (wxString::FromUTF8(request.method).IsSameAs("options", false)) return reply->finishText("");
    const std::string name = request.header("command");
    const auto found = commands().find(name);
    if (found == commands().end()) {
        std::printf("Unknown command: %s\n", name.c_str());
        std::fflush(stdout);
        return reply->finishError();
    }
    found->second.start(request, reply, queue_);
}
