// Any run of pieces as a transfer brings them in, kept by the client's reply
// text and data-file sinks: each piece taken whole while the total stays
// within the limit, none past it. The first two bytes give the limit; then
// each piece is a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/api_client.h"
#include "api/transfer_limits.h"

namespace {

// Filled once to just below the reply limit; each run only moves its end.
std::string reply;

std::string fileText(FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    reply.reserve(transfer_limits::kMaxReplyBytes);
    reply.assign(transfer_limits::kMaxReplyBytes - 0xffff, 'r');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t limit = data[0] | (data[1] << 8);
    const uint64_t filled = transfer_limits::kMaxReplyBytes - limit;
    reply.resize(filled, 'r');
    FILE* file = std::tmpfile();
    if (!file) std::abort();
    IncomingFile incoming{file, limit};
    std::string kept;
    for (size_t at = 2; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        std::string piece(reinterpret_cast<const char*>(data) + at + 1, length);
        at += 1 + length;
        const bool fits = kept.size() + length <= limit;
        const size_t expected = fits ? length : 0;
        if (appendBodyCallback(piece.data(), 1, length, &reply) != expected) std::abort();
        if (writeFileCallback(piece.data(), 1, length, &incoming) != expected) std::abort();
        if (fits) kept += piece;
        if (reply.size() != filled + kept.size() || incoming.written != kept.size()) std::abort();
    }
    if (reply.compare(filled, std::string::npos, kept) != 0 || fileText(file) != kept) std::abort();
    std::fclose(file);
    return 0;
}
