// Two devices of one account, each a norvane-syncagent process with its own
// HOME and device id, against build/tools/localcloud: what leaves a device is
// ciphertext that the account's key opens, a second device fetches the same
// data, and the faults of the service that only whole processes show.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>
#include <wx/image.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using norvane::test::LocalCloud;
using norvane::test::SyncAgent;

namespace {

const std::string kEmail = "ann@example.org";
const std::string kPassword = "two devices";
const std::string kPin = "482916";

fs::path root() { return norvane::test::TempHome::current()->root(); }

template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The service's data as the tests read it, decoded and opened with libsodium
// alone, apart from the program's own code.
std::string fromBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    bytes.resize(length);
    return bytes;
}

// The data key inside the account's key record: the box opened under the
// BLAKE2b-256 digest of the PIN, whose first 24 bytes are the nonce.
std::string dataKey(const json& record, const std::string& pin) {
    unsigned char pinKey[32];
    crypto_generichash(pinKey, sizeof pinKey, reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), nullptr,
                       0);
    const std::string box = fromBase64(record.value("cipher", ""));
    if (box.size() != 48) return {};
    std::string key(32, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(key.data()),
                                   reinterpret_cast<const unsigned char*>(box.data()), box.size(), pinKey, pinKey) != 0)
        return {};
    return key;
}

// A secret stream under `key`: a 24-byte header, then chunks of `chunk`
// bytes (0: one chunk holding the rest), the last one, and only it, FINAL.
std::optional<std::string> openStream(const std::string& bytes, const std::string& key, size_t chunk) {
    using Stream = crypto_secretstream_xchacha20poly1305_state;
    constexpr size_t header = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
    if (bytes.size() < header || key.size() != 32) return std::nullopt;
    Stream state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                        reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return std::nullopt;
    std::string plain;
    size_t at = header;
    unsigned char tag = 0;
    while (at < bytes.size()) {
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) return std::nullopt;
        const size_t length = chunk == 0 ? bytes.size() - at : std::min(chunk, bytes.size() - at);
        std::string out(length, '\0');
        unsigned long long outLength = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, reinterpret_cast<unsigned char*>(out.data()), &outLength,
                                                       &tag, reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                       length, nullptr, 0) != 0)
            return std::nullopt;
        plain.append(out.data(), outLength);
        at += length;
    }
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL) return std::nullopt;
    return plain;
}

// The bytes of the first file of a zip archive.
std::optional<std::string> firstZipEntry(const std::string& archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) return std::nullopt;
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        zip_source_free(source);
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    zip_stat_t stat;
    if (zip_get_num_entries(zip, 0) > 0 && zip_stat_index(zip, 0, 0, &stat) == 0) {
        if (zip_file_t* file = zip_fopen_index(zip, 0, 0)) {
            std::string out(stat.size, '\0');
            if (zip_fread(file, out.data(), out.size()) == static_cast<zip_int64_t>(out.size())) bytes = out;
            zip_fclose(file);
        }
    }
    zip_discard(zip);
    return bytes;
}

bool contains(const std::string& type, const std::string& tag) {
    return ("+" + type + "+").find("+" + tag + "+") != std::string::npos;
}

// The account's item of a file hash; null when the service holds none.
json itemOf(const json& account, const std::string& hash) {
    for (const auto& item : account.value("items", json::array()))
        if (item.value("file_hash", "") == hash) return item;
    return nullptr;
}

int itemsWith(const json& account, const std::string& hash) {
    int n = 0;
    for (const auto& item : account.value("items", json::array())) n += item.value("file_hash", "") == hash;
    return n;
}

bool remoteForgotten(const json& row) {
    return (row["history_id"].is_null() || row["history_id"] == "") && row.value("file_ready", -1) == 0 &&
           (row["key_hash"].is_null() || row["key_hash"] == "");
}

// What a device captures, and the bytes it stores for it when they are known
// beforehand (an image is stored as the PNG it encodes anew).
struct Clip {
    std::string name;
    json store;
    std::string data;
};

std::vector<Clip> clipKinds() {
    const fs::path folder = root() / "sources";
    fs::create_directories(folder);
    wxInitAllImageHandlers();
    wxImage image(48, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) image.SetRGB(x, y, x * 5, y * 7, (x * y) & 0xff);
    const fs::path png = folder / "picture.png";
    EXPECT_TRUE(image.SaveFile(png.string(), wxBITMAP_TYPE_PNG));
    std::string bytes;
    for (int i = 0; i < 9000; ++i) bytes.push_back(static_cast<char>((i * 31) ^ (i >> 3)));
    const fs::path file = folder / "notes.bin";
    std::ofstream(file, std::ios::binary) << bytes;

    const std::string text = "the short text that goes to the other device";
    std::string large;
    while (large.size() < 8192) large += "line " + std::to_string(large.size()) + " of a long copied text\n";
    large.resize(8192);
    return {{"short text", {{"text", text}}, text},
            {"8 KiB text", {{"text", large}}, large},
            {"PNG image", {{"image", png.string()}}, ""},
            {"file", {{"file", file.string()}}, bytes}};
}

class TwoDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud->started()) << "build/tools/localcloud did not start";
        for (SyncAgent* device : {&a, &b}) {
            ASSERT_TRUE(device->ready()) << device->hello().dump();
            ASSERT_TRUE(device->must("set", {{"config::api_root", cloud->root()}})["ok"]);
        }
        EXPECT_NE(a.hello()["device_id"], b.hello()["device_id"]);
        // Images and files are private, and so stay on the device, unless the user says otherwise.
        ASSERT_TRUE(a.must("set", {{"setting::privacy::image_as_sensitive", false},
                                   {"setting::privacy::file_as_sensitive", false}})["ok"]);
        const json registered = a.must("signin", {{"email", kEmail}, {"password", kPassword}, {"register", true}});
        token = registered.value("token", "");
        keyHash = a.must("key", {{"pin", kPin}, {"new", true}}).value("key_hash", "");
        ASSERT_EQ(keyHash.size(), 64u);
        // The second device signs in to the same account and opens its key record with the PIN.
        ASSERT_TRUE(b.must("signin", {{"email", kEmail}, {"password", kPassword}})["ok"]);
        ASSERT_EQ(b.must("key", {{"pin", kPin}}).value("key_hash", ""), keyHash);
    }

    json account() { return cloud->users()[kEmail]; }

    // A captures each kind and syncs; the file hash of each, in order.
    std::vector<std::string> captureOnA(const std::vector<Clip>& clips) {
        std::vector<std::string> hashes;
        for (const Clip& clip : clips) hashes.push_back(a.must("store", clip.store).value("file_hash", ""));
        a.must("sync");
        return hashes;
    }

    // The restarted service: the same port and the state it saved.
    void restartCloud() {
        const int port = cloud->port();
        ASSERT_EQ(cloud->stop(), 0);
        cloud = std::make_unique<LocalCloud>(
            std::vector<std::string>{"--port", std::to_string(port), "--state", stateFile.string()});
        ASSERT_TRUE(cloud->started());
    }

    fs::path stateFile = root() / "cloud-state.json";
    std::unique_ptr<LocalCloud> cloud =
        std::make_unique<LocalCloud>(std::vector<std::string>{"--state", stateFile.string()});
    SyncAgent a{root() / "device-a"};
    SyncAgent b{root() / "device-b"};
    std::string token;
    std::string keyHash;
};

TEST_F(TwoDevices, TheServiceHoldsOnlyCiphertextThatTheAccountKeyOpens) {
    const std::vector<Clip> clips = clipKinds();
    const std::vector<std::string> hashes = captureOnA(clips);
    const json held = account();
    const std::string key = dataKey(held["key"], kPin);
    ASSERT_EQ(key.size(), 32u) << "the PIN does not open the account's key record";

    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(clips[i].name);
        const std::string& hash = hashes[i];
        ASSERT_EQ(hash.size(), 32u);
        const json row = a.row(hash);
        ASSERT_TRUE(row.is_object());
        EXPECT_TRUE(row["history_id"].is_string() && row["history_id"] != "") << row.dump();
        EXPECT_EQ(row["file_ready"], 1);
        EXPECT_EQ(row["key_hash"], keyHash);
        EXPECT_EQ(row["change_timestamp"], 0);
        const std::string plain = fromBase64(a.must("read", {{"file_hash", hash}}).value("base64", ""));
        if (!clips[i].data.empty()) {
            EXPECT_EQ(plain, clips[i].data);
        }

        const json item = itemOf(held, hash);
        ASSERT_TRUE(item.is_object());
        EXPECT_EQ(item["history_id"], row["history_id"]);
        EXPECT_EQ(item["key_hash"], keyHash);
        EXPECT_EQ(item["file_ready"], 1);
        // The item's text: one FINAL chunk under the data key.
        EXPECT_EQ(openStream(fromBase64(item.value("content", "")), key, 0), row["content"].get<std::string>());
        // The data file: 4096-byte chunks (4113 once sealed), after the zip step for images and files.
        ASSERT_TRUE(held["files"].contains(hash));
        std::optional<std::string> data = openStream(fromBase64(held["files"][hash]), key, 4096 + 17);
        ASSERT_TRUE(data);
        if (contains(row["type"], "zip")) data = firstZipEntry(*data);
        EXPECT_EQ(data, plain);
    }

    // Neither the service's state nor any request it saw holds a text in the clear.
    const std::string seen = cloud->users().dump() + cloud->log().dump();
    for (const std::string& text : {clips[0].data, clips[1].data})
        EXPECT_EQ(seen.find(text.substr(0, 40)), std::string::npos) << text.substr(0, 40);
}

