// The cloud client against build/tools/localcloud over real loopback HTTP(S).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "api/api_client.h"
#include "api/localcloud_process.h"
#include "api/loopback_proxy.h"
#include "api/proxy_manager.h"
#include "api/push_ops.h"
#include "api/transfer_limits.h"
#include "api/update_helper.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"
#include "protos/config_api.pb.h"
#include "protos/traffic_api.pb.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"
#include "support/semaphore.h"
#include "support/subprocess.h"

using norvane::test::LocalCloud;
using norvane::test::LoopbackProxy;

namespace {

SettingsStore& settings() { return SettingsStore::instance(); }

// A JSON operation on the service's echo path.
class echo : public clip::request::base {
public:
    explicit echo(HttpMethod verb = HttpMethod::get, std::string payload = {}) : payload(std::move(payload)) {
        method = verb;
    }
    void build_body() override {
        // Stands for content that cannot be read or encrypted: the throw must end in a null reply
        // and not leave the client.
        if (failBody) throw std::runtime_error("content cannot be prepared");
        body = payload;
    }
    std::string path() override { return base_url() + "_localcloud/echo/"; }
    std::string url() override {
        // The text is made before the hook runs, so whatever the hook changes, such as the
        // signed-in token, comes too late for this URL. That imitates a change while the request
        // is in flight.
        const std::string text = base::url();
        if (afterUrl) afterUrl();
        return text;
    }
    bool validate() override { return valid; }
    std::shared_ptr<clip::response::base> make_response() override { return std::make_shared<clip::response::base>(); }

    std::string payload;
    bool valid = true;
    bool failBody = false;
    std::function<void()> afterUrl;
};

// Blocks until the reply is there; null means that the request was refused or no usable reply
// came.
std::shared_ptr<clip::response::base> perform(std::shared_ptr<echo> request) {
    return ApiClient::instance().perform(request);
}

// Only writes the settings; the service learns of the token with the next request and judges it
// then.
void signIn(const std::string& token) {
    settings().setString(SettingKeys::user_token, token);
    settings().setString(SettingKeys::user_id, "7");
}

class Cloud : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        settings().setString(SettingKeys::config_api_root, cloud.root());
    }

    // The kind is the st header: "1" for a request with a body and "0" for one without.
    void expectSignedOk(const nlohmann::json& entry, const std::string& kind) {
        EXPECT_EQ(entry["signature"], "ok") << entry.dump();
        EXPECT_EQ(entry["headers"]["st"], kind) << entry.dump();
        EXPECT_EQ(entry["headers"]["version"], "6.0.0");
        EXPECT_EQ(entry["headers"]["platform"], platformName());
        EXPECT_EQ(entry["headers"]["sv"], "0");
    }

    LocalCloud cloud{{"--token", "tokA"}};
};

class CloudWithHistory : public Cloud {
protected:
    void SetUp() override {
        Cloud::SetUp();
        registerSimpleExtension();
        kept.content = "kept clip";
        kept.timestamp = 100;
        kept.file_hash = md5Hex(kept.content);
        // A mark other than 0 lets the tests below tell a cleared mark from one that was kept.
        kept.change_timestamp = 55;
        dbkeeper::save(kept);
        ASSERT_TRUE(dbkeeper::exists(kept).present());
    }
    clipobj kept;
};

}  // namespace

