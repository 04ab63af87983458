// MD5 and BLAKE2b-256 against published and independently computed vectors.
#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/digests.h"

namespace {

std::string bytesUpTo(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(i);
    return s;
}

std::string hexOf(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

TEST(Md5, MatchesTheReferenceVectors) {
    const std::pair<std::string, const char*> cases[] = {
        // RFC 1321 appendix A.5
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // padding boundaries
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
        {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"},
        // every byte counts, zero bytes included
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
        {std::string("a\0c", 3), "e8f0fb27685d3a22ae089e4bdd2fbd29"},
    };
    for (const auto& [text, hex] : cases) EXPECT_EQ(md5Hex(text), hex) << "length " << text.size();
}

TEST(Md5, SplitUpdatesGiveTheSameDigest) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + 3);
    const std::string whole = md5Hex(text);
    for (size_t step : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 999u}) {
        MD5Context ctx;
        md5Init(&ctx);
        for (size_t pos = 0; pos < text.size(); pos += step)
            md5Update(&ctx, text.data() + pos, std::min(step, text.size() - pos));
        md5Update(&ctx, nullptr, 0);
        unsigned char digest[16];
        md5Final(digest, &ctx);
        EXPECT_EQ(hexOf(digest, 16), whole) << "pieces of " << step;
        const MD5Context cleared{};
        EXPECT_EQ(std::memcmp(&ctx, &cleared, sizeof ctx), 0) << "context not cleared";
    }
}

TEST(Blake2b, UnkeyedVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
        {"abc", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
        {bytesUpTo(256), "39a7eb9fedc19aabc83425c6755dd90e6f9d0c804964a1f4aaeea3b9fb599835"},
    };
    for (const auto& [data, hex] : cases) {
        unsigned char* out = nullptr;
        size_t length = 0;
        blake2bHash(data.data(), data.size(), &out, &length);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(length, 32u);
        EXPECT_EQ(hexOf(out, length), hex) << "length " << data.size();
        std::free(out);
    }
}

TEST(Blake2b, KeyedVectors) {
    const std::string key = bytesUpTo(32);
    const std::pair<std::string, const char*> cases[] = {
        {"", "4e51e7a913fc80137da52880fecca175bf81e117d5c68126dc2774033517ea0d"},
        {"abc", "d63a32d3e44738d7907f964316c241adaba0abfeabc32349677578a15a203f7f"},
        {bytesUpTo(256), "b42be36ea26392f67d1d3706ffa72b6c61c2ff38e1fabd9a49e154d54b967d83"},
    };
    for (const auto& [data, hex] : cases)
        EXPECT_EQ(
            blake2bKeyedHex(data.data(), data.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size()),
            hex)
            << "length " << data.size();
}

}  // namespace

namespace {

// Runs one test of this program again in a fresh process, with `variable` set
// to `role`, so that no earlier test has touched OpenSSL; its wait status.
int statusOfTestAlone(const char* test, const char* variable, const char* role) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::setenv(variable, role, 1);
        const std::string filter = std::string("--gtest_filter=") + test;
        ::execl("/proc/self/exe", "digests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

void expectCleanExit(int status) {
    ASSERT_NE(status, -1);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// A process that exits while a thread of its own still hashes, as the program
// does when a completion runs during its exit: the process ends with the
// status it exits with, not by a signal. The hashing process is this test
// program again, started fresh so that no earlier test has touched OpenSSL.
constexpr const char* kHashThroughExit = "NORVANE_HASH_THROUGH_EXIT";

TEST(Md5, AThreadStillHashingDoesNotCrashTheProcessExit) {
    const char* role = std::getenv(kHashThroughExit);
    if (role != nullptr) {
        // The hashing process itself.
        if (std::string(role) == "kept") keepCryptoThroughExit();
        std::atomic<bool> hashing{false};
        std::thread([&hashing] {
            for (;;) {
                md5Hex("a setting's name");
                hashing = true;
            }
        }).detach();
        while (!hashing) std::this_thread::yield();
        std::exit(0);
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        expectCleanExit(
            statusOfTestAlone("Md5.AThreadStillHashingDoesNotCrashTheProcessExit", kHashThroughExit, "kept"));
    }
}

// The test programs keep OpenSSL's state to the end of the process, as the
// program does. A queue's thread that drew random bytes (SQLCipher does for
// every page it writes) and ends while the process exits, after the exit
// handlers have begun, leaves none of that state unreachable: under the leak
// checker such a process failed at random when the machine was busy.
constexpr const char* kThreadEndsInExit = "NORVANE_THREAD_ENDS_IN_EXIT";

TEST(TestProcess, AThreadThatUsedCryptoAndEndsDuringTheExitLeavesNothingBehind) {
    if (std::getenv(kThreadEndsInExit) != nullptr) {
        static std::atomic<bool> finish{false};
        static std::thread worker;
        // Registered before OpenSSL is first used in this thread's process, so
        // that it runs after any exit handler OpenSSL registers.
        std::atexit([] {
            finish = true;
            worker.join();
        });
        std::atomic<bool> drawn{false};
        worker = std::thread([&drawn] {
            unsigned char bytes[16];
            drawn = RAND_bytes(bytes, sizeof bytes) == 1;
            drawn.notify_one();
            while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        drawn.wait(false);
        std::exit(0);
    }
    expectCleanExit(statusOfTestAlone("TestProcess.AThreadThatUsedCryptoAndEndsDuringTheExitLeavesNothingBehind",
                                      kThreadEndsInExit, "child"));
}
