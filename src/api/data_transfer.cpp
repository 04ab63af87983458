// ApiClient's transfers of clip data files.
#include <cstdio>

#include "api/api_client.h"
#include "api/transfer_limits.h"
#include "api/zip_utils.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "base/local_container.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"

namespace {

// These deleters let each early return of the transfers free its curl objects. Locals die in
// reverse order of declaration, so the handle, declared first, outlives the form and header list
// it was given.
struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FormCleanup {
    void operator()(curl_mime* form) const { curl_mime_free(form); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// True for a sealed clip that names no key; both transfers then give up before any data file
// moves.
bool needsKey(const clipobj& clip) { return clip.sealed() && clip.key_hash.empty(); }

// Gives -1 when curl cannot report a status, so that value never stands for an HTTP answer.
int responseCode(CURL* curl) {
    long status = -1;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return -1;
    return static_cast<int>(status);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Clears the request's pointer to the curl handle on every way out. It must be declared after the
// CurlHandle, so that the pointer is gone before the handle is freed.
struct Detach {
    clip::request::base& request;
    ~Detach() { request.curl = nullptr; }
};

// The download's temporary file goes whichever way the download ends.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() { removePath(path, false); }
};

}  // namespace

// Gets the grant first, then packs the data into a staging file and posts that as a multipart
// form. It blocks the calling thread for both transfers; upload() is the queued form.
std::shared_ptr<clip::response::base> ApiClient::performUpload(const std::shared_ptr<clip::request::upload>& request) {
    if (!request || !request->validate()) return nullptr;
    const clipobj& clip = request->clip;
    // Clip content leaves this device only end-to-end encrypted.
    if (!clip.sealed()) {
        // A reply object rather than null, so upload() passes the completion code 0 with it, not
        // kNoReply.
        auto refused = std::make_shared<clip::response::upload>();
        refused->status = 0;
        return refused;
    }
    // The hash becomes part of the file paths below, so its form is checked before any path is
    // built.
    if (!isFileHash(clip.file_hash)) return nullptr;
    const std::filesystem::path source =
        clip.favourite > 0 ? favouritePath(clip.file_hash) : filesV1Path(clip.file_hash);
    std::error_code ec;
    // With the error_code overload a failed check does not throw; it reads as a missing file, and
    // the clip is marked as having no local file.
    if (!std::filesystem::exists(source, ec)) {
        clip.set_local_file_ok(false);
        return nullptr;
    }

    auto grantRequest = std::make_shared<clip::request::get_upload_token>();
    grantRequest->clip = clip;
    const auto grant = std::dynamic_pointer_cast<clip::response::get_upload_token>(perform(grantRequest));
    if (!grant) return nullptr;
    if (grant->status != 200) {
        auto reply = std::make_shared<clip::response::upload>();
        reply->status = grant->status;
        return reply;
    }
    // The grant comes from the service; its host must be a web address.
    if (!startsWith(grant->host, "https://") && !startsWith(grant->host, "http://")) return nullptr;

    CurlHandle curl(curl_easy_init());
    if (!curl || needsKey(clip)) return nullptr;

    // Bytes are always sent from a staging file, never from the stored file.
    std::filesystem::path current = zipsPath(clip.file_hash);
    // The stored file goes through localDecryptFile first, so the tags below work on its result
    // and not on the raw file.
    const auto plain = localDecryptFile(source);
    if (!plain) return nullptr;
    std::string bytes = *plain;
    // Tags apply in their listed order, and the last packing tag decides the staging path. For
    // "zip" then "enc" the bytes are zipped, then encrypted, and land under encsPath. Other tags
    // change nothing. performDownload walks the same list backwards.
    for (const std::string& tag : clip.type_tags()) {
        if (tag == "zip") {
            bytes = *zipBuffer(bytes);
            current = zipsPath(clip.file_hash);
        } else if (tag == "enc") {
            // A failed or empty encryption ends the upload here, so the unencrypted bytes are
            // never written to the staging file or posted in its place.
            const auto sealed = E2EEManager::instance().encryptFileData(bytes);
            if (!sealed || sealed->empty()) return nullptr;
            bytes = *sealed;
            current = encsPath(clip.enc_name());
        }
    }
    if (bytes.empty() || !writeFile(bytes, current)) return nullptr;

    request->curl = curl.get();
    Detach detach{*request};
    std::string reply;
    // The order matters because a later option replaces an earlier one: the shared options come
    // first, then the data-file time limit and the 20 s connect limit override theirs.
    if (!setTransferOptions(curl.get(), grant->host, &reply) || !setDataFileTimeLimit(curl.get()) ||
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L) != CURLE_OK)
        return nullptr;

    std::unique_ptr<curl_mime, FormCleanup> form(curl_mime_init(curl.get()));
    if (!form) return nullptr;
    // These fields carry the grant's authorisation, so this post has no signed headers. The
    // success_action_status field makes the store answer a successful post with 200 instead of its
    // usual 204.
    const std::pair<const char*, std::string> parts[] = {
        {"key", grant->key},           {"policy", grant->policy},           {"success_action_status", "200"},
        {"callback", grant->callback}, {"OSSAccessKeyID", grant->accessid}, {"signature", grant->signature},
    };
    bool formed = true;
    // After one failure `formed` stays false, so a single check below covers all the parts. curl
    // copies each value, and the explicit size keeps any zero bytes in it.
    for (const auto& [name, value] : parts) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        formed = formed && part && curl_mime_name(part, name) == CURLE_OK &&
                 curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
    }
    // The file has to be the last part, since object stores ignore form fields that follow it.
    // curl reads it from disk during the transfer, so the staging file must stay in place until
    // curl_easy_perform returns.
    curl_mimepart* filePart = curl_mime_addpart(form.get());
    formed = formed && filePart && curl_mime_name(filePart, "file") == CURLE_OK &&
             curl_mime_filedata(filePart, current.c_str()) == CURLE_OK;
    // An empty "Expect:" stops curl from adding its own, so the body goes out without waiting for
    // a "100 Continue".
    HeaderList headers(curl_slist_append(nullptr, "Expect:"));
    if (!formed || !headers || curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get()) != CURLE_OK ||
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK)
        return nullptr;
    if (curl_easy_perform(curl.get()) != CURLE_OK) return nullptr;
    auto response = std::make_shared<clip::response::upload>();
    // A refusal by the object store says nothing about the user's token.
    response->status = responseCode(curl.get());
    return response;
}