// The kind follows the body and not the verb: a POST with an empty body is signed as "0", like a
// GET, while a POST of the text null counts as a body and gets "1".
TEST_F(Cloud, ServiceRecomputesTheSignatureOfBodiesAndUrls) {
    struct Case {
        HttpMethod verb;
        std::string body;
        std::string kind;
        std::string method;
    } cases[] = {
        {HttpMethod::post, "{\"a\":\"b\"}", "1", "POST"}, {HttpMethod::get, "", "0", "GET"},
        {HttpMethod::post, "null", "1", "POST"},          {HttpMethod::post, "", "0", "POST"},
        {HttpMethod::put, "{\"x\":1}", "1", "PUT"},       {HttpMethod::del, "", "0", "DELETE"},
    };
    for (const Case& c : cases) {
        const auto reply = perform(std::make_shared<echo>(c.verb, c.body));
        ASSERT_TRUE(reply) << c.body;
        EXPECT_EQ(reply->status, 200) << c.body;
        EXPECT_EQ(reply->code, 0) << c.body;
        // The echo path answers with the method and body it received, so this compares what
        // arrived with what was meant to be sent.
        EXPECT_EQ(reply->json["method"], c.method);
        EXPECT_EQ(reply->json["body"], c.body);
    }
    const auto log = cloud.log();
    // Each perform waits for its reply, so entry i of the log belongs to case i. The size is
    // asserted first because the loop below indexes both.
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) expectSignedOk(log[i], cases[i].kind);

    // Signed in with the data key ready, the query carries the token and the key hashes.
    signIn("tokA");
    auto& keys = E2EEManager::instance();
    keys.createKey("1234");
    keys.commitKey();
    // The query is only expected to carry the key hashes once the data key is ready, so this must
    // hold before the next request.
    ASSERT_TRUE(keys.isReady());
    ASSERT_TRUE(perform(std::make_shared<echo>()));
    const auto signedIn = cloud.log().back();
    expectSignedOk(signedIn, "0");
    EXPECT_EQ(signedIn["user_token"], "tokA");
    const std::string query = signedIn["query"];
    // Searching for the three parameters as one string also fixes their order and that nothing
    // stands between them.
    EXPECT_NE(query.find("&strhid=1&key_hash=" + keys.keyHash() + "&cipher_hash=" + keys.cipherHash()),
              std::string::npos)
        << query;

    // A key that is not the service's gives a refused signature.
    settings().setString(SettingKeys::config_sign_key, std::string(64, 'a'));
    const auto refused = perform(std::make_shared<echo>());
    ASSERT_TRUE(refused);
    // A refused signature still gives a reply object with its status; null is kept for requests
    // that got no usable answer.
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(cloud.log().back()["signature"], "bad");
}

// Two codes are checked: the one handed to the completion says whether a reply came at all, and
// the one inside the reply is the service's own or -100000 when the body has none. So a 500
// arrives as completion code 0 with reply code -100000, and a 402 with a readable body keeps its
// 7.
TEST_F(Cloud, StatusesAndCodesAsTheCompletionSeesThem) {
    struct Case {
        nlohmann::json fault;
        int status;
        int code;
    } cases[] = {
        {{{"delay_ms", 1}}, 200, 0},       {{{"status", 402}, {"body", "{\"code\":7,\"msg\":\"quota\"}"}}, 402, 7},
        {{{"code", 5}}, 200, 5},           {{{"empty", true}}, 200, -100000},
        {{{"status", 204}}, 204, -100000}, {{{"status", 404}}, 404, -100000},
        {{{"status", 500}}, 500, -100000}, {{{"garbage", true}}, 200, -100000},
    };
    // The faults are all queued before the first send, so each request finds its own waiting.
    for (const Case& c : cases) ASSERT_TRUE(cloud.fault(c.fault));

    const size_t n = std::size(cases);
    // One slot more than there are cases, for the request that goes to the dead port.
    std::vector<std::atomic<int>> calls(n + 1);
    std::vector<std::shared_ptr<clip::response::base>> replies(n + 1);
    // Starts at 1, which no case expects, so a completion that never stored its code cannot look
    // like a success.
    std::vector<int> codes(n + 1, 1);
    std::vector<bool> onFakeMain(n + 1, false);
    norvane::test::Semaphore done;
    auto send = [&](size_t i) {
        // The index is copied because the call returns before the completion runs; the rest is
        // captured by reference and has to outlive it, hence the waits below.
        ApiClient::instance().send(std::make_shared<echo>(), [&, i](std::shared_ptr<clip::response::base> r, int code) {
            ++calls[i];
            replies[i] = r;
            codes[i] = code;
            onFakeMain[i] = dispatch_get_current_queue() == fakeMainQueue();
            done.signal();
        });
    };
    // Faults apply in order to the requests in the order they reach the service.
    for (size_t i = 0; i < n; ++i) send(i);
    // All replies must be in before the API root changes, or requests still queued could go to the
    // dead port.
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(done.wait(30));

    // The last one goes to a port where nothing listens.
    settings().setString(SettingKeys::config_api_root,
                         "http://127.0.0.1:" + std::to_string(norvane::test::freeLoopbackPort()) + "/");
    send(n);
    ASSERT_TRUE(done.wait(30));
    // Emptying the client's queue and then the main queue gives a completion wrongly called twice
    // the time to show up in the counts checked next.
    syncOnQueue(ApiClient::instance().queue, [] {});
    syncOnQueue(fakeMainQueue(), [] {});

    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].fault.dump());
        EXPECT_EQ(calls[i], 1);
        EXPECT_TRUE(onFakeMain[i]);
        ASSERT_TRUE(replies[i]);
        EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(replies[i]->status, cases[i].status);
        EXPECT_EQ(replies[i]->code, cases[i].code);
    }
    EXPECT_EQ(calls[n], 1);
    EXPECT_TRUE(onFakeMain[n]);
    // With nobody listening there is no reply object, and the completion code itself carries the
    // failure.
    EXPECT_FALSE(replies[n]);
    EXPECT_EQ(codes[n], -100000);
}

