#include "app/startup_timing.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The process's start in ns since boot, from /proc (clock-tick precision);
// -1 when it cannot be read.
int64_t processStart() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name may hold blanks; the fields after it are plain.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // starttime is field 22; the state (field 3) comes first here.
    for (int i = 3; i < 22 && fields >> field;) ++i;
    long long ticks = 0;
    if (!(fields >> ticks)) return -1;
    return ticks * (1000000000 / ::sysconf(_SC_CLK_TCK));
}

}  // namespace

void markStartup(const char* label) {
    if (!std::getenv("NORVANE_STARTUP_TIMING")) return;
    const int64_t monotonic = nanoseconds(CLOCK_MONOTONIC);
    const int64_t start = processStart();
    const double sinceStart = start < 0 ? -1 : static_cast<double>(nanoseconds(CLOCK_BOOTTIME) - start) / 1e6;
    const double cpu = static_cast<double>(nanoseconds(CLOCK_PROCESS_CPUTIME_ID)) / 1e6;
    std::fprintf(stderr, "startup %s %lld %.0f %.0f\n", label, static_cast<long long>(monotonic), sinceStart, cpu);
    std::fflush(stderr);
}
