// Wire behaviour of the generated messages: byte fixtures, required fields,
// UTF-8 checks of proto3 text fields, packed and unpacked repeated numbers,
// undeclared fields, and the copies the usage cache relies on.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>

#include <functional>
#include <string>
#include <vector>

#include "protos/captcha_api.pb.h"
#include "protos/cipher.pb.h"
#include "protos/code.pb.h"
#include "protos/common.pb.h"
#include "protos/config_api.pb.h"
#include "protos/constants.pb.h"
#include "protos/list_devices.pb.h"
#include "protos/oss.pb.h"
#include "protos/phone_api.pb.h"
#include "protos/phone_enums.pb.h"
#include "protos/proto_test_util.h"
#include "protos/roll.pb.h"
#include "protos/rollapi.pb.h"
#include "protos/sync_api.pb.h"
#include "protos/traffic_api.pb.h"
#include "protos/userapi.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using namespace norvane::test;

// The length test comes first because the subtraction would wrap around for a tail longer than the
// string, and compare would then throw for a position past the end.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Collects the protocol-buffer library's log lines while alive.
class LogCapture {
public:
    // The library has one log handler for the whole process, so the constructor keeps the one it
    // replaces and the destructor puts it back. The clear drops lines left by an earlier capture.
    // Two captures alive at once would share the same list, and the inner one would empty it.
    LogCapture() {
        previous_ = google::protobuf::SetLogHandler(&LogCapture::handle);
        lines().clear();
    }
    ~LogCapture() { google::protobuf::SetLogHandler(previous_); }
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }

private:
    // The lines live in a function-level static because the library takes a plain function pointer
    // as handler, which cannot carry a pointer to the LogCapture object.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    // Level, source file and line number are dropped; the tests look just at the message text.
    static void handle(google::protobuf::LogLevel, const char*, int, const std::string& message) {
        lines().push_back(message);
    }
    google::protobuf::LogHandler* previous_;
};

// The bytes that the program's encoder would put on the wire: requests may lack
// required fields, so the partial form is used throughout.
std::string wire(const Message& m) { return toHex(m.SerializePartialAsString()); }

// --- Fixtures ---------------------------------------------------------------

struct Fixture {
    std::string name;
    // Makes a new message on each call, so a test may change or parse into what it gets without
    // touching the table.
    std::function<std::unique_ptr<Message>()> build;
    std::string bytes;
};

// T cannot be deduced from a generic lambda, so the callers name it, as in
// make<SyncPullRequest>(...), and the lambda's auto& then becomes SyncPullRequest&.
template <typename T>
std::function<std::unique_ptr<Message>()> make(std::function<void(T&)> fill) {
    // The fill function is captured by value since the returned function outlives this call: it is
    // stored in the table and runs later, inside the test.
    return [fill] {
        auto m = std::make_unique<T>();
        fill(*m);
        return std::unique_ptr<Message>(std::move(m));
    };
}

