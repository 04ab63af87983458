#include "ui/account/request_error.h"

#include "ui/desktop_hooks.h"

std::string requestErrorText(const std::string& prefix, int64_t number, RequestFailure kind) {
    return prefix + std::to_string(number) + static_cast<char>(kind);
}

void showRequestError(const std::string& prefix, int64_t number, RequestFailure kind) {
    showMessage(wxString::FromUTF8(requestErrorText(prefix, number, kind)));
}
