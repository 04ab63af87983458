#include "platform/system_info.h"

#include <sys/utsname.h>
#include <algorithm>

#include <glib.h>

namespace {

// The node name up to its first ".", as UTF-8: kept when it is UTF-8
// already, else read as Latin-1.
std::string hostName() {
    utsname info{};
    if (::uname(&info) != 0) return {};
    std::string name = info.nodename;
    name.erase(std::min(name.find('.'), name.size()));
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
    std::string utf8;
    for (const unsigned char c : name) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

}  // namespace

std::string deviceName() {
    static const std::string name = [] {
        std::string host = hostName();
        return host.empty() ? platformName() : host;
    }();
    return name;
}
