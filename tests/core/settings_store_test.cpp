// The settings store over the registry tree: value names, containers,
// sentinels, typed accessors, removal, file modes, unreadable values and
// failed writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/digests.h"
#include "base/local_container.h"
#include "core/settings_store.h"
#include "platform/registry_tree.h"
#include "support/foreign_container.h"

namespace fs = std::filesystem;

namespace {

// Drives the settings store through its single instance and checks it against the files on disk. A
// test stores a value with a setter, or plants raw bytes, a pipe or a folder where the value file
// belongs, and then reads through the getters or readValue. The helpers work out folder and file
// name by themselves, so a changed layout fails here. Several tests expect an existing store
// folder that is empty at first, so values must not carry over from one test to the next.
constexpr int32_t kNoInt = SettingsStore::kMissingInt;
constexpr int64_t kNoInt64 = SettingsStore::kMissingInt64;

// XDG_CONFIG_HOME must be set, since a path cannot be built from a null pointer.
fs::path storeFolder() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "Norvane" / "registry" / "Software" / "Norvane" / "clipboard";
}

fs::path valueFile(const std::string& key) { return storeFolder() / md5Hex(key); }

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts the bytes in place unsealed, bypassing the store. The temporary stream closes at the end of
// the statement, so the file is complete before the next read.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Lists folders, pipes and temporary files too, which lets callers detect leftovers. Throws if the
// folder does not exist.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a plain
// private file compares equal to 0600.
mode_t modeOf(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

// Low byte first: 7 becomes 07 00 00 00, and 0xfffffffe, the bits of -2, becomes fe ff ff ff. The
// braces build the string from four chars, so NUL bytes are kept.
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// What every getter answers for one and the same stored value. The bool is read with both
// defaults: answers of true and false mean the default was used, while two equal answers come from
// the stored value.
struct Reads {
    std::string text;
    int32_t i32;
    int64_t i64;
    bool boolDefaultTrue;
    bool boolDefaultFalse;
};

struct Case {
    const char* what;
    std::function<void(SettingsStore&, const std::string& key)> arrange;
    Reads expected;
};

}  // namespace

