// Any bytes as the reply to one of the cloud service's JSON operations that
// only read their reply (no store involved). The first byte picks the
// operation and the HTTP status; the rest is the body, taken as the client
// takes a finished transfer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api/account_ops.h"
#include "api/file_ops.h"
#include "api/key_ops.h"
#include "api/push_ops.h"
#include "fuzz_checks.h"
#include "fuzz_home.h"

namespace {

std::shared_ptr<clip::response::base> makeReply(int kind) {
    using namespace clip::response;
    switch (kind) {
        case 0: return std::make_shared<base>();
        case 1: return std::make_shared<init>();
        case 2: return std::make_shared<sync_pbk>();
        case 3: return std::make_shared<login>();
        case 4: return std::make_shared<registor>();
        case 5: return std::make_shared<forget_pwd>();
        case 6: return std::make_shared<zero_get>();
        case 7: return std::make_shared<get_upload_token>();
        case 8: return std::make_shared<check_update>();
        case 9: return std::make_shared<push_get>();
        default: return std::make_shared<favourite_set>();
    }
}

constexpr int kKinds = 11;
constexpr int32_t kStatuses[] = {200, 402, 401, 500};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    norvane::fuzz::makeHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int kind = data[0] % kKinds;
    const int32_t status = kStatuses[(data[0] / kKinds) % 4];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::shared_ptr<clip::response::base> reply = makeReply(kind);
    try {
        reply->receive(status, body);
    } catch (...) {
        std::abort();  // the client lets nothing out of a reply's reading
    }
    if (reply->status != status) std::abort();
    // A status without a body to read, or a body that is not JSON, reads nothing.
    const bool read = (status == 200 || status == 402) && !body.empty() &&
                      !nlohmann::json::parse(body, nullptr, false).is_discarded();
    if (!read && (reply->code != -100000 || !reply->msg.empty() || !reply->json.is_null())) std::abort();

    // A sign-in reply that says yes carries a token and a numeric user id.
    if (const auto* signIn = dynamic_cast<const clip::response::login*>(reply.get())) {
        if (signIn->code == 0 && (signIn->token.empty() || !norvane::fuzz::decimal(signIn->user_id))) std::abort();
    }
    return 0;
}
