// The one client of the cloud service: JSON operations (perform, send),
// protocol-buffer posts (post) and the signed headers every request carries.
// Every transfer verifies the server's certificate, follows redirects only to
// http(s), and fails when it stalls, runs past its time limit or brings more
// than its size limit (transfer_limits.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "api/file_ops.h"
#include "api/request_base.h"
#include "compat/dispatch/dispatch.h"
#include "core/queues.h"
#include "protos/common.pb.h"

// The completion of a JSON operation: (reply, 0), or (null, -100000) when
// there was no reply. It runs on the "fake main queue".
using ApiCompletion = std::function<void(std::shared_ptr<clip::response::base>, int)>;

// Header name to value, in byte order of the names.
using HeaderMap = std::map<std::string, std::string>;

// Appends to the reply text (a std::string) while it stays within
// kMaxReplyBytes; past that it takes nothing and the transfer ends.
size_t appendBodyCallback(char* data, size_t size, size_t count, void* text);
// A data file on its way in, written while it stays within `limit` bytes.
struct IncomingFile {
    FILE* file;
    uint64_t limit;
    uint64_t written = 0;
};
// Writes to an IncomingFile; takes nothing past its limit, which ends the transfer.
size_t writeFileCallback(char* data, size_t size, size_t count, void* incoming);
// A request body on its way out: the text stays whole, so that it can be
// wiped once the transfer has ended.
struct OutgoingBody {
    const std::string* text;
    size_t sent = 0;
};
size_t consumeBodyCallback(char* buffer, size_t size, size_t count, void* outgoing);

class ApiClient {
public:
    static constexpr int kNoReply = -100000;
    static constexpr const char* kUserAgent = "Tessaly-Win/6.0.0";

    // Created on first use; never destroyed.
    static ApiClient& instance();

    // One JSON operation on the calling thread; null when there was no reply.
    // A 401 signs the user out only when the request carried the current user
    // token and was answered from the API root.
    std::shared_ptr<clip::response::base> perform(const std::shared_ptr<clip::request::base>& request);
    // perform() on "iface", one request after another in the order sent; the
    // completion runs exactly once, on the "fake main queue".
    void send(const std::shared_ptr<clip::request::base>& request, ApiCompletion completion);

    // A clip's data file to the object store named by an upload grant, packed
    // and encrypted as its type says. Null when nothing was posted; otherwise
    // the object store's status (a 401 there signs nobody out), or the
    // grant's status when that was not 200. A clip whose type has no "enc"
    // piece after its base type is refused before anything is sent, not even
    // the grant request: status 0.
    std::shared_ptr<clip::response::base> performUpload(const std::shared_ptr<clip::request::upload>& request);
    // A clip's data file from the service, unpacked in reverse order, checked
    // against its file hash and stored while the clip's row exists. Status -1
    // when the file was already here; null when the data could not be used,
    // also when it came to more than kMaxDataFileBytes.
    std::shared_ptr<clip::response::base> performDownload(const std::shared_ptr<clip::request::download>& request);
    // The two above on "iface"; the completion runs on the "fake main queue".
    void upload(const std::shared_ptr<clip::request::upload>& request, ApiCompletion completion);
    void download(const std::shared_ptr<clip::request::download>& request, ApiCompletion completion);

    // Posts the serialised message to the API root + its method + "/" and
    // parses the reply. Null for any status but 200 (a 401 signs nobody out)
    // and for an empty or unparsable 200 reply; then *status is left as is,
    // otherwise it becomes 200.
    template <class Request, class Reply>
    std::shared_ptr<Reply> post(Request request, int* status);
    // post() on "iface"; `done` then runs on the "fake main queue" with the
    // reply and the status (-1 unless 200).
    template <class Request, class Reply>
    void postThen(Request request, std::function<void(std::shared_ptr<Reply> reply, int status)> done);
    // The identity every protocol-buffer request carries; the caller hands it
    // to the message (set_allocated_common).
    static CommonParams* makeCommonParams();
    // The message a 200 reply's body holds; null for an empty body or one
    // that does not parse as a complete Reply.
    template <class Reply>
    static std::shared_ptr<Reply> readReply(const std::string& text);

    // The six signed headers for a body (kind 1) or a URL (kind 0).
    HeaderMap signedHeaders(const std::string& input, int kind) const;
    // One "name: value" line per entry ("name;" for an empty value); the
    // caller frees it with curl_slist_free_all. Null when out of memory.
    static curl_slist* toHeaderList(const HeaderMap& headers);
    curl_slist* makeHeaderList(const std::string& body, int kind) const;

    // The transfer options every transfer of the client shares: URL, reply
    // text, connect limit, redirects (http(s) only, http only when the API
    // root is http), user agent, certificate checks (with "config::ca_file"),
    // the stall limit, the request time limit, the reply size limit and the
    // proxy. False when the library refused one.
    static bool setTransferOptions(CURL* curl, const std::string& url, std::string* reply);

    // A transfer below 1 byte/s for this long fails; 60 s unless lowered.
    static void setStallLimit(std::chrono::seconds limit);
    static std::chrono::seconds stallLimit();
    // The longest a transfer may take, whatever its speed: a request (a whole
    // history's pull, about 30 MB, at 1 Mbit/s takes 4 minutes), and a
    // data-file upload or download (the largest, about 15 MB, at 100 kbit/s
    // takes 20 minutes). Lowered by tests.
    static constexpr std::chrono::seconds kRequestTimeLimit{300};
    static constexpr std::chrono::seconds kDataFileTimeLimit{1800};
    static void setTransferTimeLimits(std::chrono::seconds request, std::chrono::seconds dataFile);

    dispatch_queue_t queue;  // "iface"
    const std::string userAgent = kUserAgent;
    const std::string platform;

    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

private:
    ApiClient();

    // The data-file time limit in place of the request one.
    static bool setDataFileTimeLimit(CURL* curl);

    // The reply text of a 200 to a post of `body` to root + method + "/";
    // nothing for an empty body, a transfer error or another status.
    std::optional<std::string> postBytes(const std::string& method, const std::string& body);
};

template <class Request, class Reply>
std::shared_ptr<Reply> ApiClient::post(Request request, int* status) {
    std::string body;
    try {
        if (!request.SerializeToString(&body)) body.clear();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return nullptr;
    }
    const std::optional<std::string> text = postBytes(request.method(), body);
    if (!text) return nullptr;
    std::shared_ptr<Reply> reply = readReply<Reply>(*text);
    if (reply && status) *status = 200;
    return reply;
}

template <class Request, class Reply>
void ApiClient::postThen(Request request, std::function<void(std::shared_ptr<Reply> reply, int status)> done) {
    dispatch_async(queue, [this, request = std::move(request), done = std::move(done)] {
        int status = -1;
        std::shared_ptr<Reply> reply = post<Request, Reply>(request, &status);
        dispatch_async(fakeMainQueue(), [done, reply, status] { done(reply, status); });
    });
}

template <class Reply>
std::shared_ptr<Reply> ApiClient::readReply(const std::string& text) {
    if (text.empty()) return nullptr;
    auto reply = std::make_shared<Reply>();
    try {
        if (!reply->ParseFromString(text)) return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    return reply;
}