// Receives into a temporary file, undoes the packing in memory, and stores the result only after
// the hash check. A non-null reply can carry any status, so callers must look at it and not just
// at the pointer.
std::shared_ptr<clip::response::base> ApiClient::performDownload(
    const std::shared_ptr<clip::request::download>& request) {
    if (!request || !request->validate()) return nullptr;
    if (!isFileHash(request->clip.file_hash)) return nullptr;
    std::error_code ec;
    // A file already in place ends the call without a transfer, and the clip is marked as having
    // its local file.
    if (std::filesystem::exists(filesV1Path(request->clip.file_hash), ec)) {
        request->clip.set_local_file_ok(true);
        return std::make_shared<clip::response::download>();
    }
    CurlHandle curl(curl_easy_init());
    if (!curl || needsKey(request->clip)) return nullptr;

    request->curl = curl.get();
    Detach detach{*request};
    // Built once, so that the signed headers cover exactly the URL that is requested.
    const std::string url = request->url();
    std::string unused;
    HeaderList headers(makeHeaderList(url, 0));
    // The size option lets curl refuse a file whose announced length is too large. A length that
    // is not announced is caught by writeFileCallback, which counts the bytes as they arrive.
    if (!headers || !setTransferOptions(curl.get(), url, &unused) || !setDataFileTimeLimit(curl.get()) ||
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(transfer_limits::kMaxDataFileBytes)) != CURLE_OK)
        return nullptr;

    const RemoveOnExit temporary{tmpPath(randomUuidString(), false)};
    IncomingFile incoming{std::fopen(temporary.path.c_str(), "wb"), transfer_limits::kMaxDataFileBytes};
    if (!incoming.file) return nullptr;
    // Replaces the text target that setTransferOptions installed, so it must come after that call;
    // `unused` then stays empty.
    if (curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFileCallback) != CURLE_OK ||
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &incoming) != CURLE_OK) {
        std::fclose(incoming.file);
        return nullptr;
    }
    const CURLcode result = curl_easy_perform(curl.get());
    // Closed before the result is looked at, so no path leaks the file. fclose also flushes, so
    // its failure means that the data on disk may be incomplete.
    const bool closed = std::fclose(incoming.file) == 0;
    if (result != CURLE_OK || !closed) return nullptr;

    auto response = std::make_shared<clip::response::download>();
    response->status = responseCode(curl.get());
    // Signs out only if the refused token is still the current one and the last URL after
    // redirects lies under the API root. If the user signed in again during the transfer, the
    // tokens differ and the new session stays.
    if (response->status == 401) {
        const std::string& sent = request->sent_token();
        char* effective = nullptr;
        const bool fromRoot = curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
                              effective && startsWith(effective, apiRootUrl());
        if (!sent.empty() && sent == AppInfo::userToken() && fromRoot) AppInfo::logout();
    }
    // For any other status the temporary file holds no clip data, so only the status is passed on.
    if (response->status != 200) return response;

    const auto received = readFile(temporary.path);
    std::string bytes = received ? *received : std::string();
    const std::vector<std::string> tags = request->clip.type_tags();
    // Undoes the upload's steps from last to first: for "zip" then "enc" it decrypts, then unzips.
    // A failed decryption leaves `bytes` empty, which ends the loop and is rejected below.
    for (auto tag = tags.rbegin(); tag != tags.rend() && !bytes.empty(); ++tag) {
        if (*tag == "enc") {
            const auto opened = E2EEManager::instance().decryptFileData(bytes);
            bytes = opened ? *opened : std::string();
        } else if (*tag == "zip") {
            bytes = *unzipBuffer(bytes);
        }
    }
    // Data that is not what the clip's hash names is never stored.
    if (bytes.empty() || md5Hex(bytes) != request->clip.file_hash) return nullptr;
    // A copy, so that the fetch below does not overwrite the clip in the caller's request.
    clipobj clip = request->clip;
    // Data is kept only for a row known to be here: for a row that could not
    // be read nothing is written, and a clip still held is offered again.
    if (dbkeeper::exists(clip).present()) {
        // A row that could not be read leaves the clip as the request knew
        // it: the data matches its hash either way.
        dbkeeper::fetch(clip);
        // The clip is reported as arrived only once its data has been saved. The 200 reply is
        // returned either way, so it does not prove that a file was stored.
        if (clipfile::save(bytes, clip)) clip.incoming_ok();
    }
    return response;
}

