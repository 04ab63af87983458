#include <string_view>

#include "base/utils.h"

// resources/licences/notices.txt, compiled in at build time.
extern const std::string_view norvane_licence_notice_text;

std::string licenceNotice() { return std::string(norvane_licence_notice_text); }
