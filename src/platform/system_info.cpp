#include "platform/system_info.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/utsname.h>

#include <glib.h>

std::string platformNameFor(const std::string& release) {
    unsigned long numbers[3] = {};
    const char* p = release.c_str();
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i) {
        char* end = nullptr;
        numbers[i] = std::strtoul(p, &end, 10);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return "linux_" + std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
           std::to_string(numbers[2]);
}

std::string platformName() {
    static const std::string name = [] {
        utsname info{};
        return platformNameFor(::uname(&info) == 0 ? info.release : "");
    }();
    return name;
}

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
