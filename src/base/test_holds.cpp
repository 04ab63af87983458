/*
 * Pauses the program while a file named by an environment variable exists, polling until it goes
 * or time runs out.
 */
#include "base/test_holds.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

std::string testHoldFile(const char* variable) {
    const char* hold = std::getenv(variable);
    return hold ? hold : "";
}

void holdWhileExists(const std::string& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (std::filesystem::exists(file, ec) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void testHold(const char* variable) {
    const std::string file = testHoldFile(variable);
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return;
    std::printf("held: %s\n", variable);
    // Output to a pipe is buffered, so without the flush a test would not see the line during the
    // wait.
    std::fflush(stdout);
    holdWhileExists(file);
}
