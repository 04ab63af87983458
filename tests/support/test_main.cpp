#include "support/test_main.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstring>

#include "base/digests.h"
#include "core/queues.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace norvane::test {

namespace {
bool onlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}
}  // namespace

int runTests(int argc, char** argv, DisplayRun display) {
    // As the program does: OpenSSL's state outlives the queues' threads, which
    // may still end while the process exits.
    keepCryptoThroughExit();
    ::testing::InitGoogleTest(&argc, argv);
    if (onlyListing(argc, argv)) return RUN_ALL_TESTS();
    endChildrenAtExit();

    TempHome home;
    // Store work still queued finishes before the process's exit handlers
    // tear down the crypto library it runs on, as at the program's exit.
    const auto drained = [](int rc) {
        drainQueuesAtExit({"clipbaord queue", "clipdb", "search index"}, std::chrono::seconds(2));
        return rc;
    };
    if (!display) return drained(RUN_ALL_TESTS());
    return display(argc, argv, [&] { return drained(RUN_ALL_TESTS()); });
}

}  // namespace norvane::test
