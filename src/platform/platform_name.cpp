/*
 * Reads the kernel release through uname once, on the first call, and keeps the text built from
 * its leading numbers.
 */
#include "platform/platform_name.h"

#include <sys/utsname.h>
#include <cctype>
#include <cstdlib>

std::string platformNameFor(const std::string& release) {
    unsigned long numbers[3] = {};
    const char* p = release.c_str();
    // Numbers not reached stay 0: "6.8-rc1" gives 6, 8, 0, and a failed uname gives 0.0.0. The
    // digit test keeps strtoul from accepting a sign or spaces.
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i) {
        char* end = nullptr;
        numbers[i] = std::strtoul(p, &end, 10);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return "linux_" + std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::string platformName() {
    static const std::string name = [] {
        utsname info{};
        return platformNameFor(::uname(&info) == 0 ? info.release : "");
    }();
    return name;
}
