/*
 * Turns messages into bytes and back: a four-byte body length, then the body, which is a kind byte
 * and, for each field, a four-byte length and its bytes. One table of limits per kind serves
 * encoder, decoder and stream reader, so both directions hold to the same field counts and sizes.
 * The reader takes bytes in whatever pieces they arrive: its owner calls next until it says
 * incomplete, then feeds more. A broken reader stays broken, since no later message boundary can
 * be trusted.
 */
#include "plugins/host_messages.h"

namespace clip::plugin {
namespace {

// Least significant byte first on every machine: 300 becomes 2c 01 00 00.
void putLength(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t getLength(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended over the
    // higher bits.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// A body of the kind byte, `fields` lengths and `bytes` of fields.
constexpr uint32_t largest(size_t fields, size_t bytes) { return static_cast<uint32_t>(1 + 4 * fields + bytes); }

}  // namespace

host_kind_limits limits_of(char kind) {
    switch (kind) {
        case host_kind::describe:
        case host_kind::load: return {1, largest(1, kMaxHostFolder)};
        case host_kind::run: return {1, kMaxHostMessage};
        case host_kind::described:
            return {7, largest(7, 1 + 3 * kMaxPluginInfoField + kMaxPluginDescription + kMaxPluginBundleId +
                                      kMaxHostReason)};
        case host_kind::loaded: return {3, largest(3, 2 + kMaxHostReason)};
        case host_kind::open_url: return {1, largest(1, kMaxOpenUrl)};
        case host_kind::result: return {3, kMaxHostMessage};
        // Zero fields marks an unknown kind; the callers test for it.
        default: return {};
    }
}

std::string encode_host_message(char kind, const std::vector<std::string_view>& fields) {
    const host_kind_limits limits = limits_of(kind);
    if (limits.fields == 0 || fields.size() != limits.fields) return {};
    size_t body = 1;
    for (std::string_view field : fields) {
        // Checked before the addition, so that a huge field cannot wrap body round.
        if (field.size() > limits.largest) return {};
        body += 4 + field.size();
        if (body > limits.largest) return {};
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
    // With a limit of 3, "a" followed by e2 82 ac is cut to "a": end steps back from ac over 82
    // and stops at e2, which starts the sequence.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80; ++back) --end;
    return text.substr(0, end);
}

// On false, out may hold the kind and the fields read so far.
bool decode_host_message(std::string_view body, host_message& out) {
    out.kind = 0;
    out.fields.clear();
    if (body.empty()) return false;
    out.kind = body[0];
    const host_kind_limits limits = limits_of(out.kind);
    if (limits.fields == 0 || body.size() > limits.largest) return false;
    size_t at = 1;
    while (at < body.size()) {
        if (out.fields.size() == limits.fields) return false;
        if (body.size() - at < 4) return false;
        const uint32_t length = getLength(body, at);
        at += 4;
        // Compared with the bytes left, as at + length might overflow where size_t is 32 bits.
        if (length > body.size() - at) return false;
        out.fields.emplace_back(body.substr(at, length));
        at += length;
    }
    return out.fields.size() == limits.fields;
}

void host_message_reader::feed(const char* bytes, size_t size) {
    if (broken_) return;
    // What was read already goes before the buffer grows again.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // Waiting until half the buffer is spent saves moving the rest after each small message.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes, size);
}

host_message_reader::status host_message_reader::next(host_message& out) {
    if (broken_) return status::broken;
    const size_t available = buffer_.size() - start_;
    if (available < 4) return status::incomplete;
    // The length and the kind say whether the body may be taken at all.
    const uint32_t length = getLength(buffer_, start_);
    if (length == 0) {
        broken_ = true;
        return status::broken;
    }
    if (available < 5) return status::incomplete;
    const host_kind_limits limits = limits_of(buffer_[start_ + 4]);
    if (limits.fields == 0 || length > limits.largest) {
        broken_ = true;
        return status::broken;
    }
    if (available - 4 < length) return status::incomplete;
    if (!decode_host_message(std::string_view(buffer_).substr(start_ + 4, length), out)) {
        broken_ = true;
        return status::broken;
    }
    // Moved only past a whole message; an incomplete one is looked at again from its length.
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return status::ready;
}

}  // namespace clip::plugin
