// Data-file upload to the object store and download from the service, against
// build/tools/localcloud and its object-store port.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <functional>
#include <mutex>

#include "api/push_ops.h"
#include "api/signed_in_cloud.h"
#include "api/transfer_limits.h"
#include "api/zip_archive_fixture.h"
#include "api/zip_utils.h"
#include "base/base64.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "store/clipfile.h"
#include "support/semaphore.h"

using norvane::test::SignedInCloud;

namespace {

// Drives whole uploads and downloads of clip files against a local cloud and checks both ends: the
// files and rows kept here, and the requests and bytes the service recorded. A test typically
// saves a row with dbkeeper, puts plain data on disk with clipfile or sealed data on the service
// with giveService, runs a transfer and then reads the logs. The outcome comes back in two ways: a
// null reply when the transfer itself failed or its data was rejected, otherwise a reply with a
// status. Tests that shorten the shared time limits put them back at their end.
const std::string kData = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p') + "end";

// The hash is taken over the plain data, before zipping or encrypting, so clips of different types
// built from the same data share one file_hash and one local file. The suffixes of the type choose
// the processing: image_png+zip+enc is zipped first and then encrypted.
clipobj imageClip(const std::string& type, const std::string& data = kData) {
    clipobj clip;
    clip.content = "[image]";
    clip.file_hash = md5Hex(data);
    clip.timestamp = 1700000100;
    clip.type = type;
    clip.key_hash = E2EEManager::instance().keyHash();
    return clip;
}

// Wraps the client's blocking and queued calls and the cloud's control requests. The constructor's
// arguments go on to SignedInCloud, so a derived fixture can run the same helpers in another mode.
class Transfer : public SignedInCloud {
protected:
    explicit Transfer(std::vector<std::string> args = {}) : SignedInCloud(std::move(args)) {}
    std::shared_ptr<clip::response::base> upload(const clipobj& clip) {
        auto request = std::make_shared<clip::request::upload>();
        request->clip = clip;
        return ApiClient::instance().performUpload(request);
    }
    std::shared_ptr<clip::response::base> download(const clipobj& clip) {
        auto request = std::make_shared<clip::request::download>();
        request->clip = clip;
        return ApiClient::instance().performDownload(request);
    }
    // What the service holds for a hash.
    std::string serviceFile(const std::string& hash) {
        // An unknown hash gives an empty string instead of an error, so a test for absence can
        // compare with "".
        const auto files = account()["files"];
        return files.contains(hash) ? base64Decode(files[hash].get<std::string>()) : std::string();
    }
    void giveService(const std::string& hash, const std::string& bytes) {
        // An ASSERT in a helper returns from the helper alone, so after a refused setUser the
        // failure is recorded and the calling test goes on. The bytes go as base64 because a JSON
        // string cannot carry arbitrary binary data.
        ASSERT_TRUE(cloud.setUser("tokA", {{"files", {{hash, base64Encode(bytes.data(), bytes.size())}}}}));
    }
    nlohmann::json storeLog() {
        return nlohmann::json::parse(
            norvane::test::plainRequest("GET", cloud.root() + "_localcloud/control/store_log").body);
    }
    // A transfer through the client's queue, so that one that never ends
    // fails the test instead of holding it: the service then lets it go.
    std::shared_ptr<clip::response::base> within(uint64_t seconds, const std::function<void(ApiCompletion)>& start) {
        norvane::test::Semaphore done;
        std::shared_ptr<clip::response::base> reply;
        // The completion writes to locals of this call by reference. The reply is stored before
        // the signal, so it is in place once wait returns true.
        start([&](std::shared_ptr<clip::response::base> r, int) {
            reply = r;
            done.signal();
        });
        // After a timeout the function must not simply return, because the completion still refers
        // to done and reply. It records the failure, has the service release the held transfer and
        // waits again for the completion.
        if (!done.wait(seconds)) {
            ADD_FAILURE() << "the transfer was still going on";
            EXPECT_TRUE(cloud.control("release"));
            EXPECT_TRUE(done.wait(120));
        }
        return reply;
    }
    std::shared_ptr<clip::response::base> downloadWithin(const clipobj& clip, uint64_t seconds) {
        auto request = std::make_shared<clip::request::download>();
        request->clip = clip;
        return within(seconds, [&](ApiCompletion done) { ApiClient::instance().download(request, done); });
    }
};

long tmpEntries() {
    // With the error_code overload a folder that cannot be opened yields the end iterator, so the
    // count is 0 and nothing is thrown.
    std::error_code ec;
    return std::distance(std::filesystem::directory_iterator(libraryPath("tmp", true), ec),
                         std::filesystem::directory_iterator());
}

}  // namespace

