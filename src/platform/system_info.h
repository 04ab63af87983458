// What this machine is called and what it runs, as every cloud request and
// clip record carries it. Computed once per process.
#pragma once

#include <string>

#include "platform/platform_name.h"

// The host name as UTF-8; the platform text when the host name is empty.
std::string deviceName();
