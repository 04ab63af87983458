// The platform text that cloud requests and key records carry, from the
// kernel release alone.
#pragma once

#include <string>

// "linux_" and the kernel release numbers major.minor.patch ("linux_6.1.0").
std::string platformName();
// The platform text for one kernel release string ("6.1.0-18-amd64").
std::string platformNameFor(const std::string& kernelRelease);