TEST_F(Transfer, UploadPostsTheFormAndTheServiceCopyGivesTheOriginalBytes) {
    // Both cases have the same hash, so the second upload has to replace what the first left on
    // the service. A leftover from the first round would decrypt to a zip and fail the comparison
    // with kData.
    struct Case {
        std::string type;
        bool zipped;
    } cases[] = {{"image_png+zip+enc", true}, {"image_png+enc", false}};
    for (const Case& c : cases) {
        clipobj clip = imageClip(c.type);
        dbkeeper::save(clip);
        ASSERT_TRUE(clipfile::save(kData, clip));
        const auto reply = upload(clip);
        ASSERT_TRUE(reply) << c.type;
        EXPECT_EQ(reply->status, 200) << c.type;

        // The object store keeps a log of its own, so the last entry in the service's log is still
        // the request for the grant, not the post of the file that followed it.
        const auto grant = cloud.log().back();
        EXPECT_EQ(grant["path"], "/get_upload_token/");
        const std::string query = grant["query"];
        // Cutting at the last '&' pins the position as well as the value: file_hash has to be the
        // final query parameter, with nothing after it.
        EXPECT_EQ(query.substr(query.rfind('&')), "&file_hash=" + clip.file_hash);
        const auto posted = storeLog().back();
        // The array comparison also fixes the order of the form's parts, with the file last.
        EXPECT_EQ(posted["parts"], nlohmann::json::array({"key", "policy", "success_action_status", "callback",
                                                          "OSSAccessKeyID", "signature", "file"}));
        EXPECT_EQ(posted["expect"], "");

        const auto opened = E2EEManager::instance().decryptFileData(serviceFile(clip.file_hash));
        ASSERT_TRUE(opened);
        EXPECT_EQ(c.zipped ? *unzipBuffer(*opened) : *opened, kData) << c.type;
        EXPECT_TRUE(std::filesystem::exists(encsPath(clip.enc_name())));
        ASSERT_TRUE(dbkeeper::exists(clip).present());
    }
}

TEST_F(Transfer, AFavouriteIsSentFromItsCopyAndTheServiceThenHoldsTheFile) {
    clipobj clip = imageClip("image_png+enc");
    clip.favourite = 100;
    dbkeeper::save(clip);
    ASSERT_TRUE(clipfile::save(kData, clip));
    // Only the favourite copy holds the data now.
    std::filesystem::remove(filesV1Path(clip.file_hash));
    // The same request is posted twice, first while the service has no file and again after the
    // upload, so the two replies can differ in whether the file is ready.
    auto post = std::make_shared<clip::request::push_post>();
    post->clip = clip;
    ASSERT_TRUE(norvane::test::performAs<clip::response::push_post>(post));
    const auto reply = upload(clip);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(*E2EEManager::instance().decryptFileData(serviceFile(clip.file_hash)), kData);

    // The next post learns that the file is ready.
    ASSERT_TRUE(norvane::test::performAs<clip::response::push_post>(post));
    // Just the hash is set, and fetch fills in the rest from the row. That way file_ready is read
    // from the database and not from the clip in hand.
    clipobj local;
    local.file_hash = clip.file_hash;
    dbkeeper::fetch(local);
    EXPECT_EQ(local.file_ready, 1u);
}

class TransferOverTls : public Transfer {
protected:
    TransferOverTls() : Transfer({"--tls"}) {}
};

TEST_F(TransferOverTls, BothWaysVerifyTheCertificates) {
    clipobj clip = imageClip("image_png+zip+enc");
    dbkeeper::save(clip);
    ASSERT_TRUE(clipfile::save(kData, clip));
    const auto sent = upload(clip);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200);
    // With the local file still present, download would answer -1 without fetching, and the data
    // would never cross the TLS connection a second time.
    std::filesystem::remove(filesV1Path(clip.file_hash));
    const auto fetched = download(clip);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(*clipfile::read(clip), kData);

    // Without the test CA neither transfer happens.
    SettingsStore::instance().setString(SettingKeys::config_ca_file, "/nonexistent-ca.pem");
    // Counted after the two good transfers, so an unchanged count shows that the failed upload did
    // not even get its grant request logged.
    const size_t granted = cloud.log().size();
    EXPECT_FALSE(upload(clip));
    EXPECT_EQ(cloud.log().size(), granted);
    // The upload above needed this file as its source, while the download below needs it gone: a
    // present file would give a reply with status -1, not the null expected here.
    std::filesystem::remove(filesV1Path(clip.file_hash));
    EXPECT_FALSE(download(clip));
    EXPECT_FALSE(std::filesystem::exists(filesV1Path(clip.file_hash)));
}