TEST_F(Cloud, SendsRunOneAfterAnotherInOrder) {
    // One fault with a count covers four requests. The delay of 100 ms keeps each one open long
    // enough for an overlapping send to be noticed.
    ASSERT_TRUE(cloud.fault({{"count", 4}, {"delay_ms", 100}}));
    std::mutex mutex;
    std::vector<int> order;
    norvane::test::Semaphore done;
    for (int i = 0; i < 4; ++i) {
        ApiClient::instance().send(std::make_shared<echo>(), [&, i](std::shared_ptr<clip::response::base> r, int) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(r ? r->status : -1);
            // The status just stored is replaced by the request's index when it was 200 and by -1
            // otherwise, so the expected 0, 1, 2, 3 proves both success and order.
            order.back() = order.back() == 200 ? i : -1;
            done.signal();
        });
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(done.wait(30));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    // The order of completions alone would not show overlapping requests; the service's own count
    // of requests open at once does.
    EXPECT_EQ(cloud.stats()["max_in_flight"], 1);
}

// A 401 ends the session only if the token it was sent with is still the current one and the
// answer came from the API root. The case that signs out has to be last, because it removes the
// clip the earlier cases expect to find.
TEST_F(CloudWithHistory, UnauthorisedSignsOutOnlyForTheCurrentTokenFromTheApiRoot) {
    std::atomic<int> logouts{0};
    NotificationCenter::instance().addObserver(this, NotificationNames::user_logouted,
                                               [&](std::shared_ptr<void>) { ++logouts; });
    struct Case {
        const char* name;
        const char* token;  // nullptr: signed out
        bool tokenChangesInFlight;
        bool fromOtherHost;
        bool signsOut;
    } cases[] = {
        {"signed out", nullptr, false, false, false},
        {"token replaced while in flight", "tokA", true, false, false},
        {"answered by another host", "tokA", false, true, false},
        {"current token", "tokA", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.token) signIn(c.token);
        auto request = std::make_shared<echo>();
        // The URL already carries tokA when the hook signs in with tokB, so the 401 concerns a
        // token no longer in use and must leave the new session alone.
        if (c.tokenChangesInFlight) request->afterUrl = [] { signIn("tokB"); };
        if (c.fromOtherHost) {
            // The same service under another name is not the API root.
            ASSERT_TRUE(
                cloud.fault({{"redirect", "http://localhost:" + std::to_string(cloud.port()) + "/_localcloud/echo/"}}));
        }
        // Faults are taken in order: in the other-host case the first request uses up the
        // redirect, and the one that follows it to localhost meets this 401.
        ASSERT_TRUE(cloud.fault({{"status", 401}}));
        const auto reply = perform(request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        // Signing out also removes the local history, so the clip is present exactly when the case
        // does not sign out.
        EXPECT_EQ(dbkeeper::exists(kept).present(), !c.signsOut);
        EXPECT_EQ(AppInfo::isLoggedIn(), c.token && !c.signsOut);
    }
    // A notification still queued has to run before the observer is removed, as its handler refers
    // to the local counter.
    syncOnQueue(fakeMainQueue(), [] {});
    NotificationCenter::instance().removeObserver(this, NotificationNames::user_logouted);
    EXPECT_LE(logouts.load(), 1);
}

TEST_F(CloudWithHistory, BodyThatCannotBeBuiltFailsAndKeepsTheClip) {
    auto request = std::make_shared<echo>(HttpMethod::post, "x");
    request->failBody = true;
    // The clip is attached so that the client knows which stored record the failed body belongs
    // to.
    request->clip = kept;
    EXPECT_FALSE(perform(request));
    clipobj stored = kept;
    stored.change_timestamp = 0;
    ASSERT_TRUE(dbkeeper::fetch(stored).present());
    EXPECT_EQ(stored.content, "kept clip");
    // A body that fails for good clears the mark, 55 becoming 0, while the content stays. Waiting
    // for the data key, in the next test, must not do this.
    EXPECT_EQ(stored.change_timestamp, 0);
    EXPECT_TRUE(cloud.log().empty());
}

// The data key went away between the request's check and its body: nothing
// goes out and the clip is offered again once the key is back.
TEST_F(CloudWithHistory, BodyWaitingForTheDataKeyKeepsTheChangeMark) {
    // Skips the check that would normally refuse the push while the key is missing, so that the
    // failure happens in building the body.
    struct PushPastTheKeyCheck : clip::request::push_post {
        bool validate() override { return true; }
    };
    // The test rests on the key being absent; with a key ready the body could be built.
    ASSERT_FALSE(E2EEManager::instance().isReady());
    auto request = std::make_shared<PushPastTheKeyCheck>();
    request->clip = kept;
    request->clip.type = "text_txt+enc";
    EXPECT_FALSE(ApiClient::instance().perform(request));
    clipobj stored = kept;
    // The copy starts with 0, so the 55 expected below can only have come from the database.
    stored.change_timestamp = 0;
    ASSERT_TRUE(dbkeeper::fetch(stored).present());
    EXPECT_EQ(stored.change_timestamp, kept.change_timestamp);
    EXPECT_TRUE(cloud.log().empty());
}

TEST_F(Cloud, RefusedRequestsNeverGoOut) {
    auto invalid = std::make_shared<echo>();
    invalid->valid = false;
    EXPECT_FALSE(perform(invalid));
    // 4 and -1 are cast values that name no verb; such a request is refused whether or not it has
    // a body.
    EXPECT_FALSE(perform(std::make_shared<echo>(static_cast<HttpMethod>(4), "{}")));
    EXPECT_FALSE(perform(std::make_shared<echo>(static_cast<HttpMethod>(-1))));
    EXPECT_TRUE(cloud.log().empty());
}

TEST_F(Cloud, RedirectsStayOnHttpAndHttps) {
    norvane::test::ConnectionCounter other;
    for (const std::string scheme : {"ftp", "gopher", "file"}) {
        ASSERT_TRUE(cloud.fault({{"redirect", scheme + "://127.0.0.1:" + std::to_string(other.port()) + "/x"}}));
        EXPECT_FALSE(perform(std::make_shared<echo>())) << scheme;
    }
    // The redirects name a port that counts connections, so 0 shows they were refused before
    // anything was opened, not that a transfer failed later.
    EXPECT_EQ(other.connections(), 0);
    // http to http is followed while the root is http: here to the same URL,
    // whose signature the service then accepts.
    auto request = std::make_shared<echo>();
    CURL* handle = curl_easy_init();
    // Outside perform the request has no curl handle, and url() is called here directly, so one is
    // lent to it. The pointer is cleared before the handle is freed, so the later perform cannot
    // meet a dangling one.
    request->curl = handle;
    const std::string url = request->url();
    request->curl = nullptr;
    curl_easy_cleanup(handle);
    ASSERT_TRUE(cloud.fault({{"redirect", url}}));
    const auto followed = perform(request);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    const auto log = cloud.log();
    ASSERT_GE(log.size(), 2u);
    // The last two entries are the redirect and the request that followed it; the signature still
    // fits because the target is the very same URL.
    EXPECT_EQ(log[log.size() - 2]["status"], 302);
    EXPECT_EQ(log.back()["signature"], "ok");
}

// Runs without the fixture because it needs a service started with TLS. The first request fails
// for want of a trusted CA, and the empty log shows that it broke off in the handshake, before any
// HTTP was sent.
TEST(CloudTls, CertificateIsVerifiedAgainstTheConfiguredCa) {
    LocalCloud cloud({"--tls"});
    ASSERT_TRUE(cloud.started());
    settings().setString(SettingKeys::config_api_root, cloud.root());
    EXPECT_FALSE(ApiClient::instance().perform(std::make_shared<echo>()));
    EXPECT_TRUE(cloud.log().empty());

    settings().setString(SettingKeys::config_ca_file, norvane::test::localCloudCa().string());
    const auto reply = ApiClient::instance().perform(std::make_shared<echo>());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->code, 0);

    // An https root never follows a redirect down to http.
    norvane::test::ConnectionCounter plain;
    ASSERT_TRUE(cloud.fault({{"redirect", "http://127.0.0.1:" + std::to_string(plain.port()) + "/"}}));
    // The refusal shows as a null reply, and the counter on the plain port proves that no
    // connection was tried.
    EXPECT_FALSE(ApiClient::instance().perform(std::make_shared<echo>()));
    EXPECT_EQ(plain.connections(), 0);
}