// Expected bytes read as tag, then value. A tag is the field number times 8 plus the wire type:
// 0x2A is 42, so field 5 with wire type 2, a length-prefixed value. A negative int32 or enum is
// sign-extended to 64 bits, and at 7 bits per byte that takes ten bytes for -1. The table's static
// initialisation stores functions and builds no message.
const std::vector<Fixture> kFixtures = {
    {"request with an empty header", make<SyncPullRequest>([](auto& m) { m.mutable_common(); }), "0A 00"},
    {"header signed out, channel 0", make<CommonParams>([](auto& m) {
         // CommonParams is a proto3 message, so a number equal to zero is not written: channel 0
         // leaves no bytes, and the fixture ends after the version under tag 2A.
         m.set_device_token("d");
         m.set_version("6.0.0");
         m.set_channel(0);
     }),
     "12 01 64 2A 05 36 2E 30 2E 30"},
    {"request with a header", make<TrafficRequest>([](auto& m) { m.mutable_common()->set_user_token("t"); }),
     "0A 03 0A 01 74"},
    {"hash-list request", make<SyncPullHashListRequest>([](auto& m) {
         // The limit follows as 20 23: tag 0x20 is field 4 as a varint, and 0x23 is 35.
         m.mutable_common();
         m.set_type("fav");
         m.set_limit(35);
     }),
     "0A 00 1A 03 66 61 76 20 23"},
    {"pull request with two hashes", make<SyncPullRequest>([](auto& m) {
         // A repeated string writes its tag again for each element, which gives 1A 01 61 and then
         // 1A 01 62. The order of the add calls is the order on the wire.
         m.mutable_common();
         m.add_hash_list("a");
         m.add_hash_list("b");
     }),
     "0A 00 1A 01 61 1A 01 62"},
    {"reply code 0", make<SyncPullResponse>([](auto& m) { m.set_code(0); }), "08 00"},
    {"reply code -1, a ten-byte varint", make<SyncPullHashListResponse>([](auto& m) { m.set_code(-1); }),
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"reply with an empty public key", make<SyncPullHashListResponse>([](auto& m) {
         // In proto2 a field that was set is written even when its value is empty, so the key
         // appears as 2A 00. A reader can tell this from a reply with no key.
         m.set_code(0);
         m.set_public_key("");
     }),
     "08 00 2A 00"},
    {"device list, code only", make<DeviceListResponse>([](auto& m) { m.set_code(0); }), "08 00"},
    {"device list with one empty device", make<DeviceListResponse>([](auto& m) {
         // Adding an element counts even when nothing in it is set: the empty device is written as
         // 12 00, a record of length zero.
         m.set_code(0);
         m.add_devices();
     }),
     "08 00 12 00"},
    {"empty device", make<Device>([](auto&) {}), ""},
    {"empty object-store grant", make<OssObj>([](auto&) {}), ""},
    {"grant with expire 1", make<OssObj>([](auto& m) { m.set_expire(1); }), "28 01"},
    {"roll item rejected", make<Roll>([](auto& m) { m.set_state(REJECTED); }), "40 FF FF FF FF FF FF FF FF FF 01"},
    {"empty user", make<User>([](auto&) {}), ""},
    {"user info with an empty user", make<UserInfoResponse>([](auto& m) {
         m.set_code(0);
         m.mutable_user();
     }),
     "08 00 1A 00"},
    {"reset request", make<RequestResetPasswordRequest>([](auto& m) {
         m.mutable_common();
         m.set_email("a@b");
     }),
     "0A 00 1A 03 61 40 62"},
    {"reset confirmation, kick_all false", make<ConfirmResetPasswordRequest>([](auto& m) {
         // kick_all is a required field, so false has to reach the wire as 28 00. Leaving it out
         // would make the reader reject the request.
         m.mutable_common();
         m.set_verif_code("1");
         m.set_pwd_hash("2");
         m.set_kick_all(false);
     }),
     "0A 00 1A 01 31 22 01 32 28 00"},
    {"captcha request without refresh", make<CaptchaRequest>([](auto& m) { m.mutable_common(); }), "0A 00"},
    {"captcha request, refresh false", make<CaptchaRequest>([](auto& m) {
         // Differs from the fixture before it by 20 00 alone: an explicit false is present, an
         // untouched refresh is absent.
         m.mutable_common();
         m.set_refresh(false);
     }),
     "0A 00 20 00"},
    {"SMS request with a phone", make<SendSMSRequest>([](auto& m) {
         m.mutable_common();
         m.set_phone("1");
     }),
     "0A 00 22 01 31"},
    {"bind request", make<BindPhoneRequest>([](auto& m) {
         m.mutable_common();
         m.set_phone("1");
         m.set_code("2");
     }),
     "0A 00 22 01 31 2A 01 32"},
    {"my-share request, defaults set explicitly", make<RollMyShareRequest>([](auto& m) {
         // Presence decides what is written, not a comparison with the default: the three values
         // still take up bytes here, with 20 0A for size 10 and 28 00 for last_id 0.
         m.mutable_common();
         m.set_filter("all");
         m.set_size(10);
         m.set_last_id(0);
     }),
     "0A 00 1A 03 61 6C 6C 20 0A 28 00"},
    {"traffic report", make<TrafficResponse>([](auto& m) {
         // The tag of history_used_non_fav takes two bytes, as field numbers from 16 upwards do:
         // 98 01 is 0x18 + 1 * 128 = 152, which is field 19 as a varint.
         m.set_code(0);
         m.set_upload_size(5);
         m.set_show_new_reward(false);
         m.set_history_used_non_fav(2);
     }),
     "08 00 18 05 50 00 98 01 02"},
    {"history-limit set request", make<ConfigSetHistoryLimitRequest>([](auto& m) {
         m.mutable_common();
         m.set_limit(100);
     }),
     "0A 00 20 64"},
    {"clip with a file hash only", make<ClipSyncObj>([](auto& m) { m.set_file_hash("h"); }), "3A 01 68"},
};

