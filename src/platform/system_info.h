// What this machine is called and what it runs, as every cloud request and
// clip record carries it. Computed once per process.
#pragma once

#include <string>

// "linux_" and the kernel release numbers major.minor.patch ("linux_6.1.0").
std::string platformName();
// The host name as UTF-8; the platform text when the host name is empty.
std::string deviceName();
// The platform text for one kernel release string ("6.1.0-18-amd64").
std::string platformNameFor(const std::string& kernelRelease);
