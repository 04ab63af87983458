// The messages between the program and a plugin's helper process
// (norvane-plugin-host), on one stream socket. A message is a 4-byte
// little-endian length of what follows, one byte naming its kind, then its
// fields, each a 4-byte little-endian length and that many bytes. Neither
// side trusts the other's lengths: each kind has a fixed number of fields and
// a largest size, and an unknown kind, a message longer than its kind may be
// (refused from its length and kind alone, before its body arrives), a field
// too many or too few, a field that runs past its message, or bytes left over
// make the stream broken.
// Plain C++: the helper links this file and Lua only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clip::plugin {

// Clip texts reach 15 MiB and a result may be as large as the plugin's memory.
inline constexpr uint32_t kMaxHostMessage = 160u * 1024u * 1024u;

// What one plugin's info.lua may describe, in bytes. A longer name, author,
// version or description is cut at a character boundary and shown cut; a
// longer bundle id makes the plugin invalid, since the id is the registry's key
// and names the install folder, and cut ids could collide.
inline constexpr size_t kMaxPluginInfoField = 256;
inline constexpr size_t kMaxPluginDescription = 4096;
inline constexpr size_t kMaxPluginBundleId = 256;
// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence.
std::string_view cut_at_character(std::string_view text, size_t max_bytes);
// The longest address a plugin may ask the program to open.
inline constexpr size_t kMaxOpenUrl = 8192;
// The longest reason a helper gives for a failed request, and the longest
// folder path the program hands it.
inline constexpr size_t kMaxHostReason = 1024;
inline constexpr size_t kMaxHostFolder = 4096;

// Kinds. From the program: describe (folder), load (folder), run (text).
// From the helper: described (ok, name, desc, version, author, bundle_id, reason),
// loaded (ok, over budget, reason), open_url (url, during a run),
// result (ok, text, reason). "ok" and "over budget" fields are "1" or "0"; a
// load is over budget when the helper's budget (time, instructions or memory)
// stopped the top level of "main.lua", not an error it raised. A reason is ""
// or one line saying why it failed.
namespace host_kind {
inline constexpr char describe = 'D';
inline constexpr char load = 'L';
inline constexpr char run = 'R';
inline constexpr char described = 'd';
inline constexpr char loaded = 'l';
inline constexpr char open_url = 'u';
inline constexpr char result = 'r';
}  // namespace host_kind

struct host_message {
    char kind = 0;
    std::vector<std::string> fields;
};

// What a message of one kind may hold: its number of fields and its largest
// size (kind and fields, without the leading length). Zero fields for a kind
// that does not exist.
struct host_kind_limits {
    size_t fields = 0;
    uint32_t largest = 0;
};
host_kind_limits limits_of(char kind);

// The bytes of one message; empty when its kind, its number of fields or its
// size is not one the other side takes.
std::string encode_host_message(char kind, const std::vector<std::string_view>& fields);

// Reads messages out of a stream of bytes handed over in pieces of any size.
class host_message_reader {
public:
    enum class status { incomplete, ready, broken };
    void feed(const char* bytes, size_t size);
    // The next whole message; once broken, always broken.
    status next(host_message& out);

private:
    std::string buffer_;
    size_t start_ = 0;
    bool broken_ = false;
};

// One message's body (kind and fields, without the leading length); false
// when the kind is unknown, the body is larger than the kind may be, or the
// fields do not fill it exactly in its kind's number. It stops at the first
// field too many.
bool decode_host_message(std::string_view body, host_message& out);

}  // namespace clip::plugin
