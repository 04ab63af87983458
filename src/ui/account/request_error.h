// The error box of a cloud request that failed in the account, data-safe and
// settings windows. GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace clip::response {
class base;
}

// Where the failure came from, and so which number is shown.
enum class RequestFailure : char {
    NoReply = 'l',     // the completion's code (-100000: no reply)
    HttpStatus = 'n',  // an HTTP status other than 200
    ReplyCode = 'b',   // a 200 whose reply code is not 0
};

// How a cloud request ended, read first reason first: no reply, then an HTTP
// status other than 200, then a reply code other than 0.
struct RequestOutcome {
    bool ok = false;
    int64_t number = 0;  // what the box shows for a failure
    RequestFailure kind = RequestFailure::NoReply;
};
RequestOutcome requestOutcome(const std::shared_ptr<clip::response::base>& reply, int code);

// The text of the box: the prefix, the number in decimal and the letter, with
// nothing in between ("错误代码: -100000l").
std::string requestErrorText(const std::string& prefix, int64_t number, RequestFailure kind);

// Shows that text in a message box: default caption, OK, centred, no parent.
void showRequestError(const std::string& prefix, int64_t number, RequestFailure kind);
