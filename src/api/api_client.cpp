/*
 * Carries the requests to the cloud service over libcurl. perform() is the blocking path: it
 * validates the request, sets up a new handle, builds the body, signs it, runs the transfer and
 * passes status and text to the reply object. send() runs the same path on a serial queue and
 * reports on fakeMainQueue(), while postBytes() posts a ready body without request or reply
 * objects. Each call has its own curl handle; the time limits are shared by the whole process and
 * read when a transfer is set up.
 */
#include "api/api_client.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "api/proxy_manager.h"
#include "api/transfer_limits.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"
#include "store/dbkeeper.h"

namespace {

// Atomic, so that a limit can be changed while another thread prepares a transfer. A transfer
// already set up keeps the values it was given.
std::atomic<int64_t> stallSeconds{60};
std::atomic<int64_t> requestSeconds{ApiClient::kRequestTimeLimit.count()};
std::atomic<int64_t> dataFileSeconds{ApiClient::kDataFileTimeLimit.count()};

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// curl does not copy a header list, so its owner has to live until the transfer has ended.
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

CurlHandle newHandle() {
    static std::once_flag once;
    // Global initialisation must be complete before the first handle is made, also when several
    // threads arrive here together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Whether a reply came from the API root: the URL that finally answered.
bool answeredByApiRoot(CURL* curl) {
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return false;
    return startsWithNoCase(effective, apiRootUrl());
}

int responseCode(CURL* curl) {
    // curl reports 0 when no response code was received; -1 means that the value could not be
    // read.
    long status = -1;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return -1;
    return static_cast<int>(status);
}

// The request body through consumeBodyCallback; an empty body is sent as
// empty, never read from anywhere else.
bool setBodyOptions(CURL* curl, OutgoingBody* body) {
    // The length is set twice because curl reads one option for POST and the other for an upload
    // (PUT), so this works before the method is known. curl keeps only the pointer to body, which
    // must outlive the transfer.
    const auto size = static_cast<curl_off_t>(body->text->size());
    return curl_easy_setopt(curl, CURLOPT_READFUNCTION, consumeBodyCallback) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_READDATA, body) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size) == CURLE_OK;
}

// GET is the default of a new handle, and DELETE changes only the verb of it. POST and PUT switch
// curl to sending, which then calls consumeBodyCallback.
bool setMethod(CURL* curl, HttpMethod method) {
    switch (method) {
        case HttpMethod::get: return true;
        case HttpMethod::post: return curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
        case HttpMethod::put: return curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L) == CURLE_OK;
        case HttpMethod::del: return curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
    }
    return false;
}

void report(const char* what, const std::string& detail) {
    std::printf("%s: %s\n", what, detail.c_str());
    // Flushed at once, so that a message is not held back when the output is a pipe.
    std::fflush(stdout);
}

}  // namespace

size_t appendBodyCallback(char* data, size_t size, size_t count, void* text) {
    const size_t bytes = size * count;
    auto* reply = static_cast<std::string*>(text);
    // The reply never grows past the limit, so the subtraction cannot wrap, while adding the sizes
    // could. With 10 bytes left, a piece of 10 is taken and one of 11 refused. Returning fewer
    // bytes than offered makes curl end the transfer with an error.
    if (bytes > transfer_limits::kMaxReplyBytes - reply->size()) {
        report("reply refused", "over " + std::to_string(transfer_limits::kMaxReplyBytes) + " bytes");
        return 0;
    }
    reply->append(data, bytes);
    return bytes;
}

size_t writeFileCallback(char* data, size_t size, size_t count, void* incoming) {
    auto* sink = static_cast<IncomingFile*>(incoming);
    const size_t bytes = size * count;
    // Needs written to be no more than limit from the start, or the subtraction would wrap to a
    // huge number.
    if (bytes > sink->limit - sink->written) {
        report("data file refused", "over " + std::to_string(sink->limit) + " bytes");
        return 0;
    }
    const size_t written = std::fwrite(data, 1, bytes, sink->file);
    // A short write, as on a full disk, is returned as it is, and curl stops because the count
    // differs from what it offered.
    sink->written += written;
    return written;
}

