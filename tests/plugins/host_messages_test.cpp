// The messages between the program and a plugin's helper: what a reader takes
// and what it refuses, and that a refusal costs no more than the message's
// header or its kind's share of fields.
#include "plugins/host_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using clip::plugin::decode_host_message;
using clip::plugin::encode_host_message;
using clip::plugin::host_message;
using clip::plugin::host_message_reader;
using clip::plugin::kMaxHostMessage;
namespace kind = clip::plugin::host_kind;
using Status = host_message_reader::status;

void putLength(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A message framed as the format says, whatever its kind and fields.
std::string rawBody(char what, const std::vector<std::string>& fields) {
    std::string body(1, what);
    for (const std::string& field : fields) {
        putLength(body, static_cast<uint32_t>(field.size()));
        body += field;
    }
    return body;
}

std::string rawMessage(char what, const std::vector<std::string>& fields) {
    const std::string body = rawBody(what, fields);
    std::string out;
    putLength(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// Only the length and the kind of a message.
std::string header(char what, uint32_t length) {
    std::string out;
    putLength(out, length);
    out.push_back(what);
    return out;
}

Status readOnce(const std::string& bytes, host_message& out) {
    host_message_reader reader;
    reader.feed(bytes.data(), bytes.size());
    return reader.next(out);
}

struct KindCase {
    char what;
    size_t fields;
    uint32_t largest;
};

const std::vector<KindCase> kKinds = {
    {kind::describe, 1, 1 + 4 + 4096},       {kind::load, 1, 1 + 4 + 4096},
    {kind::run, 1, kMaxHostMessage},         {kind::described, 7, 1 + 7 * 4 + 1 + 3 * 256 + 4096 + 256 + 1024},
    {kind::loaded, 3, 1 + 3 * 4 + 2 + 1024}, {kind::open_url, 1, 1 + 4 + 8192},
    {kind::result, 3, kMaxHostMessage},
};

}  // namespace

TEST(HostMessages, EachKindHasItsFieldsAndItsLargestSize) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(std::string(1, c.what));
        host_message message;
        // Announcing more than the kind may hold is refused from the header
        // alone; announcing its largest waits for the body.
        EXPECT_EQ(readOnce(header(c.what, c.largest + 1), message), Status::broken);
        EXPECT_EQ(readOnce(header(c.what, c.largest), message), Status::incomplete);

        const std::vector<std::string> right(c.fields, "x");
        ASSERT_EQ(readOnce(rawMessage(c.what, right), message), Status::ready);
        EXPECT_EQ(message.kind, c.what);
        EXPECT_EQ(message.fields, right);
        std::vector<std::string> fewer(right.begin(), right.end() - 1);
        EXPECT_EQ(readOnce(rawMessage(c.what, fewer), message), Status::broken);
        std::vector<std::string> more = right;
        more.emplace_back();
        EXPECT_EQ(readOnce(rawMessage(c.what, more), message), Status::broken);

        // Neither side writes what the other would refuse.
        const std::vector<std::string_view> views(right.begin(), right.end());
        EXPECT_EQ(encode_host_message(c.what, views), rawMessage(c.what, right));
        std::vector<std::string_view> moreViews(more.begin(), more.end());
        EXPECT_EQ(encode_host_message(c.what, moreViews), "");
    }
}

TEST(HostMessages, WhatTheReaderRefuses) {
    struct Case {
        const char* name;
        std::string bytes;
        Status expected;
    };
    const std::string url(8192, 'u');
    const std::vector<Case> cases = {
        {"an unknown kind, before its body", header('x', 10), Status::broken},
        {"an unknown kind with its body", rawMessage('x', {"a"}), Status::broken},
        {"a zero length", std::string(4, '\0'), Status::broken},
        {"three bytes of a length", std::string(3, '\0'), Status::incomplete},
        {"a length without its kind", std::string("\x05\0\0\0", 4), Status::incomplete},
        {"the longest address", rawMessage(kind::open_url, {url}), Status::ready},
        {"an address a byte longer", rawMessage(kind::open_url, {url + "u"}), Status::broken},
        {"a field that runs past its message", header(kind::open_url, 8) + std::string("\x09\0\0\0abc", 7),
         Status::broken},
        {"a kind whose largest is the format's, past it", header(kind::result, kMaxHostMessage + 1), Status::broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_message message;
        EXPECT_EQ(readOnce(c.bytes, message), c.expected);
    }
}

TEST(HostMessages, DecodingStopsAtTheFirstFieldTooMany) {
    // Up to its kind's largest size in empty fields: a result may be 160 MiB,
    // which would be 40 million fields if they were all taken.
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(std::string(1, c.what));
        const size_t count = std::min<size_t>((c.largest - 1) / 4, 1'000'000);
        const std::string body = rawBody(c.what, std::vector<std::string>(count));
        host_message message;
        EXPECT_FALSE(decode_host_message(body, message));
        EXPECT_LE(message.fields.size(), c.fields);

        std::string bytes;
        putLength(bytes, static_cast<uint32_t>(body.size()));
        bytes += body;
        EXPECT_EQ(readOnce(bytes, message), Status::broken);
        EXPECT_LE(message.fields.size(), c.fields);
    }
}
