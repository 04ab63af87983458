#include "plugins/host_messages.h"

namespace clip::plugin {
namespace {

void putLength(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t getLength(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

std::string encode_host_message(char kind, const std::vector<std::string_view>& fields) {
    size_t body = 1;
    for (std::string_view field : fields) {
        if (field.size() > kMaxHostMessage) return {};
        body += 4 + field.size();
        if (body > kMaxHostMessage) return {};
    }
    std::string out;
    out.reserve(4 + body);
    putLength(out, static_cast<uint32_t>(body));
    out.push_back(kind);
    for (std::string_view field : fields) {
        putLength(out, static_cast<uint32_t>(field.size()));
        out.append(field);
    }
    return out;
}

std::string_view cut_at_character(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The first byte left out continues a sequence: the sequence goes too. A
    // sequence is at most four bytes long.
    size_t end = max_bytes;
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80; ++back) --end;
    return text.substr(0, end);
}

bool decode_host_message(std::string_view body, host_message& out) {
    out.kind = 0;
    out.fields.clear();
    if (body.empty()) return false;
    out.kind = body[0];
    size_t at = 1;
    while (at < body.size()) {
        if (body.size() - at < 4) return false;
        const uint32_t length = getLength(body, at);
        at += 4;
        if (length > body.size() - at) return false;
        out.fields.emplace_back(body.substr(at, length));
        at += length;
    }
    return true;
}

void host_message_reader::feed(const char* bytes, size_t size) {
    if (broken_) return;
    // What was read already goes before the buffer grows again.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes, size);
}

host_message_reader::status host_message_reader::next(host_message& out) {
    if (broken_) return status::broken;
    const size_t available = buffer_.size() - start_;
    if (available < 4) return status::incomplete;
    const uint32_t length = getLength(buffer_, start_);
    if (length == 0 || length > kMaxHostMessage) {
        broken_ = true;
        return status::broken;
    }
    if (available - 4 < length) return status::incomplete;
    if (!decode_host_message(std::string_view(buffer_).substr(start_ + 4, length), out)) {
        broken_ = true;
        return status::broken;
    }
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return status::ready;
}

}  // namespace clip::plugin
