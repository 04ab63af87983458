// The process-wide holder of the signed-in user's end-to-end data key and its
// PIN-wrapped form.
#pragma once

#include <string>

class E2EEManager {
public:
    // Created on the first call (which initialises the crypto library); never destroyed.
    static E2EEManager& instance();

    // The 32 raw bytes of the unkeyed BLAKE2b-256 of the text; "" for "".
    static std::string digest(std::string text);

    E2EEManager(const E2EEManager&) = delete;
    E2EEManager& operator=(const E2EEManager&) = delete;

private:
    E2EEManager();
};
