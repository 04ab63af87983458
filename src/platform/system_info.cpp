#include "platform/system_info.h"

#include <wx/utils.h>

std::string deviceName() {
    static const std::string name = [] {
        std::string host = wxGetHostName().utf8_string();
        return host.empty() ? platformName() : host;
    }();
    return name;
}