// Checks both directions against the same literal bytes, so an error made alike by writer and
// reader still shows up. The strict parse also means that a fixture must contain its message's
// required fields.
TEST(ProtoWire, FixturesSerialiseAndParseExactly) {
    for (const auto& fx : kFixtures) {
        SCOPED_TRACE(fx.name);
        auto built = fx.build();
        EXPECT_EQ(wire(*built), fx.bytes);
        auto parsed = newMessage(built->GetDescriptor());
        ASSERT_TRUE(parsed->ParseFromString(fromHex(fx.bytes)));
        EXPECT_EQ(wire(*parsed), fx.bytes);
        // Equal bytes would not reveal a field that was read as undeclared, because such fields
        // are written back too. The debug text shows them by number instead of by name and so
        // tells the two apart.
        EXPECT_EQ(parsed->DebugString(), built->DebugString());
    }
}

// Walks the schema through reflection, so a newly added request type is covered without a line
// here. It relies on the common shape: field 1 is the header message, field 2 is a text whose
// declared default is the path.
TEST(ProtoWire, RequestsCarryTheirPathButNeverWriteIt) {
    int requests = 0;
    for (const Descriptor* type : schemaMessages()) {
        if (!endsWith(type->name(), "Request")) continue;
        SCOPED_TRACE(type->name());
        ++requests;
        auto m = newMessage(type);
        const FieldDescriptor* method = type->FindFieldByNumber(2);
        ASSERT_NE(method, nullptr);
        const Reflection* r = m->GetReflection();
        // The getter returns the declared default while the field counts as absent. That is how a
        // path can be read from a message that never puts it on the wire.
        EXPECT_FALSE(r->HasField(*m, method));
        EXPECT_EQ(r->GetString(*m, method), method->default_value_string());
        EXPECT_FALSE(method->default_value_string().empty());
        // Asking for the mutable header marks it as present, so the empty header is written as 0A
        // 00 and nothing of field 2 follows.
        r->MutableMessage(m.get(), type->FindFieldByNumber(1));
        EXPECT_EQ(wire(*m), "0A 00");
        // Overwrites the path to show that Clear resets the field to absent, after which the
        // message serialises to nothing.
        r->SetString(m.get(), method, "x");
        m->Clear();
        EXPECT_FALSE(r->HasField(*m, method));
        EXPECT_EQ(wire(*m), "");
    }
    // Guards against a loop that matched too little and passed. A new request type changes this
    // number and the sum in EachMissingRequiredFieldFailsTheParse.
    EXPECT_EQ(requests, 28);
}

TEST(ProtoWire, NegativeCodeRoundTrips) {
    TrafficResponse reply;
    ASSERT_TRUE(reply.ParseFromString(fromHex("08 FF FF FF FF FF FF FF FF FF 01")));
    EXPECT_EQ(reply.code(), DEFAULT);
    // F6 0E is 0x76 + 14 * 128 = 118 + 1792 = 1910. The parse clears the message first, so the -1
    // from the previous step cannot linger.
    ASSERT_TRUE(reply.ParseFromString(fromHex("08 F6 0E")));
    EXPECT_EQ(reply.code(), CODE_ACCOUNT_RESETPWD_CODE_WRONG);
}

