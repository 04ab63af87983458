// Any bytes as a clipboard owner's answer to a request for text; the first
// byte picks the type the answer names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <glib.h>

#include "platform/selection_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
    const std::string type = kTypes[data[0] % 5];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::optional<std::string> read = selectionText(type, bytes);
    // Only the types that name UTF-8 may refuse bytes.
    if (!read && type != "UTF8_STRING" && type != "text/plain;charset=utf-8") std::abort();
    const std::string text = read.value_or("");
    // Always UTF-8 (NUL bytes aside, which GLib's check stops at).
    std::string checked = text;
    for (char& c : checked)
        if (c == '\0') c = ' ';
    if (!g_utf8_validate(checked.data(), static_cast<gssize>(checked.size()), nullptr)) std::abort();
    // Latin-1 loses no character; UTF-8 is kept as it came or dropped whole.
    if (type == "STRING" && g_utf8_strlen(checked.data(), static_cast<gssize>(checked.size())) !=
                                static_cast<glong>(bytes.size()))
        std::abort();
    if (type == "UTF8_STRING" && read && text != bytes) std::abort();
    return 0;
}