size_t consumeBodyCallback(char* buffer, size_t size, size_t count, void* outgoing) {
    auto* body = static_cast<OutgoingBody*>(outgoing);
    // Sends the body in pieces and remembers the place in sent. A body of 100 bytes with a buffer
    // of 64 goes out as 64, then 36; the next call returns 0, which tells curl that the body has
    // ended.
    const size_t bytes = std::min(size * count, body->text->size() - body->sent);
    if (bytes == 0) return 0;
    std::memcpy(buffer, body->text->data() + body->sent, bytes);
    body->sent += bytes;
    return bytes;
}

// The queue is serial, so requests given to send() run one at a time in the order they came.
// Direct calls of perform() do not pass through it.
ApiClient::ApiClient() : queue(dispatch_queue_create("iface", DISPATCH_QUEUE_SERIAL)), platform(platformName()) {}

ApiClient& ApiClient::instance() {
    // Never deleted, so work still queued while the process exits does not meet a destroyed
    // client.
    static ApiClient* const client = new ApiClient;
    return *client;
}

void ApiClient::setStallLimit(std::chrono::seconds limit) { stallSeconds.store(limit.count()); }
std::chrono::seconds ApiClient::stallLimit() { return std::chrono::seconds(stallSeconds.load()); }

void ApiClient::setTransferTimeLimits(std::chrono::seconds request, std::chrono::seconds dataFile) {
    requestSeconds.store(request.count());
    dataFileSeconds.store(dataFile.count());
}

// Call this after setTransferOptions(), which sets the same curl option to the request limit; the
// later value wins.
bool ApiClient::setDataFileTimeLimit(CURL* curl) {
    return curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(dataFileSeconds.load())) == CURLE_OK;
}

bool ApiClient::setTransferOptions(CURL* curl, const std::string& url, std::string* reply) {
    // Redirects and the transfer itself stay on https, and on http only when
    // the API root is http (a service on this machine).
    const char* protocols = startsWithNoCase(apiRootUrl(), "http://") ? "http,https" : "https";
    const std::string ca = caBundlePath().string();
    // An empty proxy means a direct connection, whatever the environment says.
    const std::string proxy = ProxyManager::instance().getProxy();
    // The chain stops at the first option curl refuses, and the callers then do not start the
    // transfer. curl copies the strings, so the locals may end here, but reply is kept as a
    // pointer and must outlive the transfer. The low-speed pair ends a transfer that stays under 1
    // byte per second for the stall limit, while CURLOPT_TIMEOUT bounds the whole transfer even
    // when data keeps moving.
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBodyCallback) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds.load())) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(requestSeconds.load())) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(transfer_limits::kMaxReplyBytes)) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    // With no bundle path the option is left alone and curl uses its own default certificates.
    if (ok && !ca.empty()) ok = curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK;
    return ok;
}

HeaderMap ApiClient::signedHeaders(const std::string& input, int kind) const {
    // Read once, because the signature covers the same time that is sent in "ts"; two readings
    // could differ and the two would not match.
    const int64_t ts = nowMillis();
    HeaderMap headers;
    headers["s"] = E2EEManager::signRequest(input, ts);
    headers["ts"] = std::to_string(ts);
    headers["sv"] = "0";
    // The kind tells what was signed: the callers here pass 1 for a body and 0 for a URL.
    headers["st"] = std::to_string(kind);
    headers["version"] = AppInfo::kVersion;
    headers["platform"] = platform;
    return headers;
}

curl_slist* ApiClient::toHeaderList(const HeaderMap& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // For curl, "name;" sends a header without a value, whereas "name:" with nothing after it
        // would leave the header out.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (!longer) {
            // A failed append leaves the list built so far untouched, so it has to be freed here.
            // The caller owns the list that is returned. An empty map gives null as well, which
            // callers take as a failure.
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return list;
}

curl_slist* ApiClient::makeHeaderList(const std::string& body, int kind) const {
    return toHeaderList(signedHeaders(body, kind));
}