// Proto3 enums are open: 5 is no declared RollState, yet it stays in the field and is written
// back. Code that switches on the state therefore has to expect numbers outside the declared ones.
TEST(ProtoWire, ProtoThreeEnumFieldKeepsAnyNumber) {
    Roll roll;
    ASSERT_TRUE(roll.ParseFromString(fromHex("40 05")));
    EXPECT_EQ(static_cast<int>(roll.state()), 5);
    EXPECT_EQ(wire(roll), "40 05");
}

TEST(ProtoWire, EnumValidityFollowsTheDeclaredValues) {
    // The range reaches past the declared values on both sides, so the gaps and the outer
    // neighbours are checked as well. RollState, for example, rejects -2, 1 to 3, 5 to 7, 9 and
    // 10.
    for (int n = -2; n <= 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(RollState_IsValid(n), n == -1 || n == 0 || n == 4 || n == 8);
        EXPECT_EQ(RollType_IsValid(n), n == 0);
        EXPECT_EQ(PhoneBindRule_IsValid(n), n >= 0 && n <= 4);
    }
    EXPECT_EQ(File_ALREADY_EXIST, 500);
    EXPECT_FALSE(Channel_IsValid(20004));
}

TEST(ProtoWire, OddNamesGenerateUsableAccessors) {
    RollNewsResponse news;
    // The field is called "new", a C++ keyword, so the generator appends an underscore, and
    // has_new_ and set_new_ carry it too.
    news.set_new_(3);
    EXPECT_TRUE(news.has_new_());
    ADRewardVerifyRequest reward;
    EXPECT_EQ(reward.vender(), "google");
    EXPECT_EQ(reward.type(), "reward");
    EXPECT_EQ(reward.method(), "ad/reward/ticket");
    // The three texts read above come from declared defaults. With just the header touched, the
    // message is still 0A 00.
    reward.mutable_common();
    EXPECT_EQ(wire(reward), "0A 00");
}

// --- Required fields --------------------------------------------------------

// Gives every required field of `m` a value; nested messages stay empty.
void fillRequired(Message* m) {
    // Works on any message type through reflection. The nested messages can stay empty as long as
    // none of them has required fields of its own; the first strict parse in
    // EachMissingRequiredFieldFailsTheParse would fail otherwise.
    const Descriptor* type = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* f = type->field(i);
        if (!f->is_required()) continue;
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_MESSAGE: r->MutableMessage(m, f); break;
            case FieldDescriptor::CPPTYPE_STRING: r->SetString(m, f, "x"); break;
            case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(m, f, 1); break;
            case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(m, f, 1); break;
            case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(m, f, false); break;
            // FAIL returns from the function without a value, which is why this helper returns
            // void. It ends the helper, not the test that called it. A required field of another
            // type needs its own case above.
            default: FAIL() << "unexpected required type " << f->full_name();
        }
    }
}

// Builds a complete message per type, then removes one required field at a time, so a failure can
// be pinned on that single field.
TEST(ProtoWire, EachMissingRequiredFieldFailsTheParse) {
    int checked = 0;
    for (const Descriptor* type : schemaMessages()) {
        SCOPED_TRACE(type->name());
        auto full = newMessage(type);
        fillRequired(full.get());
        auto back = newMessage(type);
        // Baseline: the filled message must parse, or the failures expected below would prove
        // nothing.
        ASSERT_TRUE(back->ParseFromString(full->SerializePartialAsString()));
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* f = type->field(i);
            if (!f->is_required()) continue;
            SCOPED_TRACE(f->name());
            ++checked;
            auto lacking = newMessage(type);
            lacking->CopyFrom(*full);
            lacking->GetReflection()->ClearField(lacking.get(), f);
            const std::string bytes = lacking->SerializePartialAsString();  // still serialises
            EXPECT_FALSE(back->ParseFromString(bytes));
            // The lenient parse accepts the very same bytes, which shows that the strict one
            // failed over the missing field and not over a broken encoding.
            EXPECT_TRUE(back->ParsePartialFromString(bytes));
        }
    }
    // 28 requests and 28 replies, plus the further required fields.
    EXPECT_EQ(checked, 28 + 28 + 16);
}