TEST_F(Cloud, StalledReplyFailsWithinTheLimit) {
    ApiClient::setStallLimit(std::chrono::seconds(2));
    // The stall is 120 s against a limit of 2 s, so the call comes back in reasonable time only if
    // the limit works.
    ASSERT_TRUE(cloud.fault({{"stall_ms", 120000}}));
    EXPECT_FALSE(perform(std::make_shared<echo>()));
    int status = -1;
    ASSERT_TRUE(cloud.fault({{"stall_ms", 120000}}));
    ConfigGetHistoryLimitRequest request;
    // set_allocated_common hands the message over to the request, which frees it; it must not be
    // used or deleted afterwards.
    request.set_allocated_common(ApiClient::makeCommonParams());
    EXPECT_FALSE(
        (ApiClient::instance().post<ConfigGetHistoryLimitRequest, ConfigGetHistoryLimitResponse>(request, &status)));
    // The status is written only for a proper reply, so it keeps its starting value of -1.
    EXPECT_EQ(status, -1);
}

TEST_F(Cloud, RepliesPastTheSizeLimitOrWithAWideCodeAreNoReply) {
    // One byte past the limit, the smallest size that must be refused.
    const auto overLimit = static_cast<int64_t>(transfer_limits::kMaxReplyBytes) + 1;
    // A large reply within the limit still reads.
    ASSERT_TRUE(cloud.fault({{"oversized_bytes", 1 << 20}}));
    const auto large = perform(std::make_shared<echo>());
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 200);
    // One MiB (1 << 20 bytes) is under the limit and reads normally, so the refusals below come
    // from the size and not from the kind of fault.
    EXPECT_EQ(large->code, 0);

    ASSERT_TRUE(cloud.fault({{"oversized_bytes", overLimit}}));
    EXPECT_FALSE(perform(std::make_shared<echo>()));
    ASSERT_TRUE(cloud.fault({{"oversized_bytes", overLimit}}));
    int status = -1;
    ConfigGetHistoryLimitRequest request;
    request.set_allocated_common(ApiClient::makeCommonParams());
    EXPECT_FALSE(
        (ApiClient::instance().post<ConfigGetHistoryLimitRequest, ConfigGetHistoryLimitResponse>(request, &status)));
    EXPECT_EQ(status, -1);

    // In 32 bits this code would read as 0, success.
    ASSERT_TRUE(cloud.fault({{"code", int64_t(1) << 32}}));
    const auto wide = perform(std::make_shared<echo>());
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->status, 200);
    // Unlike an oversized reply, this one still yields an object with status 200; only the code
    // that does not fit is replaced.
    EXPECT_EQ(wide->code, ApiClient::kNoReply);
    const auto log = cloud.log();
    // Four calls and four entries: a refused reply is not asked for again. Each entry is marked as
    // a fault, so every case met the one meant for it.
    ASSERT_EQ(log.size(), 4u);
    for (const auto& entry : log) EXPECT_TRUE(entry["fault"].get<bool>()) << entry.dump();
}

