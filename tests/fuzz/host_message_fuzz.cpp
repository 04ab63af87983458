// Any bytes as the stream between the program and a plugin's helper, handed
// over in pieces whose size the first byte picks: every message read is
// re-encoded to the same bytes, and once the stream is broken it stays so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/host_messages.h"

using clip::plugin::host_message;
using clip::plugin::host_message_reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    host_message_reader reader;
    std::string consumed;
    bool broken = false;
    for (size_t at = 0; at < length && !broken; at += piece) {
        const size_t n = length - at < piece ? length - at : piece;
        reader.feed(bytes + at, n);
        host_message message;
        for (;;) {
            const host_message_reader::status status = reader.next(message);
            if (status == host_message_reader::status::incomplete) break;
            if (status == host_message_reader::status::broken) {
                broken = true;
                if (reader.next(message) != host_message_reader::status::broken) std::abort();
                break;
            }
            std::vector<std::string_view> fields(message.fields.begin(), message.fields.end());
            consumed += clip::plugin::encode_host_message(message.kind, fields);
        }
    }
    // What was read is exactly the start of the stream.
    if (std::string_view(bytes, length).substr(0, consumed.size()) != consumed) std::abort();
    return 0;
}