TEST_F(Transfer, AGrantRefusedOrAnObjectStore401SignsNobodyOut) {
    clipobj clip = imageClip("image_png+enc");
    dbkeeper::save(clip);
    ASSERT_TRUE(clipfile::save(kData, clip));

    // This fault hits the grant request, so the 404 in the reply is the service's own and the
    // store log stays empty.
    ASSERT_TRUE(cloud.fault({{"status", 404}}));
    auto reply = upload(clip);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_TRUE(storeLog().empty());

    // The second upload gets its grant and fails at the object store instead. That 401 is handed
    // back as a status and must leave the session signed in.
    ASSERT_TRUE(cloud.control("store_fault", {{"status", 401}}));
    reply = upload(clip);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_TRUE(AppInfo::isLoggedIn());
}

TEST_F(Transfer, DownloadStoresTheDataAndSaysItArrived) {
    const clipobj clip = imageClip("image_png+zip+enc");
    dbkeeper::save(clip);
    // Built in the order the type names: zipped, then encrypted. The download has to undo the two
    // steps in reverse to arrive at kData.
    giveService(clip.file_hash, *E2EEManager::instance().encryptFileData(*zipBuffer(kData)));
    const auto temporaries = tmpEntries();

    std::mutex mutex;
    std::string arrived;
    norvane::test::Semaphore done;
    // The handler may run on another thread, so arrived is guarded by the mutex and the test waits
    // for the semaphore before reading it.
    NotificationCenter::instance().addObserver(this, NotificationNames::data_incoming_ok,
                                               [&](std::shared_ptr<void> payload) {
                                                   std::lock_guard<std::mutex> lock(mutex);
                                                   arrived = *std::static_pointer_cast<std::string>(payload);
                                                   done.signal();
                                               });
    const auto reply = download(clip);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    ASSERT_TRUE(done.wait(30));
    NotificationCenter::instance().removeObserver(this, NotificationNames::data_incoming_ok);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(arrived, clip.file_hash);
    }
    EXPECT_EQ(*clipfile::read(clip), kData);
    // An equal count before and after shows that a successful download clears away its working
    // files too.
    EXPECT_EQ(tmpEntries(), temporaries);
    const auto entry = cloud.log().back();
    EXPECT_EQ(entry["path"], "/download_file/");
    EXPECT_EQ(entry["signature"], "ok");

    // Present already: nothing is fetched.
    const size_t before = cloud.log().size();
    // Status -1 in a non-null reply means there was nothing to do, as opposed to the null reply of
    // a failed transfer.
    const auto again = download(clip);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, -1);
    EXPECT_EQ(cloud.log().size(), before);
}

TEST_F(Transfer, DownloadStoresNothingForAMissingFileAGoneRowOrWrongData) {
    // The service does not hold it.
    const clipobj missing = imageClip("image_png+enc", "missing data");
    // The row exists, so the 404 from the service is what keeps the file from being stored.
    dbkeeper::save(missing);
    auto reply = download(missing);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_FALSE(missing.file_path_exist());

    // The row went while the data travelled.
    const clipobj gone = imageClip("image_png+enc", "gone data");
    giveService(gone.file_hash, *E2EEManager::instance().encryptFileData("gone data"));
    // No row was saved for this clip, which stands for one deleted during the transfer. The
    // request still succeeds with 200, but data without a row is not written to disk.
    reply = download(gone);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(gone.file_path_exist());

    // Each entry breaks one stage of opening the data. "other bytes" decrypts and unzips but does
    // not match the clip's md5, while the two crafted archives hold the right bytes under a path
    // with ".." or as a link, so the content alone cannot get them accepted.
    struct Case {
        const char* what;
        std::string served;
    } cases[] = {
        {"other bytes", *E2EEManager::instance().encryptFileData(*zipBuffer("other bytes"))},
        {"not encrypted", *zipBuffer(kData)},
        {"cut short", E2EEManager::instance().encryptFileData(*zipBuffer(kData))->substr(0, 200)},
        {"entry leaving the folder",
         *E2EEManager::instance().encryptFileData(norvane::test::archiveOf({{"../" + md5Hex(kData), kData}}))},
        {"link entry", *E2EEManager::instance().encryptFileData(norvane::test::archiveOf({{"l", kData, true}}))},
    };
    const clipobj clip = imageClip("image_png+zip+enc");
    dbkeeper::save(clip);
    const auto before = tmpEntries();
    for (const Case& c : cases) {
        giveService(clip.file_hash, c.served);
        EXPECT_FALSE(download(clip)) << c.what;
        EXPECT_FALSE(clip.file_path_exist()) << c.what;
    }
    // The rejected data does not stay behind.
    EXPECT_EQ(tmpEntries(), before);
}