// Null means that no usable exchange took place: an invalid request, a body that could not be
// built or a failed transfer. An HTTP error status still gives a reply object, so callers must
// look at its code too.
std::shared_ptr<clip::response::base> ApiClient::perform(const std::shared_ptr<clip::request::base>& request) {
    if (!request || !request->validate()) return nullptr;
    CurlHandle curl = newHandle();
    if (!curl) return nullptr;
    request->curl = curl.get();
    // Declared after the handle and so destroyed before it: the request never keeps a pointer to a
    // handle that has been cleaned up, whichever return is taken.
    struct Detach {
        clip::request::base& request;
        ~Detach() { request.curl = nullptr; }
    } detach{*request};

    // Kept in one string because the same text is both requested and, without a body, signed.
    const std::string url = request->url();
    std::string reply;
    if (!setTransferOptions(curl.get(), url, &reply)) return nullptr;

    // The body may carry secrets (a PIN digest): it is wiped once the
    // transfer has ended, whichever way.
    struct WipeBody {
        std::string& body;
        ~WipeBody() { wipeSecret(body); }
    } wipeBody{request->body};
    try {
        request->build_body();
    } catch (const clip::request::key_not_ready& e) {
        // The change mark stays in this case, unlike in the handler below, so the clip is still
        // marked as changed when a key is there.
        report("request body could not be built", e.what());
        return nullptr;
    } catch (const std::exception& e) {
        // The clip stays; only its change mark goes, so it is not offered again
        // until it changes.
        report("request body could not be built", e.what());
        if (!request->clip.invalid() && request->clip.change_timestamp > 0) dbkeeper::mark_pushed(request->clip);
        return nullptr;
    }

    // Must come after build_body(), since the signature covers the finished text. The body may not
    // change from here on, as curl reads it through a pointer during the transfer.
    const bool hasBody = !request->body.empty();
    HeaderList headers(makeHeaderList(hasBody ? request->body : url, hasBody ? 1 : 0));
    if (!headers || curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK) return nullptr;
    OutgoingBody outgoing{&request->body};
    if (!setBodyOptions(curl.get(), &outgoing)) return nullptr;
    if (!setMethod(curl.get(), request->method)) return nullptr;

    // A 4xx or 5xx answer also counts as CURLE_OK here, which is why the status is read
    // separately.
    if (curl_easy_perform(curl.get()) != CURLE_OK) return nullptr;
    const int status = responseCode(curl.get());
    std::shared_ptr<clip::response::base> response = request->make_response();
    if (!response) return nullptr;
    if (status == 401) {
        // Only a refusal of the token this device holds now, by the service
        // itself, signs the user out.
        const std::string& sent = request->sent_token();
        // If a request left with token A and the user has since signed in with token B, a late 401
        // for A leaves the new session alone.
        if (!sent.empty() && sent == AppInfo::userToken() && answeredByApiRoot(curl.get())) AppInfo::logout();
    }
    // Also runs after a sign-out, so the caller still gets the 401.
    response->receive(status, reply);
    return response;
}

void ApiClient::send(const std::shared_ptr<clip::request::base>& request, ApiCompletion completion) {
    // The block holds the request by shared pointer, so the caller may let go of it at once.
    dispatch_async(queue, [this, request, completion = std::move(completion)] {
        std::shared_ptr<clip::response::base> reply;
        try {
            reply = perform(request);
        } catch (const std::exception& e) {
            // Caught here because an exception must not leave a queue block. The reply stays null
            // and the completion still runs, with kNoReply.
            report("request failed", e.what());
        }
        dispatch_async(fakeMainQueue(), [completion, reply] {
            // A 0 says only that a reply arrived; whether the service accepted the request is in
            // the reply itself.
            if (completion) completion(reply, reply ? 0 : kNoReply);
        });
    });
}

CommonParams* ApiClient::makeCommonParams() {
    // Allocated with new and returned as a plain pointer: the caller takes ownership.
    auto* common = new CommonParams;
    common->set_user_token(AppInfo::userToken());
    common->set_device_token(AppInfo::deviceId());
    common->set_device_name(deviceName());
    common->set_device_type(platformName());
    common->set_version(AppInfo::kVersion);
    return common;
}

// Any status but 200 gives nullopt, while a 200 without content gives an empty string, so the two
// can be told apart. Unlike perform(), it neither signs the user out on a 401 nor wipes the body,
// which stays the caller's.
std::optional<std::string> ApiClient::postBytes(const std::string& method, const std::string& body) {
    if (body.empty()) return std::nullopt;
    CurlHandle curl = newHandle();
    if (!curl) return std::nullopt;
    std::string reply;
    OutgoingBody outgoing{&body};
    if (!setTransferOptions(curl.get(), apiRootUrl() + method + "/", &reply)) return std::nullopt;
    HeaderList headers(makeHeaderList(body, 1));
    if (!headers || curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
        !setBodyOptions(curl.get(), &outgoing) || !setMethod(curl.get(), HttpMethod::post))
        return std::nullopt;
    if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
    if (responseCode(curl.get()) != 200) return std::nullopt;
    return reply;
}
