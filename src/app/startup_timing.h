// Start-up figures for the benchmarks. With NORVANE_STARTUP_TIMING set in the
// environment each mark prints one line to standard error:
//   "startup <label> <CLOCK_MONOTONIC in ns> <ms since the process started>
//    <ms of processor time used by the process so far>"
// Without it a mark does nothing.
#pragma once

void markStartup(const char* label);
