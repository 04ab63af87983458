/*
 * Sorts the end of a request into success or one kind of failure, and shows a failure as prefix,
 * number and letter.
 */
#include "ui/account/request_error.h"

#include "api/api_client.h"
#include "api/request_base.h"
#include "ui/desktop_hooks.h"

RequestOutcome requestOutcome(const std::shared_ptr<clip::response::base>& reply, int code) {
    // A missing reply with code 0 would otherwise show 0, so kNoReply stands in; a nonzero code is
    // kept.
    if (!reply || code != 0) return {false, code != 0 ? code : ApiClient::kNoReply, RequestFailure::NoReply};
    if (reply->status != 200) return {false, reply->status, RequestFailure::HttpStatus};
    if (reply->code != 0) return {false, reply->code, RequestFailure::ReplyCode};
    return {true, 0, RequestFailure::ReplyCode};
}

std::string requestErrorText(const std::string& prefix, int64_t number, RequestFailure kind) {
    return prefix + std::to_string(number) + static_cast<char>(kind);
}

void showRequestError(const std::string& prefix, int64_t number, RequestFailure kind) {
    showMessage(wxString::FromUTF8(requestErrorText(prefix, number, kind)));
}