// Each row stores a value one way and reads it in all ways. The rows show that an int is read from
// four bytes and an int64 from eight, with no conversion between them, and that a bool follows the
// int: 1 is true, another int is false, and a missing int gives the default.
TEST(SettingsStore, AccessorTable) {
    const std::string big(5000, 'x');
    // The explicit length is needed because the literal starts with a NUL and would otherwise give
    // an empty string. Read low byte first, 00 01 ff 00 is the int 0x00ff0100.
    const std::string binary("\0\x01\xff\0", 4);
    const Case cases[] = {
        {"missing", [](auto&, auto&) {}, {"", kNoInt, kNoInt64, true, false}},
        {"text", [](auto& s, auto& k) { s.setString(k, "héllo"); }, {"héllo", kNoInt, kNoInt64, true, false}},
        {"text over several container chunks",
         [&](auto& s, auto& k) { s.setString(k, big); },
         {big, kNoInt, kNoInt64, true, false}},
        {"raw bytes with NUL",
         [&](auto& s, auto& k) { s.write(k, binary); },
         {binary, 0x00ff0100, kNoInt64, false, false}},
        {"empty text leaves the stored value",
         [](auto& s, auto& k) {
             s.setString(k, "kept text");
             s.setString(k, "");
         },
         {"kept text", kNoInt, kNoInt64, true, false}},
        {"int 7: four bytes, no int64", [](auto& s, auto& k) { s.setInt(k, 7); }, {le32(7), 7, kNoInt64, false, false}},
        {"negative int", [](auto& s, auto& k) { s.setInt(k, -2); }, {le32(0xfffffffe), -2, kNoInt64, false, false}},
        {"stored int sentinel reads as missing",
         [](auto& s, auto& k) { s.setInt(k, kNoInt); },
         {le32(0x7fffffff), kNoInt, kNoInt64, true, false}},
        {"int 2 is not true", [](auto& s, auto& k) { s.setInt(k, 2); }, {le32(2), 2, kNoInt64, false, false}},
        {"bool true is int 1", [](auto& s, auto& k) { s.setBool(k, true); }, {le32(1), 1, kNoInt64, true, true}},
        {"bool false is int 0", [](auto& s, auto& k) { s.setBool(k, false); }, {le32(0), 0, kNoInt64, false, false}},
        {"int64",
         [](auto& s, auto& k) { s.setInt64(k, -5); },
         {std::string("\xfb\xff\xff\xff\xff\xff\xff\xff", 8), kNoInt, -5, true, false}},
        {"int64 above 32 bits",
         [](auto& s, auto& k) { s.setInt64(k, 0x123456789LL); },
         {std::string("\x89\x67\x45\x23\x01\0\0\0", 8), kNoInt, 0x123456789LL, true, false}},
        {"removed",
         [](auto& s, auto& k) {
             // Stores false first, so that a removal without effect would show: getBool with
             // default true would then answer false.
             s.setBool(k, false);
             s.remove(k);
         },
         {"", kNoInt, kNoInt64, true, false}},
        {"removing a missing value", [](auto& s, auto& k) { s.remove(k); }, {"", kNoInt, kNoInt64, true, false}},
        {"value written by hand",
         [](auto&, auto& k) { spit(valueFile(k), le32(1)); },
         {"", kNoInt, kNoInt64, true, false}},
        {"container cut short",
         [](auto& s, auto& k) {
             s.setInt(k, 1);
             const std::string sealed = slurp(valueFile(k));
             // One missing byte must make the whole value missing, not yield a shortened one.
             spit(valueFile(k), sealed.substr(0, sealed.size() - 1));
         },
         {"", kNoInt, kNoInt64, true, false}},
        {"container with one byte altered",
         [](auto& s, auto& k) {
             s.setInt(k, 1);
             std::string sealed = slurp(valueFile(k));
             // Flips a single bit and keeps the length, so only a check of the contents can notice
             // it. The container must be longer than 30 bytes.
             sealed[30] ^= 1;
             spit(valueFile(k), sealed);
         },
         {"", kNoInt, kNoInt64, true, false}},
        {"empty file", [](auto&, auto& k) { spit(valueFile(k), ""); }, {"", kNoInt, kNoInt64, true, false}},
    };
    auto& store = SettingsStore::instance();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The instance is shared by all rows, so each gets its own key and cannot see an earlier
        // row's value.
        const std::string key = "test::case" + std::to_string(n++);
        c.arrange(store, key);
        EXPECT_EQ(store.getString(key), c.expected.text);
        EXPECT_EQ(store.read(key), c.expected.text);
        EXPECT_EQ(store.getInt(key), c.expected.i32);
        EXPECT_EQ(store.getInt64(key), c.expected.i64);
        EXPECT_EQ(store.getBool(key, true), c.expected.boolDefaultTrue);
        EXPECT_EQ(store.getBool(key, false), c.expected.boolDefaultFalse);
    }
}

TEST(SettingsStore, ValueIsAContainerNamedByTheMd5OfTheKey) {
    auto& store = SettingsStore::instance();
    store.setString("user::token", "secret-token");
    const auto names = filesIn(storeFolder());
    EXPECT_EQ(names, std::set<std::string>{md5Hex("user::token")});
    EXPECT_EQ(md5Hex("user::token").size(), 32u);

    const std::string first = slurp(valueFile("user::token"));
    // The text must not be readable in the file.
    EXPECT_EQ(first.find("secret-token"), std::string::npos);
    EXPECT_EQ(*localDecrypt(first), "secret-token");

    store.setString("user::token", "secret-token");
    const std::string second = slurp(valueFile("user::token"));
    // Sealing the same text twice gives different bytes, so comparing value files cannot tell
    // whether a setting changed.
    EXPECT_NE(first, second);
    EXPECT_EQ(*localDecrypt(second), "secret-token");
    EXPECT_EQ(filesIn(storeFolder()).size(), 1u) << "no temporary file is left behind";
}

TEST(SettingsStore, EmptyKeyOrBytesWriteNothing) {
    auto& store = SettingsStore::instance();
    store.write("", "value");
    store.write("test::empty", "");
    store.setString("", "value");
    // The folder itself must exist even though nothing was written, or the listing would throw.
    EXPECT_TRUE(filesIn(storeFolder()).empty());
    EXPECT_EQ(store.getString(""), "");
}