// The lambda holds the request, keeping it alive until the transfer ends. A std::exception is
// caught and leaves `reply` null, so the completion still runs, with kNoReply.
void ApiClient::upload(const std::shared_ptr<clip::request::upload>& request, ApiCompletion completion) {
    dispatch_async(queue, [this, request, completion = std::move(completion)] {
        std::shared_ptr<clip::response::base> reply;
        try {
            reply = performUpload(request);
        } catch (const std::exception& e) {
            std::printf("upload failed: %s\n", e.what());
        }
        dispatch_async(fakeMainQueue(), [completion, reply] {
            if (completion) completion(reply, reply ? 0 : kNoReply);
        });
    });
}

// Same scheme as upload(), on the same queue. Code 0 means only that there is a reply; a 404, for
// example, also arrives with code 0.
void ApiClient::download(const std::shared_ptr<clip::request::download>& request, ApiCompletion completion) {
    dispatch_async(queue, [this, request, completion = std::move(completion)] {
        std::shared_ptr<clip::response::base> reply;
        try {
            reply = performDownload(request);
        } catch (const std::exception& e) {
            std::printf("download failed: %s\n", e.what());
        }
        dispatch_async(fakeMainQueue(), [completion, reply] {
            if (completion) completion(reply, reply ? 0 : kNoReply);
        });
    });
}