TEST_F(Cloud, TricklingReplyEndsAtTheTimeLimit) {
    // The first limit is for ordinary requests and the second for data files. Both are lowered, to
    // 2 s.
    ApiClient::setTransferTimeLimits(std::chrono::seconds(2), std::chrono::seconds(2));
    // Bytes keep coming every so often, so the transfer never stalls; only a limit on its whole
    // duration can end it.
    ASSERT_TRUE(cloud.fault({{"trickle_ms", 200}}));
    norvane::test::Semaphore done;
    std::shared_ptr<clip::response::base> reply;
    int code = 0;
    ApiClient::instance().send(std::make_shared<echo>(), [&](std::shared_ptr<clip::response::base> r, int c) {
        reply = r;
        code = c;
        done.signal();
    });
    if (!done.wait(120)) {
        ADD_FAILURE() << "the reply was still trickling in";
        // The completion writes to locals of this test, so on failure the service is told to let
        // go and the completion is awaited before the test returns.
        ASSERT_TRUE(cloud.control("release"));
        ASSERT_TRUE(done.wait(120));
    }
    EXPECT_FALSE(reply);
    EXPECT_EQ(code, ApiClient::kNoReply);
    EXPECT_EQ(cloud.log().back()["fault"], true);
    // The limits are static and outlast the test, so the usual ones are put back for whatever runs
    // next in the same process.
    ApiClient::setTransferTimeLimits(ApiClient::kRequestTimeLimit, ApiClient::kDataFileTimeLimit);
}