struct ParseCase {
    std::string message;
    std::string bytes;
    // Expected result of the strict parse. For true, the bytes must also be in the order the
    // serialiser writes, since ParseFixtures compares them after a round trip.
    bool parses;
};

// Some bytes fail for reasons that are easy to miss. In the device list, 6F is read as a tag
// inside the device: 111 is 13 * 8 + 7, and wire type 7 does not exist. The 0F case fails the same
// way, a lone 08 lacks its value, and 1A 05 0A promises five bytes but holds one. FF can never
// occur in UTF-8, and C3 28 is a two-byte lead without its continuation byte.
const std::vector<ParseCase> kParseCases = {
    // Required fields beyond the shape.
    {"PhoneBindRuleResponse", "08 00 18 01", false},
    {"PhoneBindRuleResponse", "08 00 18 01 20 00", true},
    {"CaptchaResponse", "08 00", false},
    {"CaptchaResponse", "08 00 1A 00", true},
    {"DevicesListRequest", "", false},
    {"DevicesListRequest", "0A 00", true},
    {"ShareToRollRequest", "0A 00", false},
    {"ShareToRollRequest", "0A 00 1A 00", true},
    {"RollLikeRequest", "0A 00 1A 01 61", false},
    {"RollLikeRequest", "0A 00 1A 01 61 20 01", true},
    {"RollModerationResultRequest", "0A 00 1A 01 61", false},
    {"RollModerationResultRequest", "0A 00 1A 01 61 20 00", true},
    {"RollReportRequest", "0A 00", false},
    {"RollDeleteRequest", "0A 00", false},
    {"ConfirmResetPasswordRequest", "0A 00 1A 01 31 22 01 32", false},
    {"ConfirmResetPasswordRequest", "0A 00 1A 01 31 22 01 32 28 00", true},
    {"TrafficResponse", "18 05", false},
    // A device list's field 2 is a device, not a text.
    {"DeviceListResponse", "08 00 12 02 6F 6B", false},
    {"DeviceListResponse", "08 00 12 03 1A 01 61", true},
    // Malformed encodings.
    {"SyncPullResponse", "08", false},
    {"SyncPullResponse", "08 00 1A 05 0A", false},
    {"SyncPullResponse", "08 00 0F", false},
    // Invalid UTF-8 in proto3 text, also nested in a proto2 message.
    {"Cipher", "0A 01 FF", false},
    {"CommonParams", "0A 01 FF", false},
    {"SyncPullHashListResponse", "08 00 22 03 0A 01 FF", false},
    {"SyncPullHashListResponse", "08 00 1A 03 0A 01 FF", false},
    {"SyncPullResponse", "08 00 1A 03 12 01 FF", false},
    {"UserInfoResponse", "08 00 1A 03 12 01 FF", false},
    {"DeviceListResponse", "08 00 12 03 0A 01 FF", false},
    {"ShareToRollRequest", "0A 00 1A 03 0A 01 FF", false},
    {"RollResponse", "08 00 1A 03 1A 01 FF", false},
    {"TrafficRequest", "0A 03 0A 01 FF", false},
    // Invalid UTF-8 in proto2 text is kept.
    {"SyncPullHashListResponse", "08 00 12 01 FF 2A 01 FE", true},
    {"RequestResetPasswordRequest", "0A 00 1A 01 FF", true},
    {"CaptchaResponse", "08 00 1A 02 C3 28", true},
};

