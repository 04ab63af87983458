// The bases of the cloud service's JSON operations: a request knows its verb,
// body, path and the common query of every operation URL; a reply reads the
// service's "code" and "msg". Each operation derives one class in
// clip::request and one in clip::response and overrides what differs.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "store/clipobj.h"

enum class HttpMethod : int32_t { get = 0, post = 1, put = 2, del = 3 };

namespace clip {

namespace response {

class base {
public:
    base() = default;
    virtual ~base() = default;

    // Reads "code" and "msg" from a reply body. False for text that is not
    // JSON (nothing changes) and for null, {} or []. A member of the wrong
    // type, or a top level that is not an object, throws; the client catches it.
    virtual bool parse(const std::string& text);
    // Takes a finished transfer: its status, and the body read by parse() for
    // a 200 or 402 with a body. A body whose reading throws a std::exception
    // keeps what was read before it; the exception goes no further.
    void receive(int32_t httpStatus, const std::string& body);

    static constexpr int32_t kUnread = -100000;

    nlohmann::json json;
    int32_t status = -1;     // HTTP status; -1 until a transfer completed
    int32_t code = kUnread;  // the reply's "code"; kUnread until read
    std::string msg;
};

// A member that counts: present and neither null nor an empty object or array.
const nlohmann::json* presentMember(const nlohmann::json& doc, const char* name);

}  // namespace response

namespace request {

// Thrown by build_body when the data key the body needs is not loaded at that
// moment: nothing is sent, and a clip keeps its change mark for a later try.
struct key_not_ready : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class base {
public:
    base();
    virtual ~base() = default;

    // The value percent-encoded; "" while no transfer handle is attached.
    virtual std::string escape(const std::string& value);
    // Fills `body`; may throw when the body cannot be built.
    virtual void build_body();
    // The API root, ending with "/".
    virtual std::string base_url();
    // base_url() and the operation's path.
    virtual std::string path();
    // path() and the common query; operations append "&name=value" pairs.
    virtual std::string url();
    virtual bool validate();
    virtual std::shared_ptr<response::base> make_response();

    // The user token that url() put into the query; "" when none.
    const std::string& sent_token() const { return sent_token_; }

    std::string device_token;
    std::string version;
    HttpMethod method = HttpMethod::get;
    std::string body;
    CURL* curl = nullptr;  // not owned; attached by the client for one transfer
    clipobj clip;

protected:
    // One "&name=value" pair with the value escaped.
    std::string pair(const char* name, const std::string& value);

private:
    std::string sent_token_;
};

}  // namespace request
}  // namespace clip

// Writes "this method should never be called!" on standard output.
void neverCalled();