TEST_F(Cloud, ProtobufPostsParseOnlyProperReplies) {
    signIn("tokA");
    auto& client = ApiClient::instance();
    auto post = [&](int64_t limit, int* status) {
        ConfigSetHistoryLimitRequest request;
        request.set_allocated_common(ApiClient::makeCommonParams());
        request.set_limit(limit);
        return client.post<ConfigSetHistoryLimitRequest, ConfigSetHistoryLimitResponse>(request, status);
    };
    int status = -1;
    // The limit of 500 set here is read back below with a second kind of message, which shows that
    // the service kept it.
    const auto set = post(500, &status);
    ASSERT_TRUE(set);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(set->code(), 0);
    EXPECT_EQ(set->limit(), 500);
    const auto entry = cloud.log().back();
    EXPECT_EQ(entry["path"], "/config/history/limit/set/");
    // Protobuf posts carry their common parameters inside the body, so the query stays empty,
    // unlike that of the JSON operations.
    EXPECT_EQ(entry["query"], "");
    expectSignedOk(entry, "1");

    ConfigGetHistoryLimitRequest get;
    get.set_allocated_common(ApiClient::makeCommonParams());
    // A null status pointer is allowed for callers that need only the reply.
    const auto read = client.post<ConfigGetHistoryLimitRequest, ConfigGetHistoryLimitResponse>(get, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit(), 500);

    // An empty body, garbage, 401 and 402 all give a null reply and leave the status at -1. The
    // 401 does not end the session either, though the same status on a JSON operation with the
    // current token does.
    for (const nlohmann::json& fault : {nlohmann::json{{"empty", true}}, nlohmann::json{{"garbage", true}},
                                        nlohmann::json{{"status", 401}}, nlohmann::json{{"status", 402}}}) {
        ASSERT_TRUE(cloud.fault(fault));
        int kept = -1;
        EXPECT_FALSE(post(600, &kept)) << fault.dump();
        EXPECT_EQ(kept, -1) << fault.dump();
        EXPECT_TRUE(AppInfo::isLoggedIn()) << fault.dump();
    }
    // A message that serialises to nothing is never sent.
    const size_t before = cloud.log().size();
    int untouched = -1;
    // No field is set, so the message serialises to zero bytes and the call fails before sending;
    // the unchanged log size confirms it.
    EXPECT_FALSE(
        (client.post<TrafficRewardNewRequest, TrafficRewardNewResponse>(TrafficRewardNewRequest(), &untouched)));
    EXPECT_EQ(untouched, -1);
    EXPECT_EQ(cloud.log().size(), before);

    // The service's own refusal of an unknown token signs nobody out either.
    signIn("unknown");
    EXPECT_FALSE(post(600, &status));
    EXPECT_EQ(cloud.log().back()["status"], 401);
    EXPECT_TRUE(AppInfo::isLoggedIn());
}