TEST(ProtoWire, ParseFixtures) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.message + ": " + c.bytes);
        auto m = newMessage(c.message);
        // Keeps the library's messages about the expected failures out of the test output.
        LogCapture log;
        EXPECT_EQ(m->ParseFromString(fromHex(c.bytes)), c.parses);
        if (c.parses) {
            EXPECT_EQ(wire(*m), c.bytes);
        }
    }
}

TEST(ProtoWire, ReplyWithoutCodeFailsAndReadsZero) {
    SyncPullHashListResponse reply;
    // The 7 is there to show that a failing parse does not leave old values behind: the message is
    // cleared before reading. The code then reads 0, the same as a real code 0, so a caller has to
    // look at the parse result or has_code.
    reply.set_code(7);
    EXPECT_FALSE(reply.ParseFromString(fromHex("12 02 6F 6B")));
    EXPECT_EQ(reply.code(), 0);
    EXPECT_FALSE(reply.has_code());
}

// --- Text fields ------------------------------------------------------------

// Every string field of every message once: proto3 text with invalid UTF-8 is
// written unchanged after a log line naming the field and fails to parse back;
// proto2 text is not checked.
TEST(ProtoWire, InvalidUtf8InEveryTextField) {
    // Neither byte can occur anywhere in valid UTF-8, so the text is invalid wherever it is
    // placed.
    const std::string bad = "\xFF\xFE";
    int proto3Fields = 0;
    for (const Descriptor* type : schemaMessages()) {
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* f = type->field(i);
            if (f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
            SCOPED_TRACE(type->name() + "." + f->name());
            auto m = newMessage(type);
            // Without the other required fields, the parse back would fail for that reason and
            // hide the effect of the text. If the field under test is required itself, its "x" is
            // replaced just below.
            fillRequired(m.get());
            const Reflection* r = m->GetReflection();
            // Reflection has separate calls for single and repeated fields, and using the wrong
            // one is a fatal usage error.
            if (f->is_repeated())
                r->AddString(m.get(), f, bad);
            else
                r->SetString(m.get(), f, bad);

            LogCapture log;
            const std::string bytes = m->SerializePartialAsString();
            EXPECT_NE(bytes.find(bad), std::string::npos);
            auto back = newMessage(type);
            if (isProto3(type)) {
                ++proto3Fields;
                // Read before the parse back, so the line found here comes from the serialiser.
                // The quotes around the full name stop a field whose name merely starts the same
                // from matching.
                EXPECT_NE(log.text().find("'" + type->name() + "." + f->name() + "'"), std::string::npos) << log.text();
                EXPECT_FALSE(back->ParseFromString(bytes));
            } else {
                ASSERT_TRUE(back->ParseFromString(bytes));
                EXPECT_EQ(f->is_repeated() ? r->GetRepeatedString(*back, f, 0) : r->GetString(*back, f), bad);
            }
        }
    }
    // CommonParams 5, Cipher 5, ClipSyncObj 7, SyncHashObj 1, User 5, Device 4, OssObj 8, Roll 7.
    EXPECT_EQ(proto3Fields, 42);
}

// --- Repeated numbers -------------------------------------------------------