TEST_F(Transfer, DownloadsPastTheirLimitsFailAndLeaveNothing) {
    // One byte more than the limit, the smallest size that must be refused.
    const auto overLimit = static_cast<int64_t>(transfer_limits::kMaxDataFileBytes) + 1;
    const auto usual = ApiClient::kDataFileTimeLimit;
    // The first three cases keep the usual time limit, so their failure comes from size. The last
    // has a limit of 2 seconds and a service that trickles its answer in steps of 200 ms.
    struct Case {
        const char* what;
        nlohmann::json fault;
        std::string type;
        std::chrono::seconds timeLimit;
    } cases[] = {
        {"zip bomb", {{"zip_bomb", true}}, "image_png+zip", usual},
        {"zip bomb for a sealed clip", {{"zip_bomb", true}}, "image_png+zip+enc", usual},
        {"data file over the limit", {{"oversized_bytes", overLimit}}, "image_png+zip+enc", usual},
        {"data file trickling past the time limit",
         {{"trickle_ms", 200}},
         "image_png+zip+enc",
         std::chrono::seconds(2)},
    };
    const auto before = tmpEntries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, because the limits are shared by the client and would otherwise
        // carry over from the previous case.
        ApiClient::setTransferTimeLimits(ApiClient::kRequestTimeLimit, c.timeLimit);
        const clipobj clip = imageClip(c.type);
        dbkeeper::save(clip);
        nlohmann::json fault = c.fault;
        fault["path"] = "/download_file/";
        ASSERT_TRUE(cloud.fault(fault));
        EXPECT_FALSE(downloadWithin(clip, 120));
        EXPECT_FALSE(clip.file_path_exist());
        // Shows that the answer really was the faulty one, so the null reply is not owed to some
        // earlier failure.
        EXPECT_EQ(cloud.log().back()["fault"], true);
        EXPECT_EQ(tmpEntries(), before);
    }
    // Nothing came near the 300 MiB the archive inflates to.
    rusage usage{};
    // ru_maxrss is the peak of the whole process since it started, in KiB on Linux. The bound is
    // 300 * 1024 = 307200 KiB, so inflating the archive fully in memory would exceed it.
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak KiB";
    ApiClient::setTransferTimeLimits(ApiClient::kRequestTimeLimit, ApiClient::kDataFileTimeLimit);
}

TEST_F(Transfer, AnUploadTricklingPastTheTimeLimitFails) {
    ApiClient::setTransferTimeLimits(ApiClient::kRequestTimeLimit, std::chrono::seconds(2));
    clipobj clip = imageClip("image_png+zip+enc");
    dbkeeper::save(clip);
    ASSERT_TRUE(clipfile::save(kData, clip));
    // The grant names a store on the service's own port that never finishes its answer.
    const nlohmann::json grant = {{"code", 0},       {"msg", ""},      {"host", cloud.root() + "slow-store/"},
                                  {"key", "k"},      {"policy", "p"},  {"signature", "s"},
                                  {"accessid", "a"}, {"callback", "c"}};
    // Two faults work together: the first replaces the grant with the one built above, and the
    // second slows the post that the client then sends to the host named in it.
    ASSERT_TRUE(
        cloud.fault(nlohmann::json::array({{{"path", "/get_upload_token/"}, {"status", 200}, {"body", grant.dump()}},
                                           {{"path", "/slow-store/"}, {"trickle_ms", 200}}})));
    auto request = std::make_shared<clip::request::upload>();
    request->clip = clip;
    // The 2 second limit should end the upload long before the 120 seconds allowed here, which
    // merely keep a hanging transfer from blocking the test run.
    EXPECT_FALSE(within(120, [&](ApiCompletion done) { ApiClient::instance().upload(request, done); }));
    const auto store = cloud.log().back();
    EXPECT_EQ(store["path"], "/slow-store/");
    EXPECT_EQ(store["fault"], true);
    ApiClient::setTransferTimeLimits(ApiClient::kRequestTimeLimit, ApiClient::kDataFileTimeLimit);
}

TEST_F(Transfer, AClipWithoutEncryptionIsNeverSent) {
    const size_t requests = cloud.log().size();
    // The marker has to be a whole "enc" suffix: "encx" does not count, and neither does "enc" at
    // the front of the type.
    for (const std::string type : {"image_png", "image_png+zip", "image_png+zip+encx", "enc+zip"}) {
        SCOPED_TRACE(type);
        clipobj clip = imageClip(type);
        dbkeeper::save(clip);
        ASSERT_TRUE(clipfile::save(kData, clip));
        const auto reply = upload(clip);
        ASSERT_TRUE(reply);
        // The refusal is a reply with status 0, distinct from the null of a failed transfer. The
        // missing zip shows that it comes before the data is prepared.
        EXPECT_EQ(reply->status, 0);
        EXPECT_FALSE(std::filesystem::exists(zipsPath(clip.file_hash)));
    }
    // Not even the upload grant was asked for.
    EXPECT_EQ(cloud.log().size(), requests);
    EXPECT_TRUE(storeLog().empty());
    EXPECT_EQ(serviceFile(md5Hex(kData)), "");
}