TEST_F(Cloud, TransfersGoThroughTheProxyAfterReloadAndDirectAfterRemoval) {
    LoopbackProxy proxy;
    auto& proxies = ProxyManager::instance();
    // An assertion inside the lambda leaves only the lambda, so the test goes on after a failed
    // direct request.
    auto direct = [&] { ASSERT_TRUE(perform(std::make_shared<echo>())); };
    direct();
    EXPECT_TRUE(proxy.seen().empty());

    settings().setString(SettingKeys::setting_network_proxytype, "http");
    settings().setString(SettingKeys::setting_network_proxyhost, "127.0.0.1");
    settings().setString(SettingKeys::setting_network_proxyport, std::to_string(proxy.port()));
    // The client uses the new settings only from here on; writing them does not switch the proxy
    // by itself.
    proxies.reload();
    const auto reply = perform(std::make_shared<echo>());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    ASSERT_EQ(proxy.seen().size(), 1u);
    const auto seen = proxy.seen()[0];
    EXPECT_EQ(seen.kind, "http");
    // An HTTP proxy is given the full address as its target. Searching with rfind at position 0
    // tests for a prefix.
    EXPECT_EQ(seen.target.rfind(cloud.root() + "_localcloud/echo/?device_type=", 0), 0u) << seen.target;
    // The six signed lines, in name order, as they went over the wire.
    size_t at = 0;
    // Each search starts one past the previous match, so a name out of order is not found. The
    // leading line break ties every match to the start of a header line.
    for (const char* name : {"\r\nplatform: ", "\r\ns: ", "\r\nst: 0", "\r\nsv: 0", "\r\nts: ", "\r\nversion: 6.0.0"}) {
        const size_t next = seen.head.find(name, at);
        ASSERT_NE(next, std::string::npos) << name << "\n" << seen.head;
        at = next + 1;
    }
    EXPECT_EQ(cloud.log().back()["signature"], "ok");

    // "socks" is SOCKS5 with the name resolved by the proxy.
    settings().setString(SettingKeys::config_api_root, "http://localhost:" + std::to_string(cloud.port()) + "/");
    // The API root now has a host name instead of a numeric address, so there is a name for the
    // proxy to resolve.
    settings().setString(SettingKeys::setting_network_proxytype, "socks");
    proxies.reload();
    const auto socks = perform(std::make_shared<echo>());
    ASSERT_TRUE(socks);
    EXPECT_EQ(socks->status, 200);
    ASSERT_EQ(proxy.seen().size(), 2u);
    EXPECT_EQ(proxy.seen()[1].kind, "socks5");
    // The proxy received the name itself and not an address looked up on this side.
    EXPECT_TRUE(proxy.seen()[1].socksName);
    EXPECT_EQ(proxy.seen()[1].target, "localhost:" + std::to_string(cloud.port()));

    settings().remove(SettingKeys::setting_network_proxytype);
    proxies.reload();
    direct();
    // Still the two earlier entries, so the last request went past the proxy, although its host
    // and port are still set.
    EXPECT_EQ(proxy.seen().size(), 2u);
}

// Versions are compared by number: 6.10.1 beats 6.9.x and 6.2.0, although as text 6.9.x would come
// last. The feed puts the newest in the middle, so neither the first nor the last entry can win by
// position.
TEST_F(Cloud, UpdateCheckRecordsTheNewestVersionAndRunsNothing) {
    ASSERT_TRUE(
        cloud.control("feed", {{"versions",
                                {{{"version", "6.2.0"}, {"link", cloud.root() + "download/old.sh"}},
                                 {{"version", "6.10.1"}, {"notes", "n"}, {"link", cloud.root() + "download/new.sh"}},
                                 {{"version", "6.9.x"}}}}}));
    auto& updates = UpdateHelper::instance();
    EXPECT_EQ(updates.appcastUrl().rfind(cloud.root() + "win_update/?device_type=", 0), 0u);
    const auto offer = updates.checkNow();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "6.10.1");
    EXPECT_EQ(offer->link, cloud.root() + "download/new.sh");
    EXPECT_EQ(settings().getString(SettingKeys::update_newversion), "6.10.1");
    EXPECT_TRUE(AppInfo::instance().hasNewVersion());

    norvane::test::Semaphore done;
    std::optional<UpdateOffer> again;
    // The same check by the asynchronous path; the optional is copied out before the signal, so
    // the test reads it only once it is complete.
    updates.check(false, [&](std::optional<UpdateOffer> o) {
        again = o;
        done.signal();
    });
    ASSERT_TRUE(done.wait(30));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version, "6.10.1");

    const auto log = cloud.log();
    // One entry for each of the two checks and none under the download path: the offered link is
    // recorded but not fetched.
    ASSERT_EQ(log.size(), 2u);
    for (const auto& entry : log) {
        EXPECT_EQ(entry["path"], "/win_update/");
        EXPECT_EQ(entry["method"], "GET");
        expectSignedOk(entry, "0");
    }
}