TEST(ProtoWire, RepeatedNumbersParsePackedOrUnpackedAndWriteUnpacked) {
    // Tag 20 is field 4 as a varint, repeated for each number. The packed form uses tag 22, the
    // same field with a length: 22 03 1E 23 64 holds 30, 35 and 100 in three bytes.
    const std::string unpacked = "08 00 20 1E 20 23 20 64";
    const struct {
        const char* form;
        std::string bytes;
        std::vector<int> values;
    } cases[] = {
        {"unpacked", unpacked, {30, 35, 100}},
        {"packed", "08 00 22 03 1E 23 64", {30, 35, 100}},
        {"packed then unpacked", "08 00 22 02 1E 23 20 64", {30, 35, 100}},
        {"packed, empty", "08 00 22 00", {}},
        {"none", "08 00", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        ConfigGetHistoryLimitResponse reply;
        ASSERT_TRUE(reply.ParseFromString(fromHex(c.bytes)));
        EXPECT_EQ(std::vector<int>(reply.rule_list().begin(), reply.rule_list().end()), c.values);
        EXPECT_FALSE(reply.has_limit());
        EXPECT_EQ(reply.limit(), 0);
        // An empty list writes nothing for the field, so the two empty cases have no unpacked form
        // to compare with.
        if (!c.values.empty()) {
            EXPECT_EQ(wire(reply), unpacked);
        }
    }
}

// --- Undeclared fields ------------------------------------------------------

TEST(ProtoWire, UndeclaredFieldsSurviveARoundTripAfterTheDeclaredOnes) {
    // Declared fields are written first by number, then undeclared ones in the order they arrived.
    // In the Cipher case, A2 06 is 34 + 6 * 128 = 802, field 100 with a length; A1 01 is field 20
    // as fixed64 and AD 01 is field 21 as fixed32. Field 100 stays ahead of 20 and 21 because
    // nothing sorts them.
    const struct {
        const char* message;
        const char* in;
        const char* out;
    } cases[] = {
        // A reserved number, then declared fields.
        {"TrafficResponse", "38 05 08 00 18 07", "08 00 18 07 38 05"},
        // Length-delimited, fixed64 and fixed32 fields in a proto3 record.
        {"Cipher", "A2 06 02 68 69 A1 01 01 02 03 04 05 06 07 08 AD 01 09 0A 0B 0C 0A 01 61",
         "0A 01 61 A2 06 02 68 69 A1 01 01 02 03 04 05 06 07 08 AD 01 09 0A 0B 0C"},
        // Inside a nested record.
        {"RollResponse", "08 00 1A 04 78 01 10 02", "08 00 1A 04 10 02 78 01"},
        // A text under field 3 of the device list, which declares none.
        {"DeviceListResponse", "1A 02 6F 6B 08 00", "08 00 1A 02 6F 6B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto m = newMessage(c.message);
        ASSERT_TRUE(m->ParseFromString(fromHex(c.in)));
        EXPECT_EQ(wire(*m), c.out);
        // Undeclared fields are part of the message's content, so a copy carries them as well.
        auto copy = newMessage(c.message);
        copy->CopyFrom(*m);
        EXPECT_EQ(wire(*copy), c.out);
    }
}

// --- Copies of the usage report ---------------------------------------------

TEST(ProtoWire, TrafficReportCopyAndMove) {
    TrafficResponse cached;
    ASSERT_TRUE(cached.ParseFromString(fromHex("08 00 20 09 5A 01 61 78 05")));  // code, upload_limit, desc, field 15

    TrafficResponse fresh;
    fresh.set_code(0);
    fresh.set_upload_size(3);
    // CopyFrom clears the target before merging. The limit, the description and undeclared field
    // 15 of the older report therefore disappear; a plain merge would keep them and mix two
    // reports.
    cached.CopyFrom(fresh);
    EXPECT_EQ(wire(cached), "08 00 18 03");
    EXPECT_FALSE(cached.has_upload_limit());
    EXPECT_EQ(cached.upload_limit(), 0);
    EXPECT_FALSE(cached.has_new_reward_desc());

    // Copying a message onto itself must leave it alone. Clearing first, as for another source,
    // would wipe the data about to be copied.
    cached.CopyFrom(cached);
    EXPECT_EQ(wire(cached), "08 00 18 03");

    TrafficResponse copy(cached);
    EXPECT_EQ(wire(copy), "08 00 18 03");
    EXPECT_TRUE(copy.has_upload_size());

    TrafficResponse target;
    target.set_code(1);
    // Neither message lives on an arena, so the move swaps their contents. That is why the source
    // ends up with the target's old code 1, written as 08 01, and is not empty. Code that moves
    // from a message should not count on finding it cleared.
    target = std::move(copy);
    EXPECT_EQ(wire(target), "08 00 18 03");
    EXPECT_EQ(wire(copy), "08 01");
}

}  // namespace