TEST(SettingsStore, FoldersAre0700AndValueFiles0600) {
    // A strict umask could hide a mistake: under 077 a folder made with 0777 still ends up as
    // 0700.
    const mode_t old = ::umask(0);  // the modes must not depend on the umask
    auto& store = SettingsStore::instance();
    store.setInt64("test::mode", 1);
    ::umask(old);
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    for (const fs::path& folder : {config / "Norvane", config / "Norvane" / "registry", storeFolder()})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(valueFile("test::mode")), 0600u);
}

TEST(SettingsStore, ValueThatIsNoRegularFileReadsAsMissing) {
    auto& store = SettingsStore::instance();
    // Opening a pipe for reading normally waits for a writer, so a store that did so would hang
    // this test instead of failing it.
    ASSERT_EQ(::mkfifo(valueFile("test::fifo").c_str(), 0600), 0);  // reading must not block
    fs::create_directory(valueFile("test::folder"));
    for (const char* key : {"test::fifo", "test::folder"}) {
        EXPECT_EQ(store.getString(key), "") << key;
        EXPECT_EQ(store.getInt(key), kNoInt) << key;
        EXPECT_TRUE(store.getBool(key, true)) << key;
    }
}

TEST(SettingsStore, WriteRecreatesAMissingKey) {
    auto& store = SettingsStore::instance();
    // The instance already exists at this point, so the write itself has to create the folders
    // again, with their private mode.
    fs::remove_all(storeFolder());
    store.setString("test::again", "v");
    EXPECT_EQ(store.getString("test::again"), "v");
    EXPECT_EQ(modeOf(storeFolder()), 0700u);
}

TEST(RegistryTree, KeyPathsMapToFoldersAndRejectUnsafeParts) {
    const fs::path root = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Norvane" / "registry";
    EXPECT_EQ(RegistryKey("Software\\Norvane\\clipboard").folder(), root / "Software" / "Norvane" / "clipboard");
    // Every part between backslashes must be a plain name. The second entry is Software\\x once
    // the escapes are resolved, so its middle part is empty, as is the last part of the final
    // entry.
    for (const char* bad : {"", "Software\\\\x", "Software\\..\\x", ".", "a/b", "Software\\"})
        EXPECT_TRUE(RegistryKey(bad).folder().empty()) << bad;

    RegistryKey key("Software\\test");
    // Constructing a key creates nothing on disk; the first setValue does.
    EXPECT_FALSE(key.exists());
    EXPECT_FALSE(key.hasValue("v"));
    EXPECT_TRUE(key.setValue("v", std::string("a\0b", 3)));
    EXPECT_TRUE(key.exists());
    EXPECT_EQ(key.queryValue("v"), std::string("a\0b", 3));
    for (const char* bad : {"", ".hidden", "../v", "a/b"}) {
        EXPECT_FALSE(key.setValue(bad, "x")) << bad;
        EXPECT_FALSE(key.hasValue(bad)) << bad;
        // A refused name counts as unreadable, whereas a valid name with no value counts as
        // absent.
        EXPECT_TRUE(key.readValue(bad).unreadable()) << bad;
    }
    EXPECT_TRUE(key.readValue("missing").absent());
    EXPECT_TRUE(RegistryKey("Software\\nowhere").readValue("v").absent()) << "a missing key holds no values";
    // The refused names above must have left no file behind.
    EXPECT_EQ(filesIn(key.folder()), std::set<std::string>{"v"});
    EXPECT_TRUE(key.deleteValue("v"));
    EXPECT_TRUE(key.deleteValue("v")) << "an absent value is fine";
    EXPECT_EQ(key.queryValue("v"), std::nullopt);

    // The value in the child makes the folder below non-empty, so deleteSelf has to remove the
    // whole subtree, yet leave the parent key alone.
    RegistryKey child("Software\\test\\child");
    child.setValue("w", "1");
    EXPECT_TRUE(RegistryKey("Software\\test").deleteSelf());
    EXPECT_FALSE(child.exists());
    EXPECT_TRUE(RegistryKey("Software").exists());
}