TEST_F(TwoDevices, ASecondDeviceGivenTheRowFetchesTheSameData) {
    const std::vector<Clip> clips = clipKinds();
    const std::vector<std::string> hashes = captureOnA(clips);
    for (const std::string& hash : hashes) {
        json row = a.row(hash);
        ASSERT_TRUE(row.is_object());
        row["change_timestamp"] = 0;
        b.must("insert", row);
    }
    b.must("sync");

    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(clips[i].name);
        const json row = b.row(hashes[i]);
        ASSERT_TRUE(row.is_object());
        EXPECT_TRUE(row["data_present"]) << row.dump();
        EXPECT_EQ(row["local_file_ok"], 1);
        EXPECT_EQ(b.must("read", {{"file_hash", hashes[i]}}).value("base64", "B has no data"),
                  a.must("read", {{"file_hash", hashes[i]}}).value("base64", "A has no data"));
    }
}

TEST_F(TwoDevices, ADataFileTheServiceNoLongerHoldsIsForgottenOnTheSecondDevice) {
    const std::string hash = a.must("store", {{"text", "deleted before B fetched it"}}).value("file_hash", "");
    a.must("sync");
    json row = a.row(hash);
    ASSERT_EQ(row["file_ready"], 1);

    ASSERT_TRUE(cloud->setUser(token, {{"items", json::array()}, {"files", json::object()}}));
    row["change_timestamp"] = 0;
    b.must("insert", row);
    b.must("sync");

    const json onB = b.row(hash);
    EXPECT_TRUE(remoteForgotten(onB)) << onB.dump();
    EXPECT_FALSE(onB["data_present"]);
    int notFound = 0;
    for (const auto& entry : cloud->log())
        notFound += entry.value("path", "") == "/download_file/" && entry.value("status", 0) == 404;
    EXPECT_EQ(notFound, 1);
}

TEST_F(TwoDevices, WhatAStoppingServiceDroppedIsSentAfterItsRestart) {
    const std::string first = a.must("store", {{"text", "sent before the stop"}}).value("file_hash", "");
    a.must("sync");
    ASSERT_EQ(a.row(first)["file_ready"], 1);

    // The service goes away while it holds a request of the clip: the history
    // push itself, or the upload grant of its data file after an accepted push.
    struct Case {
        std::string held;
        std::string text;
        bool pushed;  // the service took the item before it stopped
    } cases[] = {{"/push/", "in flight when the service stopped", false},
                 {"/get_upload_token/", "its data file in flight when the service stopped", true}};
    std::vector<std::string> hashes{first};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        ASSERT_TRUE(cloud->fault({{"drop", true}, {"path", c.held}}));
        const std::string hash = a.must("store", {{"text", c.text}}).value("file_hash", "");
        hashes.push_back(hash);
        a.must("push");
        ASSERT_TRUE(waitFor([&] { return cloud->stats().value("dropping", 0) == 1; }));
        restartCloud();
        a.must("wait");
        if (!c.pushed) {
            // The push got no answer: the clip is still to be pushed, unless its
            // retry has already reached the restarted service.
            const json cut = a.row(hash);
            if (cut.value("change_timestamp", 0) > 0) {
                EXPECT_TRUE(cut["history_id"].is_null() || cut["history_id"] == "") << cut.dump();
            } else {
                EXPECT_EQ(itemsWith(account(), hash), 1) << cut.dump();
            }
        }
        // The retry of the push or of the upload comes without a new start.
        ASSERT_TRUE(waitFor([&] {
            const json row = a.row(hash);
            return row.value("change_timestamp", 0) == 0 && row.value("file_ready", 0) == 1;
        }));

        a.must("sync");
        const json held = account();
        for (const std::string& sent : hashes) {
            SCOPED_TRACE(sent);
            EXPECT_EQ(itemsWith(held, sent), 1);
            EXPECT_TRUE(held["files"].contains(sent));
            const json row = a.row(sent);
            EXPECT_EQ(row["change_timestamp"], 0);
            EXPECT_EQ(row["file_ready"], 1);
            EXPECT_EQ(row["history_id"], itemOf(held, sent)["history_id"]);
        }
    }
}

}  // namespace