// Only a value that was never stored or was removed is absent; whatever else occupies its place
// without opening as a container is unreadable. The dangling link is the subtle row: following it
// reports a missing file, which must not pass for absent.
TEST(SettingsStore, ReadValueTellsMissingFromUnreadable) {
    using State = ReadResult::State;
    const struct {
        const char* what;
        std::function<void(SettingsStore&, const std::string& key)> arrange;
        State state;
    } cases[] = {
        {"never stored", [](auto&, auto&) {}, State::absent},
        {"removed",
         [](auto& s, auto& k) {
             s.setString(k, "v");
             s.remove(k);
         },
         State::absent},
        {"stored", [](auto& s, auto& k) { s.setString(k, "v"); }, State::present},
        {"sealed by a build with another master key",
         [](auto&, auto& k) { spit(valueFile(k), norvane::test::sealWithOtherMasterKey("v")); }, State::unreadable},
        {"written by hand", [](auto&, auto& k) { spit(valueFile(k), "v"); }, State::unreadable},
        {"empty file", [](auto&, auto& k) { spit(valueFile(k), ""); }, State::unreadable},
        {"container cut short",
         [](auto& s, auto& k) {
             s.setString(k, "v");
             const std::string sealed = slurp(valueFile(k));
             spit(valueFile(k), sealed.substr(0, sealed.size() - 1));
         },
         State::unreadable},
        {"a folder", [](auto&, auto& k) { fs::create_directory(valueFile(k)); }, State::unreadable},
        {"a pipe", [](auto&, auto& k) { ASSERT_EQ(::mkfifo(valueFile(k).c_str(), 0600), 0); }, State::unreadable},
        {"a dangling link", [](auto&, auto& k) { fs::create_symlink("nowhere", valueFile(k)); }, State::unreadable},
    };
    auto& store = SettingsStore::instance();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "test::read" + std::to_string(n++);
        c.arrange(store, key);
        const ReadResult value = store.readValue(key);
        EXPECT_EQ(value.state, c.state);
        EXPECT_EQ(value.bytes, c.state == State::present ? "v" : "");
        // A reason is given exactly when the value is unreadable.
        EXPECT_EQ(value.reason.empty(), c.state != State::unreadable) << value.reason;
        // The getters keep their fallbacks.
        EXPECT_EQ(store.getString(key), value.bytes);
        // Holds for the stored "v" as well, since one byte is no int and the default applies.
        EXPECT_TRUE(store.getBool(key, true));
    }
}

TEST(SettingsStore, TooManyOpenFilesIsUnreadableNotMissing) {
    auto& store = SettingsStore::instance();
    store.setString("test::fd", "v");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        held.push_back(fd);
        if (held.size() == 1) {
            rlimit low = old;
            // open returns the lowest free descriptor, so all below fd are taken. If the first is
            // 5, a soft limit of 6 allows only 0 to 5 and the next open fails, ending the loop.
            // The hard limit stays, so the old soft limit can be restored.
            low.rlim_cur = static_cast<rlim_t>(fd + 1);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        }
    }
    // Read while no descriptor is free; the checks wait until the descriptors are closed and the
    // limit is restored.
    const ReadResult value = store.readValue("test::fd");
    for (int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(value.unreadable()) << value.reason;
    EXPECT_NE(value.reason.find("open files"), std::string::npos) << value.reason;
    // The value was intact all along; only the attempt to read it failed.
    EXPECT_EQ(store.readValue("test::fd").bytes, "v");
}

TEST(SettingsStore, WritesAndRemovalsReportFailure) {
    auto& store = SettingsStore::instance();
    const std::string key = "test::blocked";
    // A folder that is not empty cannot be replaced or unlinked.
    fs::create_directories(valueFile(key) / "inside");
    // Each setter has to pass the failure of the underlying write on to its caller.
    EXPECT_FALSE(store.write(key, "bytes"));
    EXPECT_FALSE(store.setString(key, "text"));
    EXPECT_FALSE(store.setInt(key, 1));
    EXPECT_FALSE(store.setInt64(key, 1));
    EXPECT_FALSE(store.setBool(key, true));
    EXPECT_FALSE(store.remove(key));
    EXPECT_FALSE(store.write("", "bytes")) << "nothing can be stored under no key";

    EXPECT_TRUE(store.setString("test::ok", "text"));
    EXPECT_TRUE(store.setString("test::ok", "")) << "an empty text leaves the value, as asked";
    EXPECT_EQ(store.getString("test::ok"), "text");
    EXPECT_TRUE(store.remove("test::ok"));
    EXPECT_TRUE(store.remove("test::ok")) << "absent afterwards";

    // The whole store folder replaced by a file.
    fs::remove_all(storeFolder());
    // With a plain file in the folder's place, no value file can be created below it.
    spit(storeFolder(), "x");
    EXPECT_FALSE(store.setBool("test::ok", true));
}
